/*
 * Turns the configuration tables into loops, devices, zones and extinguishing devices, and takes
 * them down again. LoadInstallation first reads everything into plain rows, so a failed read
 * leaves no loop half built. StartBuild then moves the rows into plan_, BuildStep creates devices
 * in small batches, and FinishLoad adds what depends on complete loops. loading_ bars a second
 * load or a clearing while work is under way, and installed_ bars a new load until
 * ClearInstallation. With no loop rows, or when the main form asks for it, the load ends in
 * engineering mode instead.
 */
#include "model/installation_loader.h"

#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/integration_services.h"
#include "core/text_grid.h"
#include "core/tiles_services.h"
#include "model/a_device.h"
#include "model/configuration_writer.h"
#include "model/event_namer.h"
#include "model/new_shleyf.h"
#include "model/row_fields.h"
#include "model/shleyf_manager.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace norva {

namespace {

using row_fields::Blank;
using row_fields::Int;
using row_fields::Byte;

// Holds a flag true for the length of a block, so that every early return lowers it again. It
// lowers the flag to false rather than to its former value, so it must not be nested on one flag.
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

struct TDeviceRow {
    QString id;
    int address = 0;
    int type = 0;
    // The stored floor index plus one; empty when the device has no usable place on the plan.
    std::optional<int> floorId;
    int zone = 0;
    double x = 0;
    double y = 0;
};

struct TInstallationLoader::TLoopRow {
    QString id;
    int number = 0;
    int type = 0;
    // Stays false for a row that could not be read; such a row is kept only to hold its position.
    bool valid = false;
    std::vector<TDeviceRow> devices;
};

const QStringList& RequiredConfigTables()
{
    static const QStringList tables{
        QStringLiteral("base_au_types"),  QStringLiteral("base_sub_types_ft"), QStringLiteral("shleyfs"),
        QStringLiteral("devices"),        QStringLiteral("base_au_subs"),      QStringLiteral("zone_workmodes"),
        QStringLiteral("zones"),          QStringLiteral("zones_placement"),   QStringLiteral("events_types"),
        QStringLiteral("zone_rules"),     QStringLiteral("fifi_devices_dig"),  QStringLiteral("floors")};
    return tables;
}

TInstallationLoader::TInstallationLoader(TShleyfManager& owner, TGlobal& global)
    : owner_(owner), global_(global), buildTimer_(std::chrono::milliseconds(0))
{
    // The check on plan_ makes a tick that arrives with no build pending do nothing.
    QObject::connect(&buildTimer_, &TNotifyTimer::Ticked, [this] {
        if (plan_)
            BuildStep();
    });
}

TInstallationLoader::~TInstallationLoader() = default;

void TInstallationLoader::LogLine(const QString& line) const { global_.Log(line); }

// Only the timer stops. plan_ and loading_ keep their values, so Building() still answers true for
// a build halted here.
void TInstallationLoader::Stop() { buildTimer_.SetEnabled(false); }

bool TInstallationLoader::Select(const QString& sql, TTextGrid* grid, const QVariantList& params, const QString& what)
{
    TfastWithCacheDB* db = owner_.Env().Db();
    if (!db) {
        LogLine(QStringLiteral("Конфигурация не загружена: нет базы данных конфигурации"));
        return false;
    }
    // A false result without an error text still counts as read and leaves the caller with an
    // empty grid; only a reported error refuses the load.
    if (db->SelectToGrid(sql, grid, params) || db->LastError().isEmpty())
        return true;
    LogLine(QStringLiteral("Конфигурация не загружена: не прочитана таблица %1 (%2)").arg(what, db->LastError()));
    return false;
}

// A null database passes here and is refused by the first Select, which logs the reason. The check
// ends at the first missing table, so the log names just that one.
bool TInstallationLoader::HasRequiredTables()
{
    TfastWithCacheDB* db = owner_.Env().Db();
    // Without a file every read answers nothing: the engineering path.
    if (!db || !db->HasFile())
        return true;
    for (const QString& table : RequiredConfigTables()) {
        if (!db->TableExists(table)) {
            LogLine(QStringLiteral("Конфигурация не загружена: не прочитана таблица %1 (нет такой таблицы)").arg(table));
            return false;
        }
    }
    return true;
}

// A table that cannot be read refuses the load, while a bad row inside a readable table is logged
// and skipped.
bool TInstallationLoader::ReadLoadTables(std::vector<TLoopRow>* rows)
{
    if (!HasRequiredTables())
        return false;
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
        // When two rows carry the same type id, the later name replaces the earlier one.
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
            // The unreadable row is still added, because system id and channel are worked out from
            // the row's position; leaving it out would shift all loops after it.
            rows->push_back(row);
            continue;
        }
        row.number = *number;
        // Types are stored one lower than they are used, so the accepted -1..254 becomes 0..255; a
        // stored 3 means type 4.
        row.type = *storedType + 1;
        if (!ReadLoopDevices(&row))
            return false;
        row.valid = true;
        rows->push_back(std::move(row));
    }
    // The zone and extinguishing services are read last, so a failure in an earlier table leaves
    // nothing in them to drop.
    if (!ReadSubChannelTable() || !ReadZoneAndFifiTables())
        return false;
    // The members change only after every read here has succeeded; a refused read leaves them as
    // they were.
    typeNames_ = std::move(names);
    executableSubTypes_ = subTypes;
    return true;
}

bool TInstallationLoader::ReadLoopDevices(TLoopRow* row)
{
    // Read in stored order and sorted by address afterwards, so that of two
    // rows with one address the first stored stays: the system ids and the
    // hardware follow that order.
    TTextGrid devices;
    // Devices refer to their loop by its number less one: the devices of loop 1 are stored under
    // 0.
    if (!Select(QStringLiteral("SELECT * FROM devices WHERE shleyf_num = ? AND ppkpid = ? ORDER BY rowid"), &devices,
                {row->number - 1, global_.CurrentPPKPID}, QStringLiteral("devices")))
        return false;
    // Maps each address in use to the id of the row that took it, so the log can name both rows of
    // a clash.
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
        // The address is taken only once the row has passed its checks, so an unreadable row
        // cannot block a good one that follows.
        taken.emplace(*address, device.id);
        device.address = *address;
        device.type = *type;
        device.zone = *zone;
        bool xOk = false;
        bool yOk = false;
        device.x = devices.Cell(7, d).trimmed().toDouble(&xOk);
        device.y = devices.Cell(8, d).trimmed().toDouble(&yOk);
        const auto floorIndex = Int(devices.Cell(3, d));
        // A place needs the floor and both coordinates. Stored floor 0 becomes floor id 1. A blank
        // floor is accepted silently, anything else that fails is logged, and the device is kept
        // either way.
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

bool TInstallationLoader::ReadSubChannelTable()
{
    // Every device reads its own sub-channels when it is built; the table is
    // read here so that a broken one refuses the load before anything exists.
    TTextGrid subs;
    if (!Select(QStringLiteral("SELECT * FROM base_au_subs ORDER BY rowid"), &subs, {}, QStringLiteral("base_au_subs")))
        return false;
    std::map<std::pair<QString, QString>, QString> seen;
    for (int r = 0; r < subs.RowCount(); ++r) {
        const auto key = std::make_pair(subs.Cell(1, r).trimmed(), subs.Cell(2, r).trimmed());
        // emplace leaves an existing entry alone, so on a clash `first` points to the earlier row.
        // Duplicates are only logged here and do not refuse the load.
        const auto [first, added] = seen.emplace(key, subs.Cell(0, r));
        if (!added)
            LogLine(QStringLiteral("base_au_subs: строка id %1 пропущена: подканал %2 типа устройства %3 уже задан "
                                   "строкой id %4")
                        .arg(subs.Cell(0, r), key.second, key.first, first->second));
    }
    return true;
}

// Either service may be absent, and an absent one counts as read.
bool TInstallationLoader::ReadZoneAndFifiTables()
{
    auto* zones = owner_.Env().Service<IZoneLoad>(TSlot::Zone);
    if (zones && !zones->ReadZoneTables())
        return false;
    auto* fifi = owner_.Env().Service<IFifiLoad>(TSlot::Automatic);
    if (fifi && !fifi->ReadFifiTables()) {
        // The zone tables were read just before and would otherwise stay behind in the zone
        // service after a refused load.
        if (zones)
            zones->DropReadTables();
        return false;
    }
    return true;
}

void TInstallationLoader::ForgetConfigReads()
{
    if (global_.ConfigDB)
        global_.ConfigDB->ClearCache();
}

// Answers true only when a build was started, or was completed at once with stepping off. Entering
// engineering mode also answers false, so false alone does not mean that nothing changed.
bool TInstallationLoader::LoadInstallation()
{
    if (loading_) {
        LogLine(QStringLiteral("Загрузка конфигурации уже идёт: код 99 отклонён"));
        return false;
    }
    // The loop count is tested as well, since loops may exist without installed_ being set.
    if (installed_ || owner_.ShleyfCount() != 0) {
        LogLine(QStringLiteral("Конфигурация уже загружена: повторная загрузка (код 99) отклонена, сначала код 16"));
        return false;
    }
    std::vector<TLoopRow> rows;
    {
        // Covers the reading only. The flag drops at the end of this block, and StartBuild raises
        // it again for the build.
        TScopeFlag reading(loading_);
        if (!ReadLoadTables(&rows))
            return false;
        IFloorKeeper* floors = owner_.FloorKeeper();
        // Floors are read after the zone and extinguishing tables, so a failure here has to drop
        // both of those as well.
        if (floors && !floors->Load()) {
            floors->Clear();
            if (auto* zones = owner_.Env().Service<IZoneLoad>(TSlot::Zone))
                zones->DropReadTables();
            if (auto* fifi = owner_.Env().Service<IFifiLoad>(TSlot::Automatic))
                fifi->DropReadTables();
            LogLine(QStringLiteral("Конфигурация не загружена: не прочитана таблица floors"));
            return false;
        }
    }
    // This has to come before any loop is built, because TminimalBaseObject adds its OPC UA nodes
    // in its constructor.
    if (!global_.OpcUaDisabled) {
        if (IOpcUaManager* ua = owner_.Env().OpcUa())
            ua->Init();
    }
    IMainForm* form = global_.MainForm;
    // Skipped rows count as rows: a configuration holding nothing but unreadable loops still goes
    // through the normal build.
    if (rows.empty() || (form && form->NextBootEngineerModeChecked())) {
        // Only the extinguishing tables are dropped, as EnterEngineeringMode still loads the zones
        // from theirs.
        if (auto* fifi = owner_.Env().Service<IFifiLoad>(TSlot::Automatic))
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
struct TInstallationLoader::TLoadPlan {
    std::vector<TLoopRow> rows;
    std::size_t row = 0;
    // Index of the next device in the current row; 0 means that the row's loop has not been
    // created yet.
    std::size_t device = 0;
    // Turns null if the loop is destroyed between two steps, which makes the build move on to the
    // next row.
    QPointer<TNewShleyf> loop;
};

void TInstallationLoader::StartBuild(std::vector<TLoopRow> rows)
{
    // Stays set across the timer steps until FinishLoad, so codes 99 and 16 arriving between steps
    // are refused.
    loading_ = true;
    plan_ = std::make_unique<TLoadPlan>();
    plan_->rows = std::move(rows);
    if (loadInSteps_) {
        buildTimer_.SetEnabled(true);
        return;
    }
    // FinishLoad resets plan_, which ends this loop.
    while (plan_)
        BuildStep();
}

// Builds up to kDevicesPerStep devices per call. With 40 devices the steps build 16, 16 and 8, and
// the third one also finishes the load; with 32 a third step finds nothing left and finishes.
void TInstallationLoader::BuildStep()
{
    for (int n = 0; n < kDevicesPerStep; ++n) {
        if (!BuildNextDevice()) {
            // The timer goes off first, so no further tick is requested while FinishLoad runs.
            // plan_ is gone after that call, hence the immediate return.
            buildTimer_.SetEnabled(false);
            FinishLoad();
            return;
        }
    }
}

// Adds exactly one device and answers true, or answers false once the rows are used up. Rows that
// yield no device are passed over within the same call.
bool TInstallationLoader::BuildNextDevice()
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
            // Two neighbouring rows share a system id: positions 0, 1, 2, 3 give ids 1, 1, 2, 2
            // and channels 0, 1, 0, 1.
            const int systemId = NextSystemId(position);
            const int channel = NextChannel(position);
            plan.loop = owner_.CreateShleyf(row.id, QStringLiteral("None"), systemId, channel, row.number, row.type);
            plan.loop->SetFramePrefix(TShleyfManager::FramePrefix());
            owner_.BindTile(plan.loop, owner_.CreateShleyfTile(systemId, channel, row.number));
        }
        // Reached when the row is complete or its loop has vanished. Resetting the device index is
        // what makes the next row create its own loop.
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
        IFloorKeeper* floors = owner_.FloorKeeper();
        // Without a floor id or a floor keeper the device keeps its coordinates but is put on no
        // floor.
        if (d.floorId && floors)
            device->PlaceOnFloor(floors->FindFloor(*d.floorId));
        return true;
    }
    return false;
}

void TInstallationLoader::FinishLoad()
{
    // The build state is closed before the services are called, so Building() already answers
    // false during the rest of this method.
    plan_.reset();
    loading_ = false;
    loaded_ = true;
    installed_ = true;
    owner_.Namer().ForgetUnknownReports();
    int devices = 0;
    int subs = 0;
    for (int l = 0; l < owner_.ShleyfCount(); ++l) {
        TNewShleyf* loop = owner_.GetShleyf(l);
        // The saved setting can only switch a loop on: a loop that is already enabled is not asked
        // about, and a missing setting counts as off. Loop 3 reads section «ШС:3».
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
    // Zones and extinguishing devices wait until here because all loops and devices exist by now.
    if (auto* zones = owner_.Env().Service<IZoneLoad>(TSlot::Zone))
        zoneCount = zones->LoadZones();
    if (auto* fifi = owner_.Env().Service<IFifiLoad>(TSlot::Automatic)) {
        fifiCount = fifi->LoadFifiDevices();
        // Scenarios come after the devices, since a scenario finds its members by id in the loaded
        // device list.
        fifi->LoadScenarios();
    }
    LogLine(QStringLiteral("Конфигурация загружена: шлейфов %1, устройств %2, подканалов %3, зон %4, устройств "
                           "пожаротушения %5")
                .arg(owner_.ShleyfCount())
                .arg(devices)
                .arg(subs)
                .arg(zoneCount)
                .arg(fifiCount));
}

void TInstallationLoader::EnterEngineeringMode()
{
    LogLine(QStringLiteral("Шлейфов в конфигурации нет или выбран инженерный режим: автоконфигурация"));
    // Engineering mode counts as an installation too, so another code 99 is refused until code 16.
    // loaded_ is not touched, as no complete load took place.
    installed_ = true;
    if (IMainForm* form = global_.MainForm)
        form->SetEngineerModeChecked(true);
    owner_.SetAutoConfig(true);
    if (global_.Core)
        global_.Core->SetEngineeringMode(true);
    if (auto* zones = owner_.Env().Service<IZoneLoad>(TSlot::Zone))
        zones->LoadZones();
    if (IMainForm* form = global_.MainForm)
        form->HideLoadingPanel();
}

bool TInstallationLoader::ClearInstallation()
{
    if (loading_) {
        LogLine(QStringLiteral("Идёт загрузка конфигурации: очистка (код 16) отклонена"));
        return false;
    }
    // A configuration write still in progress is cancelled before the loops are freed.
    if (owner_.Writer().Writing())
        owner_.Writer().CancelWrite(QStringLiteral("конфигурация очищена"));
    typeNames_.clear();
    executableSubTypes_.clear();
    // Whatever else refers to the loops drops them first, then the loops go.
    if (auto* zones = owner_.Env().Service<IZoneLoad>(TSlot::Zone))
        zones->ClearZones();
    if (auto* fifi = owner_.Env().Service<IFifiLoad>(TSlot::Automatic))
        fifi->ClearFifi();
    // The system test drops its selection and register tiles while the registers still exist.
    if (global_.SystemTest)
        global_.SystemTest->FreeAllLoopPages();
    owner_.FreeLoops();
    // OPC UA is shut down only after the loops are gone, because their registers hold pointers to
    // its nodes.
    if (IOpcUaManager* ua = owner_.Env().OpcUa(); ua && ua->Initialised())
        ua->Shutdown();
    if (IFloorKeeper* floors = owner_.FloorKeeper())
        floors->Clear();
    if (IShleyfWidgetPanel* panel = owner_.TilePanel())
        panel->Clear();
    // From here a new load is accepted again; loaded_ keeps its value.
    installed_ = false;
    owner_.Namer().ForgetUnknownReports();
    LogLine(QStringLiteral("Конфигурация шлейфов очищена"));
    return true;
}

}  // namespace norva
