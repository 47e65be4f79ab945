/*
 * Turns the keys of a loop event into objects of the loop tree and writes their names back into
 * the same event context. FindAndName reads the sender, FindTarget walks from the loop down to the
 * depth it asks for, and NameTarget fills the name keys; NameTarget relies on the pointers that
 * FindTarget has set. Classify matches the event code against BaseCodes, updates the register
 * concerned and then refreshes the loop and device status. CheckDevices raises events of its own
 * for devices that are offline or report another type. Unknown objects are logged through a
 * bounded set of keys.
 */
#include "model/event_namer.h"

#include "core/aliase.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/tiles_services.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/row_fields.h"
#include "model/sub_channel.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace norva {

namespace {

// The report classes of base_codes, in the order they are tried.
enum class TClass { Triggered, Fault, NormalT, NormalF, System, ConfigureA, GetInfoA, CmdA, None };
// Classify takes the first match, so when two names carry the same code in BaseCodes the earlier
// row wins. None has no row because it is the result when nothing matches.
const std::pair<const char*, TClass> kClasses[] = {
    {"Triggered", TClass::Triggered}, {"Fault", TClass::Fault},           {"Normal_T", TClass::NormalT},
    {"Normal_F", TClass::NormalF},    {"System", TClass::System},         {"Configure_A", TClass::ConfigureA},
    {"GetInfo_A", TClass::GetInfoA},  {"Cmd_A", TClass::CmdA},
};

using row_fields::Blank;
using row_fields::Int;
using row_fields::Byte;

}  // namespace

TEventNamer::TEventNamer(TShleyfManager& owner, TGlobal& global) : owner_(owner), global_(global) {}

void TEventNamer::LogLine(const QString& line) const { global_.Log(line); }

TAliase& TEventNamer::Ctx() const { return *global_.EventContext; }

IZoneNames* TEventNamer::ZoneNames() const { return owner_.Env().Service<IZoneNames>(TSlot::Zone); }

std::optional<TZoneNames> TEventNamer::FindZone(int zone) const
{
    const IZoneNames* zones = ZoneNames();
    return zones ? zones->FindZoneNames(QString::number(zone)) : std::nullopt;
}

bool TEventNamer::FindAndName(int code, TLoopEventTarget* target)
{
    const QString senderText = Ctx().GetValue(u"eventSender").trimmed();
    // Set before the text is parsed: an empty or invalid sender then stays kSenderNone, FindTarget
    // returns true at once and the event goes on without objects.
    target->sender = kSenderNone;
    if (!senderText.isEmpty()) {
        const auto parsed = Int(senderText);
        // Only 1 to 3 are accepted from the text. "2" selects the device, while "4" is logged like
        // any other bad value although it equals kSenderNone.
        if (parsed && *parsed >= kSenderLoop && *parsed <= kSenderSub)
            target->sender = *parsed;
        else
            LogLine(QStringLiteral("Менеджер шлейфов: eventSender «%1» не 1, 2 или 3, код %2 без объекта")
                        .arg(senderText)
                        .arg(code));
    }
    if (!FindTarget(target->sender, target))
        return false;
    if (!target->ignored)
        NameTarget(*target, target->sender);
    return true;
}

void TEventNamer::ForgetUnknownReports() { unknownReported_.clear(); }

bool TEventNamer::ReportUnknown(const QString& key, const QString& line)
{
    // Garbled frames can name any of millions of objects: the set is bounded.
    constexpr std::size_t kMaxReported = 1024;
    if (unknownReported_.count(key))
        return false;
    // At 1024 keys the entry "*" is added as number 1025. Its insert succeeds just once, so the
    // closing line is written once and later unknown objects are dropped silently until
    // ForgetUnknownReports empties the set.
    if (unknownReported_.size() >= kMaxReported) {
        if (unknownReported_.insert(QStringLiteral("*")).second)
            LogLine(QStringLiteral("Менеджер шлейфов: сообщений о несуществующих объектах слишком много, дальше они "
                                   "не записываются до перезагрузки конфигурации"));
        return false;
    }
    unknownReported_.insert(key);
    LogLine(line + QStringLiteral(", сообщение пропущено: «%1»").arg(Ctx().GetValue(u"canMsg").trimmed()));
    return true;
}

// Stops at the depth given by sender. A missing object sets ignored and leaves its pointer null;
// the result is false just for a device event, since a loop or sub-channel event with a missing
// object still returns true.
bool TEventNamer::FindTarget(int sender, TLoopEventTarget* target)
{
    if (sender == kSenderNone)
        return true;
    TAliase& ctx = Ctx();
    const QString sysText = ctx.GetValue(u"sysid");
    const QString shText = ctx.GetValue(u"shnum");
    const auto sysId = Byte(sysText);
    const auto shnum = Byte(shText);
    target->loop = sysId && shnum ? owner_.FindShleyf(*sysId, *shnum) : nullptr;
    if (!target->loop) {
        bool controller = false;
        // A loop with the same SystemId shows that the controller is known and just the channel is
        // missing. With loop 3/1 present, 3/9 is reported under "loop 3/9", but 5/1 and 5/2 share
        // the key "controller 5" and so give one line.
        for (int i = 0; sysId && !controller && i < owner_.ShleyfCount(); ++i)
            controller = owner_.GetShleyf(i)->SystemId == *sysId;
        if (controller)
            ReportUnknown(QStringLiteral("loop %1/%2").arg(sysText, shText),
                          QStringLiteral("Менеджер шлейфов: шлейфа нет (контроллер %1, канал %2)").arg(sysText, shText));
        else
            ReportUnknown(QStringLiteral("controller %1").arg(sysText),
                          QStringLiteral("Менеджер шлейфов: контроллера %1 нет").arg(sysText));
        target->ignored = true;
        return sender != kSenderDevice;
    }
    if (sender == kSenderLoop)
        return true;
    const QString address = ctx.GetValue(u"subid");
    const auto addressByte = Byte(address);
    target->device = addressByte ? target->loop->FindDevice(*addressByte) : nullptr;
    if (!target->device) {
        ReportUnknown(QStringLiteral("device %1/%2/%3").arg(sysText, shText, address),
                      QStringLiteral("%1: устройства с адресом «%2» нет").arg(target->loop->Describe(), address));
        target->ignored = true;
        return sender != kSenderDevice;
    }
    target->zone = FindZone(target->device->Zone);
    if (sender == kSenderDevice)
        return true;
    // In a sub-channel event data1 selects the sub-channel, which is why ReportRegister and
    // Classify take the code and value from data2 and data3 for that sender.
    const QString subType = ctx.GetValue(u"data1");
    const auto subByte = Byte(subType);
    target->sub = subByte ? target->device->FindSubChannel(*subByte) : nullptr;
    if (!target->sub) {
        ReportUnknown(QStringLiteral("sub %1/%2/%3/%4").arg(sysText, shText, address, subType),
                      QStringLiteral("%1: подканала «%2» нет").arg(target->device->Describe(), subType));
        target->ignored = true;
    }
    return true;
}

// The device nickname wins, then the zone nickname, then the fallback. A zone that exists with a
// blank nickname does not lead to the fallback: the result is false and shau|nicknames keeps what
// it held.
bool TEventNamer::NameDeviceByRule(TADevice* device, const std::optional<TZoneNames>& zone,
                                      const QString& fallback)
{
    TAliase& ctx = Ctx();
    if (!Blank(device->Nickname)) {
        ctx.SetValue(QStringLiteral("shau|nicknames"), device->Nickname);
        return true;
    }
    if (zone) {
        if (Blank(zone->nickname))
            return false;
        ctx.SetValue(QStringLiteral("shau|nicknames"), zone->nickname);
        return true;
    }
    ctx.SetValue(QStringLiteral("shau|nicknames"), fallback);
    return true;
}

// Writes all five keys even when a field is empty, so placement from an earlier object does not
// remain. The zone nickname is not among them and is set by the callers.
void TEventNamer::PutPlacement(const TZoneNames& zone)
{
    TAliase& ctx = Ctx();
    ctx.SetValue(QStringLiteral("building"), zone.building);
    ctx.SetValue(QStringLiteral("CellPhone"), zone.cellPhone);
    ctx.SetValue(QStringLiteral("person"), zone.person);
    ctx.SetValue(QStringLiteral("roomNumber"), zone.roomNumber);
    ctx.SetValue(QStringLiteral("floorname"), zone.floorName);
}

// Needs t.device for a device event and both t.device and t.sub for a sub-channel event; neither
// is checked here because FindAndName skips ignored targets.
void TEventNamer::NameTarget(TLoopEventTarget& t, int sender)
{
    if (sender == kSenderNone || !t.loop)
        return;
    TAliase& ctx = Ctx();
    const QString loopNumber = QString::number(t.loop->LoopNumber);
    ctx.SetValue(QStringLiteral("shtypename"), t.loop->Name);
    ctx.SetValue(QStringLiteral("shnickname"), t.loop->Nickname);
    if (sender == kSenderLoop) {
        ctx.SetValue(QStringLiteral("shau|nicknames"),
                     Blank(t.loop->Nickname) ? QStringLiteral("Шлейф ") + loopNumber : t.loop->Nickname);
        return;
    }
    ctx.SetValue(QStringLiteral("autypename"), t.device->TypeName);
    ctx.SetValue(QStringLiteral("aunickname"), t.device->Nickname);
    if (t.zone)
        ctx.SetValue(QStringLiteral("zonenickname"), t.zone->nickname);
    const QString address = QString::number(t.device->Address);
    if (sender == kSenderDevice) {
        NameDeviceByRule(t.device, t.zone, QStringLiteral("Шлейф %1 адр. %2").arg(loopNumber, address));
    } else {
        ctx.SetValue(QStringLiteral("subtypename"), t.sub->Name);
        ctx.SetValue(QStringLiteral("subnickname"), t.sub->Nickname);
        if (!Blank(t.sub->Nickname)) {
            ctx.SetValue(QStringLiteral("shau|nicknames"), t.sub->Nickname);
        } else {
            // The fallback is built before the rule decides whether it is needed, and it reads
            // autypename and subtypename back from the context, so both have to be set above. The
            // five texts are inserted in one pass, so a %1 inside a name is not replaced by a
            // later argument.
            NameDeviceByRule(t.device, t.zone,
                             QStringLiteral("Шлейф %1 устройство %2 %3 %4 %5")
                                 .arg(loopNumber, address, ctx.GetValue(u"eventname"), ctx.GetValue(u"autypename"),
                                      ctx.GetValue(u"subtypename")));
        }
    }
    if (t.zone)
        PutPlacement(*t.zone);
}

// ---------------------------------------------------------------------------
// Codes 10 and 11

void TEventNamer::CheckDisabledDevices(TNewShleyf* loop)
{
    if (!loop)
        return;
    for (int i = 0; i < loop->DeviceCount(); ++i) {
        if (loop->DeviceAt(i)->Disabled) {
            if (global_.Core)
                global_.Core->SetNextEvent(QStringLiteral("26"));
            return;
        }
    }
}

void TEventNamer::NameForDeviceEvent(TNewShleyf* loop, TADevice* device, const std::optional<TZoneNames>& zone)
{
    TAliase& ctx = Ctx();
    const QString plain = QStringLiteral("Шлейф %1 адр. %2").arg(loop->LoopNumber).arg(device->Address);
    if (!Blank(device->Nickname)) {
        ctx.SetValue(QStringLiteral("shau|nicknames"), device->Nickname);
    } else if (zone) {
        ctx.SetValue(QStringLiteral("shau&nicknames"), plain + u' ' + zone->nickname);
        if (!Blank(zone->nickname))
            ctx.SetValue(QStringLiteral("shau|nicknames"), zone->nickname);
    } else {
        ctx.SetValue(QStringLiteral("shau|nicknames"), plain);
    }
}

// Raises 46 for an offline device and 59 for an online one whose ctype register differs from
// Type(); a device gets at most one of them per run. TypeMismatch is set in both cases and is not
// cleared here.
void TEventNamer::CheckDevices(TNewShleyf* loopPtr)
{
    if (!loopPtr)
        return;
    // The events may clear the installation: every object is looked at again after one.
    QPointer<TNewShleyf> loop(loopPtr);
    std::vector<QPointer<TADevice>> devices;
    // The devices are copied out first, so the iteration does not depend on the loop's own list
    // while events run.
    for (int i = 0; i < loop->DeviceCount(); ++i)
        devices.emplace_back(loop->DeviceAt(i));
    TAliase& ctx = Ctx();
    for (const QPointer<TADevice>& device : devices) {
        // A single freed device ends the whole run, since it shows that the tree has changed since
        // the copy was made.
        if (!loop || !device)
            return;
        const QString zoneText = QString::number(device->Zone);
        const std::optional<TZoneNames> zone = FindZone(device->Zone);
        const auto putIdentity = [&] {
            ctx.SetValue(QStringLiteral("plumecontroller"), QString::number(loop->LoopNumber));
            ctx.SetValue(QStringLiteral("subid"), QString::number(device->Address));
            ctx.SetValue(QStringLiteral("deviceadress"), QString::number(device->Address + 1));
            ctx.SetValue(QStringLiteral("zonenum"), zoneText);
        };
        QString event;
        if (!device->Online) {
            putIdentity();
            ctx.SetValue(QStringLiteral("shnickname"), loop->Nickname);
            ctx.SetValue(QStringLiteral("aunickname"), device->Nickname);
            if (const TRegister* reg = device->ErrorRegisters().FindByName(QStringLiteral("noAnswer")))
                ctx.SetValue(QStringLiteral("eventname"), reg->rus_name);
            device->TypeMismatch = true;
            if (zone) {
                ctx.SetValue(QStringLiteral("zonenickname"), zone->nickname);
                PutPlacement(*zone);
            }
            event = QStringLiteral("46");
        } else {
            const TRegister* reg = device->DataRegisters().FindByName(QStringLiteral("ctype"));
            // No ctype register means there is nothing to compare, which counts as a match.
            if (!reg || reg->GetValue() == device->Type())
                continue;
            device->TypeMismatch = true;
            ctx.SetValue(QStringLiteral("autypename"), device->TypeName);
            putIdentity();
            const std::map<int, QString>& typeNames = owner_.DeviceTypeNames();
            const auto name = typeNames.find(reg->GetValue());
            ctx.SetValue(QStringLiteral("ctypename"), name == typeNames.end() ? QString() : name->second);
            if (zone)
                ctx.SetValue(QStringLiteral("zonenickname"), zone->nickname);
            event = QStringLiteral("59");
        }
        // Naming comes last, so the keys are complete when the event is raised. After ProcessEvent
        // the loop and device may be gone, so nothing may use them before the check at the top of
        // the next pass.
        NameForDeviceEvent(loop, device, zone);
        if (global_.Core)
            global_.Core->ProcessEvent(event);
    }
}

// ---------------------------------------------------------------------------
// Code 100

TRegister* TEventNamer::ReportRegister(TminimalBaseObject* object, int sender, const QString& listName) const
{
    if (!object)
        return nullptr;
    const auto code = Int(Ctx().GetValue(sender == kSenderSub ? u"data2" : u"data0"));
    if (!code)
        return nullptr;
    if (listName == u"alarm")
        return object->FindAlarm(*code);
    if (listName == u"error")
        return object->FindError(*code);
    if (listName == u"command")
        return object->FindCommand(*code);
    return object->FindData(*code);
}

void TEventNamer::PutReportKeys(TRegister* reg, TNewShleyf* loop, TADevice* device, int sender)
{
    TAliase& ctx = Ctx();
    if (reg)
        ctx.SetValue(QStringLiteral("eventname"), reg->rus_name);
    if (loop)
        ctx.SetValue(QStringLiteral("plumecontroller"), QString::number(loop->LoopNumber));
    if ((sender == kSenderDevice || sender == kSenderSub) && device) {
        ctx.SetValue(QStringLiteral("deviceadress"), QString::number(device->Address));
        ctx.SetValue(QStringLiteral("zonenum"), QString::number(device->Zone));
        IFloor* floor = device->Floor();
        ctx.SetValue(QStringLiteral("hlist"), floor ? floor->GetColorList() : QString());
    }
}

void TEventNamer::Classify(const TLoopEventTarget& target)
{
    Classify(target.loop, target.device, target.sub, target.sender);
}

// Finds the class from the event code, picks the object by sender, applies the report to its
// register and ends by refreshing the status. An event with no class changes no register but still
// reaches that refresh.
void TEventNamer::Classify(TNewShleyf* loop, TADevice* device, TSubChannel* sub, int sender)
{
    TAliase& ctx = Ctx();
    const QString code = ctx.GetValue(u"code").trimmed();
    TClass cls = TClass::None;
    if (global_.BaseCodes) {
        for (const auto& [name, value] : kClasses) {
            const QString classCode = global_.BaseCodes->GetValue(QString::fromLatin1(name)).trimmed();
            // A class without a configured code is skipped; otherwise an event with an empty code
            // would match it.
            if (!classCode.isEmpty() && classCode == code) {
                cls = value;
                break;
            }
        }
    }
    TminimalBaseObject* object = sender == kSenderLoop     ? static_cast<TminimalBaseObject*>(loop)
                                 : sender == kSenderDevice ? static_cast<TminimalBaseObject*>(device)
                                 : sender == kSenderSub    ? static_cast<TminimalBaseObject*>(sub)
                                                           : nullptr;
    const auto value = Int(ctx.GetValue(sender == kSenderSub ? u"data3" : u"data1"));
    // Initialising ends with the first such report even when no register matches the code. The
    // register is changed before the keys are written, and a missing object skips the keys.
    const auto report = [&](const QString& list, bool active) {
        TRegister* reg = ReportRegister(object, sender, list);
        if (reg)
            reg->SetActive(active);
        if (object)
            PutReportKeys(reg, loop, device, sender);
        if (loop)
            loop->Initialising = false;
    };

    switch (cls) {
    case TClass::Triggered:
        report(QStringLiteral("alarm"), true);
        break;
    case TClass::Fault:
        report(QStringLiteral("error"), true);
        break;
    case TClass::NormalT:
        report(QStringLiteral("alarm"), false);
        break;
    case TClass::NormalF:
        report(QStringLiteral("error"), false);
        break;
    case TClass::ConfigureA:
    case TClass::GetInfoA:
        // The test is for a parsed value, so 0 is written to the register while unreadable text
        // changes nothing.
        if (TRegister* reg = value ? ReportRegister(object, sender, QStringLiteral("data")) : nullptr) {
            reg->SetValue(*value);
            // A register was found, so object is not null, and for this sender object is the
            // device.
            if (cls == TClass::GetInfoA && sender == kSenderDevice) {
                if (reg->name == u"online") {
                    // Compared before SetOnline, so a line is logged just when the connection
                    // state changes.
                    if (device->Online != reg->Active())
                        LogLine(QStringLiteral("%1: %2").arg(device->Describe(),
                                                             reg->Active() ? QStringLiteral("на связи")
                                                                           : QStringLiteral("нет связи")));
                    device->SetOnline(reg->Active());
                } else if (reg->name == u"ignored") {
                    device->SetDisabled(reg->Active());
                }
            }
        }
        break;
    case TClass::CmdA:
        if (sender == kSenderLoop) {
            if (const TRegister* reg = ReportRegister(loop, sender, QStringLiteral("command"))) {
                if (reg->name == u"reset")
                    loop->ResetState();
                else if (reg->name == u"enable")
                    loop->SetEnabledState(true);
                else if (reg->name == u"disable")
                    loop->SetEnabledState(false);
            }
        }
        break;
    case TClass::System:
    case TClass::None:
        break;
    }
    // Comes after the switch so that the refresh sees the registers and device flags as this event
    // left them.
    if (loop)
        loop->UpdateStatus();
    if (device)
        device->SyncUpperLevel();
}

}  // namespace norva
