/*
 * Carries out a zone's commands on its devices and loops, turns counted events into follow-up
 * event ids and runs the start delay down to the start of extinguishing. The devices are collected
 * by zone number at construction and held as guarded pointers, so later passes over them skip a
 * device that has been freed. Their loop and group pairs drive the group resets that precede
 * device resets and commands. StartCountdown arms the delay, Tick steps it, and Release looks at
 * the zone's state once more before it calls the automatic manager.
 */
#include "model/zone.h"

#include "core/aliase.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/text_grid.h"
#include "model/a_device.h"
#include "model/automatic_manager.h"
#include "model/model_env.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "model/zone_manager.h"

#include <algorithm>

namespace norva {

namespace {

const QString kBoardName = QStringLiteral("Табло Автоматика");

// A null sub-channel or an alarm that is not found counts as inactive, so DeviceContribution can
// pass on what FindSubChannel returns without a check.
bool AlarmActive(const TSubChannel* sub, int code)
{
    const TRegister* alarm = sub ? sub->FindAlarm(code) : nullptr;
    return alarm && alarm->Active();
}

bool AnyAlarm(const TSubChannel* sub) { return sub && sub->HasActiveAlarm(); }

// Bits 3, 4, 5, 6, 10, 12 and 15 of the zone status word for one device.
std::uint16_t DeviceContribution(const TADevice& device)
{
    std::uint16_t word = 0;
    // Bits are only added here, so several sources can share one: a device of type 5 sets bit 3
    // when alarm 1 is active on sub-channel 3 or on sub-channel 5.
    const auto set = [&word](bool on, int bit) {
        if (on)
            word |= std::uint16_t(1u << bit);
    };
    const auto alarms12 = [&](int subType) {
        const TSubChannel* sub = device.FindSubChannel(subType);
        set(AlarmActive(sub, 1), 3);
        set(AlarmActive(sub, 2), 4);
    };
    // Types 1 to 6 each share a case with the type 100 higher. A type not listed adds no bits.
    switch (device.Type()) {
    case 1:
    case 101:
        set(AnyAlarm(device.FindSubChannel(1)), 4);
        break;
    case 2:
    case 102:
        set(AnyAlarm(device.FindSubChannel(2)), 5);
        break;
    case 3:
    case 103:
        alarms12(3);
        break;
    case 4:
    case 104:
        set(AnyAlarm(device.FindSubChannel(3)), 4);
        alarms12(4);
        break;
    case 5:
    case 105:
    case 6:
    case 106:
        alarms12(3);
        alarms12(5);
        break;
    case 111: {
        set(AnyAlarm(device.FindSubChannel(15)), 10);
        // Alarms 1 to 4 of sub-channel 140 go to bits 6, 5, 12 and 15, not in rising order: alarm
        // 3 alone gives 0x1000.
        const TSubChannel* output = device.FindSubChannel(140);
        set(AlarmActive(output, 1), 6);
        set(AlarmActive(output, 2), 5);
        set(AlarmActive(output, 3), 12);
        set(AlarmActive(output, 4), 15);
        break;
    }
    default:
        break;
    }
    return word;
}

}  // namespace

bool tzoneGroupController::AddUnique(std::uint8_t loopNumber, std::uint8_t group)
{
    const tZoneGroup pair{loopNumber, group};
    // Two devices on loop 2 in group 5 leave one pair, so GroupReset resets that group once and
    // not once per device.
    if (groups_.contains(pair))
        return false;
    groups_ << pair;
    return true;
}

Tzone::Tzone(TModelEnv& env, int number, int workMode)
    : env_(env), number_(number), numberText_(QString::number(number)), workMode_(workMode), rules_(number)
{
    LoadCountersAndRules();
    CollectOwnDevices();
}

Tzone::Tzone(TModelEnv& env, int number, int workMode, const QStringList& eventTypes,
             const QList<QStringList>& rules)
    : env_(env), number_(number), numberText_(QString::number(number)), workMode_(workMode), rules_(number)
{
    ApplyCountersAndRules(eventTypes, rules);
    CollectOwnDevices();
}

// Runs once, from the constructor. A second call would list the devices twice and connect the
// timer twice, so that each timeout served two devices.
void Tzone::CollectOwnDevices()
{
    CollectDevices(number_, &devices_);
    for (const QPointer<TADevice>& device : std::as_const(devices_))
        groups_.AddUnique(device->LoopNumber, device->Group);
    pacer_.setInterval(kDisablePacing);
    QObject::connect(&pacer_, &QTimer::timeout, this, [this] { SendNextPaced(); });
}

Tzone::~Tzone() = default;

void Tzone::Log(const QString& line) const { env_.Log(QStringLiteral("Зона %1: ").arg(numberText_) + line); }

void Tzone::LoadCountersAndRules()
{
    // Without a database file the zone gets no counters and no rules, and LookupRule then answers
    // -1 for every event.
    TfastWithCacheDB* db = env_.Db();
    if (!db || !db->HasFile())
        return;
    QStringList types;
    db->SelectColumn(QStringLiteral("SELECT id FROM events_types;"), &types);
    TTextGrid rows;
    db->SelectToGrid(QStringLiteral("SELECT event_type_id, cnt, new_event_id, wm_id FROM zone_rules WHERE zone_id = ?"),
                     &rows, {number_});
    QList<QStringList> rules;
    for (int r = 0; r < rows.RowCount(); ++r)
        rules << rows.Row(r).mid(0, 4);
    ApplyCountersAndRules(types, rules);
}

// Counters and rules must both be in place before the caps are worked out at the end. An entry
// that cannot be read is logged and skipped, and the rest still load.
void Tzone::ApplyCountersAndRules(const QStringList& types, const QList<QStringList>& rules)
{
    for (const QString& type : types) {
        if (!counters_.AddFromText(type))
            Log(QStringLiteral("класс событий «%1» в events_types не число, не считается").arg(type));
    }
    for (QStringList rule : rules) {
        // Short rows are padded so that the four indexed reads below stay in range.
        while (rule.size() < 4)
            rule << QString();
        if (!rules_.AddFromText(rule[0], rule[1], rule[2], rule[3]))
            Log(QStringLiteral("правило zone_rules пропущено, в строке не числа: «%1»")
                    .arg(rule.mid(0, 4).join(QStringLiteral("», «"))));
    }
    // The cap is the highest count this zone's own rules name for the class,
    // so another zone's rules never change this zone's escalation.
    for (int i = 0; i < rules_.Count(); ++i) {
        const TzoneRule& rule = rules_.At(i);
        // With rules for counts 1 and 3 the cap becomes 3. A class that no rule names keeps cap 0,
        // so its events are counted but looked up with 0.
        if (tzoneEventCnt* counter = counters_.Find(rule.EventType))
            counter->Cap = std::max(counter->Cap, rule.Count);
    }
}

// Adds to the list without emptying it first, and leaves it as it was when there is no loop
// service.
void Tzone::CollectDevices(int zoneNumber, QList<QPointer<TADevice>>* into) const
{
    const auto* loops = env_.Service<IShleyfList>(TSlot::Shleyf);
    if (!loops)
        return;
    const int count = loops->ShleyfCount();
    for (int i = 0; i < count; ++i) {
        const TNewShleyf* loop = loops->GetShleyf(i);
        if (!loop)
            continue;
        for (int d = 0; d < loop->DeviceCount(); ++d) {
            TADevice* device = loop->GetDevice(d);
            if (device && device->Zone == zoneNumber)
                *into << device;
        }
    }
}

bool Tzone::EngineeringMode() const
{
    const TCore* core = env_.Global().Core.get();
    return core && core->EngineeringMode();
}

bool Tzone::ExtendedMode() const
{
    const TCore* core = env_.Global().Core.get();
    return core && core->ExtendedMode();
}

void Tzone::RaiseEvent(const QString& eventId)
{
    if (TCore* core = env_.Global().Core.get())
        core->AddEvent(eventId);
}

void Tzone::GroupReset()
{
    const auto* loops = env_.Service<IShleyfList>(TSlot::Shleyf);
    if (!loops)
        return;
    for (const tZoneGroup& pair : groups_.Groups()) {
        if (TNewShleyf* loop = loops->FindShleyfByNumber(pair.LoopNumber))
            loop->ResetGroup(pair.Group);
    }
}

// Reaches every enabled loop in the list, not just those of this zone. Both callers take this way
// only in engineering mode.
void Tzone::ResetAllLoops()
{
    const auto* loops = env_.Service<IShleyfList>(TSlot::Shleyf);
    if (!loops)
        return;
    const int count = loops->ShleyfCount();
    for (int i = 0; i < count; ++i) {
        TNewShleyf* loop = loops->GetShleyf(i);
        if (loop && loop->Enabled)
            loop->ResetWithCommand();
    }
}

void Tzone::SetAutomationBoards(bool on)
{
    // The flag changes even when the zone has no board to command, since ModbusStatus reports the
    // automation state from it.
    automation_ = on;
    for (const QPointer<TADevice>& device : std::as_const(devices_)) {
        if (!device || device->Type() != 111)
            continue;
        if (TSubChannel* board = device->FindSubChannelByName(kBoardName))
            board->SendCommand(on ? QStringLiteral("on") : QStringLiteral("off"));
    }
}

void Tzone::SetAutomation(bool on)
{
    SetAutomationBoards(on);
    // The events raised below are given by id alone, so the zone number is put into the context
    // before them.
    if (TAliase* context = env_.Global().EventContext.get())
        context->SetValue(QStringLiteral("zonenum"), numberText_);
    if (on) {
        SetWorkMode(ExtendedMode() ? 4 : 2);
        RaiseEvent(QStringLiteral("15"));
        ResetDevicesOfType(111);
    } else {
        // Going to manual mode also stops a running countdown, and does so before event 47 is
        // raised.
        SetWorkMode(kManualMode);
        RaiseEvent(QStringLiteral("47"));
    }
}

void Tzone::SetWorkMode(int mode)
{
    workMode_ = mode;
    if (mode == kManualMode)
        StopCountdown(QStringLiteral("зона переведена в ручной режим пуска"));
}

void Tzone::SetBlocked(bool blocked)
{
    // An unchanged state returns here, so a repeated call does not clear the counters.
    if (blocked == blocked_)
        return;
    blocked_ = blocked;
    if (blocked)
        StopCountdown(QStringLiteral("зона заблокирована"));
    for (const QPointer<TADevice>& device : std::as_const(devices_)) {
        // Sub-channels read this flag through their device, so it holds back their named commands
        // too.
        if (device)
            device->Blocked = blocked;
    }
    counters_.ClearAll();
}

void Tzone::SetDisabled(bool disabled)
{
    if (disabled == disabled_)
        return;
    disabled_ = disabled;
    if (disabled)
        StopCountdown(QStringLiteral("зона отключена"));
    GroupReset();
    // Paced from a timer: the panel keeps handling events meanwhile. A new
    // call replaces what the previous one had still to send.
    paced_ = devices_;
    pacedDisable_ = disabled;
    // The first device is served at once and the rest one per timeout: with three devices the last
    // gets its command about 600 ms after the first. With a single device the list is empty after
    // the direct call and the timer is not started.
    pacer_.stop();
    SendNextPaced();
    if (!paced_.isEmpty())
        pacer_.start();
    counters_.ClearAll();
}

void Tzone::SendNextPaced()
{
    // Freed devices are dropped without using up a step; the loop ends with the first living one.
    while (!paced_.isEmpty()) {
        const QPointer<TADevice> device = paced_.takeFirst();
        if (device) {
            device->SetDisabled(pacedDisable_);
            break;
        }
    }
    if (paced_.isEmpty())
        pacer_.stop();
}

void Tzone::Disable()
{
    // As a device's: a repeated command raises nothing.
    if (disabled_)
        return;
    SetDisabled(true);
    // The zone's messages go before event 27 is raised, so a message that this event may bring is
    // not removed along with them.
    if (auto* messages = env_.Service<IMsgManager>(TSlot::Msg))
        messages->RemoveByZone(numberText_);
    RaiseEvent(QStringLiteral("27"));
}

void Tzone::Enable()
{
    if (!disabled_)
        return;
    SetDisabled(false);
    // Messages of type 6 are removed by type and not by zone, so they stay while another zone is
    // still disabled. SetDisabled has already lowered this zone's own flag, so the zone does not
    // count itself.
    const auto* zones = env_.Service<TZoneManager>(TSlot::Zone);
    if (zones && zones->AnyZoneDisabled())
        return;
    if (auto* messages = env_.Service<IMsgManager>(TSlot::Msg))
        messages->RemoveByType(6);
}

// True means that at least one living device was reset. In engineering mode the loops are reset
// instead of the devices and the answer is false.
bool Tzone::Reset()
{
    // The stop logs the seconds left, so it has to come before ReloadCountdown puts the value back
    // to 30.
    StopCountdown(QStringLiteral("сброс зоны"));
    if (EngineeringMode()) {
        ResetAllLoops();
        counters_.ClearAll();
        ReloadCountdown();
        return false;
    }
    GroupReset();
    bool any = false;
    for (const QPointer<TADevice>& device : std::as_const(devices_)) {
        if (device) {
            device->Reset();
            any = true;
        }
    }
    counters_.ClearAll();
    ReloadCountdown();
    return any;
}

void Tzone::ResetAndNotify()
{
    // The result is not looked at: the messages go even when no device was reset.
    Reset();
    if (auto* messages = env_.Service<IMsgManager>(TSlot::Msg))
        messages->RemoveByZone(numberText_);
}

// Unlike Reset, this leaves the countdown alone, and outside engineering mode the counters as
// well. SetAutomation relies on it to reset only the devices of type 111.
bool Tzone::ResetDevicesOfType(int type)
{
    if (EngineeringMode()) {
        ResetAllLoops();
        counters_.ClearAll();
        return false;
    }
    GroupReset();
    bool any = false;
    for (const QPointer<TADevice>& device : std::as_const(devices_)) {
        if (device && device->Type() == type) {
            device->Reset();
            any = true;
        }
    }
    return any;
}

// The zone's groups are reset before the command goes out. True means that a living device was
// there to be told, not that the command had an effect.
bool Tzone::SendCommand(const QString& command)
{
    GroupReset();
    bool any = false;
    for (const QPointer<TADevice>& device : std::as_const(devices_)) {
        if (device) {
            device->SendCommand(command);
            any = true;
        }
    }
    return any;
}

void Tzone::RefreshDevices()
{
    QList<QPointer<TADevice>> found;
    // Collects for zone number 1 whatever this zone's number is; the manager calls this on zone 1
    // only. Devices already listed are not added again, so the call can be repeated.
    CollectDevices(1, &found);
    for (const QPointer<TADevice>& device : std::as_const(found)) {
        if (!devices_.contains(device))
            devices_ << device;
    }
}

bool Tzone::ClearCounters()
{
    counters_.ClearAll();
    StopCountdown(QStringLiteral("счётчики зоны сброшены"));
    ReloadCountdown();
    return true;
}

// The event is counted before the lookup, so it takes part in its own match. With a cap of 2 the
// third event is looked up as count 2, together with the work mode of the moment.
int Tzone::LookupRule(int eventType)
{
    const auto count = counters_.Increment(eventType);
    if (!count) {
        if (!uncountedTypes_.contains(eventType)) {
            uncountedTypes_ << eventType;
            Log(QStringLiteral("класса событий %1 нет в events_types, событие не считается").arg(eventType));
        }
        return -1;
    }
    return rules_.Lookup(eventType, *count, workMode_);
}

bool Tzone::IsCounting(int eventType) const
{
    const tzoneEventCnt* counter = counters_.Find(eventType);
    return counter && counter->Count != 0;
}

// The word is built afresh on each call. Bit 0 is added only when nothing but the automation bit
// is set: a quiet zone with automation on gives 0x0081, and the same zone blocked gives 0x0280.
std::uint16_t Tzone::ModbusStatus() const
{
    std::uint16_t word = automation_ ? 0x0080 : 0x0100;
    if (blocked_)
        word |= 1u << 9;
    if (disabled_)
        word |= 1u << 11;
    // DeviceContribution can set bit 5 too, so this bit alone does not prove that a countdown
    // runs.
    if (countdownActive_)
        word |= 1u << 5;
    for (const QPointer<TADevice>& device : std::as_const(devices_)) {
        if (!device)
            continue;
        if (device->Blocked)
            word |= 1u << 9;
        if (device->HasActiveError())
            word |= 1u << 2;
        word |= DeviceContribution(*device);
    }
    if (word == 0x0080 || word == 0x0100)
        word |= 1u;
    return word;
}

QString Tzone::WorkModeName(int index) const
{
    if (!WorkModeNames || index < 0 || index >= WorkModeNames->size())
        return QStringLiteral("Отсутствует");
    return WorkModeNames->at(index);
}

QString Tzone::DisplayName() const
{
    // Trimming only decides whether the nickname is blank; it is returned with its own blanks.
    const QString trimmed = Nickname.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Зона ") + numberText_ : Nickname;
}

bool Tzone::Releasing() const
{
    // The flag covers the start call itself, and the walk service answers for a walk that goes on
    // after that call has returned.
    if (releasing_)
        return true;
    const auto* walks = env_.Service<IFifiWalks>(TSlot::Automatic);
    return walks && walks->StartWalking(numberText_);
}

bool Tzone::StartCountdown()
{
    // Tick lowers countdownActive_ before the start, so the check further down would let a new
    // countdown in during a release. This one keeps it out.
    if (Releasing()) {
        Log(QStringLiteral("пуск зоны уже выполняется, новый отсчёт задержки не начат"));
        return false;
    }
    if (countdownActive_)
        return false;
    countdown_ = kCountdownReload;
    countdownActive_ = true;
    Log(QStringLiteral("отсчёт задержки пуска начат, до пуска %1 с").arg(countdown_));
    return true;
}

void Tzone::ReloadCountdown() { countdown_ = kCountdownReload; }

bool Tzone::StopCountdown(const QString& reason)
{
    if (!countdownActive_)
        return false;
    // Only the flag is lowered here. If the manager still has the zone in its pending list, its
    // ticks pass over the zone until a new start raises the flag.
    countdownActive_ = false;
    Log(QStringLiteral("отсчёт задержки пуска остановлен (%1), осталось %2 с").arg(reason).arg(countdown_));
    return true;
}

// A countdown from 30 logs at 20, at 10 and from 5 down to 1. The thirtieth tick reaches 0 and
// goes on to the release.
void Tzone::Tick()
{
    if (!countdownActive_)
        return;
    if (countdown_ >= 1)
        --countdown_;
    if (countdown_ > 0) {
        if (countdown_ % 10 == 0 || countdown_ <= 5)
            Log(QStringLiteral("до пуска %1 с").arg(countdown_));
        return;
    }
    // Cleared before the start, so nothing can tick this zone into a second one.
    countdownActive_ = false;
    Release();
}

void Tzone::Release()
{
    // The state can have changed since the countdown began, so it is judged again here. Only the
    // first reason that applies is logged, with disabled ahead of blocked and blocked ahead of
    // manual mode.
    QString refusal;
    if (disabled_)
        refusal = QStringLiteral("зона отключена");
    else if (blocked_)
        refusal = QStringLiteral("зона заблокирована");
    else if (workMode_ == kManualMode)
        refusal = QStringLiteral("зона в ручном режиме пуска");
    TManager* automatic = env_.Manager(TSlot::Automatic);
    if (refusal.isEmpty() && !automatic)
        refusal = QStringLiteral("нет менеджера автоматики");
    if (!refusal.isEmpty()) {
        Log(QStringLiteral("задержка пуска истекла, пуск не выполнен: ") + refusal);
        return;
    }
    Log(QStringLiteral("задержка пуска истекла, пуск"));
    // The zone may be freed while the message is handled, so the flag is lowered only if the guard
    // still finds the zone. ClearZones reads the same flag and puts off the deletion of a zone
    // that is inside this call.
    const QPointer<Tzone> self(this);
    releasing_ = true;
    automatic->HandleMessage(Code(TAutomaticCode::UnifiedStart), QStringLiteral("zonenum=") + numberText_);
    if (self)
        releasing_ = false;
}

}  // namespace norva
