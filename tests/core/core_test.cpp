/*
 * Tests the event engine TCore from a received CAN line or event id to the messages its managers
 * get. The fixture writes rules and actions into a temporary SQLite file, then starts a TGlobal
 * whose factory supplies the real core manager, a few fakes and recording managers. The recording
 * managers append to one shared list, so a test can compare which slot got which code and text, in
 * what order and with what event context. Hooks on them feed lines and events back in to exercise
 * queueing, nesting and the limits on cycles. Start() has to run before the engine, the context or
 * a manager is used.
 */
#include "core/can_line.h"
#include "core/core.h"
#include "core/core_manager.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/model_services.h"
#include "core/placeholder_manager.h"
#include "support/null_main_form.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace norva {
namespace {

// What a recording manager saw of one message.
struct TCall {
    int slot = 0;
    int code = 0;
    QString text;
    QString zonenum;    // the event context's zonenum when the call came
    TAliase context;    // the whole event context after the merge
    bool eventRunning = false;
};

// Stands in for a real manager: it records each message, then runs an optional hook through which
// a test acts on the engine from inside an event.
class TRecordingManager : public TManager {
public:
    TRecordingManager(int slot, TGlobal& global, std::vector<TCall>* calls)
        : TManager(global.EventContext.get(), &global.LogSink), slot_(slot), global_(global), calls_(calls)
    {
    }

    bool HandleMessage(int code, const QString& text) override
    {
        // Runs before the context is copied, so the record includes what this text adds to it.
        ParseParams(text);
        const TAliase& ctx = *global_.EventContext;
        // The context is stored as a copy because the engine clears the live one after a line's
        // event, while tests inspect it later. eventRunning stays false while Core is still null.
        calls_->push_back({slot_, code, text, ctx.GetValue(u"zonenum"), ctx, global_.Core && global_.Core->EventRunning()});
        // The hook comes after the record, so a hook that looks at the list already finds its own
        // call there.
        if (onMessage)
            onMessage(code, text);
        return true;
    }

    std::function<void(int code, const QString& text)> onMessage;

private:
    int slot_;
    TGlobal& global_;
    // Not owned, and shared by the recording managers of all slots, which is what makes the order
    // of calls across slots visible.
    std::vector<TCall>* calls_;
};

class TZoneFake : public TRecordingManager, public IZoneLookup {
public:
    using TRecordingManager::TRecordingManager;
    // The comma expression counts the call and then answers true, so the count is the one trace a
    // refresh leaves.
    bool RefreshZoneOneDevices() override { return ++refreshes, true; }
    int refreshes = 0;
};

// The loop manager as the engine sees it: loops keyed by (sysid, shnum).
class TLoopFake : public TManager, public IShleyfLookup {
public:
    struct TLoop {
        int number;
        int type;
        bool createdDuringAutoConfig;
    };

    explicit TLoopFake(TGlobal& global) : TManager(global.EventContext.get(), &global.LogSink) {}

    // Messages sent to the loop slot are refused and not recorded, so they do not show up in
    // Sent().
    bool HandleMessage(int, const QString&) override { return false; }

    // A device missing from the map has type 255, the same answer ShleyfType() gives for a missing
    // loop. Rules for type 255 therefore match unknown senders.
    int DeviceType(int sysId, int shnum, int subId) const override
    {
        const auto it = devices.find({sysId, shnum, subId});
        return it == devices.end() ? 255 : it->second;
    }
    int ShleyfType(int sysId, int shnum) const override
    {
        const auto it = loops.find({sysId, shnum});
        return it == loops.end() ? 255 : it->second.type;
    }
    // A missing loop gives -1, which cannot be mistaken for the number of one of the loops below.
    int ShleyfNumber(int sysId, int shnum) const override
    {
        const auto it = loops.find({sysId, shnum});
        return it == loops.end() ? -1 : it->second.number;
    }
    bool AutoConfig() const override { return false; }
    bool TraceOn() const override { return traceOn; }
    bool LoopCreatedDuringAutoConfig(int sysId, int shnum) const override
    {
        const auto it = loops.find({sysId, shnum});
        return it != loops.end() && it->second.createdDuringAutoConfig;
    }
    // Type 40 is the one type with a name here; a discovered device of another type is expected to
    // be added as type 0.
    bool HasDeviceTypeName(int type) const override { return type == 40; }
    void AddDiscoveredDevice(int sysId, int shnum, int subId, int type) override
    {
        added << QStringLiteral("%1/%2/%3 type %4").arg(sysId).arg(shnum).arg(subId).arg(type);
    }
    void MarkLoopReady(int sysId, int shnum) override { ready << QStringLiteral("%1/%2").arg(sysId).arg(shnum); }
    void AddSerialNumber(const QString& serial) override { serials << serial; }

    // Loop 1/0 has number 3 and type 7, loop 1/1 number 4 and type 7, loop 3/0 number 5 and type
    // 9. Loop 3/0 alone counts as created during auto-configuration, which decides whether a type
    // report is consumed or goes to the rules.
    std::map<std::pair<int, int>, TLoop> loops{
        {{1, 0}, {3, 7, false}}, {{1, 1}, {4, 7, false}}, {{3, 0}, {5, 9, true}}};
    // Device 5 exists on both loops of system 1 with type 40, so a general and a personal rule can
    // compete for the same kind of frame.
    std::map<std::tuple<int, int, int>, int> devices{{{1, 0, 5}, 40}, {{1, 1, 5}, 40}};
    bool traceOn = false;
    QStringList added;
    QStringList ready;
    QStringList serials;
};

class TMainFormFake : public test::TNullMainForm {
public:
    void HideLoadingPanel() override { ++hides; }
    int hides = 0;
};

class TSystemTestFake : public ISystemTest {
public:
    void AddLoopPage(TNewShleyf*) override {}
    void AddLoopDevices(std::uint8_t systemId, std::uint8_t channel) override
    {
        loops << QStringLiteral("%1/%2").arg(systemId).arg(channel);
    }
    QStringList loops;
};

// The real core manager in slot 1, fakes in the loop and zone slots,
// recording managers everywhere else.
class TEngineFactory : public IGlobalFactory {
public:
    TEngineFactory(TGlobal& global, std::vector<TCall>* calls, bool withLoopManager)
        : global_(global), calls_(calls), withLoopManager_(withLoopManager)
    {
    }

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        switch (slot) {
        case TSlot::Core:
            // The real manager is needed because an action row for slot 1 with code 1 has to run
            // another event inline.
            return std::make_unique<TcoreManager>(global_);
        case TSlot::Shleyf:
            // A null manager leaves the slot empty, which is how a test gets an engine that can
            // look up no loops or devices.
            return withLoopManager_ ? std::make_unique<TLoopFake>(global_) : nullptr;
        case TSlot::Zone:
            return std::make_unique<TZoneFake>(SlotIndex(slot), global_, calls_);
        case TSlot::ModBus:
            return std::make_unique<TModBusServerPlaceholder>(global_.EventContext.get(), &global_.LogSink);
        default:
            return std::make_unique<TRecordingManager>(SlotIndex(slot), global_, calls_);
        }
    }

private:
    TGlobal& global_;
    std::vector<TCall>* calls_;
    bool withLoopManager_;
};

// Builds the text form of a frame. The four numbers are cut to 8 bits each before packing, so they
// must lie in 0 to 255.
QString Line(int code, int subid, int sysid, int shnum, const QByteArray& data)
{
    return FormatCanLine(u'E', PackCanId(quint8(code), quint8(subid), quint8(sysid), quint8(shnum)), data);
}

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray data;
    // The cast keeps the low 8 bits, so 0xBC is stored as that byte even where char is signed.
    for (int v : values)
        data.append(char(v));
    return data;
}

const QString kL1 = Line(20, 0, 1, 0, Bytes({2}));        // loop 3, general rule 100
const QString kL2 = Line(30, 5, 1, 0, Bytes({0, 4, 9}));  // device 5 of loop 3, sub-channel rule 300

class CoreTest : public ::testing::Test {
protected:
    // Prepares the file through a connection of the test's own and does not start the engine, so a
    // test can still add rows or drop tables before Start().
    void SetUp() override
    {
        const QString path = root.AppDir() + QStringLiteral("workingConf/data.vantor");
        test::CreateEmptyFile(path);
        db = std::make_unique<TfastWithCacheDB>(path);
        for (const char* sql : {
                 "CREATE TABLE events_action (id INTEGER PRIMARY KEY, event_id INTEGER, manager_idx INTEGER,"
                 " action_code INTEGER, params TEXT)",
                 "CREATE TABLE events_rules (id INTEGER PRIMARY KEY, event_id INTEGER, code INTEGER, au TEXT,"
                 " module_type INTEGER, data0 INTEGER, data1 INTEGER, data2 INTEGER)",
                 "CREATE TABLE events_personal_rules (id INTEGER PRIMARY KEY, event_id INTEGER, sysid INTEGER,"
                 " shnum INTEGER, subid INTEGER, code INTEGER, module_type INTEGER, au TEXT, data0 INTEGER,"
                 " data1 INTEGER, data2 INTEGER)",
                 "CREATE TABLE events (id INTEGER PRIMARY KEY, template_id INTEGER, event_type_id INTEGER, name TEXT)",
                 "CREATE TABLE base_alias (id INTEGER PRIMARY KEY, base_alias TEXT, user_alias TEXT)",
             })
            ASSERT_TRUE(db->ExecSQL(QString::fromLatin1(sql))) << sql;
        // The two lines most tests use, each with an action that names its event.
        AddRule(100, 20, false, 7, 2);
        // Matches code 30 from a device of type 40 with data bytes 0, 4, 9, which is what kL2
        // carries.
        AddRule(300, 30, true, 40, 0, 4, 9);
        // The action code repeats the event id: kL1 finds rule 100, whose row sends code 100 to
        // slot 2, and Sent() shows "2:100:". Likewise kL2 gives "3:300:".
        AddAction(100, 2, 100);
        AddAction(300, 3, 300);
    }

    // Starts the engine on the prepared file. Hooks can be set only after this, since the managers
    // do not exist earlier.
    void Start(bool withLoopManager = true)
    {
        g = std::make_unique<TGlobal>(root.Options(&runner));
        // The factory keeps a reference to *g and a pointer to calls, so g has to be created
        // first.
        factory = std::make_unique<TEngineFactory>(*g, &calls, withLoopManager);
        g->StartUp(*factory);
        // A fixed clock makes the stamps predictable: date "05.03.2024" and time "07:08:09".
        core().SetClock([] { return QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)); });
        // Lines logged while starting are left out of NewLog(); a test may move this mark forward
        // to look at a later stretch alone.
        logStart = g->LogSink.EarlyLog().size();
    }

    // A failed statement marks the test as failed but returns from this helper only, so the test
    // body goes on.
    void Exec(const QString& sql, const QVariantList& params = {}) { ASSERT_TRUE(db->ExecSQL(sql, params)) << sql.toStdString(); }
    // Rows get rising ids in the order of the calls, and the tests expect them to run in that
    // order. Without params the manager receives an empty text.
    void AddAction(int event, int slot, int code, const QString& params = {})
    {
        Exec("INSERT INTO events_action (event_id, manager_idx, action_code, params) VALUES (?, ?, ?, ?)",
             {event, slot, code, params});
    }
    // au is stored as the text "true" for a device rule and "false" for a loop rule. d1 and d2
    // left out become NULL, which suits rules matched by the first data byte alone.
    void AddRule(int event, int code, bool au, int type, int d0, QVariant d1 = {}, QVariant d2 = {})
    {
        Exec("INSERT INTO events_rules (event_id, code, au, module_type, data0, data1, data2) VALUES (?, ?, ?, ?, ?, ?, ?)",
             {event, code, au ? "true" : "false", type, d0, d1, d2});
    }
    // A rule for one sender, named by sysid, shnum and subid; rules for a loop itself use subid 0.
    void AddPersonalRule(int event, int sysid, int shnum, int subid, int code, bool au, int type, int d0,
                         QVariant d1 = {}, QVariant d2 = {})
    {
        // The column list has module_type before au, the other way round from the parameters, so
        // the values below must follow the columns.
        Exec("INSERT INTO events_personal_rules (event_id, sysid, shnum, subid, code, module_type, au, data0, data1,"
             " data2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {event, sysid, shnum, subid, code, type, au ? "true" : "false", d0, d1, d2});
    }

    TCore& core() { return *g->Core; }
    TAliase& context() { return *g->EventContext; }
    // Gives null for a slot whose manager does not record, such as the core, loop or Modbus slot.
    // The zone fake derives from the recording manager and can be reached this way too.
    TRecordingManager* Manager(int slot) { return dynamic_cast<TRecordingManager*>(g->ManagerDispatcher->GetManager(slot)); }
    TLoopFake* Loops() { return g->ManagerDispatcher->Get<TLoopFake>(TSlot::Shleyf); }

    // "slot:code:text" of every recorded message.
    QStringList Sent() const
    {
        QStringList out;
        for (const TCall& c : calls)
            out << QStringLiteral("%1:%2:%3").arg(c.slot).arg(c.code).arg(c.text);
        return out;
    }
    // Log lines written since Start().
    QStringList NewLog() const { return g->LogSink.EarlyLog().mid(logStart); }

    // A flag left set would make later events wait in a queue instead of running, so tests end
    // with this check.
    void ExpectIdle()
    {
        EXPECT_FALSE(core().Busy());
        EXPECT_FALSE(core().Draining());
        EXPECT_FALSE(core().EventRunning());
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    std::unique_ptr<TfastWithCacheDB> db;
    // Declared before g, so the list outlives the managers that write to it; root comes first of
    // all and is destroyed last.
    std::vector<TCall> calls;
    std::unique_ptr<TGlobal> g;
    std::unique_ptr<TEngineFactory> factory;
    qsizetype logStart = 0;
};

TEST_F(CoreTest, EventRunsItsActionRowsInOrder)
{
    AddAction(10, 2, 1, "led=1");
    AddAction(10, 6, 1, "x=1");  // empty slot: skipped, the next row runs
    AddAction(10, 3, 5, "text=a");
    AddAction(10, 10, 7, "rele=2");
    Start();

    // AddEvent() answers whether the event was queued: false means it has already run when the
    // call returns.
    EXPECT_FALSE(core().AddEvent("10"));  // not busy: ran at once
    EXPECT_EQ(Sent(), QStringList({"2:1:led=1", "3:5:text=a", "10:7:rele=2"}));
    for (const TCall& c : calls) {
        EXPECT_TRUE(c.eventRunning);
        EXPECT_EQ(c.context.GetValue(u"event_id"), "10");
        EXPECT_EQ(c.context.GetValue(u"date"), "05.03.2024");
        EXPECT_EQ(c.context.GetValue(u"time"), "07:08:09");
    }
    ExpectIdle();

    // An event without rows still stamps the context.
    context().Clear();
    EXPECT_TRUE(core().ProcessEvent("11"));
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(context().GetValue(u"event_id"), "11");
    EXPECT_EQ(context().GetValue(u"date"), "05.03.2024");
}

TEST_F(CoreTest, RuleLookupByFrameKind)
{
    AddPersonalRule(101, 1, 1, 0, 20, false, 7, 2);  // loop 4 only: beats rule 100
    AddRule(200, 30, true, 40, 5);
    AddRule(201, 30, true, 40, 0, 5, 5);  // would match a data1/data2 lookup of the first-byte-5 frame
    AddRule(301, 30, true, 40, 0, 4, 8);
    AddPersonalRule(302, 1, 1, 5, 30, true, 40, 0, 4, 9);
    AddRule(400, 20, true, 7, 3);  // a device rule never matches a loop frame
    // Each event's action sends its own id as the code, so the recorded code tells which rule was
    // chosen.
    for (int event : {101, 200, 201, 301, 302, 400})
        AddAction(event, 2, event);
    // The other events get no row here, which is why their expected event type is an empty text.
    Exec("INSERT INTO events (id, event_type_id) VALUES (100, 1), (300, 3)");
    Start();

    struct Case {
        const char* name;
        QString line;
        const char* event;  // null: no rule
        const char* sender;
        const char* subchannel;  // null: no subchannel key
        const char* type;
        const char* eventType;
    };
    // The expected sender is 1 for a loop frame, 2 for a device frame and 3 for a sub-channel
    // frame. For example, bytes 5, 5, 5 from device 5 are matched by data0 = 5 and give event 200;
    // rule 201, with data0 = 0, data1 = 5 and data2 = 5, must stay out of it.
    const Case cases[] = {
        {"loop frame, general rule", kL1, "100", "1", nullptr, "7", "1"},
        {"loop frame, personal rule wins", Line(20, 0, 1, 1, Bytes({2})), "101", "1", nullptr, "7", ""},
        {"device frame, first byte 5: data0", Line(30, 5, 1, 0, Bytes({5, 5, 5})), "200", "2", nullptr, "40", ""},
        {"device frame, first byte 0: data1 and data2", kL2, "300", "3", "4", "40", "3"},
        {"sub-channel frame, personal rule wins", Line(30, 5, 1, 1, Bytes({0, 4, 9})), "302", "3", "4", "40", ""},
        {"loop frame against a device rule", Line(20, 0, 1, 0, Bytes({3})), nullptr, "1", nullptr, "7", ""},
        {"unknown device has type 255", Line(30, 9, 1, 0, Bytes({5})), nullptr, "2", nullptr, "255", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // The answer says whether a rule was found and its event run.
        EXPECT_EQ(core().ProcessCanMsg(c.line), c.event != nullptr);
        const TAliase* seen = &context();
        if (c.event) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(QString::number(calls.front().code), c.event);
            // After an event the live context is empty, so the keys are read from the copy taken
            // during the call. Without a rule the live context still has them.
            seen = &calls.front().context;
            EXPECT_EQ(seen->GetValue(u"event_id"), c.event);
            EXPECT_EQ(seen->GetValue(u"event_type_id"), c.eventType);
            EXPECT_EQ(context().Count(), 0);  // cleared after the event
        } else {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(context().GetValue(u"canMsg"), c.line);  // the line's keys stay
        }
        EXPECT_EQ(seen->GetValue(u"eventSender"), c.sender);
        EXPECT_EQ(seen->Contains(u"subchannel"), c.subchannel != nullptr);
        if (c.subchannel) {
            EXPECT_EQ(seen->GetValue(u"subchannel"), c.subchannel);
        }
        EXPECT_EQ(seen->GetValue(u"type"), c.type);
        ExpectIdle();
    }
}

TEST_F(CoreTest, LineKeysInTheContext)
{
    // Event 300 now has two action rows, and the last call has to see the line's keys as well.
    AddAction(300, 2, 1);
    Start();
    ASSERT_TRUE(core().ProcessCanMsg(kL2));
    const TAliase& seen = calls.back().context;
    EXPECT_EQ(seen.GetValue(u"canMsg"), kL2);
    // The identifier is kept as the decimal text of the packed number, not in the line's own
    // notation.
    EXPECT_EQ(seen.GetValue(u"canId"), QString::number(PackCanId(30, 5, 1, 0)));
    EXPECT_EQ(seen.GetValue(u"canDataLength"), "3");
    EXPECT_EQ(seen.GetValue(u"data1"), "4");
    EXPECT_EQ(seen.GetValue(u"data2"), "9");
    // The frame carries three data bytes; the keys beyond them read as 0.
    EXPECT_EQ(seen.GetValue(u"data7"), "0");
    EXPECT_EQ(seen.GetValue(u"canLine"), "E");
    EXPECT_EQ(seen.GetValue(u"code"), "30");
    EXPECT_EQ(seen.GetValue(u"subid"), "5");
    EXPECT_EQ(seen.GetValue(u"sysid"), "1");
    EXPECT_EQ(seen.GetValue(u"shnum"), "0");
}

TEST_F(CoreTest, WithoutPersonalTableTheGeneralRuleApplies)
{
    AddPersonalRule(101, 1, 1, 0, 20, false, 7, 2);
    AddAction(101, 2, 101);
    // Takes rule 101 away with its table. The frame from loop 1/1 would have chosen it, and a
    // failed lookup there must not keep general rule 100 from being tried.
    Exec("DROP TABLE events_personal_rules");
    Start();
    EXPECT_TRUE(core().ProcessCanMsg(Line(20, 0, 1, 1, Bytes({2}))));
    EXPECT_EQ(Sent(), QStringList{"2:100:"});
}

TEST_F(CoreTest, PersonalRuleNamingNoEventLeavesItToTheGeneralRules)
{
    // Matches the frame, but its event id of -1 counts as no event, so the search goes on to rule
    // 100.
    AddPersonalRule(-1, 1, 1, 0, 20, false, 7, 2);
    Start();
    EXPECT_TRUE(core().ProcessCanMsg(Line(20, 0, 1, 1, Bytes({2}))));
    EXPECT_EQ(Sent(), QStringList{"2:100:"});
}

TEST_F(CoreTest, SystemId255ChangesNothing)
{
    // Loop 255/0 does not exist and so has type 255; this rule would match the frame if the engine
    // looked at it.
    AddRule(110, 20, false, 255, 2);  // matches any unknown loop
    AddAction(110, 2, 110);
    Start();
    context().SetValue("marker", "1");

    EXPECT_FALSE(core().ProcessCanMsg(Line(20, 0, 255, 0, Bytes({2}))));
    // AddCanMsg() answers true although no rule runs, so its result does not tell whether an event
    // was found.
    EXPECT_TRUE(core().AddCanMsg(Line(20, 0, 255, 0, Bytes({2}))));
    // The marker shows that the line neither cleared the context nor added keys to it.
    EXPECT_EQ(context().Entries(), QStringList{"marker=1"});
    EXPECT_TRUE(calls.empty());
    ExpectIdle();

    // The same frame from another controller does run the rule.
    EXPECT_TRUE(core().ProcessCanMsg(Line(20, 0, 254, 0, Bytes({2}))));
    EXPECT_EQ(Sent(), QStringList{"2:110:"});
}

TEST_F(CoreTest, FollowUpEventReplacesTheRemainingRows)
{
    AddAction(50, 2, 1);
    AddAction(50, 2, 2);  // never runs
    AddAction(51, 3, 1);
    AddAction(51, 3, 2);
    Start();
    // Names event 51 while the first row of event 50 is running; the engine then leaves row two of
    // event 50 and goes to the rows of 51.
    Manager(2)->onMessage = [this](int code, const QString&) {
        if (code == 1)
            core().SetNextEvent("51");
    };

    core().AddEvent("50");
    EXPECT_EQ(Sent(), QStringList({"2:1:", "3:1:", "3:2:"}));
    EXPECT_EQ(calls.back().context.GetValue(u"event_id"), "51");
    // The request is used up, otherwise the next event would be followed by 51 again.
    EXPECT_TRUE(core().NextEvent().isEmpty());
    ExpectIdle();
}

TEST_F(CoreTest, InlineEventReturnsToTheOuterEventsNextRow)
{
    AddAction(60, 1, 1, "event_id=61");  // the core manager runs 61 inline
    AddAction(60, 2, 9);
    AddAction(61, 3, 1);
    AddAction(61, 3, 2);
    Start();

    core().AddEvent("60");
    // Event 61 runs both of its rows during the first row of event 60, and only then does row two
    // of event 60 send "2:9:".
    EXPECT_EQ(Sent(), QStringList({"3:1:", "3:2:", "2:9:"}));
    // The inner event's end does not end the outer one.
    EXPECT_TRUE(calls.back().eventRunning);
    ExpectIdle();
}

TEST_F(CoreTest, CoreManagerCodes)
{
    AddAction(61, 3, 1);
    Start();
    struct Case {
        const char* name;
        int code;
        QString text;
        bool answer;
        int calls;
    };
    const Case cases[] = {
        {"code 1 runs the event", 1, "event_id=61", true, 1},
        {"blank event id", 1, "event_id= ", false, 0},
        {"other code", 2, "event_id=61", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // An event_id left in the context by the case before must not answer for a text whose own
        // id is blank.
        context().Clear();
        // Any letter case of the name reaches slot 1.
        EXPECT_EQ(g->ManagerDispatcher->SendByName("core_MANAGER", c.code, c.text), c.answer);
        EXPECT_EQ(int(calls.size()), c.calls);
    }
}

TEST_F(CoreTest, LineFedBackDuringItsEventRunsAfterItInTheSameDrain)
{
    AddAction(100, 9, 1);  // the CAN manager feeds the second line back
    AddAction(100, 2, 2);
    Start();
    bool fed = false;
    // The exchange lets the hook act once; without it a further message to slot 9 would feed the
    // line in again.
    Manager(9)->onMessage = [&](int, const QString&) {
        if (std::exchange(fed, true))
            return;
        EXPECT_TRUE(core().AddCanMsg(kL2));
        // The two calls are the event's first row and this one. A third would mean that kL2 had
        // run in the middle of the event.
        EXPECT_EQ(calls.size(), 2u);  // not processed inside the event
    };

    EXPECT_TRUE(core().AddCanMsg(kL1));
    EXPECT_EQ(Sent(), QStringList({"2:100:", "9:1:", "2:2:", "3:300:"}));
    // A line fed back by a manager is recorded like a received one, in the order of arrival.
    EXPECT_EQ(core().ReceivedLines(), std::deque<QString>({kL1, kL2}));
    ExpectIdle();
}

TEST_F(CoreTest, EventRaisedDuringDrainRunsAfterAllLinesWithItsZone)
{
    AddAction(100, 8, 1);  // the zone manager raises event 70 for zone 4
    AddAction(100, 9, 1);  // the CAN manager feeds the second line back
    AddAction(70, 2, 70);
    Start();
    Manager(8)->onMessage = [&](int, const QString&) {
        // The queued event has to keep the context as it stands at AddEvent(), because the lines
        // that run before it replace the live one.
        context().Clear();
        context().SetValue("zonenum", "4");
        EXPECT_TRUE(core().AddEvent("70"));  // queued
    };
    bool fed = false;
    Manager(9)->onMessage = [&](int, const QString&) {
        if (!std::exchange(fed, true))
            core().AddCanMsg(kL2);
    };

    core().AddCanMsg(kL1);
    // kL1's three rows come first, then the line waiting from slot 9, then event 70, although 70
    // was raised before that line was fed in.
    EXPECT_EQ(Sent(), QStringList({"2:100:", "8:1:", "9:1:", "3:300:", "2:70:"}));
    EXPECT_EQ(calls.back().zonenum, "4");
    EXPECT_EQ(calls[3].zonenum, "");  // the second line's event has its own context
    ExpectIdle();

    // Outside a drain the event runs at once.
    calls.clear();
    // With no drain under way there is nothing to wait for, so the same call now answers false.
    EXPECT_FALSE(core().AddEvent("70"));
    EXPECT_EQ(Sent(), QStringList{"2:70:"});
}

TEST_F(CoreTest, LineFedBackByAQueuedEventRunsInTheSameDrain)
{
    AddAction(100, 8, 1);  // the zone manager raises event 70 during the drain
    AddAction(70, 9, 1);   // event 70's action feeds the second line back
    Start();
    // True means the event was queued, so it starts after the event of kL1 has finished.
    Manager(8)->onMessage = [&](int, const QString&) { EXPECT_TRUE(core().AddEvent("70")); };
    bool fed = false;
    Manager(9)->onMessage = [&](int, const QString&) {
        if (!std::exchange(fed, true))
            core().AddCanMsg(kL2);
    };

    core().AddCanMsg(kL1);
    // The line from the queued event is taken before the drain ends, not left
    // waiting for the next received line.
    EXPECT_EQ(Sent(), QStringList({"2:100:", "8:1:", "9:1:", "3:300:"}));
    ExpectIdle();
}

TEST_F(CoreTest, RuleCycleStopsAtTheDepthLimit)
{
    AddAction(80, 2, 80);  // its manager names 80 as the next event
    AddAction(81, 2, 81);
    // Two ways to loop are covered: event 80 is named again as the next event, while event 81
    // starts itself from inside its own row.
    AddAction(81, 1, 1, "event_id=81");  // runs itself inline
    Start();
    Manager(2)->onMessage = [this](int code, const QString&) {
        if (code == 80)
            core().SetNextEvent("80");
    };

    for (const char* event : {"80", "81"}) {
        SCOPED_TRACE(event);
        calls.clear();
        const qsizetype before = g->LogSink.EarlyLog().size();
        EXPECT_FALSE(core().AddEvent(event));
        // Each level sends one recorded message, to slot 2, so the count equals the depth reached.
        // The step through slot 1 is not recorded.
        EXPECT_EQ(int(calls.size()), TCore::kMaxEventDepth);
        const QStringList log = g->LogSink.EarlyLog().mid(before);
        // One line for the whole chain: unwinding the nested levels must not log the cut again.
        ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
        EXPECT_TRUE(log.front().contains("цепочка событий прервана")) << log.front().toStdString();
        // Event 80 has named itself once more when the chain is cut; that request has to be
        // dropped, or the next event would start the cycle again.
        EXPECT_TRUE(core().NextEvent().isEmpty());
        ExpectIdle();
    }

    // The engine goes on with the next line.
    calls.clear();
    core().AddCanMsg(kL1);
    EXPECT_EQ(Sent(), QStringList{"2:100:"});
}

TEST_F(CoreTest, EventsRaisingEachOtherThroughTheQueueAreCutAndTheNextLineRuns)
{
    AddAction(100, 8, 1);  // the first line's event starts the cycle
    AddAction(90, 8, 90);
    AddAction(91, 8, 91);
    Start();
    // A small limit keeps the test short. It counts lines and queued events together: 1 line and
    // 49 events make 50.
    core().SetDrainLimit(50);
    Manager(8)->onMessage = [&](int code, const QString&) {
        // Code 90 raises event 91; code 91, and code 1 from the first line's event, raise event
        // 90.
        EXPECT_TRUE(core().AddEvent(code == 90 ? "91" : "90"));
    };

    core().AddCanMsg(kL1);
    // The line and 49 queued events, alternating, then the cut.
    ASSERT_EQ(calls.size(), 2u + 49u);
    EXPECT_EQ(Sent().mid(2, 3), QStringList({"8:90:", "8:91:", "8:90:"}));
    const QStringList log = NewLog();
    ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
    EXPECT_TRUE(log.front().startsWith("Цикл событий прерван")) << log.front().toStdString();
    // The sequence starts with 90 and alternates, so 49 events split into 25 of event 90 and 24 of
    // event 91.
    EXPECT_TRUE(log.front().contains("событие 90 (25 раз)")) << log.front().toStdString();
    EXPECT_TRUE(log.front().contains("событие 91 (24 раз)")) << log.front().toStdString();
    ExpectIdle();

    // The engine goes on with the next line, with a limit of its own.
    calls.clear();
    core().AddCanMsg(kL2);
    EXPECT_EQ(Sent(), QStringList{"3:300:"});
    ExpectIdle();
}

TEST_F(CoreTest, ActionsThatCannotBeReadAreLoggedOncePerEpisode)
{
    Start();
    // Dropped while the engine is running, so the rule for kL1 is still found but its action rows
    // cannot be read.
    Exec("DROP TABLE events_action");
    // A hundred failures in a row form one episode and must not fill the log.
    for (int i = 0; i < 100; ++i)
        core().AddCanMsg(kL1);
    // The database's line and the engine's, once each.
    QStringList log = NewLog();
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(log[1].startsWith("Событие 100 не выполнено")) << log[1].toStdString();

    Exec("CREATE TABLE events_action (id INTEGER PRIMARY KEY, event_id INTEGER, manager_idx INTEGER,"
         " action_code INTEGER, params TEXT)");
    AddAction(100, 2, 100);
    core().AddCanMsg(kL1);
    EXPECT_EQ(Sent(), QStringList{"2:100:"});
    log = NewLog();
    // The closing line carries the number of failures, here the 100 lines above.
    EXPECT_TRUE(log.contains(TLogEpisode::EndText("Действия событий снова читаются из базы данных", 100)))
        << log.join('\n').toStdString();
    // Recovery adds two lines to the two already there, the closing text among them.
    EXPECT_EQ(log.size(), 4) << log.join('\n').toStdString();
}

TEST_F(CoreTest, TraceLinesNumberMissingLoops)
{
    AddRule(120, 131, true, 40, 13);
    AddAction(120, 2, 120);
    Start();
    Loops()->traceOn = true;

    // Loop 2/1 does not exist, so its frames are numbered 0 and 1 in order of arrival. The third
    // frame comes from loop 1/0 and shows that loop's own number, 3.
    core().ProcessCanMsg(Line(131, 7, 2, 1, Bytes({13, 40})));
    core().ProcessCanMsg(Line(131, 8, 2, 1, Bytes({13, 41})));
    core().ProcessCanMsg(Line(131, 5, 1, 0, Bytes({13, 40})));  // loop 3 exists
    core().ProcessCanMsg(kL1);                                    // not code 131
    EXPECT_EQ(NewLog(), QStringList({"sysid:2 shnum:1 subid:7 code:131", "ш: u 0 адр:7 тип:40",
                                     "sysid:2 shnum:1 subid:8 code:131", "ш: u 1 адр:8 тип:41",
                                     "sysid:1 shnum:0 subid:5 code:131", "ш: r 3 адр:5 тип:40"}));
    // The frames from loop 2/1 have type 255 and match no rule. Device 5 on loop 1/0 has type 40
    // and gives event 120.
    EXPECT_EQ(Sent(), QStringList({"2:120:", "2:100:"}));  // tracing does not stop the rules

    // Without the first data byte 13 only the identifier is written, but the
    // missing-loop number is still taken.
    logStart = g->LogSink.EarlyLog().size();
    EXPECT_FALSE(core().TraceCanMsg(Line(131, 7, 2, 1, Bytes({5}))));
    // Logged with number 3: the two frames at the top took 0 and 1, and the frame without byte 13
    // took 2.
    EXPECT_TRUE(core().TraceCanMsg(Line(131, 7, 2, 1, Bytes({13, 1}))));
    EXPECT_EQ(NewLog(), QStringList({"sysid:2 shnum:1 subid:7 code:131", "sysid:2 shnum:1 subid:7 code:131",
                                     "ш: u 3 адр:7 тип:1"}));

    // With the trace switch off nothing is traced.
    Loops()->traceOn = false;
    logStart = g->LogSink.EarlyLog().size();
    core().ProcessCanMsg(Line(131, 7, 2, 1, Bytes({13, 40})));
    EXPECT_TRUE(NewLog().isEmpty());
}

TEST_F(CoreTest, WithoutLoopManagerEveryFrameHasType255AndNoTrace)
{
    // Device 1/0/5 would have type 40 if the loop manager were there; this rule can match only
    // because the lookup falls back to 255.
    AddRule(130, 131, true, 255, 13);
    AddAction(130, 2, 130);
    Start(/*withLoopManager=*/false);
    logStart = g->LogSink.EarlyLog().size();

    EXPECT_TRUE(core().ProcessCanMsg(Line(131, 5, 1, 0, Bytes({13, 40}))));
    ASSERT_EQ(Sent(), QStringList{"2:130:"});
    EXPECT_EQ(calls.front().context.GetValue(u"type"), "255");
    EXPECT_TRUE(NewLog().isEmpty());
}

TEST_F(CoreTest, ExtendedModeConsumesDiscoveryFrames)
{
    // Loop 1/0 has type 7 and the frame starts with 3, so event 600 would run if extended mode let
    // the line through.
    AddRule(600, 131, false, 7, 3);   // would take the serial-number frame
    AddRule(601, 131, true, 40, 13);  // a type report on an existing loop
    AddRule(602, 28, false, 9, 1);    // would take the loop-ready frame
    for (int event : {600, 601, 602})
        AddAction(event, 2, event);
    Start();
    TMainFormFake mainForm;
    TSystemTestFake systemTest;
    g->MainForm = &mainForm;
    g->SystemTest = &systemTest;
    core().SetExtendedMode(true);
    auto* zone = g->ManagerDispatcher->Get<TZoneFake>(TSlot::Zone);

    // A controller's serial number.
    core().AddCanMsg(Line(131, 0, 1, 0, Bytes({3, 0x01, 0x02, 0x0A, 0xBC, 0xDE, 0xF0})));
    // The six bytes after the leading 3 are written as two upper-case hex digits each, zeros
    // included.
    EXPECT_EQ(Loops()->serials, QStringList{"01020ABCDEF0"});
    EXPECT_EQ(mainForm.hides, 1);

    // Type reports on a loop made by this auto-configuration; unknown types become 0.
    logStart = g->LogSink.EarlyLog().size();
    core().AddCanMsg(Line(131, 6, 3, 0, Bytes({13, 77})));
    core().AddCanMsg(Line(131, 7, 3, 0, Bytes({13, 40})));
    // Type 77 has no name and is added as 0, while type 40 is kept.
    EXPECT_EQ(Loops()->added, QStringList({"3/0/6 type 0", "3/0/7 type 40"}));
    // The trace switch of the loop fake is off here, yet these lines are written. They show the
    // reported type 77, not the 0 it was added with.
    EXPECT_EQ(NewLog(), QStringList({"sysid:3 shnum:0 subid:6 code:131", "ш: r 5 адр:6 тип:77",
                                     "sysid:3 shnum:0 subid:7 code:131", "ш: r 5 адр:7 тип:40"}));

    // Loop ready: the existing loop is marked, the missing one is not.
    core().AddCanMsg(Line(28, 0, 3, 0, Bytes({1})));
    core().AddCanMsg(Line(28, 0, 9, 1, Bytes({1})));
    // Both ready frames reach the system test window and refresh the zone, whether or not the loop
    // exists; marking alone needs the loop.
    EXPECT_EQ(systemTest.loops, QStringList({"3/0", "9/1"}));
    EXPECT_EQ(Loops()->ready, QStringList{"3/0"});
    EXPECT_EQ(zone->refreshes, 2);

    EXPECT_TRUE(calls.empty()) << Sent().join(' ').toStdString();

    // A type report on a loop that existed before takes the rule path.
    core().AddCanMsg(Line(131, 5, 1, 0, Bytes({13, 40})));
    EXPECT_EQ(Sent(), QStringList{"2:601:"});
    EXPECT_EQ(Loops()->added.size(), 2);
    ExpectIdle();
}

TEST_F(CoreTest, ExtendedModePassesOtherLinesToTheRules)
{
    Start();
    core().SetExtendedMode(true);
    core().AddCanMsg(kL1);
    // Without the windows set, discovery frames are still consumed.
    core().AddCanMsg(Line(131, 0, 1, 0, Bytes({3, 1, 2, 3, 4, 5, 6})));
    // Loop 1/0 has no rule for this discovery frame in the file, so the serial number below is
    // what proves that it was consumed.
    EXPECT_EQ(Sent(), QStringList{"2:100:"});
    EXPECT_EQ(Loops()->serials, QStringList{"010203040506"});
}

TEST_F(CoreTest, ReceivedLineRecordKeepsTheNewestLinesAndSaves)
{
    Start();
    const int total = TCore::kReceivedLineLimit + 5;
    // The texts are not CAN lines, but lines are recorded as received, whether or not they can be
    // read.
    for (int i = 0; i < total; ++i)
        core().AddCanMsg(QStringLiteral("x%1").arg(i));
    ASSERT_EQ(int(core().ReceivedLines().size()), TCore::kReceivedLineLimit);
    // Five lines too many push out x0 to x4, the oldest ones.
    EXPECT_EQ(core().ReceivedLines().front(), "x5");
    EXPECT_EQ(core().ReceivedLines().back(), QStringLiteral("x%1").arg(total - 1));

    // A directory that does not exist: logged, the record is kept.
    core().SetDumpDir(root.Root() + "/missing");
    core().SaveRxDump();
    EXPECT_TRUE(NewLog().back().contains("rsRXDump"));
    // A failed save must leave the lines in memory so that a later save can still write them.
    EXPECT_EQ(int(core().ReceivedLines().size()), TCore::kReceivedLineLimit);

    core().SetDumpDir(root.Root());
    core().SaveRxDump();
    QFile dump(root.Root() + "/rsRXDump");
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    // Empty parts are skipped so that a line break at the end of the file does not count as a
    // line.
    const QStringList lines = QString::fromUtf8(dump.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), TCore::kReceivedLineLimit);
    EXPECT_EQ(lines.front(), "x5");
    // A successful save empties the record, so the next file would not repeat these lines.
    EXPECT_TRUE(core().ReceivedLines().empty());
}

TEST_F(CoreTest, EntryPointsWaitForTheModbusServer)
{
    Start();
    auto* modbus = g->ManagerDispatcher->Get<IModBusServerManager>(TSlot::ModBus);
    ASSERT_NE(modbus, nullptr);
    // A zero limit ends each wait at once with its log line, which shows the wait happened.
    g->ManagerDispatcher->SetModbusWaitLimit(std::chrono::milliseconds(0));
    modbus->Busy = true;

    // Unreadable lines and an event without rows are enough, because the wait has to come before
    // the entry point does its work.
    const std::vector<std::pair<const char*, std::function<void()>>> entries = {
        {"AddCanMsg", [&] { core().AddCanMsg("bad"); }},
        {"AddEvent", [&] { core().AddEvent("11"); }},
        {"ProcessEvent", [&] { core().ProcessEvent("11"); }},
        {"ProcessCanMsg", [&] { core().ProcessCanMsg("bad"); }},
        {"ProcessCanMsgExtended", [&] { core().ProcessCanMsgExtended(Line(131, 0, 1, 0, Bytes({3}))); }},
        {"TraceCanMsg", [&] { core().TraceCanMsg("bad"); }},
        {"GetEventTypeId", [&] { core().GetEventTypeId("11"); }},
    };
    for (const auto& [name, call] : entries) {
        SCOPED_TRACE(name);
        // A flag seen clear is waited for again; a stuck one only once.
        modbus->Busy = false;
        // This pass sees the flag clear and so ends the previous stuck wait; without it the next
        // entry point would not wait or log again.
        g->ManagerDispatcher->WaitWhileModbusBusy();
        modbus->Busy = true;
        const qsizetype before = g->LogSink.EarlyLog().size();
        call();
        const QStringList log = g->LogSink.EarlyLog().mid(before);
        ASSERT_FALSE(log.isEmpty());
        // The wait's line must come first, ahead of what the entry point itself may log.
        EXPECT_TRUE(log.front().startsWith("Modbus-сервер занят")) << log.front().toStdString();
    }
    modbus->Busy = false;
}

// State after a line or event that goes wrong: every flag clear, and the next
// event runs at once instead of waiting in the queue.
struct TFailureCase {
    const char* name;
    QString line;
    const char* setupSql;  // null: nothing to change
    const char* logged;    // null: nothing is logged
};

// Lets GoogleTest print the case by its name when it fails.
void PrintTo(const TFailureCase& c, std::ostream* os) { *os << c.name; }

class CoreFailureTest : public CoreTest, public ::testing::WithParamInterface<std::tuple<TFailureCase, bool>> {};

TEST_P(CoreFailureTest, LeavesTheEngineIdle)
{
    const auto& [c, throughQueue] = GetParam();
    AddAction(10, 2, 10);
    Start();
    // Tables are dropped after Start(), so the engine meets the loss while it is working and not
    // while starting.
    if (c.setupSql)
        Exec(c.setupSql);

    // A direct call and the queue go through different flags, so each case is run both ways.
    if (throughQueue)
        core().AddCanMsg(c.line);
    else
        core().ProcessCanMsg(c.line);
    ExpectIdle();
    if (c.logged) {
        EXPECT_TRUE(NewLog().join('\n').contains(c.logged)) << NewLog().join('\n').toStdString();
    }

    calls.clear();
    // False shows that the event did not go into a queue. Its calls are not compared, because one
    // case has dropped the action table.
    EXPECT_FALSE(core().AddEvent("10"));
    ExpectIdle();
}

// The names become part of the test names, so they hold letters and digits only. The array copies
// kL1 during static initialization, so it must stay below it in this file.
const TFailureCase kFailures[] = {
    {"BadLine", "Ezz", nullptr, nullptr},
    {"SystemId255", Line(20, 0, 255, 0, Bytes({2})), nullptr, nullptr},
    {"NoRule", Line(20, 0, 1, 0, Bytes({9})), nullptr, nullptr},
    {"MissingActionTable", kL1, "DROP TABLE events_action", "Событие 100 не выполнено"},
    {"MissingRuleTables", kL1, "DROP TABLE events_rules", "правила не прочитаны"},
};

// Five cases, each with false and true for the queue, make ten tests.
INSTANTIATE_TEST_SUITE_P(Failures, CoreFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kFailures), ::testing::Bool()),
                         [](const auto& info) {
                             // GoogleTest wants unique names, and the suffix tells the two runs of
                             // a case apart.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_AddCanMsg" : "_ProcessCanMsg");
                         });

}  // namespace
}  // namespace norva
