/*
 * Turns bytes and status lines of front-panel inputs into event codes. A changed byte only starts
 * a timer; its tick runs Dispatch, which compares single bits with the stored states and calls the
 * handlers, and these can also be called directly. Supply changes pass through the debounce and
 * come back through Raise when their delay has run out, while the door raises its code at once. An
 * emergency press goes through two callbacks, password level and then zone number, before
 * RaiseEmergency fills the event context. The back end in front of the global managers copes with
 * those that are absent.
 */
#include "operator/front_panel_inputs.h"

#include "core/aliase.h"
#include "core/core.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "devices/rs_manager.h"
#include "model/shleyf_manager.h"
#include "model/zone.h"
#include "model/zone_manager.h"

#include <QPointer>

namespace norva {

// ---- the program's back end ----

TGlobalFrontPanelBackEnd::TGlobalFrontPanelBackEnd(TGlobal& global) : global_(global) {}

// Defined here because the header only forward-declares TAliase, and destroying ownContext_ needs
// the complete type.
TGlobalFrontPanelBackEnd::~TGlobalFrontPanelBackEnd() = default;

// Without a core this is false, so the debounce doesn't hold its due entries back: they go on to
// Raise and end as log lines.
bool TGlobalFrontPanelBackEnd::Busy() const { return global_.Core && global_.Core->Busy(); }

// For events that carry no data: whatever an earlier event left in the context is wiped first. A
// caller that has filled the context must use RaiseWithContext instead.
void TGlobalFrontPanelBackEnd::Raise(const QString& code)
{
    Context().Clear();
    RaiseWithContext(code);
}

void TGlobalFrontPanelBackEnd::RaiseWithContext(const QString& code)
{
    if (global_.Core)
        global_.Core->AddEvent(code);
    else
        global_.Log(QStringLiteral("Входы панели: нет ядра событий, событие %1 не поднято").arg(code));
}

TAliase& TGlobalFrontPanelBackEnd::Context()
{
    if (global_.EventContext)
        return *global_.EventContext;
    // Created at the first request and then kept, so values set through one call are still there
    // at the next.
    if (!ownContext_)
        ownContext_ = std::make_unique<TAliase>();
    return *ownContext_;
}

bool TGlobalFrontPanelBackEnd::SettingBlocked(const QString& section)
{
    return global_.Settings.IniReadBool(section, QStringLiteral("blocked"), false);
}

namespace {

TZoneManager* Zones(TGlobal& global)
{
    return global.ManagerDispatcher ? global.ManagerDispatcher->Get<TZoneManager>(TSlot::Zone) : nullptr;
}

}  // namespace

int TGlobalFrontPanelBackEnd::MaxZoneNumber() const
{
    const TZoneManager* zones = Zones(global_);
    return zones ? zones->MaxZoneNumber() : -1;
}

std::optional<QString> TGlobalFrontPanelBackEnd::ZoneNickname(const QString& zoneNumber) const
{
    const TZoneManager* zones = Zones(global_);
    const Tzone* zone = zones ? zones->FindZone(zoneNumber) : nullptr;
    if (!zone)
        return std::nullopt;
    // A zone with an empty nickname returns an empty string, not nullopt; RaiseEmergency treats
    // the two differently.
    return zone->Nickname;
}

void TGlobalFrontPanelBackEnd::RemoveZoneTiles(const QString& zoneNumber, int eventClass)
{
    if (!global_.ManagerDispatcher)
        return;
    if (auto* messages = global_.ManagerDispatcher->Get<IMsgManager>(TSlot::Msg))
        messages->RemoveByZoneAndType(zoneNumber, eventClass);
}

void TGlobalFrontPanelBackEnd::SetCardTarget(std::uint8_t target)
{
    if (!global_.ManagerDispatcher)
        return;
    if (auto* rs = global_.ManagerDispatcher->Get<TRsManager>(TSlot::Rs))
        rs->SetCardTarget(target);
}

bool TGlobalFrontPanelBackEnd::AutoConfig() const
{
    if (!global_.ManagerDispatcher)
        return false;
    const auto* loops = global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf);
    return loops && loops->AutoConfig();
}

// ---- the inputs ----

struct TFrontPanelInputs::TPowerInput {
    std::uint8_t& stored;
    std::optional<bool>& handed;
    const char16_t* onCode;   // state 1
    const char16_t* offCode;  // state 0
    const char16_t* blockSection;  // null: never blocked
};

// The callbacks keep a pointer to one of these while the dialogs are open, so an instance must
// outlive them; the two constants below have static storage.
struct TFrontPanelInputs::TEmergencyKind {
    const char16_t* prompt;
    int tileClassBefore;  // removed before the zone is looked up; 0 none
    int tileClassAfter;   // removed once the zone is found; 0 none
    const char16_t* event;
    const char16_t* autoConfigEvent;
};

namespace {

const TFrontPanelInputs::TEmergencyKind kStart{u"Экстренный ПУСК. Введите номер зоны от 1 до ", 1, 0, u"31", u"55"};
const TFrontPanelInputs::TEmergencyKind kStop{u"Экстренный Останов пуска. Введите номер зоны от 1 до ", 0, 2, u"24",
                                              u"56"};

bool Bit(std::uint8_t value, int bit) { return (value >> bit) & 1U; }

}  // namespace

TFrontPanelInputs::TFrontPanelInputs(TGlobal& global, const TOperatorServices& operators, IFrontPanelBackEnd* backEnd,
                                     std::chrono::milliseconds dispatchInterval)
    : global_(global),
      operators_(operators),
      ownBackEnd_(backEnd ? nullptr : std::make_unique<TGlobalFrontPanelBackEnd>(global)),
      backEnd_(backEnd ? *backEnd : *ownBackEnd_),
      delay_(backEnd_),
      i2cStatTmr_(dispatchInterval, this)
{
    delay_.AddPowerRules();
    // The timer is switched off before the dispatch, not after: a byte that changes while a
    // handler runs can switch it on again, and that request would otherwise be lost.
    connect(&i2cStatTmr_, &TNotifyTimer::Ticked, this, [this] {
        // One dispatch for every byte that changed since the timer was enabled.
        i2cStatTmr_.SetEnabled(false);
        Dispatch();
    });
}

TFrontPanelInputs::~TFrontPanelInputs() = default;

void TFrontPanelInputs::Tick() { delay_.Tick(); }

// Only the latest byte is kept, so a bit that flips and returns before the tick is never seen by
// the handlers.
void TFrontPanelInputs::SetButtonsPort(std::uint8_t value)
{
    if (value == buttonsPort_)
        return;
    buttonsPort_ = value;
    i2cStatTmr_.SetEnabled(true);
}

void TFrontPanelInputs::SetPowerPort(std::uint8_t value)
{
    if (value == powerPort_)
        return;
    powerPort_ = value;
    i2cStatTmr_.SetEnabled(true);
}

void TFrontPanelInputs::Dispatch()
{
    // The first dispatch calls every handler, even where the bit equals the stored start value.
    // Power byte 4 then hands over reserve off (19) and mains on (16); a later 6 differs only in
    // bit 1 and calls the reserve handler alone. If no buttons byte has come yet, its start value
    // 255 matches the stored door and emergency states, so those handlers return without an event.
    const bool all = firstDispatch_;
    firstDispatch_ = false;
    const auto changed = [all](std::uint8_t stored, bool bit) { return all || stored != std::uint8_t(bit); };
    // Each handler may open a dialog; the bytes are read before any of them runs.
    const std::uint8_t power = powerPort_;
    const std::uint8_t buttons = buttonsPort_;
    if (changed(reserve_, Bit(power, 1)))
        OnReserveInput(Bit(power, 1));
    if (changed(mains_, Bit(power, 2)))
        OnMainsInput(Bit(power, 2));
    if (changed(door_, Bit(buttons, 2)))
        OnDoorInput(Bit(buttons, 2));
    if (changed(fourthInput_, Bit(buttons, 4)))
        StoreDefaultBit(Bit(buttons, 4));
    if (changed(emergencyStart_, Bit(buttons, 6)))
        OnEmergencyStartInput(Bit(buttons, 6));
    if (changed(emergencyStop_, Bit(buttons, 7)))
        OnEmergencyStopInput(Bit(buttons, 7));
}

void TFrontPanelInputs::OnPowerInput(TPowerInput& input, bool on)
{
    const bool blocked = input.blockSection && backEnd_.SettingBlocked(QString::fromUtf16(input.blockSection));
    // A repeated status line must not queue the rule again: only a state that
    // differs from the one last handed goes to the debounce.
    if (!blocked && input.handed != on) {
        // An empty `handed` differs from both states, so the first unblocked state is always
        // handed over. Mains going off queues 17; if they return before it is raised, 16 removes
        // it and neither code is raised.
        delay_.Filter(QString::fromUtf16(on ? input.onCode : input.offCode));
        input.handed = on;
    }
    // Stored even when blocked, so the reported state follows the input while `handed` keeps what
    // the debounce last got.
    input.stored = on ? 1 : 0;
}

void TFrontPanelInputs::OnMainsInput(bool on)
{
    TPowerInput input{mains_, mainsHanded_, u"16", u"17", u"M220_ok"};
    OnPowerInput(input, on);
}

void TFrontPanelInputs::OnReserveInput(bool on)
{
    TPowerInput input{reserve_, reserveHanded_, u"18", u"19", u"R220_ok"};
    OnPowerInput(input, on);
}

void TFrontPanelInputs::OnAuxPowerInput(bool on)
{
    TPowerInput input{auxPower_, auxPowerHanded_, u"20", u"21", nullptr};
    OnPowerInput(input, on);
}

void TFrontPanelInputs::OnDoorInput(bool open)
{
    const std::uint8_t state = open ? 1 : 0;
    // Needed besides the check in Dispatch, which lets everything through the first time: an
    // unchanged door must raise nothing.
    if (state == door_)
        return;
    door_ = state;
    backEnd_.Raise(open ? QStringLiteral("33") : QStringLiteral("32"));
}

void TFrontPanelInputs::StoreDefaultBit(bool on) { fourthInput_ = on ? 1 : 0; }

void TFrontPanelInputs::OnEmergencyStartInput(bool on) { OnEmergencyInput(kStart, emergencyStart_, on); }

void TFrontPanelInputs::OnEmergencyStopInput(bool on) { OnEmergencyInput(kStop, emergencyStop_, on); }

void TFrontPanelInputs::OnEmergencyInput(const TEmergencyKind& kind, std::uint8_t& stored, bool on)
{
    const std::uint8_t state = on ? 1 : 0;
    if (state == stored)
        return;
    // Stored before the checks below, so a press dropped by any of them isn't retried; the input
    // must go to 0 and back to 1 first.
    stored = state;
    if (!on)
        return;
    if (operators_.numberEntry && operators_.numberEntry->IsWaiting())
        return;
    backEnd_.SetCardTarget(0);
    IAccessGate* gate = operators_.accessGate;
    if (!gate) {
        Log(QStringLiteral("Входы панели: нет окна пароля, экстренная кнопка не обработана"));
        return;
    }
    // The password dialog already waits for someone else: level 0.
    if (gate->IsWaiting())
        return;
    // The answer may come after this object is gone; the guarded pointer then reads null and the
    // callback does nothing.
    QPointer<TFrontPanelInputs> self(this);
    const TEmergencyKind* k = &kind;
    gate->AskLevel([self, k](int level) {
        if (self && level >= 2)
            self->AskZone(*k);
    });
}

void TFrontPanelInputs::AskZone(const TEmergencyKind& kind)
{
    INumberEntry* keypad = operators_.numberEntry;
    if (!keypad) {
        Log(QStringLiteral("Входы панели: нет окна ввода числа, экстренная кнопка не обработана"));
        return;
    }
    // Checked again, since the keypad may have been taken while the password was being entered.
    if (keypad->IsWaiting())
        return;
    const int maximum = backEnd_.MaxZoneNumber();
    TNumberRequest request;
    request.prompt = QString::fromUtf16(kind.prompt) + QString::number(maximum);
    request.minimum = 1;
    request.maximum = maximum;
    QPointer<TFrontPanelInputs> self(this);
    const TEmergencyKind* k = &kind;
    keypad->AskNumber(request, [self, k](const TNumberAnswer& answer) {
        if (self && answer.accepted)
            self->RaiseEmergency(*k, answer.intValue);
    });
}

void TFrontPanelInputs::RaiseEmergency(const TEmergencyKind& kind, int zone)
{
    const QString number = QString::number(zone);
    TAliase& context = backEnd_.Context();
    context.Clear();
    context.SetValue(QStringLiteral("zonenum"), number);
    context.SetValue(QStringLiteral("zonesource"), number);
    // Runs before the lookup, so a start request removes class 1 tiles even if the zone turns out
    // not to exist; a stop removes class 2 only for a zone that was found.
    if (kind.tileClassBefore)
        backEnd_.RemoveZoneTiles(context.GetValue(u"zonenum"), kind.tileClassBefore);
    const std::optional<QString> nickname = backEnd_.ZoneNickname(number);
    if (!nickname) {
        global_.ShowInfo(QStringLiteral("Зона ") + number + QStringLiteral(" не существует"));
        return;
    }
    // A blank nickname is replaced by the number: zone 5 becomes "Зона 5".
    const QString name = nickname->trimmed().isEmpty() ? QStringLiteral("Зона ") + number : *nickname;
    context.SetValue(QStringLiteral("zone|nicknames"), name);
    if (kind.tileClassAfter)
        backEnd_.RemoveZoneTiles(context.GetValue(u"zonenum"), kind.tileClassAfter);
    const QString event = QString::fromUtf16(backEnd_.AutoConfig() ? kind.autoConfigEvent : kind.event);
    // Raise would clear the zone values just set, so the event goes out with the context
    // untouched.
    backEnd_.RaiseWithContext(event);
}

void TFrontPanelInputs::Log(const QString& line) const { global_.Log(line); }

}  // namespace norva
