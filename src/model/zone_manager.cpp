/*
 * Owns the zones: builds them from the configuration tables, passes action codes to them and
 * drives their start countdowns. HandleMessage parses the parameters, finds the zone that zonenum
 * names and calls the method for the code, which in several cases answers by setting the core's
 * next event. Loading can go in two steps, ReadZoneTables and then LoadZones, with the rows held
 * in read_ between them. The pending list points at zones that TickCountdowns has to step, while
 * zones_ owns them.
 */
#include "model/zone_manager.h"

#include "core/aliase.h"
#include "core/core.h"
#include "core/device_services.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/integration_services.h"
#include "core/message_text.h"
#include "core/text_grid.h"
#include "devices/led_manager.h"
#include "model/zone.h"

#include <algorithm>
#include <map>

namespace norva {

namespace {

constexpr int kLedAuto = 7;
constexpr int kLedManual = 8;

}  // namespace

TZoneManager::TZoneManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global), env_(global)
{
}

TZoneManager::~TZoneManager() = default;

bool TZoneManager::HandleMessage(int code, const QString& text)
{
    // Taken before the parameters are parsed, so RaiseOwnEvent compares with the event that was
    // running when the message came in.
    const QString runningEvent = eventContext() ? eventContext()->GetValue(u"event_id") : QString();
    ParseParams(text);
    DebugLog(QStringLiteral("Zone_manager: код %1 «%2»").arg(code).arg(text));
    switch (static_cast<TZoneCode>(code)) {
    case TZoneCode::Count:
        CountEvent(Param(u"zonenum"), Param(u"event_type_id"));
        break;
    case TZoneCode::ZoneCommand:
        if (Tzone* zone = ContextZone(code))
            zone->SendCommand(Param(u"cmd"));
        break;
    case TZoneCode::Raise:
        RaiseOwnEvent(runningEvent);
        break;
    case TZoneCode::AutomationOn:
        AutomationOn(ContextZone(code));
        break;
    case TZoneCode::AutomationOff:
        AutomationOff(ContextZone(code));
        break;
    case TZoneCode::RefreshBoards:
        RefreshAutomationBoards(NoZoneInManualMode());
        break;
    case TZoneCode::WorkModeEvent:
        ZoneWorkModeEvent(ContextZone(code));
        break;
    case TZoneCode::AlarmEvent:
        ZoneAlarmEvent(ContextZone(code));
        break;
    case TZoneCode::ZoneCounting:
        ZoneCounting(ContextZone(code), Param(u"event_type_id"));
        break;
    case TZoneCode::AnyZoneCounting:
        AnyZoneCounting(Param(u"event_type_id"));
        break;
    case TZoneCode::StartCountdown:
        StartCountdown(ContextZone(code));
        break;
    case TZoneCode::StopCountdown:
        StopCountdown(ContextZone(code), QStringLiteral("команда останова"));
        break;
    case TZoneCode::PeerFire:
        PeerZoneEvent(Param(u"zonenum"), 60);
        break;
    case TZoneCode::PeerFire2:
        PeerZoneEvent(Param(u"zonenum"), 61);
        break;
    default:
        break;
    }
    // The answer is false for every code, so it does not tell the caller whether a zone was found
    // or a command carried out.
    return false;
}

// Null means that the code is not to be carried out, and the methods that receive the zone check
// for it. A number that is not decimal is logged for every code, a blank one passes that check,
// and a zone that does not exist is logged only for the two countdown codes. When the zone is
// found, its display name goes into the event context as a side effect.
Tzone* TZoneManager::ContextZone(int code)
{
    const QString number = Param(u"zonenum");
    if (!number.trimmed().isEmpty() && !DecimalNumber(number)) {
        Log(QStringLiteral("Zone_manager: номер зоны «%1» не число, код %2 не выполнен").arg(number).arg(code));
        return nullptr;
    }
    Tzone* zone = FindZone(number);
    if (!zone && (code == Code(TZoneCode::StartCountdown) || code == Code(TZoneCode::StopCountdown)))
        Log(QStringLiteral("Zone_manager: зоны «%1» нет, код %2 не выполнен").arg(number).arg(code));
    if (zone)
        PutZoneNames(zone);
    return zone;
}

void TZoneManager::PutZoneNames(const Tzone* zone)
{
    if (TAliase* context = eventContext())
        context->SetValue(QStringLiteral("zone|nicknames"), zone->DisplayName());
}

void TZoneManager::SetNextEvent(const QString& eventId)
{
    if (TCore* core = global_.Core.get())
        core->SetNextEvent(eventId);
}

bool TZoneManager::ExtendedMode() const
{
    const TCore* core = global_.Core.get();
    return core && core->ExtendedMode();
}

void TZoneManager::SwitchLed(int led, bool on)
{
    if (global_.ManagerDispatcher)
        global_.ManagerDispatcher->SendByIndex(TSlot::Led, Code(on ? TLedCode::On : TLedCode::Off),
                                               QString::number(led));
}

// The refusal is logged here with the code it belongs to, so callers simply return on an empty
// result.
std::optional<int> TZoneManager::EventType(const QString& text, int code)
{
    const auto type = DecimalNumber(text);
    if (!type)
        Log(QStringLiteral("Zone_manager: класс события «%1» не число, код %2 не выполнен").arg(text).arg(code));
    return type;
}

void TZoneManager::CountEvent(const QString& zoneNumber, const QString& eventType)
{
    // Set from the text as it came, before the zone is looked up, so it is in the context even
    // when no such zone exists.
    if (TAliase* context = eventContext())
        context->SetValue(QStringLiteral("zonesource"), zoneNumber);
    Tzone* zone = ContextZone(Code(TZoneCode::Count));
    if (!zone)
        return;
    const auto type = EventType(eventType, Code(TZoneCode::Count));
    if (!type)
        return;
    // The -1 that LookupRule gives for no match is passed on as well, so every event that gets
    // this far sets the next event.
    SetNextEvent(QString::number(zone->LookupRule(*type)));
}

void TZoneManager::RaiseOwnEvent(const QString& runningEvent)
{
    // Only the action's own text names the event: the context's event_id is
    // the event running now, and raising it again would never end.
    const qsizetype at = IndexOfName(OwnParams(), u"event_id");
    const QString eventId = at < 0 ? QString() : ItemValue(OwnParams()[at]).trimmed();
    if (eventId.isEmpty()) {
        Log(QStringLiteral("Zone_manager: код 2 без своего event_id пропущен (событие %1)").arg(runningEvent));
        return;
    }
    if (!DecimalNumber(eventId)) {
        Log(QStringLiteral("Zone_manager: код 2, event_id «%1» не число, пропущен").arg(eventId));
        return;
    }
    // Both sides are without outer blanks here, and they are compared as text.
    if (eventId == runningEvent.trimmed()) {
        Log(QStringLiteral("Zone_manager: код 2 не вызывает выполняемое событие %1 повторно").arg(eventId));
        return;
    }
    if (TCore* core = global_.Core.get())
        core->AddEvent(eventId);
}

void TZoneManager::AutomationOn(Tzone* zone)
{
    if (!zone)
        return;
    zone->SetAutomationBoards(true);
    zone->SetWorkMode(ExtendedMode() ? 4 : 2);
    // The new mode is set before this check, so the zone no longer counts as manual itself. LED 7
    // goes off only when no other zone is manual either.
    if (NoZoneInManualMode())
        SwitchLed(kLedAuto, false);
}

// One manual zone is enough to light LED 7, so no other zone is asked. The change to manual mode
// stops a running countdown inside the zone; its pending entry stays and is passed over by the
// ticks.
void TZoneManager::AutomationOff(Tzone* zone)
{
    if (!zone)
        return;
    zone->SetWorkMode(Tzone::kManualMode);
    zone->SetAutomationBoards(false);
    SwitchLed(kLedAuto, true);
}

// Brings the boards in line with the work modes and changes no mode. Modes 2 and 4 switch them on,
// mode 3 switches them off, and in another mode, such as 1, they are left as they are.
void TZoneManager::RefreshAutomationBoards(bool noManualZone)
{
    SwitchLed(kLedManual, !noManualZone);
    for (const auto& zone : zones_) {
        const int mode = zone->WorkMode();
        if (mode == 2 || mode == 4)
            zone->SetAutomationBoards(true);
        else if (mode == Tzone::kManualMode)
            zone->SetAutomationBoards(false);
    }
}

// Modes 1 and 4 lead to the same event 29, but mode 4 first stops the countdown. It does so
// through the manager's own method, so that the zone leaves the pending list too. Manual mode
// leaves the next event as it was.
void TZoneManager::ZoneWorkModeEvent(Tzone* zone)
{
    if (!zone)
        return;
    switch (zone->WorkMode()) {
    case 1:
        SetNextEvent(QStringLiteral("29"));
        break;
    case 2:
        SetNextEvent(QStringLiteral("30"));
        break;
    case 4:
        StopCountdown(zone, QStringLiteral("код 8 в режиме 4"));
        SetNextEvent(QStringLiteral("29"));
        break;
    default:
        break;
    }
}

void TZoneManager::ZoneAlarmEvent(Tzone* zone)
{
    // Without a zone, or in manual mode, the next event stays as it was.
    if (!zone)
        return;
    const int mode = zone->WorkMode();
    if (mode == 1 || mode == 4)
        SetNextEvent(QStringLiteral("11"));
    else if (mode == 2)
        SetNextEvent(QStringLiteral("13"));
}

void TZoneManager::ZoneCounting(Tzone* zone, const QString& eventType)
{
    // A blank class ends here quietly; passed on to EventType it would be logged as not a number.
    if (!zone || eventType.trimmed().isEmpty())
        return;
    const auto type = EventType(eventType, Code(TZoneCode::ZoneCounting));
    // The next event becomes -1 once the zone has counted an event of this class. With a count of
    // 0, or no counter for the class, it is left alone.
    if (type && zone->IsCounting(*type))
        SetNextEvent(QStringLiteral("-1"));
}

void TZoneManager::AnyZoneCounting(const QString& eventType)
{
    std::optional<int> type;
    for (const auto& zone : zones_) {
        // The names are put in before the zone is checked, so after a hit the context holds the
        // first zone that is counting. Without a hit it holds the last zone looked at, and with a
        // blank class the first zone.
        PutZoneNames(zone.get());
        if (eventType.trimmed().isEmpty())
            return;
        // Parsed once, at the first zone, so a text that is not a number is logged a single time,
        // and not at all when there are no zones.
        if (!type) {
            type = EventType(eventType, Code(TZoneCode::AnyZoneCounting));
            if (!type)
                return;
        }
        if (zone->IsCounting(*type)) {
            SetNextEvent(QStringLiteral("-1"));
            return;
        }
    }
}

void TZoneManager::StartCountdown(Tzone* zone)
{
    if (!zone)
        return;
    // Refused (and logged) while the zone's start is being carried out.
    if (!zone->StartCountdown() && !zone->CountdownActive())
        return;
    // A countdown that was already running also gets here, which makes sure that its zone is
    // listed. The check keeps the zone from being listed twice and so stepped twice in one tick.
    if (!pending_.contains(zone))
        pending_ << zone;
}

// The zone leaves the pending list whether or not its countdown was running. This also works in
// the middle of a tick, because TickCountdowns looks at the list again before each step.
void TZoneManager::StopCountdown(Tzone* zone, const QString& reason)
{
    if (!zone)
        return;
    zone->StopCountdown(reason);
    pending_.removeAll(zone);
}

// Only passes the event on to others; no zone here is looked up or changed, and the number goes
// out as it came. Zone 4 with event 60 gives "request=zone_event;zonenum=4;event_id=60;".
void TZoneManager::PeerZoneEvent(const QString& zoneNumber, int eventId)
{
    auto* udp = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IUdpSender>(TSlot::Udp) : nullptr;
    if (!udp)
        return;
    udp->BroadcastAddressed(QStringLiteral("All"), QStringLiteral("request=zone_event;zonenum=%1;event_id=%2;")
                                                       .arg(zoneNumber)
                                                       .arg(eventId));
}

// What the load read for the zones, kept until they are built.
struct TZoneManager::TZoneTables {
    QStringList workModes;
    // Numbers of zones that have no zones_placement row. The join leaves them out, so they are
    // logged and not built.
    QStringList unplaced;
    QStringList eventTypes;
    // Cells by column: 0 id, 1 work mode, 2 room, 3 floor, 4 building, 5 person, 6 cell phone, 7
    // nickname, 8 zone number. BuildZones reads them by these positions, so the select must keep
    // its order.
    TTextGrid zones;
    // Column 0 names the zone; columns 1 to 4 are the event class, count, new event and work mode
    // in the order the zone expects.
    TTextGrid rules;
};

// A query that answers false without an error text still counts as read. The database must not be
// null here, which ReadZoneTables checks beforehand.
bool TZoneManager::SelectZoneTable(const QString& sql, QStringList* list, const QString& table)
{
    TfastWithCacheDB* db = env_.Db();
    if (db->SelectColumn(sql, list) || db->LastError().isEmpty())
        return true;
    Log(QStringLiteral("Конфигурация не загружена: не прочитана таблица %1 (%2)").arg(table, db->LastError()));
    return false;
}

// Reads everything or nothing: read_ is emptied first and filled only after the last query has
// gone through, so a failure leaves no half-read set behind. With no database file it answers true
// and leaves read_ empty.
bool TZoneManager::ReadZoneTables()
{
    read_.reset();
    TfastWithCacheDB* db = env_.Db();
    if (!db || !db->HasFile())
        return true;
    auto tables = std::make_unique<TZoneTables>();
    const auto grid = [&](const QString& sql, TTextGrid* into, const QString& table) {
        if (db->SelectToGrid(sql, into) || db->LastError().isEmpty())
            return true;
        Log(QStringLiteral("Конфигурация не загружена: не прочитана таблица %1 (%2)").arg(table, db->LastError()));
        return false;
    };
    // The two zone tables are tried on their own first, so that a refusal
    // names the one that is broken; the join reads both.
    TTextGrid probe;
    // The chain stops at the first query that fails, so the log names one table. The LIMIT 0
    // queries fetch no rows and only show whether the table and its columns can be read. The IS
    // NOT NULL condition matters because in SQL a NOT IN over a list that holds a NULL is never
    // true, and zones without a placement would go unreported.
    if (!SelectZoneTable(QStringLiteral("SELECT name FROM zone_workmodes;"), &tables->workModes,
                         QStringLiteral("zone_workmodes")) ||
        !grid(QStringLiteral("SELECT id, z_num, z_workmode FROM zones LIMIT 0"), &probe, QStringLiteral("zones")) ||
        !grid(QStringLiteral("SELECT zone_id, roomnum, floor, building, person, cellphone, nickname FROM "
                             "zones_placement LIMIT 0"),
              &probe, QStringLiteral("zones_placement")) ||
        !SelectZoneTable(QStringLiteral("SELECT z_num FROM zones WHERE id NOT IN "
                                        "(SELECT zone_id FROM zones_placement WHERE zone_id IS NOT NULL);"),
                         &tables->unplaced, QStringLiteral("zones_placement")) ||
        !grid(QStringLiteral("select zn.id,zn.z_workmode,zp.roomnum,zp.floor,zp.building,zp.person,"
                             "zp.cellphone,zp.nickname,zn.z_num from zones zn inner join zones_placement zp "
                             "on zn.id=zp.zone_id order by zn.rowid, zp.rowid;"),
              &tables->zones, QStringLiteral("zones")) ||
        !SelectZoneTable(QStringLiteral("SELECT id FROM events_types;"), &tables->eventTypes,
                         QStringLiteral("events_types")) ||
        !grid(QStringLiteral("SELECT zone_id, event_type_id, cnt, new_event_id, wm_id FROM zone_rules ORDER BY rowid"),
              &tables->rules, QStringLiteral("zone_rules")))
        return false;
    read_ = std::move(tables);
    return true;
}

// Discards rows that were read ahead, so that a later LoadZones reads the tables again.
void TZoneManager::DropReadTables() { read_.reset(); }

int TZoneManager::LoadZones()
{
    // Moving the rows out means that they serve one load only; the next one cannot build from old
    // rows.
    std::unique_ptr<TZoneTables> tables = std::move(read_);
    // Extended mode ignores the rows and makes a single zone 1 in mode 4. This constructor reads
    // the counters and rules from the database itself.
    if (ExtendedMode()) {
        auto zone = std::make_unique<Tzone>(env_, 1, 4);
        zone->WorkModeNames = &workModeNames_;
        zones_.push_back(std::move(zone));
        Log(QStringLiteral("Zone_manager: расширенный режим, создана зона 1"));
        return 1;
    }
    if (!tables) {
        // ReadZoneTables answers true without a database file and leaves read_ empty, so this has
        // to be ruled out first. Otherwise the dereference below would meet a null pointer.
        TfastWithCacheDB* db = env_.Db();
        if (!db || !db->HasFile())
            return 0;
        if (!ReadZoneTables()) {
            Log(QStringLiteral("Zone_manager: зоны не загружены"));
            return 0;
        }
        tables = std::move(read_);
    }
    return BuildZones(*tables);
}

// Adds to the zones that exist already and answers only how many were added. A row that cannot be
// used is logged and skipped, and the others still load.
int TZoneManager::BuildZones(const TZoneTables& tables)
{
    // Zones hold a pointer to this member, so new contents also reach the zones built earlier.
    workModeNames_ = tables.workModes;
    for (const QString& number : tables.unplaced)
        Log(QStringLiteral("Zone_manager: у зоны %1 нет строки в zones_placement, зона не загружена").arg(number));

    const TTextGrid& rows = tables.zones;
    const int before = ZoneCount();
    std::map<int, QString> taken;  // zone number -> id of the row that made it
    for (const auto& zone : zones_)
        taken.emplace(zone->Number(), QString());
    for (int r = 0; r < rows.RowCount(); ++r) {
        const auto number = DecimalNumber(rows.Cell(8, r));
        const auto mode = DecimalNumber(rows.Cell(1, r));
        if (!number || !mode) {
            Log(QStringLiteral("Zone_manager: строка zones пропущена, номер «%1» или режим «%2» не число")
                    .arg(rows.Cell(8, r), rows.Cell(1, r)));
            continue;
        }
        // The first row for a number wins, in rowid order. A zone with two placement rows comes
        // out of the join twice, and its second row ends here. For a number taken by a zone built
        // earlier the logged id is empty.
        if (const auto first = taken.find(*number); first != taken.end()) {
            Log(QStringLiteral("Zone_manager: строка zones id %1 пропущена: зона %2 уже задана строкой id %3")
                    .arg(rows.Cell(0, r))
                    .arg(*number)
                    .arg(first->second));
            continue;
        }
        taken.emplace(*number, rows.Cell(0, r));
        QList<QStringList> rules;
        for (int k = 0; k < tables.rules.RowCount(); ++k) {
            const auto ruleZone = DecimalNumber(tables.rules.Cell(0, k));
            // The rule's zone_id is matched with the zone's number, the same value that the zone
            // binds when it reads its rules itself. The cut at 1 drops that column, so the row
            // begins with the event class.
            if (ruleZone && *ruleZone == *number)
                rules << tables.rules.Row(k).mid(1, 4);
        }
        auto zone = std::make_unique<Tzone>(env_, *number, *mode, tables.eventTypes, rules);
        zone->RoomNumber = rows.Cell(2, r);
        zone->Floor = rows.Cell(3, r);
        zone->Building = rows.Cell(4, r);
        zone->Person = rows.Cell(5, r);
        zone->CellPhone = rows.Cell(6, r);
        zone->Nickname = rows.Cell(7, r);
        zone->WorkModeNames = &workModeNames_;
        if (IOpcUaManager* ua = env_.BuildsAddressSpace() ? env_.OpcUa() : nullptr) {
            // The two folders are added under this node id, so the zone's node has to be made
            // before them.
            zone->OpcUaZoneNodeId = ua->NewNodeId();
            zone->OpcUaZoneNode =
                ua->AddObjectTypeNode(OpcUaFolderNodeId, zone->OpcUaZoneNodeId, QStringLiteral("Зона ") + zone->NumberText());
            zone->OpcUaOwnedNode.Set(zone->OpcUaZoneNode);
            zone->OpcUaActionsFolderId = ua->NewNodeId();
            zone->OpcUaActionsFolder =
                ua->AddFolderNode(zone->OpcUaZoneNodeId, zone->OpcUaActionsFolderId, QStringLiteral("Действия"));
            zone->OpcUaStatusesFolderId = ua->NewNodeId();
            zone->OpcUaStatusesFolder =
                ua->AddFolderNode(zone->OpcUaZoneNodeId, zone->OpcUaStatusesFolderId, QStringLiteral("Статусы"));
        }
        zones_.push_back(std::move(zone));
    }
    const int built = ZoneCount() - before;
    Log(QStringLiteral("Zone_manager: загружено зон: %1").arg(built));
    return built;
}

void TZoneManager::ClearZones()
{
    // Done while the zones still exist, so that each running countdown is logged with the seconds
    // it had left.
    for (const auto& zone : zones_)
        zone->StopCountdown(QStringLiteral("конфигурация очищена"));
    pending_.clear();
    for (auto& zone : zones_) {
        // A zone whose start is being carried out is still on the call stack.
        if (zone->InReleaseCall())
            zone.release()->deleteLater();
    }
    // A zone handed to deleteLater has left a null entry behind, so this frees only the others.
    // That zone lives on until control is back in the event loop.
    zones_.clear();
}

// Compares text, not numbers: "1" finds zone 1, "01" does not.
Tzone* TZoneManager::FindZone(const QString& numberText) const
{
    for (const auto& zone : zones_) {
        if (zone->NumberText() == numberText)
            return zone.get();
    }
    return nullptr;
}

Tzone* TZoneManager::ZoneAt(int index) const
{
    return index >= 0 && index < ZoneCount() ? zones_[std::size_t(index)].get() : nullptr;
}

int TZoneManager::MaxZoneNumber() const
{
    // Stays -1 when there are no zones.
    int highest = -1;
    for (const auto& zone : zones_)
        highest = std::max(highest, zone->Number());
    return highest;
}

bool TZoneManager::AnyZoneDisabled() const
{
    return std::any_of(zones_.begin(), zones_.end(), [](const auto& zone) { return zone->Disabled(); });
}

// Also true when there are no zones, in which case RefreshAutomationBoards switches LED 8 off.
bool TZoneManager::NoZoneInManualMode() const
{
    return std::none_of(zones_.begin(), zones_.end(),
                        [](const auto& zone) { return zone->WorkMode() == Tzone::kManualMode; });
}

bool TZoneManager::ZoneCountdownActive(const QString& numberText) const
{
    const Tzone* zone = FindZone(numberText);
    return zone && zone->CountdownActive();
}

bool TZoneManager::ZoneHasCounts(const QString& numberText) const
{
    const Tzone* zone = FindZone(numberText);
    return zone && zone->HasCounts();
}

bool TZoneManager::ClearZoneCounters(const QString& numberText)
{
    Tzone* zone = FindZone(numberText);
    if (!zone)
        return false;
    // This stops the countdown inside the zone but leaves it in the pending list, where the ticks
    // pass over it.
    zone->ClearCounters();
    return true;
}

// Returns null when there is no such zone, and logs that only if the text is not a number.
Tzone* TZoneManager::ResetZoneByNumber(const QString& numberText)
{
    Tzone* zone = FindZone(numberText);
    if (!zone) {
        if (!numberText.trimmed().isEmpty() && !DecimalNumber(numberText))
            Log(QStringLiteral("Zone_manager: сброс зоны «%1» не выполнен: номер не число").arg(numberText));
        return nullptr;
    }
    // Stopping through the manager takes the zone off the pending list as well. The stop inside
    // Reset then finds nothing running and logs nothing.
    StopCountdown(zone, QStringLiteral("сброс зоны"));
    zone->Reset();
    if (auto* udp = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IUdpSender>(TSlot::Udp) : nullptr)
        udp->SendTo(QString(), QStringLiteral("zonenum=%1;request_a=zone_event;value=8;").arg(numberText));
    return zone;
}

void TZoneManager::TickCountdowns()
{
    // A start may let timers run (the simple walk); a tick that comes meanwhile
    // is skipped, so a countdown can run late but never early.
    if (pending_.isEmpty() || ticking_)
        return;
    ticking_ = true;
    // Works on a copy, because a release can add, stop or clear zones while the loop runs. The
    // guarded pointer turns null for a freed zone, and the look into pending_ leaves out one that
    // was taken off meanwhile.
    const QList<QPointer<Tzone>> snapshot = pending_;
    for (const QPointer<Tzone>& zone : snapshot) {
        if (zone && pending_.contains(zone) && zone->CountdownActive())
            zone->Tick();
    }
    // Only freed zones are removed here. One whose countdown has ended stays listed and is skipped
    // until it is started again.
    pending_.removeIf([](const QPointer<Tzone>& zone) { return zone.isNull(); });
    ticking_ = false;
}

// Says only that the zone is listed; its countdown may have ended already.
bool TZoneManager::IsPending(const Tzone* zone) const
{
    return std::any_of(pending_.begin(), pending_.end(), [zone](const QPointer<Tzone>& p) { return p == zone; });
}

std::optional<TZoneNames> TZoneManager::FindZoneNames(const QString& numberText) const
{
    const Tzone* zone = FindZone(numberText);
    if (!zone)
        return std::nullopt;
    // The values are matched to the fields by position, so a change to the order in TZoneNames
    // needs the same change here.
    return TZoneNames{zone->Nickname, zone->Building, zone->CellPhone, zone->Person, zone->RoomNumber, zone->Floor};
}

// False only when there is no zone 1; true does not mean that a device was added.
bool TZoneManager::RefreshZoneOneDevices()
{
    Tzone* zone = FindZone(QStringLiteral("1"));
    if (!zone)
        return false;
    zone->RefreshDevices();
    return true;
}

}  // namespace norva
