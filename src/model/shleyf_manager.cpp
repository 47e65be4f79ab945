/*
 * Routes the loop manager's messages and keeps the list of loops that its lookups answer from.
 * HandleMessage parses the parameters, deals first with the codes for the whole installation, and
 * for the others has the namer find the loop and device before a command or check goes to them.
 * Loading, naming, discovery and writing are passed on to the parts, which are built with a
 * reference to this manager. The lookups scan loops_ in creation order, so the first match wins
 * and a miss gives null, 255, -1 or false.
 */
#include "model/shleyf_manager.h"

#include "core/aliase.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/text_grid.h"
#include "core/tiles_services.h"
#include "model/a_device.h"
#include "model/configuration_writer.h"
#include "model/controller_discovery.h"
#include "model/event_namer.h"
#include "model/frame_builder.h"
#include "model/installation_loader.h"
#include "model/new_shleyf.h"
#include "model/row_fields.h"
#include "model/sub_channel.h"

#include <QBuffer>

#include <utility>

namespace norva {

namespace {

using row_fields::Int;
using row_fields::Byte;

}  // namespace

bool LoadBaseCodes(TGlobal& global)
{
    if (!global.BaseCodes || !global.ConfigDB)
        return false;
    TTextGrid grid;
    // A false result counts as a failure only when the database also reports an error text.
    // Without one the run goes on with whatever rows the grid holds, possibly none.
    if (!global.ConfigDB->SelectToGrid(QStringLiteral("SELECT * FROM base_codes"), &grid) &&
        !global.ConfigDB->LastError().isEmpty()) {
        global.Log(QStringLiteral("Коды классов сообщений (base_codes) не прочитаны: сообщения шлейфов не "
                                  "классифицируются"));
        return false;
    }
    // Cleared only after the read has succeeded, so a failed read leaves the earlier codes in
    // place.
    global.BaseCodes->Clear();
    // Cell takes the column first: column 2 gives the class name and column 1 its code. As the
    // query selects *, this relies on the column order of the table.
    for (int r = 0; r < grid.RowCount(); ++r)
        global.BaseCodes->SetValue(grid.Cell(2, r).trimmed(), grid.Cell(1, r).trimmed());
    return true;
}

// The global object must outlive the manager, which keeps a reference to it. The parts are created
// last, when env_ and the empty loops_ already exist, because each of them is handed the manager
// while it is still being constructed.
TShleyfManager::TShleyfManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      env_(global),
      loader_(std::make_unique<TInstallationLoader>(*this, global)),
      namer_(std::make_unique<TEventNamer>(*this, global)),
      discovery_(std::make_unique<TControllerDiscovery>(*this, global)),
      writer_(std::make_unique<TConfigurationWriter>(*this, global))
{
}

// Members are destroyed in reverse order of declaration, so without the explicit call the loops
// would go after the parts and the owned floor keeper, too late for devices that still call back.
TShleyfManager::~TShleyfManager()
{
    // Loops first: their devices reach back into this manager while they go.
    FreeLoops();
}

// Only the parts are stopped here. The loops stay and can still be looked up until they are freed.
void TShleyfManager::Shutdown()
{
    discovery_->Stop();
    writer_->Stop();
    loader_->Stop();
}

void TShleyfManager::LogLine(const QString& line) const { global_.Log(line); }

void TShleyfManager::SetLoadInSteps(bool stepped) { loader_->SetLoadInSteps(stepped); }
bool TShleyfManager::Building() const { return loader_->Building(); }
TNotifyTimer& TShleyfManager::BuildTimerObject() { return loader_->BuildTimerObject(); }
bool TShleyfManager::Loaded() const { return loader_->Loaded(); }
const QStringList& TShleyfManager::ExecutableSubTypes() const { return loader_->ExecutableSubTypes(); }
const std::map<int, QString>& TShleyfManager::DeviceTypeNames() const { return loader_->TypeNames(); }
bool TShleyfManager::AutoConfig() const { return discovery_->AutoConfig(); }
bool TShleyfManager::LoadInstallation() { return loader_->LoadInstallation(); }
void TShleyfManager::ClearInstallation() { loader_->ClearInstallation(); }
void TShleyfManager::SetAutoConfig(bool on) { discovery_->SetAutoConfig(on); }

bool TShleyfManager::WriteConfiguration(IProgressBar* progress, std::function<void()> done)
{
    return writer_->WriteConfiguration(progress, std::move(done));
}

void TShleyfManager::FreeLoops()
{
    // The list is emptied before the first loop is destroyed. A device that calls back meanwhile
    // sees ShleyfCount() as 0 and finds no loop, instead of reaching one that is half gone.
    std::vector<std::unique_ptr<TNewShleyf>> loops = std::move(loops_);
    loops_.clear();
    loops.clear();
}

// ---------------------------------------------------------------------------
// Lookups

TNewShleyf* TShleyfManager::GetShleyf(int index) const
{
    if (index < 0 || index >= ShleyfCount())
        return nullptr;
    return loops_[static_cast<std::size_t>(index)].get();
}

IPeerLoop* TShleyfManager::PeerLoop(int index) { return GetShleyf(index); }

// System id and channel together identify a loop. Nothing here enforces that the pair is unique,
// so a second loop with the same pair stays hidden behind the first.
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
    // The answer tells whether the vector holds anything at all, and matches are appended to it.
    // Pass it in empty to learn whether the zone has devices.
    return !devices->empty();
}

void TShleyfManager::ResetAllLoops()
{
    for (const auto& loop : loops_) {
        // Disabled loops are passed over and get no reset command.
        if (loop->Enabled)
            loop->ResetWithCommand();
    }
}

int TShleyfManager::DeviceType(int sysId, int shnum, int subId) const
{
    const TNewShleyf* loop = FindShleyf(sysId, shnum);
    const TADevice* device = loop ? loop->FindDevice(subId) : nullptr;
    // 255 stands for both an unknown loop and an unknown address on a known loop.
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

bool TShleyfManager::HasDeviceTypeName(int type) const { return loader_->TypeNames().count(type) != 0; }

void TShleyfManager::AddDiscoveredDevice(int sysId, int shnum, int subId, int type)
{
    TNewShleyf* loop = FindShleyf(sysId, shnum);
    if (!loop)
        return;
    // An object that now exists may be named again when it goes.
    namer_->ForgetUnknownReports();
    // The new device's id is the count before it is added, so the third device of a loop gets "2".
    // AddDevice takes the address before the channel, the reverse of this method's own parameters.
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
    // Clearing the flag makes this a one-time step: the next ready report for the same loop takes
    // the branch above and is only logged.
    loop->CreatedDuringAutoConfig = false;
}

void TShleyfManager::AddSerialNumber(const QString& serial) { discovery_->AddSerialNumber(serial); }

// ---------------------------------------------------------------------------
// Objects, tiles and frames

TNewShleyf* TShleyfManager::CreateShleyf(const QString& id, const QString& serial, int systemId, int channel,
                                         int number, int type)
{
    namer_->ForgetUnknownReports();
    TNewShleyf::TIdentity identity;
    identity.databaseId = id;
    identity.serialNumber = serial;
    // The casts keep the low eight bits, so 300 would be stored as 44. Callers must pass system id
    // and channel within 0..255.
    identity.systemId = static_cast<std::uint8_t>(systemId);
    identity.channel = static_cast<std::uint8_t>(channel);
    identity.loopNumber = number;
    identity.type = type;
    loops_.push_back(std::make_unique<TNewShleyf>(env_, identity));
    // The manager keeps ownership. The pointer stays valid while more loops are added and ends
    // with FreeLoops.
    return loops_.back().get();
}

IShleyfWidget* TShleyfManager::CreateShleyfTile(int systemId, int channel, int number)
{
    // Without a panel there is no tile. The null result can go straight to BindTile, which skips
    // it.
    IShleyfWidgetPanel* panel = tilePanel_.Get();
    if (!panel)
        return nullptr;
    QBuffer picture;
    picture.open(QIODevice::ReadWrite);
    if (TfastWithCacheDB* db = env_.Db())
        db->SelectBlob(QStringLiteral("SELECT source FROM icons WHERE id=1;"), &picture);
    // Writing the blob leaves the position at its end, so the buffer is rewound for the panel to
    // read it from the start. With no database the picture is simply empty.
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
    // BuildFrame checks the parts and reports a problem through its error text, so nothing is sent
    // unless the whole frame is valid. Address comes before system id in this call.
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
    // All parts are converted before anything is sent, so one bad part drops the whole frame.
    QList<int> bytes;
    for (const QString& part : data) {
        bool ok = false;
        const int value = part.toInt(&ok, 16);
        // The length is checked as well as the conversion: "0A" gives 10, while "A" and "100" are
        // valid hexadecimal but are refused.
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
    // Parameters are parsed for every message before the code is looked at. A negative code ends
    // right after that and counts as handled.
    ParseParams(text);
    if (code < 0)
        return true;
    // These codes concern the installation as a whole and must be dealt with before the namer is
    // asked for a loop, which may not exist yet when a load is requested.
    switch (static_cast<TShleyfCode>(code)) {
    case TShleyfCode::Renumber:
        Renumber(OwnParams());
        return true;
    case TShleyfCode::Clear:
        // The configuration is about to change under the program: nothing read
        // before may answer a later select.
        loader_->ForgetConfigReads();
        return loader_->ClearInstallation();
    case TShleyfCode::Load:
        loader_->ForgetConfigReads();
        return loader_->LoadInstallation();
    default:
        break;
    }
    TLoopEventTarget target;
    // False tells the caller that the message was not handled. An ignored target, by contrast,
    // counts as handled although nothing is done for it.
    if (!namer_->FindAndName(code, &target))
        return false;
    if (target.ignored)
        return true;
    const TAliase& ctx = *global_.EventContext;
    switch (static_cast<TShleyfCode>(code)) {
    case TShleyfCode::LoopCommand:
        SendLoopCommand(target.loop, ctx.GetValue(u"Cmd"));
        break;
    // SubType carries the device address for this code, but the sub-channel type for
    // SubChannelCommand below.
    case TShleyfCode::DeviceCommand:
        SendDeviceCommand(target.loop, ctx.GetValue(u"SubType"), ctx.GetValue(u"Cmd"));
        break;
    case TShleyfCode::SubChannelCommand:
        SendSubChannelCommand(target.loop, target.device, ctx.GetValue(u"SubType"), ctx.GetValue(u"Cmd"));
        break;
    case TShleyfCode::CheckDisabledDevices:
        namer_->CheckDisabledDevices(target.loop);
        break;
    case TShleyfCode::CheckDevices:
        namer_->CheckDevices(target.loop);
        break;
    case TShleyfCode::Classify:
        namer_->Classify(target);
        break;
    // Other codes end here with their objects found and named, and are reported as handled.
    default:
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Codes 0, 4, 5 and 6

void TShleyfManager::Renumber(const QStringList& items)
{
    for (const QString& item : items) {
        const QStringList parts = item.split(u'.');
        // "12.3" gives system id 12 and channel 3. "12" and "12.3.4" have the wrong number of
        // parts and are logged and skipped, without stopping the remaining items.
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
        // The number must be taken before the new tile is added: with four tiles on the panel the
        // loop becomes number 5. Without a panel the count is taken as 0 and the number is 1.
        loop->LoopNumber = (panel ? panel->Count() : 0) + 1;
        CreateShleyfTile(*sysId, *channel, loop->LoopNumber);
    }
}

void TShleyfManager::SendLoopCommand(TNewShleyf* loop, const QString& command)
{
    if (loop)
        loop->SendCommand(command);
}

void TShleyfManager::SendDeviceCommand(TNewShleyf* loop, const QString& address, const QString& command)
{
    if (!loop)
        return;
    // Text that is no number or lies outside 0..255, such as "300", ends in the same log line as
    // an address with no device.
    const auto addressByte = Byte(address);
    TADevice* device = addressByte ? loop->FindDevice(*addressByte) : nullptr;
    if (device)
        device->SendCommand(command);
    else
        LogLine(QStringLiteral("%1: устройства с адресом «%2» нет, команда не отправлена")
                    .arg(loop->Describe(), address));
}

void TShleyfManager::SendSubChannelCommand(TNewShleyf* loop, TADevice* device, const QString& subType,
                                           const QString& command)
{
    // A device must come together with its loop, since the loop is used below without a check of
    // its own.
    if (!device)
        return;
    // This value is compared as text before any sub-channel search. The loop is told to remember
    // the device, and the command text is not used.
    if (subType == u"129") {
        loop->RememberDevice(device);
        return;
    }
    const auto type = Byte(subType);
    TSubChannel* sub = type ? device->FindSubChannel(*type) : nullptr;
    if (sub)
        sub->SendCommand(command);
    else
        LogLine(QStringLiteral("%1: подканала «%2» нет, команда не отправлена").arg(device->Describe(), subType));
}

}  // namespace norva
