/*
 * Starts and stops the executable outputs by zone or everywhere. HandleMessage routes a code
 * either to the zone's scenario, which is sent at once, or to a walk, which queues one step for
 * each executable sub-channel and takes one step per timer tick. Both routes note what they
 * started in started_, and a stop goes through that record after its own list, to reach outputs
 * the list lacks. On loading, LoadFifiDevices has to run before LoadScenarios: scenarios are built
 * from the device entries, and both draw on the tables held in read_.
 */
#include "model/automatic_manager.h"

#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/text_grid.h"
#include "devices/archive_manager.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "model/zone_event_cnt.h"

#include <algorithm>
#include <map>

namespace norva {

namespace {


// An empty text counts as blank, and so does one made up only of spaces and control characters.
bool IsBlank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

bool Holds(const std::vector<TSubChannel*>& list, const TSubChannel* output)
{
    return std::find(list.begin(), list.end(), output) != list.end();
}

}  // namespace

// What the load read for the extinguishing lists, kept until they are built.
struct TAutomaticManager::TFifiTables {
    TTextGrid devices;
    TTextGrid scenarios;
};

TAutomaticManager::TAutomaticManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      env_(global),
      walkTimer_(std::chrono::milliseconds(0))
{
    // The interval is zero, so steps follow one another as fast as the event loop turns, while
    // other events still get their turn between them.
    QObject::connect(&walkTimer_, &TNotifyTimer::Ticked, [this] { WalkStep(); });
}

TAutomaticManager::~TAutomaticManager()
{
    // The timer stops before the queue goes, and scenarios are cleared ahead of the devices whose
    // entries they refer to.
    walkTimer_.SetEnabled(false);
    walk_.clear();
    scenarios_.Clear();
    devices_.Clear();
}

// Gives an empty function when debugging is off. Otherwise the sink holds `this`, so it must not
// outlive the manager.
TFifiLog TAutomaticManager::DebugSink()
{
    if (!Debug())
        return {};
    return [this](const QString& line) { DebugLog(line); };
}

bool TAutomaticManager::EngineeringMode() const
{
    const TCore* core = global_.Core.get();
    return core && core->EngineeringMode();
}

bool TAutomaticManager::WalkMode() const { return EngineeringMode() || env_.AutoConfig(); }

// Returns false on every path, whether or not the code was carried out. The parameters are parsed
// first because the zone is read from them; the range check precedes the cast, so codes of others
// never reach the switch.
bool TAutomaticManager::HandleMessage(int code, const QString& text)
{
    ParseParams(text);
    if (code < Code(TAutomaticCode::StopEverywhere) || code > Code(TAutomaticCode::UnifiedStop))
        return false;
    auto what = static_cast<TAutomaticCode>(code);
    // In engineering mode the unified codes become the simple ones, which then walk the loops,
    // since engineering mode also makes WalkMode true. The zone's scenario is not used there.
    if (EngineeringMode()) {
        if (what == TAutomaticCode::UnifiedStart)
            what = TAutomaticCode::SimpleStart;
        else if (what == TAutomaticCode::UnifiedStop)
            what = TAutomaticCode::SimpleStop;
    }
    const QString zone = Param(u"zonenum");
    // A stop everywhere needs no zone: it must work whatever the context holds.
    if (what != TAutomaticCode::StopEverywhere && IsBlank(zone)) {
        Log(QStringLiteral("Automatic_manager: код %1 без номера зоны не выполнен").arg(Code(what)));
        return false;
    }
    switch (what) {
    case TAutomaticCode::StopEverywhere:
        StopEverywhere();
        break;
    case TAutomaticCode::SimpleStart:
        SimpleStart(zone);
        break;
    case TAutomaticCode::UnifiedStart:
        UnifiedStart(zone);
        break;
    case TAutomaticCode::SimpleStop:
        SimpleStop(zone);
        break;
    case TAutomaticCode::UnifiedStop:
        UnifiedStop(zone);
        break;
    }
    return false;
}

// Queued starts are cancelled first, or later timer ticks would switch outputs on again after the
// stop. SendToAll reports in `off` what it reached; StopRecorded, given no zone, then covers the
// started outputs that are not in the device list.
void TAutomaticManager::StopEverywhere()
{
    DebugLog(QStringLiteral("останов пуска везде"));
    CancelWalkStarts();
    std::vector<TSubChannel*> off;
    devices_.SendToAll(QStringLiteral("off"), DebugSink(), &off);
    StopRecorded(QString(), &off);
}

void TAutomaticManager::SimpleStart(const QString& zone)
{
    DebugLog(QStringLiteral("пуск по простому алгоритму"));
    if (WalkMode())
        Walk(true, zone);
    else
        RunScenario(zone, true);
}

// Unlike SimpleStart, runs the scenario even when env_.AutoConfig() is set.
void TAutomaticManager::UnifiedStart(const QString& zone)
{
    DebugLog(QStringLiteral("пуск по сложному алгоритму (единый)"));
    Log(QStringLiteral("Пуск Зона: ") + zone);
    RunScenario(zone, true);
}

void TAutomaticManager::SimpleStop(const QString& zone)
{
    DebugLog(QStringLiteral("остановка пуска в конкретной зоне Простой он же Технолгический"));
    if (WalkMode())
        Walk(false, zone);
    else
        RunScenario(zone, false);
}

void TAutomaticManager::UnifiedStop(const QString& zone)
{
    DebugLog(QStringLiteral("останов по сложному алгоритму (единый)"));
    RunScenario(zone, false);
}

// `sent` collects the outputs the scenario reached: a start records them, a stop passes them on so
// they are not switched off twice. A missing scenario does not end a stop, and outputs recorded
// for the zone still get their "off".
void TAutomaticManager::RunScenario(const QString& zone, bool start)
{
    std::vector<TSubChannel*> sent;
    const QString command = start ? QStringLiteral("on") : QStringLiteral("off");
    if (!scenarios_.RunByName(zone, command, DebugSink(), &sent))
        Log(QStringLiteral("Automatic_manager: нет сценария для зоны ") + zone);
    if (start && sent.empty())
        LogNoOutput(zone);
    if (start) {
        for (TSubChannel* output : sent)
            Record(output, zone, false);
    } else {
        StopRecorded(zone, &sent);
    }
}

// One output may have several entries, one for each zone and route that started it; repeating the
// same start adds none.
void TAutomaticManager::Record(TSubChannel* output, const QString& zone, bool byWalk)
{
    const bool known = std::any_of(started_.begin(), started_.end(), [&](const TStarted& s) {
        return s.output == output && s.zone == zone && s.byWalk == byWalk;
    });
    if (!known)
        started_ << TStarted{output, zone, byWalk};
}

// `off` comes in with the outputs already switched off and goes out with those added here. An
// empty zone means all zones.
void TAutomaticManager::StopRecorded(const QString& zone, std::vector<TSubChannel*>* off)
{
    // The loop runs over a copy, so a change to started_ during a send cannot disturb it.
    const QList<TStarted> started = started_;
    for (const TStarted& s : started) {
        TSubChannel* output = s.output;
        if (!output || Holds(*off, output))
            continue;
        // Entries made by a walk are stopped whatever the zone, since a walk reaches outputs
        // regardless of zone. A stop of zone 3 skips a scenario entry of zone 5 but takes a walk
        // entry of zone 5.
        if (!zone.isEmpty() && !s.byWalk && s.zone != zone)
            continue;
        output->SendCommand(QStringLiteral("off"));
        off->push_back(output);
    }
    // What a blocked device dropped stays recorded for the next stop.
    started_.removeIf([off](const TStarted& s) {
        return !s.output || (Holds(*off, s.output) && !s.output->Device()->Blocked);
    });
}

// Counts entries, not distinct outputs, and leaves out those whose output is gone.
int TAutomaticManager::StartedCount() const
{
    return static_cast<int>(std::count_if(started_.begin(), started_.end(), [](const TStarted& s) { return !s.output.isNull(); }));
}

void TAutomaticManager::LogNoOutput(const QString& zone)
{
    Log(QStringLiteral("Зона %1: пуск не выполнен: нет исполнительных устройств").arg(zone));
}

// The zone does not filter anything: executable sub-channels on all enabled loops are queued, and
// the zone only travels along for the record and the log.
void TAutomaticManager::Walk(bool start, const QString& zone)
{
    auto* loops = env_.Service<IShleyfList>(TSlot::Shleyf);
    // A stop must not be followed by what is left of an earlier start.
    if (!start)
        CancelWalkStarts();
    // Shared by the steps of this walk alone, so walks queued one behind another keep separate
    // counts and lists.
    auto sent = std::make_shared<int>(0);
    auto off = std::make_shared<QList<QPointer<TSubChannel>>>();
    const int loopCount = loops ? loops->ShleyfCount() : 0;
    for (int i = 0; i < loopCount; ++i) {
        const TNewShleyf* loop = loops->GetShleyf(i);
        if (!loop || !loop->Enabled)
            continue;
        for (int d = 0; d < loop->DeviceCount(); ++d) {
            const TADevice* device = loop->GetDevice(d);
            if (!device || !device->HasExecutableSub)
                continue;
            for (TSubChannel* sub : device->SubChannels()) {
                if (sub && sub->Executable)
                    walk_.push_back(TWalkStep{sub, zone, start, false, sent, off});
            }
        }
    }
    // The closing step carries no output. It is queued even when nothing was found, so that a
    // start without outputs is still reported by EndWalk.
    walk_.push_back(TWalkStep{nullptr, zone, start, true, sent, off});
    walkTimer_.SetEnabled(true);
}

// Also true while only the closing step of a start is left, as after CancelWalkStarts.
bool TAutomaticManager::StartWalking(const QString& zone) const
{
    return std::any_of(walk_.begin(), walk_.end(), [&](const TWalkStep& step) { return step.start && step.zone == zone; });
}

void TAutomaticManager::CancelWalkStarts()
{
    // The end of a cancelled start still runs, so its outcome is logged.
    std::erase_if(walk_, [](const TWalkStep& step) { return step.start && !step.last; });
}

void TAutomaticManager::WalkStep()
{
    if (walk_.empty()) {
        walkTimer_.SetEnabled(false);
        return;
    }
    // Copied, not referenced, because pop_front destroys the queued step.
    const TWalkStep step = walk_.front();
    walk_.pop_front();
    // Switched off ahead of the step's own work, so a walk queued during that work leaves the
    // timer running.
    if (walk_.empty())
        walkTimer_.SetEnabled(false);
    if (step.last) {
        EndWalk(step);
        return;
    }
    // The output may have gone with its device or loop since the walk began.
    TSubChannel* output = step.output;
    if (!output || !output->Executable)
        return;
    const TADevice* device = output->Device();
    const QString command = step.start ? QStringLiteral("on") : QStringLiteral("off");
    output->SendCommand(command);
    ++*step.sent;
    // Starts are recorded for later stops; stops are listed for EndWalk, which must know what this
    // walk has already switched off.
    if (step.start)
        Record(output, step.zone, true);
    else
        *step.off << output;
    const QString name = device->Name + QStringLiteral("->") + output->Name;
    const QString before = step.start ? QStringLiteral("Пуск шлейф:") : QStringLiteral("Остонов Автоматики шлейф:");
    const QString after = step.start ? QStringLiteral(" Вкл.") : QStringLiteral(" Откл.");
    if (auto* archive = env_.Service<TArchiveManager>(TSlot::Archive))
        archive->StoreEvent(before + QString::number(device->LoopNumber) + QStringLiteral(" Адр.: ") +
                                QString::number(device->Address) + u' ' + name + after,
                            eventContext());
    DebugLog(QStringLiteral("%1.%2 ").arg(device->LoopNumber).arg(device->Address) + name + u' ' + command);
}

void TAutomaticManager::EndWalk(const TWalkStep& step)
{
    DebugLog(QStringLiteral("Всего отправленно: %1 комманд").arg(*step.sent));
    if (step.start) {
        if (*step.sent == 0)
            LogNoOutput(step.zone);
        return;
    }
    // Outputs may have been destroyed since their step ran, so only live ones are passed on.
    // StopRecorded then reaches started outputs the walk did not visit, for example on a loop that
    // was disabled in between.
    std::vector<TSubChannel*> live;
    for (const QPointer<TSubChannel>& output : std::as_const(*step.off)) {
        if (output)
            live.push_back(output);
    }
    StopRecorded(QString(), &live);
}

void TAutomaticManager::ClearFifi()
{
    scenarios_.Clear();
    devices_.Clear();
}

// A failed select with no error text counts as success, leaving the grid as the select left it;
// only a reported error makes this false.
bool TAutomaticManager::SelectFifiTable(const QString& sql, TTextGrid* grid, const QString& table,
                                        const QVariantList& params)
{
    TfastWithCacheDB* db = env_.Db();
    if (db->SelectToGrid(sql, grid, params) || db->LastError().isEmpty())
        return true;
    Log(QStringLiteral("Конфигурация не загружена: не прочитана таблица %1 (%2)").arg(table, db->LastError()));
    return false;
}

// True does not mean there are tables: without a database file it returns true with read_ empty,
// and callers test read_ themselves. read_ is filled only after both selects went well, so a
// half-read pair is never kept.
bool TAutomaticManager::ReadFifiTables()
{
    read_.reset();
    TfastWithCacheDB* db = env_.Db();
    if (!db || !db->HasFile())
        return true;
    auto tables = std::make_unique<TFifiTables>();
    // LoadFromDatabase reads these columns by position, 0 to 3, so their order must change in both
    // places together.
    if (!SelectFifiTable(QStringLiteral("SELECT dev_id, shnum, adress, sub_channel_type FROM fifi_devices_dig "
                                        "WHERE ppkp_id = ? ORDER BY rowid"),
                         &tables->devices, QStringLiteral("fifi_devices_dig"), {global_.CurrentPPKPID}))
        return false;
    // A configuration without scenarios has no table for them: nothing to start by scenario.
    if (!db->TableExists(QStringLiteral("fifi_scn")))
        Log(QStringLiteral("Таблицы fifi_scn нет: сценариев пожаротушения нет"));
    else if (!SelectFifiTable(QStringLiteral("SELECT zone_num, ffd_id FROM fifi_scn ORDER BY rowid"),
                              &tables->scenarios, QStringLiteral("fifi_scn"), {}))
        return false;
    read_ = std::move(tables);
    return true;
}

void TAutomaticManager::DropReadTables() { read_.reset(); }

// Leaves the scenarios empty, so LoadScenarios has to follow. Returns the number of entries, and 0
// when the tables could not be read.
int TAutomaticManager::LoadFifiDevices()
{
    // The scenarios refer to the entries: they go with them and are rebuilt.
    ClearFifi();
    auto* loops = env_.Service<IShleyfList>(TSlot::Shleyf);
    if (EngineeringMode()) {
        // Entries come from the loop tree here, so tables read earlier are dropped; LoadScenarios
        // then reads them anew.
        read_.reset();
        if (loops)
            LoadFromTree(*loops);
        return devices_.Count();
    }
    // Tables already fetched by ReadFifiTables are used as they are, without a second query.
    if (!read_ && !ReadFifiTables()) {
        Log(QStringLiteral("Automatic_manager: устройства пожаротушения не загружены"));
        return 0;
    }
    LoadFromDatabase(loops);
    DebugLog(QStringLiteral("найдено %1 fifi устройств").arg(devices_.Count()));
    return devices_.Count();
}

void TAutomaticManager::LoadFromTree(IShleyfList& loops)
{
    const int loopCount = loops.ShleyfCount();
    for (int i = 0; i < loopCount; ++i) {
        TNewShleyf* loop = loops.GetShleyf(i);
        if (!loop || !loop->Enabled)
            continue;
        for (int d = 0; d < loop->DeviceCount(); ++d) {
            TADevice* device = loop->GetDevice(d);
            if (!device || !device->HasExecutableSub)
                continue;
            for (TSubChannel* sub : device->SubChannels()) {
                if (sub && sub->Executable)
                    devices_.Add(std::make_unique<tfifidevice>(loop, device, sub));
            }
        }
    }
}

void TAutomaticManager::LoadFromDatabase(IShleyfList* loops)
{
    if (!read_)
        return;
    const TTextGrid& rows = read_->devices;
    // Both maps keep the text of the row that came first: it wins, and a later row with the same
    // id or output is skipped with a line naming it.
    std::map<int, QString> ids;                   // entry id -> the row that took it
    std::map<const TSubChannel*, QString> taken;  // output -> the row that took it
    for (int r = 0; r < rows.RowCount(); ++r) {
        const auto shnum = DecimalNumber(rows.Cell(1, r));
        const auto address = DecimalNumber(rows.Cell(2, r));
        const auto subType = DecimalNumber(rows.Cell(3, r));
        const QString row = rows.Row(r).mid(0, 4).join(QStringLiteral(", "));
        if (!shnum || !address || !subType) {
            Log(QStringLiteral("Automatic_manager: строка fifi_devices_dig (%1) пропущена: не числа").arg(row));
            continue;
        }
        // The table counts loops from 0 and the tree from 1: shnum 0 is loop number 1.
        TNewShleyf* loop = loops ? loops->FindShleyfByNumber(*shnum + 1) : nullptr;
        TADevice* device = loop ? loop->FindDevice(*address) : nullptr;
        TSubChannel* sub = device ? device->FindSubChannel(*subType) : nullptr;
        if (!sub) {
            Log(QStringLiteral("Automatic_manager: строка fifi_devices_dig (%1) пропущена: нет такого шлейфа, "
                               "устройства или подканала")
                    .arg(row));
            continue;
        }
        // An id that is not a number becomes 0, so just one such row can be taken; the next is
        // skipped as a duplicate of 0.
        const int id = DecimalNumber(rows.Cell(0, r)).value_or(0);
        const auto sameId = ids.find(id);
        const auto sameOutput = taken.find(sub);
        if (sameId != ids.end() || sameOutput != taken.end()) {
            Log(QStringLiteral("Automatic_manager: строка fifi_devices_dig (%1) пропущена: %2 уже задан строкой (%3)")
                    .arg(row,
                         sameId != ids.end() ? QStringLiteral("номер %1").arg(id) : QStringLiteral("этот выход"),
                         sameId != ids.end() ? sameId->second : sameOutput->second));
            continue;
        }
        ids.emplace(id, row);
        taken.emplace(sub, row);
        auto entry = std::make_unique<tfifidevice>(loop, device, sub);
        entry->Id = id;
        devices_.Add(std::move(entry));
    }
}

// Needs devices_ loaded already, because each scenario command is looked up there by id.
void TAutomaticManager::LoadScenarios()
{
    scenarios_.Clear();
    if (!read_ && !ReadFifiTables()) {
        Log(QStringLiteral("Automatic_manager: сценарии пожаротушения не загружены"));
        return;
    }
    // Taking the tables out empties read_, so the next load reads the database again.
    std::unique_ptr<TFifiTables> tables = std::move(read_);
    if (!tables)
        return;
    const TTextGrid& rows = tables->scenarios;
    // Zones are gathered in order of first appearance, then each collects its ids: rows (1, 10),
    // (2, 11), (1, 12) give zone 1 the ids 10 and 12, and zone 2 the id 11.
    QStringList zones;
    for (int r = 0; r < rows.RowCount(); ++r) {
        if (!IsBlank(rows.Cell(0, r)) && !zones.contains(rows.Cell(0, r)))
            zones << rows.Cell(0, r);
    }
    DebugLog(QStringLiteral("найдено %1 сценариев для зон").arg(zones.size()));
    for (const QString& zone : std::as_const(zones)) {
        TFifiScn* scenario = scenarios_.FindByName(zone);
        if (!scenario) {
            scenario = scenarios_.Add(zone);
            DebugLog(QStringLiteral("создан сценарий для зоны ") + zone);
        }
        QStringList ids;
        for (int r = 0; r < rows.RowCount(); ++r) {
            if (rows.Cell(0, r) == zone && !IsBlank(rows.Cell(1, r)))
                ids << rows.Cell(1, r);
        }
        DebugLog(QStringLiteral("для зоны %1 в сценарии %2 команд").arg(zone).arg(ids.size()));
        int added = 0;
        for (const QString& id : std::as_const(ids)) {
            // An unknown id costs only its own command; the rest of the scenario is still built.
            if (scenario->AddById(devices_, id))
                ++added;
            else
                Log(QStringLiteral("Automatic_manager: сценарий зоны %1: устройства ffd_id «%2» нет, пропущено")
                        .arg(zone, id));
        }
        DebugLog(QStringLiteral("всего добавленно %1 комманд").arg(added));
    }
}

}  // namespace norva
