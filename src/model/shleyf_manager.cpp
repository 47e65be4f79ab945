#include "model/shleyf_manager.h"

#include "core/aliase.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/integration_services.h"
#include "core/text_grid.h"
#include "core/tiles_services.h"
#include "model/a_device.h"
#include "model/frame_builder.h"
#include "model/frame_codes.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"

#include <QBuffer>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace norva {

namespace {

constexpr int kSenderLoop = 1;
constexpr int kSenderDevice = 2;
constexpr int kSenderSub = 3;
constexpr int kSenderNone = 4;
constexpr int kBroadcastSystemId = 255;
constexpr int kSerialRequest = 130;
constexpr int kListLimit = 256;  // the walks count entries in a byte
const QString kFramePrefix = QStringLiteral("e");

// The report classes of base_codes, in the order they are tried.
enum class TClass { Triggered, Fault, NormalT, NormalF, System, ConfigureA, GetInfoA, CmdA, None };
const std::pair<const char*, TClass> kClasses[] = {
    {"Triggered", TClass::Triggered}, {"Fault", TClass::Fault},           {"Normal_T", TClass::NormalT},
    {"Normal_F", TClass::NormalF},    {"System", TClass::System},         {"Configure_A", TClass::ConfigureA},
    {"GetInfo_A", TClass::GetInfoA},  {"Cmd_A", TClass::CmdA},
};

bool Blank(const QString& text) { return text.trimmed().isEmpty(); }

std::optional<int> Int(const QString& text)
{
    int value = 0;
    if (!TfastWithCacheDB::ParseInt(text.trimmed(), &value))
        return std::nullopt;
    return value;
}

std::optional<int> Byte(const QString& text)
{
    const auto value = Int(text);
    if (!value || *value < 0 || *value > 255)
        return std::nullopt;
    return value;
}

bool IsSerialText(const QString& serial)
{
    if (serial.size() != 12)
        return false;
    return std::all_of(serial.begin(), serial.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
    });
}

class TScopeFlag {
public:
    explicit TScopeFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~TScopeFlag() { flag_ = false; }
    TScopeFlag(const TScopeFlag&) = delete;
    TScopeFlag& operator=(const TScopeFlag&) = delete;

private:
    bool& flag_;
};

}  // namespace

struct TShleyfManager::TTarget {
    TNewShleyf* loop = nullptr;
    TADevice* device = nullptr;
    TSubChannel* sub = nullptr;
    std::optional<TZoneNames> zone;
    bool ignored = false;  // names an object that does not exist
};

struct TDeviceRow {
    QString id;
    int address = 0;
    int type = 0;
    std::optional<int> floorId;
    int zone = 0;
    double x = 0;
    double y = 0;
};

struct TShleyfManager::TLoopRow {
    QString id;
    int number = 0;
    int type = 0;
    bool valid = false;
    std::vector<TDeviceRow> devices;
};

bool LoadBaseCodes(TGlobal& global)
{
    if (!global.BaseCodes || !global.ConfigDB)
        return false;
    TTextGrid grid;
    if (!global.ConfigDB->SelectToGrid(QStringLiteral("SELECT * FROM base_codes"), &grid) &&
        !global.ConfigDB->LastError().isEmpty()) {
        global.Log(QStringLiteral("Коды классов сообщений (base_codes) не прочитаны: сообщения шлейфов не "
                                  "классифицируются"));
        return false;
    }
    global.BaseCodes->Clear();
    for (int r = 0; r < grid.RowCount(); ++r)
        global.BaseCodes->SetValue(grid.Cell(2, r).trimmed(), grid.Cell(1, r).trimmed());
    return true;
}

TShleyfManager::TShleyfManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      env_(global),
      registrationTimer_(std::chrono::milliseconds(kRegistrationMs)),
      writeTimer_(std::chrono::milliseconds(kWritePauseMs)),
      buildTimer_(std::chrono::milliseconds(0))
{
    QObject::connect(&buildTimer_, &TNotifyTimer::Ticked, [this] {
        if (plan_)
            BuildStep();
    });
    QObject::connect(&registrationTimer_, &TNotifyTimer::Ticked, [this] { RegistrationTimer(); });
    QObject::connect(&writeTimer_, &TNotifyTimer::Ticked, [this] {
        writeTimer_.SetEnabled(false);
        RunWriteSteps();
    });
}

TShleyfManager::~TShleyfManager()
{
    // Loops first: their devices reach back into this manager while they go.
    std::vector<std::unique_ptr<TNewShleyf>> loops = std::move(loops_);
    loops.clear();
}

void TShleyfManager::Shutdown()
{
    registrationTimer_.SetEnabled(false);
    writeTimer_.SetEnabled(false);
    buildTimer_.SetEnabled(false);
}

TAliase& TShleyfManager::Ctx() const { return *global_.EventContext; }

IZoneNames* TShleyfManager::ZoneNames() const { return env_.Service<IZoneNames>(TSlot::Zone); }

std::optional<TZoneNames> TShleyfManager::FindZone(int zone) const
{
    const IZoneNames* zones = ZoneNames();
    return zones ? zones->FindZoneNames(QString::number(zone)) : std::nullopt;
}

void TShleyfManager::LogLine(const QString& line) const { global_.Log(line); }

// ---------------------------------------------------------------------------
// Lookups

TNewShleyf* TShleyfManager::GetShleyf(int index) const
{
    if (index < 0 || index >= ShleyfCount())
        return nullptr;
    return loops_[static_cast<std::size_t>(index)].get();
}

IPeerLoop* TShleyfManager::PeerLoop(int index) { return GetShleyf(index); }

TNewShleyf* TShleyfManager::FindShleyf(int systemId, int channel) const
{
    for (const auto& loop : loops_) {
        if (loop->SystemId == systemId && loop->Channel == channel)
            return loop.get();
    }
    return nullptr;
}

TNewShleyf* TShleyfManager::FindShleyfByNumber(int number) const
{
    for (const auto& loop : loops_) {
        if (loop->LoopNumber == number)
            return loop.get();
    }
    return nullptr;
}

bool TShleyfManager::AnyDeviceDisabled() const
{
    for (const auto& loop : loops_) {
        for (int i = 0; i < loop->DeviceCount(); ++i) {
            if (loop->DeviceAt(i)->Disabled)
                return true;
        }
    }
    return false;
}

bool TShleyfManager::CollectZoneDevices(int zone, std::vector<TADevice*>* devices) const
{
    for (const auto& loop : loops_) {
        for (int i = 0; i < loop->DeviceCount(); ++i) {
            if (loop->DeviceAt(i)->Zone == zone)
                devices->push_back(loop->DeviceAt(i));
        }
    }
    return !devices->empty();
}

void TShleyfManager::ResetAllLoops()
{
    for (const auto& loop : loops_) {
        if (loop->Enabled)
            loop->ResetWithCommand();
    }
}

int TShleyfManager::DeviceType(int sysId, int shnum, int subId) const
{
    const TNewShleyf* loop = FindShleyf(sysId, shnum);
    const TADevice* device = loop ? loop->FindDevice(subId) : nullptr;
    return device ? device->Type() : 255;
}

int TShleyfManager::ShleyfType(int sysId, int shnum) const
{
    const TNewShleyf* loop = FindShleyf(sysId, shnum);
    return loop ? loop->Type() : 255;
}

int TShleyfManager::ShleyfNumber(int sysId, int shnum) const
{
    const TNewShleyf* loop = FindShleyf(sysId, shnum);
    return loop ? loop->LoopNumber : -1;
}

bool TShleyfManager::LoopCreatedDuringAutoConfig(int sysId, int shnum) const
{
    const TNewShleyf* loop = FindShleyf(sysId, shnum);
    return loop && loop->CreatedDuringAutoConfig;
}

bool TShleyfManager::HasDeviceTypeName(int type) const { return typeNames_.count(type) != 0; }

void TShleyfManager::AddDiscoveredDevice(int sysId, int shnum, int subId, int type)
{
    TNewShleyf* loop = FindShleyf(sysId, shnum);
    if (!loop)
        return;
    // An object that now exists may be named again when it goes.
    unknownReported_.clear();
    loop->AddDevice(QString::number(loop->DeviceCount()), sysId, subId, shnum, type, 1);
}

void TShleyfManager::MarkLoopReady(int sysId, int shnum)
{
    TNewShleyf* loop = FindShleyf(sysId, shnum);
    if (!loop)
        return;
    if (!loop->CreatedDuringAutoConfig) {
        // A controller restarting in service reports its loops ready too.
        LogLine(QStringLiteral("%1: контроллер сообщил о готовности шлейфа, шлейф не из автоконфигурации и "
                               "остаётся как есть")
                    .arg(loop->Describe()));
        return;
    }
    loop->SetEnabled(false);
    loop->UpdateStatus();
    loop->SetTileText(QStringLiteral("Готов"));
    loop->CreatedDuringAutoConfig = false;
}

void TShleyfManager::AddSerialNumber(const QString& serial) { serials_.insert(serial); }

// ---------------------------------------------------------------------------
// Objects, tiles and frames

TNewShleyf* TShleyfManager::CreateShleyf(const QString& id, const QString& serial, int systemId, int channel,
                                         int number, int type)
{
    unknownReported_.clear();
    TNewShleyf::TIdentity identity;
    identity.databaseId = id;
    identity.serialNumber = serial;
    identity.systemId = static_cast<std::uint8_t>(systemId);
    identity.channel = static_cast<std::uint8_t>(channel);
    identity.loopNumber = number;
    identity.type = type;
    loops_.push_back(std::make_unique<TNewShleyf>(env_, identity));
    return loops_.back().get();
}

IShleyfWidget* TShleyfManager::CreateShleyfTile(int systemId, int channel, int number)
{
    IShleyfWidgetPanel* panel = tilePanel_.Get();
    if (!panel)
        return nullptr;
    QBuffer picture;
    picture.open(QIODevice::ReadWrite);
    if (TfastWithCacheDB* db = env_.Db())
        db->SelectBlob(QStringLiteral("SELECT source FROM icons WHERE id=1;"), &picture);
    picture.seek(0);
    return panel->AddWidget(QStringLiteral("0"), QStringLiteral("Откл."), &picture, 0xFF0000, 0xFFFFFF, channel,
                            systemId, number);
}

void TShleyfManager::BindTile(TNewShleyf* loop, IShleyfWidget* tile)
{
    if (!tile)
        return;
    loop->SetMainTile(tile);
    tile->SetShleyf(loop);
}

bool TShleyfManager::SendFrameBytes(const QString& prefix, int command, int systemId, int address, int channel,
                                    const QList<int>& data)
{
    const TFrameText frame = BuildFrame(prefix, command, address, systemId, channel, data);
    if (!frame.Ok()) {
        LogLine(QStringLiteral("Менеджер шлейфов: кадр не отправлен: %1").arg(frame.error));
        return false;
    }
    // The loop manager's own frames carry their CR.
    if (!env_.SendText(frame.text + u'\r')) {
        LogLine(QStringLiteral("Менеджер шлейфов: нет менеджера CAN, кадр не отправлен: %1").arg(frame.text));
        return false;
    }
    DebugLog(QStringLiteral("Менеджер шлейфов: кадр %1").arg(frame.text));
    return true;
}

bool TShleyfManager::SendFrame(const QString& prefix, int command, int systemId, int address, int channel,
                               const QStringList& data)
{
    QList<int> bytes;
    for (const QString& part : data) {
        bool ok = false;
        const int value = part.toInt(&ok, 16);
        if (!ok || part.size() != 2) {
            LogLine(QStringLiteral("Менеджер шлейфов: байт кадра «%1» не две шестнадцатеричные цифры, кадр не "
                                   "отправлен")
                        .arg(part));
            return false;
        }
        bytes << value;
    }
    return SendFrameBytes(prefix, command, systemId, address, channel, bytes);
}

// ---------------------------------------------------------------------------
// The message handler

bool TShleyfManager::HandleMessage(int code, const QString& text)
{
    ParseParams(text);
    if (code < 0)
        return true;
    switch (code) {
    case 0:
        Renumber(OwnParams());
        return true;
    case 16:
        // The configuration is about to change under the program: nothing read
        // before may answer a later select.
        ForgetConfigReads();
        ClearInstallation();
        return true;
    case 99:
        ForgetConfigReads();
        return LoadInstallation();
    default:
        break;
    }

    const QString senderText = Ctx().GetValue(u"eventSender").trimmed();
    int sender = kSenderNone;
    if (!senderText.isEmpty()) {
        const auto parsed = Int(senderText);
        if (parsed && *parsed >= kSenderLoop && *parsed <= kSenderSub)
            sender = *parsed;
        else
            LogLine(QStringLiteral("Менеджер шлейфов: eventSender «%1» не 1, 2 или 3, код %2 без объекта")
                        .arg(senderText)
                        .arg(code));
    }
    TTarget target;
    if (!FindTarget(sender, &target))
        return false;
    if (target.ignored)
        return true;
    NameTarget(target, sender);

    TAliase& ctx = Ctx();
    switch (code) {
    case 4:
        if (target.loop)
            target.loop->SendCommand(ctx.GetValue(u"Cmd"));
        break;
    case 5:
        if (target.loop) {
            const auto address = Byte(ctx.GetValue(u"SubType"));
            TADevice* device = address ? target.loop->FindDevice(*address) : nullptr;
            if (device)
                device->SendCommand(ctx.GetValue(u"Cmd"));
            else
                LogLine(QStringLiteral("%1: устройства с адресом «%2» нет, команда не отправлена")
                            .arg(target.loop->Describe(), ctx.GetValue(u"SubType")));
        }
        break;
    case 6:
        if (target.device) {
            const QString subType = ctx.GetValue(u"SubType");
            if (subType == u"129") {
                target.loop->RememberDevice(target.device);
                break;
            }
            const auto type = Byte(subType);
            TSubChannel* sub = type ? target.device->FindSubChannel(*type) : nullptr;
            if (sub)
                sub->SendCommand(ctx.GetValue(u"Cmd"));
            else
                LogLine(QStringLiteral("%1: подканала «%2» нет, команда не отправлена")
                            .arg(target.device->Describe(), subType));
        }
        break;
    case 10:
        if (target.loop)
            CheckDisabledDevices(target.loop);
        break;
    case 11:
        if (target.loop)
            CheckDevices(target.loop);
        break;
    case 100:
        Classify(target.loop, target.device, target.sub, sender);
        break;
    default:
        break;
    }
    return true;
}

bool TShleyfManager::ReportUnknown(const QString& key, const QString& line)
{
    // Garbled frames can name any of millions of objects: the set is bounded.
    constexpr std::size_t kMaxReported = 1024;
    if (unknownReported_.count(key))
        return false;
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

bool TShleyfManager::FindTarget(int sender, TTarget* target)
{
    if (sender == kSenderNone)
        return true;
    TAliase& ctx = Ctx();
    const QString sysText = ctx.GetValue(u"sysid");
    const QString shText = ctx.GetValue(u"shnum");
    const auto sysId = Byte(sysText);
    const auto shnum = Byte(shText);
    target->loop = sysId && shnum ? FindShleyf(*sysId, *shnum) : nullptr;
    if (!target->loop) {
        const bool controller = sysId && std::any_of(loops_.begin(), loops_.end(), [&](const auto& loop) {
                                    return loop->SystemId == *sysId;
                                });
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

bool TShleyfManager::NameDeviceByRule(TADevice* device, const std::optional<TZoneNames>& zone,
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

void TShleyfManager::PutPlacement(const TZoneNames& zone)
{
    TAliase& ctx = Ctx();
    ctx.SetValue(QStringLiteral("building"), zone.building);
    ctx.SetValue(QStringLiteral("CellPhone"), zone.cellPhone);
    ctx.SetValue(QStringLiteral("person"), zone.person);
    ctx.SetValue(QStringLiteral("roomNumber"), zone.roomNumber);
    ctx.SetValue(QStringLiteral("floorname"), zone.floorName);
}

void TShleyfManager::NameTarget(TTarget& t, int sender)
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
// Code 0, 10 and 11

void TShleyfManager::Renumber(const QStringList& items)
{
    for (const QString& item : items) {
        const QStringList parts = item.split(u'.');
        const auto sysId = parts.size() == 2 ? Int(parts[0]) : std::nullopt;
        const auto channel = parts.size() == 2 ? Int(parts[1]) : std::nullopt;
        if (!sysId || !channel) {
            LogLine(QStringLiteral("Менеджер шлейфов: «%1» не пара чисел, пропущено").arg(item));
            continue;
        }
        TNewShleyf* loop = FindShleyf(*sysId, *channel);
        if (!loop)
            continue;
        IShleyfWidgetPanel* panel = tilePanel_.Get();
        loop->LoopNumber = (panel ? panel->Count() : 0) + 1;
        CreateShleyfTile(*sysId, *channel, loop->LoopNumber);
    }
}

void TShleyfManager::CheckDisabledDevices(TNewShleyf* loop)
{
    for (int i = 0; i < loop->DeviceCount(); ++i) {
        if (loop->DeviceAt(i)->Disabled) {
            if (global_.Core)
                global_.Core->SetNextEvent(QStringLiteral("26"));
            return;
        }
    }
}

void TShleyfManager::NameForDeviceEvent(TNewShleyf* loop, TADevice* device, const std::optional<TZoneNames>& zone)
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

void TShleyfManager::CheckDevices(TNewShleyf* loopPtr)
{
    // The events may clear the installation: every object is looked at again after one.
    QPointer<TNewShleyf> loop(loopPtr);
    std::vector<QPointer<TADevice>> devices;
    for (int i = 0; i < loop->DeviceCount(); ++i)
        devices.emplace_back(loop->DeviceAt(i));
    TAliase& ctx = Ctx();
    for (const QPointer<TADevice>& device : devices) {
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
            if (!reg || reg->GetValue() == device->Type())
                continue;
            device->TypeMismatch = true;
            ctx.SetValue(QStringLiteral("autypename"), device->TypeName);
            putIdentity();
            const auto name = typeNames_.find(reg->GetValue());
            ctx.SetValue(QStringLiteral("ctypename"), name == typeNames_.end() ? QString() : name->second);
            if (zone)
                ctx.SetValue(QStringLiteral("zonenickname"), zone->nickname);
            event = QStringLiteral("59");
        }
        NameForDeviceEvent(loop, device, zone);
        if (global_.Core)
            global_.Core->ProcessEvent(event);
    }
}

// ---------------------------------------------------------------------------
// Code 100

TRegister* TShleyfManager::ReportRegister(TminimalBaseObject* object, int sender, const QString& listName) const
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

void TShleyfManager::PutReportKeys(TRegister* reg, TNewShleyf* loop, TADevice* device, int sender)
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

void TShleyfManager::Classify(TNewShleyf* loop, TADevice* device, TSubChannel* sub, int sender)
{
    TAliase& ctx = Ctx();
    const QString code = ctx.GetValue(u"code").trimmed();
    TClass cls = TClass::None;
    if (global_.BaseCodes) {
        for (const auto& [name, value] : kClasses) {
            const QString classCode = global_.BaseCodes->GetValue(QString::fromLatin1(name)).trimmed();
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
        if (TRegister* reg = value ? ReportRegister(object, sender, QStringLiteral("data")) : nullptr) {
            reg->SetValue(*value);
            if (cls == TClass::GetInfoA && sender == kSenderDevice) {
                if (reg->name == u"online") {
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
    if (loop)
        loop->UpdateStatus();
    if (device)
        device->SyncUpperLevel();
}

// ---------------------------------------------------------------------------
// Code 99 and 16

bool TShleyfManager::Select(const QString& sql, TTextGrid* grid, const QVariantList& params, const QString& what)
{
    TfastWithCacheDB* db = env_.Db();
    if (!db) {
        LogLine(QStringLiteral("Конфигурация не загружена: нет базы данных конфигурации"));
        return false;
    }
    if (db->SelectToGrid(sql, grid, params) || db->LastError().isEmpty())
        return true;
    LogLine(QStringLiteral("Конфигурация не загружена: не прочитана таблица %1 (%2)").arg(what, db->LastError()));
    return false;
}

bool TShleyfManager::ReadLoadTables(std::vector<TLoopRow>* rows)
{
    TTextGrid types;
    TTextGrid executable;
    TTextGrid loops;
    if (!Select(QStringLiteral("SELECT id,name FROM base_au_types;"), &types, {}, QStringLiteral("base_au_types")) ||
        !Select(QStringLiteral("SELECT id,sub_type FROM base_sub_types_ft WHERE executeable = 'true';"), &executable,
                {}, QStringLiteral("base_sub_types_ft")) ||
        !Select(QStringLiteral("SELECT * FROM shleyfs WHERE sh_idPpkp = ? ORDER BY rowid"), &loops,
                {global_.CurrentPPKPID}, QStringLiteral("shleyfs")))
        return false;

    std::map<int, QString> names;
    for (int r = 0; r < types.RowCount(); ++r) {
        if (const auto id = Int(types.Cell(0, r)))
            names[*id] = types.Cell(1, r);
        else
            LogLine(QStringLiteral("base_au_types: тип «%1» не число, строка пропущена").arg(types.Cell(0, r)));
    }
    QStringList subTypes;
    for (int r = 0; r < executable.RowCount(); ++r)
        subTypes << executable.Cell(1, r).trimmed();

    for (int r = 0; r < loops.RowCount(); ++r) {
        TLoopRow row;
        row.id = loops.Cell(0, r);
        const auto number = Byte(loops.Cell(3, r));
        const auto storedType = Int(loops.Cell(4, r));
        if (!number || !storedType || *storedType < -1 || *storedType > 254) {
            LogLine(QStringLiteral("shleyfs: строка id %1 пропущена: номер «%2» или тип «%3» не число 0..255")
                        .arg(row.id, loops.Cell(3, r), loops.Cell(4, r)));
            rows->push_back(row);
            continue;
        }
        row.number = *number;
        row.type = *storedType + 1;
        if (!ReadLoopDevices(&row))
            return false;
        row.valid = true;
        rows->push_back(std::move(row));
    }
    if (!ReadSubChannelTable() || !ReadZoneAndFifiTables())
        return false;
    typeNames_ = std::move(names);
    executableSubTypes_ = subTypes;
    return true;
}

bool TShleyfManager::ReadLoopDevices(TLoopRow* row)
{
    // Read in stored order and sorted by address afterwards, so that of two
    // rows with one address the first stored stays: the system ids and the
    // hardware follow that order.
    TTextGrid devices;
    if (!Select(QStringLiteral("SELECT * FROM devices WHERE shleyf_num = ? AND ppkpid = ? ORDER BY rowid"), &devices,
                {row->number - 1, global_.CurrentPPKPID}, QStringLiteral("devices")))
        return false;
    std::map<int, QString> taken;
    for (int d = 0; d < devices.RowCount(); ++d) {
        TDeviceRow device;
        device.id = devices.Cell(0, d);
        const auto address = Byte(devices.Cell(1, d));
        const auto type = Byte(devices.Cell(2, d));
        const auto zone = Int(devices.Cell(6, d));
        if (!address || !type || !zone) {
            LogLine(QStringLiteral("devices: строка id %1 пропущена: адрес «%2», тип «%3» или зона «%4» не число")
                        .arg(device.id, devices.Cell(1, d), devices.Cell(2, d), devices.Cell(6, d)));
            continue;
        }
        if (const auto first = taken.find(*address); first != taken.end()) {
            LogLine(QStringLiteral("devices: строка id %1 пропущена: адрес %2 шлейфа %3 уже занят устройством id %4")
                        .arg(device.id)
                        .arg(*address)
                        .arg(row->number)
                        .arg(first->second));
            continue;
        }
        taken.emplace(*address, device.id);
        device.address = *address;
        device.type = *type;
        device.zone = *zone;
        bool xOk = false;
        bool yOk = false;
        device.x = devices.Cell(7, d).trimmed().toDouble(&xOk);
        device.y = devices.Cell(8, d).trimmed().toDouble(&yOk);
        const auto floorIndex = Int(devices.Cell(3, d));
        if (floorIndex && xOk && yOk)
            device.floorId = *floorIndex + 1;
        else if (!Blank(devices.Cell(3, d)))
            LogLine(QStringLiteral("devices: устройство id %1 без места на плане: этаж «%2», x «%3», y «%4»")
                        .arg(device.id, devices.Cell(3, d), devices.Cell(7, d), devices.Cell(8, d)));
        row->devices.push_back(device);
    }
    std::stable_sort(row->devices.begin(), row->devices.end(),
                     [](const TDeviceRow& a, const TDeviceRow& b) { return a.address < b.address; });
    return true;
}

bool TShleyfManager::ReadSubChannelTable()
{
    // Every device reads its own sub-channels when it is built; the table is
    // read here so that a broken one refuses the load before anything exists.
    TTextGrid subs;
    if (!Select(QStringLiteral("SELECT * FROM base_au_subs ORDER BY rowid"), &subs, {}, QStringLiteral("base_au_subs")))
        return false;
    std::map<std::pair<QString, QString>, QString> seen;
    for (int r = 0; r < subs.RowCount(); ++r) {
        const auto key = std::make_pair(subs.Cell(1, r).trimmed(), subs.Cell(2, r).trimmed());
        const auto [first, added] = seen.emplace(key, subs.Cell(0, r));
        if (!added)
            LogLine(QStringLiteral("base_au_subs: строка id %1 пропущена: подканал %2 типа устройства %3 уже задан "
                                   "строкой id %4")
                        .arg(subs.Cell(0, r), key.second, key.first, first->second));
    }
    return true;
}

bool TShleyfManager::ReadZoneAndFifiTables()
{
    auto* zones = env_.Service<IZoneLoad>(TSlot::Zone);
    if (zones && !zones->ReadZoneTables())
        return false;
    auto* fifi = env_.Service<IFifiLoad>(TSlot::Automatic);
    if (fifi && !fifi->ReadFifiTables()) {
        if (zones)
            zones->DropReadTables();
        return false;
    }
    return true;
}

void TShleyfManager::ForgetConfigReads()
{
    if (global_.ConfigDB)
        global_.ConfigDB->ClearCache();
}

bool TShleyfManager::LoadInstallation()
{
    if (loading_) {
        LogLine(QStringLiteral("Загрузка конфигурации уже идёт: код 99 отклонён"));
        return false;
    }
    if (installed_ || !loops_.empty()) {
        LogLine(QStringLiteral("Конфигурация уже загружена: повторная загрузка (код 99) отклонена, сначала код 16"));
        return false;
    }
    std::vector<TLoopRow> rows;
    {
        TScopeFlag reading(loading_);
        if (!ReadLoadTables(&rows))
            return false;
        IFloorKeeper* floors = floorKeeper_.Get();
        if (floors && !floors->Load()) {
            floors->Clear();
            if (auto* zones = env_.Service<IZoneLoad>(TSlot::Zone))
                zones->DropReadTables();
            if (auto* fifi = env_.Service<IFifiLoad>(TSlot::Automatic))
                fifi->DropReadTables();
            LogLine(QStringLiteral("Конфигурация не загружена: не прочитана таблица floors"));
            return false;
        }
    }
    if (!global_.OpcUaDisabled) {
        if (IOpcUaManager* ua = env_.OpcUa())
            ua->Init();
    }
    IMainForm* form = global_.MainForm;
    if (rows.empty() || (form && form->NextBootEngineerModeChecked())) {
        if (auto* fifi = env_.Service<IFifiLoad>(TSlot::Automatic))
            fifi->DropReadTables();
        EnterEngineeringMode();
        return false;
    }
    if (form)
        form->HideServiceChecks();
    StartBuild(std::move(rows));
    return true;
}

// What the build still has to do; the loop being filled is held guarded.
struct TShleyfManager::TLoadPlan {
    std::vector<TLoopRow> rows;
    std::size_t row = 0;
    std::size_t device = 0;
    QPointer<TNewShleyf> loop;
};

void TShleyfManager::StartBuild(std::vector<TLoopRow> rows)
{
    loading_ = true;
    plan_ = std::make_unique<TLoadPlan>();
    plan_->rows = std::move(rows);
    if (loadInSteps_) {
        buildTimer_.SetEnabled(true);
        return;
    }
    while (plan_)
        BuildStep();
}

void TShleyfManager::BuildStep()
{
    for (int n = 0; n < kDevicesPerStep; ++n) {
        if (!BuildNextDevice()) {
            buildTimer_.SetEnabled(false);
            FinishLoad();
            return;
        }
    }
}

bool TShleyfManager::BuildNextDevice()
{
    TLoadPlan& plan = *plan_;
    while (plan.row < plan.rows.size()) {
        const TLoopRow& row = plan.rows[plan.row];
        // System ids follow the row positions, so a skipped row keeps its place.
        const int position = static_cast<int>(plan.row);
        if (!row.valid) {
            ++plan.row;
            continue;
        }
        if (row.devices.empty()) {
            LogLine(QStringLiteral("Шлейф %1 (id %2): нет устройств в конфигурации, шлейф пропущен")
                        .arg(row.number)
                        .arg(row.id));
            ++plan.row;
            continue;
        }
        if (plan.device == 0) {
            const int systemId = NextSystemId(position);
            const int channel = NextChannel(position);
            plan.loop = CreateShleyf(row.id, QStringLiteral("None"), systemId, channel, row.number, row.type);
            plan.loop->SetFramePrefix(kFramePrefix);
            BindTile(plan.loop, CreateShleyfTile(systemId, channel, row.number));
        }
        if (!plan.loop || plan.device >= row.devices.size()) {
            ++plan.row;
            plan.device = 0;
            continue;
        }
        const TDeviceRow& d = row.devices[plan.device++];
        TADevice* device =
            plan.loop->AddDevice(d.id, plan.loop->SystemId, d.address, plan.loop->Channel, d.type, d.zone);
        device->X = d.x;
        device->Y = d.y;
        IFloorKeeper* floors = floorKeeper_.Get();
        if (d.floorId && floors)
            device->PlaceOnFloor(floors->FindFloor(*d.floorId));
        return true;
    }
    return false;
}

void TShleyfManager::FinishLoad()
{
    plan_.reset();
    loading_ = false;
    loaded_ = true;
    installed_ = true;
    unknownReported_.clear();
    int devices = 0;
    int subs = 0;
    for (const auto& loop : loops_) {
        if (!loop->Enabled)
            loop->SetEnabled(global_.Settings.IniReadBool(QStringLiteral("ШС:%1").arg(loop->LoopNumber),
                                                          QStringLiteral("enabled"), false));
        for (int d = 0; d < loop->DeviceCount(); ++d) {
            if (const TADevice* device = loop->GetDevice(d)) {
                ++devices;
                subs += static_cast<int>(device->SubChannels().size());
            }
        }
    }
    int zoneCount = 0;
    int fifiCount = 0;
    if (auto* zones = env_.Service<IZoneLoad>(TSlot::Zone))
        zoneCount = zones->LoadZones();
    if (auto* fifi = env_.Service<IFifiLoad>(TSlot::Automatic)) {
        fifiCount = fifi->LoadFifiDevices();
        fifi->LoadScenarios();
    }
    LogLine(QStringLiteral("Конфигурация загружена: шлейфов %1, устройств %2, подканалов %3, зон %4, устройств "
                           "пожаротушения %5")
                .arg(ShleyfCount())
                .arg(devices)
                .arg(subs)
                .arg(zoneCount)
                .arg(fifiCount));
}

void TShleyfManager::EnterEngineeringMode()
{
    LogLine(QStringLiteral("Шлейфов в конфигурации нет или выбран инженерный режим: автоконфигурация"));
    installed_ = true;
    if (IMainForm* form = global_.MainForm)
        form->SetEngineerModeChecked(true);
    SetAutoConfig(true);
    if (global_.Core)
        global_.Core->SetEngineeringMode(true);
    if (auto* zones = env_.Service<IZoneLoad>(TSlot::Zone))
        zones->LoadZones();
    if (IMainForm* form = global_.MainForm)
        form->HideLoadingPanel();
}

void TShleyfManager::ClearInstallation()
{
    if (loading_) {
        LogLine(QStringLiteral("Идёт загрузка конфигурации: очистка (код 16) отклонена"));
        return;
    }
    if (Writing())
        CancelWrite(QStringLiteral("конфигурация очищена"));
    typeNames_.clear();
    executableSubTypes_.clear();
    // Whatever else refers to the loops drops them first, then the loops go.
    if (auto* zones = env_.Service<IZoneLoad>(TSlot::Zone))
        zones->ClearZones();
    if (auto* fifi = env_.Service<IFifiLoad>(TSlot::Automatic))
        fifi->ClearFifi();
    // The system test drops its selection and register tiles while the registers still exist.
    if (global_.SystemTest)
        global_.SystemTest->FreeAllLoopPages();
    std::vector<std::unique_ptr<TNewShleyf>> loops = std::move(loops_);
    loops_.clear();
    loops.clear();
    if (IOpcUaManager* ua = env_.OpcUa(); ua && ua->Initialised())
        ua->Shutdown();
    if (IFloorKeeper* floors = floorKeeper_.Get())
        floors->Clear();
    if (IShleyfWidgetPanel* panel = tilePanel_.Get())
        panel->Clear();
    installed_ = false;
    unknownReported_.clear();
    LogLine(QStringLiteral("Конфигурация шлейфов очищена"));
}

// ---------------------------------------------------------------------------
// Controller discovery

void TShleyfManager::SetAutoConfig(bool on)
{
    if (on == autoConfig_)
        return;
    autoConfig_ = on;
    if (!on)
        return;
    if (!loops_.empty())
        ClearInstallation();
    if (global_.Core)
        global_.Core->SetExtendedMode(true);
    serials_.clear();
    registrationTimer_.SetEnabled(true);
    SendFrameBytes(kFramePrefix, kSerialRequest, kBroadcastSystemId, 0, 0, {3, 0});
}

void TShleyfManager::RegistrationTimer()
{
    registrationTimer_.SetEnabled(false);
    const std::set<QString> serials = serials_;
    for (const QString& serial : serials)
        RegisterController(serial);
}

bool TShleyfManager::IsSerialKnown(const QString& serial) const
{
    return std::any_of(loops_.begin(), loops_.end(), [&](const auto& loop) { return loop->SerialNumber == serial; });
}

int TShleyfManager::NextFreeSystemId() const
{
    int highest = 0;
    for (const auto& loop : loops_)
        highest = std::max(highest, int(loop->SystemId));
    const int next = highest + 1;
    return next < kBroadcastSystemId ? next : -1;
}

void TShleyfManager::RegisterController(const QString& serial)
{
    if (!IsSerialText(serial)) {
        LogLine(QStringLiteral("Серийный номер «%1» не 12 шестнадцатеричных цифр: контроллер не зарегистрирован")
                    .arg(serial));
        return;
    }
    if (IsSerialKnown(serial))
        return;
    const int systemId = NextFreeSystemId();
    if (systemId < 0) {
        LogLine(QStringLiteral("Контроллер %1 не зарегистрирован: свободных системных номеров нет").arg(serial));
        return;
    }
    TNewShleyf* second = nullptr;
    for (int channel = 0; channel <= 1; ++channel) {
        const int count = ShleyfCount();
        TNewShleyf* loop = CreateShleyf(QStringLiteral("0"), serial, systemId, channel, count + 1, 1);
        loop->DatabaseId = QString::number(ShleyfCount());
        loop->SetFramePrefix(kFramePrefix);
        BindTile(loop, CreateShleyfTile(systemId, channel, loop->LoopNumber));
        if (global_.SystemTest)
            global_.SystemTest->AddLoopPage(loop);
        DebugLog(QStringLiteral("serNo: %1 shnum:%2 Sysid:%3")
                     .arg(serial)
                     .arg(channel)
                     .arg(QStringLiteral("%1").arg(systemId, 2, 16, QLatin1Char('0')).toUpper()));
        if (channel == 0) {
            QList<int> data{1};
            for (int i = 0; i < 6; ++i)
                data << serial.mid(2 * i, 2).toInt(nullptr, 16);
            data << systemId;
            SendFrameBytes(loop->FramePrefix(), kFrameWrite, kBroadcastSystemId, 0, 0, data);
        } else {
            second = loop;
        }
    }
    second->SetEnabled(global_.Settings.IniReadBool(QStringLiteral("ШС:%1").arg(second->LoopNumber),
                                                    QStringLiteral("enabled"), false));
}

// ---------------------------------------------------------------------------
// Writing the configuration

bool TShleyfManager::WriteConfiguration(IProgressBar* progress, std::function<void()> done)
{
    if (Writing()) {
        LogLine(QStringLiteral("Запись конфигурации уже идёт: повторный запуск отклонён"));
        return false;
    }
    writeProgress_.Set(progress);
    writeDone_ = std::move(done);
    writeSteps_.clear();
    writeNext_ = 0;
    if (progress)
        progress->SetPosition(0);

    const auto configured = [](const TRegisterList& list) {
        std::vector<const TRegister*> out;
        for (int i = 0; i < list.Count() && i < kListLimit; ++i) {
            if (list.Get(i)->FromConfiguration)
                out.push_back(list.Get(i));
        }
        return out;
    };
    int total = 0;
    for (int l = 0; l < ShleyfCount() && l < kListLimit; ++l) {
        TNewShleyf* loop = GetShleyf(l);
        QPointer<TNewShleyf> loopRef(loop);
        const QString loopNumber = QString::number(loop->LoopNumber);
        writeSteps_.push_back({[loopRef] {
                                   if (loopRef)
                                       loopRef->EnableAll();
                               },
                               false, false});
        const auto write = [&](TminimalBaseObject* object, const TRegister* reg, const QString& logPrefix,
                               bool pause) {
            QPointer<TminimalBaseObject> ref(object);
            const QString line = logPrefix + QStringLiteral(" Регистр:%1 Значение:%2").arg(reg->rus_name).arg(reg->GetValue());
            writeSteps_.push_back({[this, ref, reg, line] {
                                       if (!ref)
                                           return;
                                       DebugLog(line);
                                       ref->WriteRegister(reg);
                                   },
                                   pause, true});
            ++total;
        };
        for (const TRegister* reg : configured(loop->DataRegisters()))
            write(loop, reg, QStringLiteral("Шлейф:") + loopNumber, false);
        for (int d = 0; d < loop->DeviceCount() && d < kListLimit; ++d) {
            TADevice* device = loop->DeviceAt(d);
            const QString devicePrefix = QStringLiteral("Шлейф:%1 АДР:%2").arg(loopNumber).arg(device->Address);
            for (const TRegister* reg : configured(device->DataRegisters()))
                write(device, reg, devicePrefix, true);
        }
        for (int d = 0; d < loop->DeviceCount() && d < kListLimit; ++d) {
            TADevice* device = loop->DeviceAt(d);
            const std::vector<TSubChannel*> subs = device->SubChannels();
            for (std::size_t s = 0; s < subs.size() && s < std::size_t(kListLimit); ++s) {
                const QString subPrefix = QStringLiteral("Шлейф:%1 АДР:%2 Подканал:%3")
                                              .arg(loopNumber)
                                              .arg(device->Address)
                                              .arg(subs[s]->Name);
                for (const TRegister* reg : configured(subs[s]->DataRegisters()))
                    write(subs[s], reg, subPrefix, true);
            }
        }
        // The loop ends as it was: a loop that was off is switched off again in
        // the hardware; one that was on stays on. Memory and settings are untouched.
        if (!loop->Enabled) {
            writeSteps_.push_back({[loopRef] {
                                       for (int i = 0; loopRef && i < 3; ++i)
                                           loopRef->SendCommand(QStringLiteral("disable"));
                                   },
                                   false, false});
        }
    }
    if (progress)
        progress->SetMaximum(progress->Maximum() + total);
    RunWriteSteps();
    return true;
}

void TShleyfManager::RunWriteSteps()
{
    while (writeNext_ < writeSteps_.size()) {
        const TWriteStep step = writeSteps_[writeNext_++];
        step.run();
        if (IProgressBar* bar = writeProgress_.Get(); bar && step.counts)
            bar->SetPosition(bar->Position() + 1);
        if (step.pauseAfter && writeNext_ < writeSteps_.size()) {
            writeTimer_.SetEnabled(true);
            return;
        }
    }
    writeSteps_.clear();
    writeNext_ = 0;
    writeProgress_.Set(nullptr);
    if (auto done = std::exchange(writeDone_, {}))
        done();
}

void TShleyfManager::CancelWrite(const QString& why)
{
    LogLine(QStringLiteral("Запись конфигурации прервана: %1").arg(why));
    writeTimer_.SetEnabled(false);
    writeSteps_.clear();
    writeNext_ = 0;
    writeProgress_.Set(nullptr);
    if (auto done = std::exchange(writeDone_, {}))
        done();
}

}  // namespace norva
