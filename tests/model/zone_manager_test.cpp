/*
 * Drives zone countdowns and the zone manager's message codes through the dispatcher and checks
 * the frames, log lines, context values and LED calls that come out. The countdown tests compare
 * what is sent with the on frames of zone 1, recorded beforehand, and move time by hand, one tick
 * a second. The code tests read the event that a message leaves as the next event and clear it
 * after each read. Both groups start from a loaded installation, and tests that need a fresh one
 * clear and load it again.
 */
#include "model/zone_fixture.h"

#include "core/core.h"
#include "model/a_device.h"
#include "model/automatic_manager.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "model/zone.h"
#include "model/zone_manager.h"

#include <QTimer>

#include <functional>

namespace norva::test {
namespace {

const QString kZone1 = QStringLiteral("zonenum=1");

class CountdownTest : public ZoneTest {
protected:
    CountdownTest()
    {
        LoadInstallation();
        // Recorded in the order in which the scenario of zone 1 sends them: two outputs of the
        // device at loop 1, address 4, then one of the device at loop 2, address 4. The tests
        // slice this list by position, so the order matters.
        onFrames = {Frame(Output(1, 4, 140), QStringLiteral("on")), Frame(Output(1, 4, 142), QStringLiteral("on")),
                    Frame(Output(2, 4, 140), QStringLiteral("on"))};
    }
    // For checks where other frames, such as those of a reset or a disable, may rightly be in the
    // list and only a start would be wrong.
    bool AnyOnFrame(const QStringList& lines) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return onFrames.contains(l); });
    }
    // The countdown runs its full delay: nothing for 29 s, the scenario at the 30th.
    void ExpectFullDelay(const QStringList& expected)
    {
        // The line list must be empty on entry, or leftovers fail the first check. The 31st second
        // shows that the scenario is not sent again.
        Tick(29);
        EXPECT_TRUE(TakeLines().isEmpty());
        Tick(1);
        EXPECT_EQ(TakeLines(), expected);
        Tick(1);
        EXPECT_TRUE(TakeLines().isEmpty());
    }
    QStringList onFrames;
};

TEST_F(CountdownTest, ExpiryStartsTheScenarioOnceInMemberOrder)
{
    ZoneMsg(TZoneCode::StartCountdown, kZone1);
    ZoneMsg(TZoneCode::StartCountdown, kZone1);  // a second start while it runs changes nothing
    EXPECT_EQ(zones->PendingCount(), 1);
    ExpectFullDelay(onFrames);
    EXPECT_EQ(LogCount(QStringLiteral("Пуск Зона: 1")), 1);
    EXPECT_FALSE(Zone(QStringLiteral("1"))->CountdownActive());
    // Sixty seconds is twice the full delay, enough for a countdown that had silently begun again
    // to expire.
    Tick(60);
    EXPECT_TRUE(TakeLines().isEmpty());
    EXPECT_EQ(LogCount(QStringLiteral("Пуск Зона: 1")), 1);
}

TEST_F(CountdownTest, DisabledAndBlockedMembersArePassedOver)
{
    // The field is set directly because Disable() would also clear the zone's counters, which is a
    // way of stopping a countdown. With loop 2's device passed over, the first two frames remain;
    // with loop 1's device blocked instead, only the third does.
    Device(2, 4)->Disabled = true;
    ZoneMsg(TZoneCode::StartCountdown, kZone1);
    ExpectFullDelay(onFrames.mid(0, 2));

    Device(2, 4)->Disabled = false;
    Device(1, 4)->Blocked = true;
    zones->ClearZoneCounters(QStringLiteral("1"));
    ZoneMsg(TZoneCode::StartCountdown, kZone1);
    ExpectFullDelay(onFrames.mid(2));
}

TEST_F(CountdownTest, EveryRestartWaitsTheFullDelay)
{
    ZoneMsg(TZoneCode::StartCountdown, kZone1);
    Tick(20);
    ZoneMsg(TZoneCode::StopCountdown, kZone1);
    ZoneMsg(TZoneCode::StartCountdown, kZone1);  // after a stop: never the 10 s that were left
    ExpectFullDelay(onFrames);
}

// After the release a further start counts the full delay again and starts
// the zone once more, whether or not anything reset the zone in between.
TEST_F(CountdownTest, AStartAfterTheReleaseCountsTheFullDelayAgain)
{
    // The lambdas look up zones and devices when they are called, not when the table is built, so
    // they work on the installation that each case has just loaded.
    const std::pair<const char*, std::function<void()>> resets[] = {
        {"no_reset", [] {}},
        {"manager_reset", [this] { zones->ResetZoneByNumber(QStringLiteral("1")); }},
        {"counters_cleared", [this] { zones->ClearZoneCounters(QStringLiteral("1")); }},
        {"device_reset", [this] { Device(1, 1)->ResetStateAndZone(); }},
        {"loop_reset_report", [this] { Device(1, 1)->Loop()->ResetState(); }},
    };
    for (const auto& [name, reset] : resets) {
        SCOPED_TRACE(name);
        ClearInstallation();
        LoadInstallation();
        Tzone* zone = Zone(QStringLiteral("1"));
        const QString started = QStringLiteral("отсчёт задержки пуска начат, до пуска 30 с");
        const QString released = QStringLiteral("Пуск Зона: 1");
        // The log keeps the lines of earlier cases, so counts are compared with a starting value.
        // The first case adds two releases, so the second starts at 2 and has to end at 4.
        const int releasesBefore = LogCount(released);
        ZoneMsg(TZoneCode::StartCountdown, kZone1);
        Tick(30);
        // ASSERT, because the second half of the case means nothing unless the first release took
        // place and ended the countdown.
        ASSERT_EQ(TakeLines(), onFrames);
        ASSERT_FALSE(zone->CountdownActive());

        reset();
        // Some of the resets send frames of their own, which would break the silent 29 seconds
        // checked below.
        TakeLines();
        const int startsBefore = LogCount(started);
        ZoneMsg(TZoneCode::StartCountdown, kZone1);
        EXPECT_TRUE(zone->CountdownActive());
        EXPECT_EQ(zone->Countdown(), Tzone::kCountdownReload) << "what the screen says: start in 30 s";
        // Bit 5 is 0x20, which a running countdown sets in the status word.
        EXPECT_NE(zone->ModbusStatus() & (1u << 5), 0u);
        EXPECT_EQ(LogCount(started), startsBefore + 1);
        ExpectFullDelay(onFrames);
        // Two more than at the start of the case: the release before the reset and the one after
        // it.
        EXPECT_EQ(LogCount(released), releasesBefore + 2);
        Tick(60);
        EXPECT_TRUE(TakeLines().isEmpty());
        EXPECT_EQ(LogCount(released), releasesBefore + 2);
    }
}

// One way to end a running countdown, with a fragment of the log line it must leave. The action
// takes the fixture as an argument because the table is built before any fixture exists.
struct TStopCase {
    const char* name;
    std::function<void(CountdownTest&)> stop;
    const char* logged;
};

// GoogleTest finds this by the type's namespace and prints the case name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const TStopCase& c, std::ostream* os) { *os << c.name; }

class CountdownStopTest : public CountdownTest, public ::testing::WithParamInterface<TStopCase> {};

// The stop comes at second 20 and 60 more seconds follow, well past second 30 when the release
// would have come. The lines are searched for on frames, not required to be empty, since several
// of the stops send frames themselves.
TEST_P(CountdownStopTest, AStopBeforeExpiryMeansNoRelease)
{
    const TStopCase& c = GetParam();
    ZoneMsg(TZoneCode::StartCountdown, kZone1);
    Tick(20);
    c.stop(*this);
    EXPECT_FALSE(Zone(QStringLiteral("1"))->CountdownActive());
    EXPECT_TRUE(Logged(QString::fromUtf8(c.logged)));
    Tick(60);
    EXPECT_FALSE(AnyOnFrame(TakeLines()));
    EXPECT_FALSE(Logged(QStringLiteral("Пуск Зона")));
}

Tzone* Zone1(CountdownTest& t) { return t.zones->FindZone(QStringLiteral("1")); }

// Several rows share a log text because they end in the same reset or the same clearing of
// counters; the row name tells which path failed.
const TStopCase kStops[] = {
    {"code13",
     [](CountdownTest& t) {
         t.global.ManagerDispatcher->SendByIndex(TSlot::Zone, Code(TZoneCode::StopCountdown), kZone1);
     },
     "команда останова"},
    {"code8_mode4",
     [](CountdownTest& t) {
         Zone1(t)->SetWorkMode(4);
         t.global.ManagerDispatcher->SendByIndex(TSlot::Zone, Code(TZoneCode::WorkModeEvent), kZone1);
         // This message does two things at once: it names event 29 as the next event and takes the
         // zone off the list of pending countdowns.
         EXPECT_EQ(t.global.Core->NextEvent(), QStringLiteral("29"));
         EXPECT_EQ(t.zones->PendingCount(), 0);
     },
     "код 8 в режиме 4"},
    {"manager_reset", [](CountdownTest& t) { EXPECT_EQ(t.zones->ResetZoneByNumber(QStringLiteral("1")), Zone1(t)); }, "сброс зоны"},
    {"zone_reset", [](CountdownTest& t) { Zone1(t)->Reset(); }, "сброс зоны"},
    {"reset_and_notify", [](CountdownTest& t) { Zone1(t)->ResetAndNotify(); }, "сброс зоны"},
    {"engineering_reset",
     [](CountdownTest& t) {
         // The mode is on just for the reset itself, so the seconds that follow run in the normal
         // mode, as in the other rows.
         t.global.Core->SetEngineeringMode(true);
         Zone1(t)->Reset();
         t.global.Core->SetEngineeringMode(false);
     },
     "сброс зоны"},
    {"zone_disable", [](CountdownTest& t) { Zone1(t)->Disable(); }, "зона отключена"},
    {"zone_block", [](CountdownTest& t) { Zone1(t)->SetBlocked(true); }, "зона заблокирована"},
    {"manual_by_code4",
     [](CountdownTest& t) {
         t.global.ManagerDispatcher->SendByIndex(TSlot::Zone, Code(TZoneCode::AutomationOff), kZone1);
     },
     "ручной режим"},
    {"manual_by_automation_off", [](CountdownTest& t) { Zone1(t)->SetAutomation(false); }, "ручной режим"},
    {"device_disable", [](CountdownTest& t) { t.Device(1, 1)->Disable(); }, "счётчики зоны сброшены"},
    {"counters_cleared", [](CountdownTest& t) { t.zones->ClearZoneCounters(QStringLiteral("1")); },
     "счётчики зоны сброшены"},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, CountdownStopTest, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the state is set before the countdown is asked for, while in the stop table it changes in
// the middle of one. Either way no on frame may leave, and the log has to give the reason.
TEST_F(CountdownTest, AZoneThatMustNotReleaseEndsItsCountdownWithALogLine)
{
    struct TCase {
        const char* name;
        std::function<void(Tzone*)> set;
        const char* logged;
    };
    const TCase cases[] = {
        {"disabled", [](Tzone* z) { z->SetDisabled(true); }, "пуск не выполнен: зона отключена"},
        {"blocked", [](Tzone* z) { z->SetBlocked(true); }, "пуск не выполнен: зона заблокирована"},
        {"manual", [](Tzone* z) { z->SetWorkMode(3); }, "пуск не выполнен: зона в ручном режиме"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearInstallation();
        LoadInstallation();
        Tzone* zone = Zone(QStringLiteral("1"));
        c.set(zone);
        // Disabling sends frames to the zone's devices at once; these are dropped so that the
        // later take holds what followed the start request.
        TakeLines();
        ZoneMsg(TZoneCode::StartCountdown, kZone1);
        Tick(30);
        EXPECT_FALSE(AnyOnFrame(TakeLines()));
        EXPECT_TRUE(Logged(QString::fromUtf8(c.logged)));
        EXPECT_FALSE(zone->CountdownActive());
    }
    // Checked once after the loop, since the log covers all three cases.
    EXPECT_FALSE(Logged(QStringLiteral("Пуск Зона")));
}

TEST_F(CountdownTest, NothingStartsTheZoneAgainWhileItsStartRuns)
{
    // In engineering mode the start is the simple walk, which goes on in timer
    // steps after the expiry; a rule starting the zone meanwhile is refused.
    core->SetEngineeringMode(true);
    ZoneMsg(TZoneCode::StartCountdown, kZone1);
    // Ticks the countdowns directly, because the fixture's Tick would finish the walk within the
    // same second and leave nothing to observe.
    for (int i = 0; i < 30; ++i)
        zones->TickCountdowns();
    ASSERT_TRUE(automatic->Walking());
    // The zone counts as releasing until the last walk step, not just during the tick in which its
    // countdown expired.
    EXPECT_TRUE(Zone(QStringLiteral("1"))->Releasing());
    ZoneMsg(TZoneCode::StartCountdown, kZone1);
    EXPECT_TRUE(Logged(QStringLiteral("пуск зоны уже выполняется")));
    EXPECT_FALSE(Zone(QStringLiteral("1"))->CountdownActive());
    FinishWalks();
    EXPECT_FALSE(Zone(QStringLiteral("1"))->Releasing());
}

TEST_F(CountdownTest, ATickDuringAReleaseDoesNotTickTheOtherZonesAgain)
{
    // Whatever the release's frames set off may tick the countdowns again
    // before the release returns; that tick must be skipped.
    Tzone* other = Zone(QStringLiteral("3"));
    ASSERT_NE(other, nullptr);
    ZoneMsg(TZoneCode::StartCountdown, kZone1);
    Tick(10);
    // Zone 3 starts 10 seconds after zone 1. When zone 1 expires at its 30th second, zone 3 has
    // had 20 ticks and must show 20 less than the reload value. If a nested tick were counted,
    // each frame of the release would take off one more.
    zones->StartCountdown(other);
    ASSERT_TRUE(other->CountdownActive());
    int reentered = 0;
    factory.can->onLine = [&](const QString&) {
        ++reentered;
        zones->TickCountdowns();
    };
    Tick(20);
    // The hook refers to a local variable, so it must be gone before the test returns and the
    // fixture is torn down.
    factory.can->onLine = nullptr;
    ASSERT_GT(reentered, 0) << "zone 1 released";
    EXPECT_EQ(other->Countdown(), Tzone::kCountdownReload - 20);
}

// After the clear the manager must hold no pending zone, so ticking on reaches no zone that has
// been destroyed. Loading again must not bring the old countdown back.
TEST_F(CountdownTest, ClearingTheConfigurationDuringACountdown)
{
    ZoneMsg(TZoneCode::StartCountdown, kZone1);
    Tick(10);
    ClearInstallation();
    EXPECT_EQ(zones->PendingCount(), 0);
    Tick(60);
    EXPECT_TRUE(TakeLines().isEmpty());

    LoadInstallation();
    // Three members match the three recorded on frames; adding to the old scenario would give six.
    EXPECT_EQ(automatic->Scenarios().FindByName(QStringLiteral("1"))->Members.size(), 3)
        << "the scenarios are rebuilt, not extended";
    Tick(60);
    EXPECT_TRUE(TakeLines().isEmpty()) << "the new zones start without a countdown";
}

// One step of the walk is run before the loops go away. Clearing does not empty the line list, so
// exactly one line means that the steps due afterwards sent nothing and the walk still came to an
// end.
TEST_F(CountdownTest, ClearingTheConfigurationWhileTheStartWalks)
{
    core->SetEngineeringMode(true);
    ZoneMsg(TZoneCode::StartCountdown, kZone1);
    for (int i = 0; i < 30; ++i)
        zones->TickCountdowns();
    automatic->WalkTimerObject().Tick();
    ClearInstallation();
    FinishWalks();
    EXPECT_EQ(zones->ZoneCount(), 0);
    EXPECT_EQ(TakeLines().size(), 1) << "the walk ends with the loops";
}

class ZoneCodesTest : public ZoneTest {
protected:
    ZoneCodesTest() { LoadInstallation(); }
    // Reads the next event and clears it, so an answer left by one message cannot pass for the
    // answer to the next. An empty result means that the message named no event.
    QString Next()
    {
        const QString next = core->NextEvent();
        core->SetNextEvent(QString());
        return next;
    }
    QString Context(const char* name) const { return global.EventContext->GetValue(QString::fromUtf8(name)); }
};

// Counting an event of class 4 in zone 1 answers -1 the first time, as no rule names an event yet,
// and 200 the second time. Zone 99 gives no event, yet the context still records it as the source.
TEST_F(ZoneCodesTest, CountingAnswersTheRulesEvent)
{
    ZoneMsg(TZoneCode::Count, QStringLiteral("zonenum=1;event_type_id=4"));
    EXPECT_EQ(Next(), QStringLiteral("-1"));
    EXPECT_EQ(Context("zonesource"), QStringLiteral("1"));
    EXPECT_EQ(Context("zone|nicknames"), QStringLiteral("Склад"));
    ZoneMsg(TZoneCode::Count, QStringLiteral("zonenum=1;event_type_id=4"));
    EXPECT_EQ(Next(), QStringLiteral("200"));

    ZoneMsg(TZoneCode::Count, QStringLiteral("zonenum=99;event_type_id=4"));
    EXPECT_EQ(Next(), QString());
    EXPECT_EQ(Context("zonesource"), QStringLiteral("99"));

    ZoneMsg(TZoneCode::Count, QStringLiteral("zonenum=3;event_type_id=4"));
    EXPECT_EQ(Context("zone|nicknames"), QStringLiteral("Зона 3"));
    // Drops the answer for zone 3, which is not under test; only the name it put in the context
    // is.
    Next();
}

TEST_F(ZoneCodesTest, NumbersThatAreNotDecimalAreRefusedWithALogLine)
{
    ZoneMsg(TZoneCode::Count, QStringLiteral("zonenum=1;event_type_id=пожар"));
    EXPECT_EQ(Next(), QString());
    EXPECT_TRUE(Logged(QStringLiteral("класс события «пожар» не число")));
    ZoneMsg(TZoneCode::StartCountdown, QStringLiteral("zonenum=1a"));
    EXPECT_TRUE(Logged(QStringLiteral("номер зоны «1a» не число")));
    EXPECT_EQ(zones->PendingCount(), 0);
    // Zone numbers are matched as written, so 03 does not find zone 3.
    EXPECT_EQ(zones->FindZone(QStringLiteral("03")), nullptr);
}

// The context already holds event 200, so a message without an event_id of its own could pick that
// up by mistake. Naming 200 outright is refused too. Only 24 gets through, and the context would
// still read 200 if it had not.
TEST_F(ZoneCodesTest, Code2RaisesOnlyAnEventOfItsOwn)
{
    global.EventContext->SetValue(QStringLiteral("event_id"), QStringLiteral("200"));
    ZoneMsg(TZoneCode::Raise, QString());
    EXPECT_TRUE(Logged(QStringLiteral("код 2 без своего event_id пропущен")));
    ZoneMsg(TZoneCode::Raise, QStringLiteral("event_id=200"));
    EXPECT_TRUE(Logged(QStringLiteral("не вызывает выполняемое событие 200")));
    ZoneMsg(TZoneCode::Raise, QStringLiteral("event_id=24"));
    EXPECT_EQ(Context("event_id"), QStringLiteral("24"));
}

// Modes 1 and 4 give the same events, mode 2 has its own pair and mode 3 gives none. Since Next
// clears the event, the empty answers of mode 3 cannot be hidden by leftovers of mode 2.
TEST_F(ZoneCodesTest, WorkModeCodesName29301113)
{
    struct TCase {
        int mode;
        const char* code8;
        const char* code9;
    };
    const TCase cases[] = {{1, "29", "11"}, {2, "30", "13"}, {3, "", ""}, {4, "29", "11"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.mode);
        Zone(QStringLiteral("1"))->SetWorkMode(c.mode);
        ZoneMsg(TZoneCode::WorkModeEvent, kZone1);
        EXPECT_EQ(Next(), QString::fromUtf8(c.code8));
        ZoneMsg(TZoneCode::AlarmEvent, kZone1);
        EXPECT_EQ(Next(), QString::fromUtf8(c.code9));
    }
}

// Asking must not count. The first query on zone 2 finds nothing, and only after a Count message
// does the same query answer -1. The query over all zones needs no zone number and writes the name
// of the one it found into the context.
TEST_F(ZoneCodesTest, CountingQueries)
{
    ZoneMsg(TZoneCode::ZoneCounting, QStringLiteral("zonenum=2;event_type_id=4"));
    EXPECT_EQ(Next(), QString());
    ZoneMsg(TZoneCode::Count, QStringLiteral("zonenum=2;event_type_id=4"));
    Next();
    ZoneMsg(TZoneCode::ZoneCounting, QStringLiteral("zonenum=2;event_type_id=4"));
    EXPECT_EQ(Next(), QStringLiteral("-1"));
    ZoneMsg(TZoneCode::AnyZoneCounting, QStringLiteral("event_type_id=4"));
    EXPECT_EQ(Next(), QStringLiteral("-1"));
    EXPECT_EQ(Context("zone|nicknames"), QStringLiteral("Офис")) << "names the counting zone";
    ZoneMsg(TZoneCode::AnyZoneCounting, QStringLiteral("event_type_id=5"));
    EXPECT_EQ(Next(), QString());
}

// LED 7 goes out only when no zone is manual any more. takeLast removes the call it returns, so
// the empty list after zone 1 is switched back shows that no LED call was made while zone 2 was
// manual.
TEST_F(ZoneCodesTest, AutomationLeds)
{
    ZoneMsg(TZoneCode::AutomationOff, kZone1);
    EXPECT_EQ(factory.led->calls.takeLast(), QStringLiteral("on 7"));
    ZoneMsg(TZoneCode::AutomationOn, kZone1);
    EXPECT_TRUE(factory.led->calls.isEmpty()) << "zone 2 is still manual";
    ZoneMsg(TZoneCode::AutomationOn, QStringLiteral("zonenum=2"));
    EXPECT_EQ(factory.led->calls.takeLast(), QStringLiteral("off 7"));
    EXPECT_EQ(Zone(QStringLiteral("2"))->WorkMode(), 2);

    // Sets each zone's automation flag against its work mode. The refresh must bring the flag back
    // in line with the mode: on for zone 1, off for zone 2 in mode 3.
    Zone(QStringLiteral("2"))->SetWorkMode(3);
    Zone(QStringLiteral("1"))->SetAutomationBoards(false);
    TakeLines();
    ZoneMsg(TZoneCode::RefreshBoards, QString());
    EXPECT_EQ(factory.led->calls.takeLast(), QStringLiteral("on 8"));
    EXPECT_TRUE(Zone(QStringLiteral("1"))->Automation());
    EXPECT_FALSE(Zone(QStringLiteral("2"))->Automation());
    // The arguments may be evaluated in either order. Frame puts waiting lines back, so TakeLines
    // gives the same list whichever runs first.
    EXPECT_EQ(TakeLines(), (QStringList{Frame(Output(1, 4, 141), QStringLiteral("on")),
                                        Frame(Output(2, 4, 141), QStringLiteral("on"))}));
}

// Four calls give three messages. A fire is passed on even for zone 42, which is not loaded, while
// a reset by number of the unknown zone 77 returns null and sends nothing.
TEST_F(ZoneCodesTest, PeersHearOfZoneFiresAndResets)
{
    ZoneMsg(TZoneCode::PeerFire, QStringLiteral("zonenum=3"));
    ZoneMsg(TZoneCode::PeerFire2, QStringLiteral("zonenum=42"));
    zones->ResetZone(QStringLiteral("3"));  // as a peer's request
    EXPECT_EQ(zones->ResetZoneByNumber(QStringLiteral("77")), nullptr);
    EXPECT_EQ(factory.udp->sent,
              (QStringList{QStringLiteral("All request=zone_event;zonenum=3;event_id=60;"),
                           QStringLiteral("All request=zone_event;zonenum=42;event_id=61;"),
                           QStringLiteral(" zonenum=3;request_a=zone_event;value=8;")}));
}

TEST_F(ZoneCodesTest, TheLoopManagerNamesZonesByTheirPlacement)
{
    const auto names = zones->FindZoneNames(QStringLiteral("1"));
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->nickname, QStringLiteral("Склад"));
    EXPECT_EQ(names->floorName, QStringLiteral("1"));
    EXPECT_EQ(names->roomNumber, QStringLiteral("101"));
    EXPECT_FALSE(zones->FindZoneNames(QStringLiteral("01")).has_value());
}

// Zone 9 lacks a placement row and one row has x as its number, so three zones remain and the
// highest number is 3, not 9. With nothing loaded the highest number is -1. In extended mode the
// same database yields a single zone, in work mode 4.
TEST_F(ZoneCodesTest, LoadSkipsAndLogsWhatItCannotUse)
{
    EXPECT_EQ(zones->ZoneCount(), 3);
    EXPECT_EQ(zones->MaxZoneNumber(), 3);
    EXPECT_TRUE(Logged(QStringLiteral("у зоны 9 нет строки в zones_placement")));
    EXPECT_TRUE(Logged(QStringLiteral("строка zones пропущена, номер «x»")));
    zones->ClearZones();
    EXPECT_EQ(zones->MaxZoneNumber(), -1);

    core->SetExtendedMode(true);
    zones->LoadZones();
    ASSERT_EQ(zones->ZoneCount(), 1);
    EXPECT_EQ(zones->ZoneAt(0)->NumberText(), QStringLiteral("1"));
    EXPECT_EQ(zones->ZoneAt(0)->WorkMode(), 4);
}

}  // namespace
}  // namespace norva::test
