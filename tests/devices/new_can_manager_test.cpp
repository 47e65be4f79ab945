#include "devices/new_can_manager.h"

#include "core/aliase.h"
#include "core/core.h"
#include "core/global.h"
#include "core/log.h"
#include "core/manager_dispatcher.h"
#include "core/remote_send_share.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::S;
using test::WaitUntil;

enum class TAnswer { Accept, Refuse, ThrowStd, ThrowOther };

// Slot 14: records every line offered with its code, and answers as scripted
// (Accept once the script runs out).
class TFakeSerialLink : public TManager {
public:
    TFakeSerialLink() : TManager(nullptr, nullptr) {}

    bool HandleMessage(int code, const QString& text) override
    {
        offered.emplace_back(code, text);
        const TAnswer answer = script.empty() ? TAnswer::Accept : script.front();
        if (!script.empty())
            script.pop_front();
        switch (answer) {
        case TAnswer::Accept:
            accepted << text;
            return true;
        case TAnswer::Refuse:
            return false;
        case TAnswer::ThrowStd:
            throw std::runtime_error("port gone");
        case TAnswer::ThrowOther:
            throw 42;
        }
        return false;
    }

    std::deque<TAnswer> script;
    std::vector<std::pair<int, QString>> offered;
    QStringList accepted;
};

class TFactory : public IManagerFactory {
public:
    TFactory(TGlobal& global, bool withLink, std::chrono::milliseconds tick)
        : global_(global), withLink_(withLink), tick_(tick)
    {
    }

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot == TSlot::Rs && withLink_) {
            auto link = std::make_unique<TFakeSerialLink>();
            Link = link.get();
            return link;
        }
        if (slot == TSlot::NewCan) {
            auto can = std::make_unique<TNEWCanManager>(global_, tick_);
            Can = can.get();
            return can;
        }
        return nullptr;
    }

    TFakeSerialLink* Link = nullptr;
    TNEWCanManager* Can = nullptr;

private:
    TGlobal& global_;
    bool withLink_;
    std::chrono::milliseconds tick_;
};

// Notes, for every log line, what the manager's queue and the engine held at
// that moment, so a test can tell whether a line was logged before or after.
class TSnapshotView : public ILogView {
public:
    struct TEntry {
        QString line;
        int queueSize = -1;
        int engineLines = -1;
    };

    void TakeEarlyLog(const QStringList&) override {}
    void AppendLine(const QString& line) override
    {
        entries.push_back({line, can ? can->QueueSize() : -1,
                           core ? static_cast<int>(core->ReceivedLines().size()) : -1});
    }

    QStringList Lines() const
    {
        QStringList lines;
        for (const TEntry& e : entries)
            lines << e.line;
        return lines;
    }
    int CountContaining(const QString& part) const
    {
        int n = 0;
        for (const TEntry& e : entries)
            n += e.line.contains(part) ? 1 : 0;
        return n;
    }

    const TNEWCanManager* can = nullptr;
    const TCore* core = nullptr;
    std::vector<TEntry> entries;
};

const QString kSendFailure = QStringLiteral("строка CAN не передана");
const QString kQueueFull = QStringLiteral("очередь CAN заполнена");

class NewCanManagerTest : public ::testing::Test {
protected:
    void TearDown() override { global_.LogSink.DetachView(); }

    // Builds the registry with the manager in slot 9 and, unless told not to,
    // the fake serial link in slot 14. Log lines logged from here on are seen.
    void Build(bool withLink = true, std::chrono::milliseconds tick = 10ms)
    {
        factory_ = std::make_unique<TFactory>(global_, withLink, tick);
        global_.ManagerDispatcher = std::make_unique<TManagerDispatcher>(*factory_, &global_.LogSink);
        ASSERT_NE(Can(), nullptr);
        view_.can = Can();
        global_.LogSink.AttachView(&view_);
    }

    TNEWCanManager* Can() const { return factory_->Can; }
    TFakeSerialLink* Link() const { return factory_->Link; }

    void Queue(std::initializer_list<const char*> lines)
    {
        for (const char* line : lines)
            ASSERT_TRUE(Can()->HandleMessage(Code(TNewCanCode::Send), QString::fromUtf8(line)));
    }

    test::TTempRoot root_;
    test::TRecordingRunner runner_;
    TGlobal global_{TGlobalOptions{.root = root_.Root(), .appDir = root_.AppDir(), .runner = &runner_}};
    TSnapshotView view_;
    std::unique_ptr<TFactory> factory_;
};

TEST_F(NewCanManagerTest, LinesLeaveInOrderOnePerTickThenTheTimerStopsUntilWoken)
{
    Build();
    EXPECT_TRUE(Can()->TxTimerEnabled());
    // The loop manager's lines carry their own CR, the panel objects' do not:
    // both pass unchanged.
    Queue({"e10401FE020300\r", "e00201FE0800", "e0020A0008"});

    const QStringList expected{QStringLiteral("e10401FE020300\r"), QStringLiteral("e00201FE0800"),
                               QStringLiteral("e0020A0008")};
    for (int tick = 1; tick <= 3; ++tick) {
        Can()->TxTimer();
        EXPECT_EQ(Link()->accepted, expected.mid(0, tick)) << "after tick " << tick;
        EXPECT_EQ(Can()->QueueSize(), 3 - tick);
        EXPECT_TRUE(Can()->TxTimerEnabled());
    }
    for (const auto& [code, text] : Link()->offered)
        EXPECT_EQ(code, 1) << text.toStdString();

    Can()->TxTimer();  // finds the queue empty
    EXPECT_FALSE(Can()->TxTimerEnabled());

    // Queueing alone does not re-enable the timer: the line waits for the wake-up.
    Queue({"e0040000100"});
    EXPECT_FALSE(Can()->TxTimerEnabled());
    EXPECT_EQ(Link()->offered.size(), 3u);
    Can()->WakeTxTimer();
    EXPECT_TRUE(Can()->TxTimerEnabled());
    Can()->TxTimer();
    EXPECT_EQ(Link()->accepted.last(), QStringLiteral("e0040000100"));
    EXPECT_EQ(Can()->QueueSize(), 0);
}

TEST_F(NewCanManagerTest, RealTimerDrainsTheQueueAndThenWaitsForTheWakeUp)
{
    Build(true, 1ms);
    // Enabled from creation: nothing but the timer sends these.
    Queue({"e1", "e2", "e3"});
    ASSERT_TRUE(WaitUntil([&] { return !Can()->TxTimerEnabled(); }));
    EXPECT_EQ(Link()->accepted, (QStringList{"e1", "e2", "e3"}));

    Queue({"e4"});
    // A disabled timer sends nothing: a timer of the same period, started
    // after it, ticks several times meanwhile.
    int ticks = 0;
    QTimer witness;
    witness.setInterval(1ms);
    QObject::connect(&witness, &QTimer::timeout, [&] { ++ticks; });
    witness.start();
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 20; }));
    EXPECT_EQ(Link()->accepted.size(), 3);

    Can()->WakeTxTimer();
    ASSERT_TRUE(WaitUntil([&] { return !Can()->TxTimerEnabled(); }));
    EXPECT_EQ(Link()->accepted, (QStringList{"e1", "e2", "e3", "e4"}));

    // After shutdown the wake-up of the main window's clock no longer starts it.
    Can()->Shutdown();
    Queue({"e5"});
    Can()->WakeTxTimer();
    EXPECT_FALSE(Can()->TxTimerEnabled());
}

class NewCanManagerFailureTest : public NewCanManagerTest, public ::testing::WithParamInterface<TAnswer> {};

TEST_P(NewCanManagerFailureTest, FailedLineStaysAtTheHeadAndIsRetriedWithOneLogLinePerEpisode)
{
    Build();
    Queue({"eA", "eB"});
    Link()->script = {GetParam(), GetParam(), GetParam()};

    for (int tick = 0; tick < 3; ++tick)
        Can()->TxTimer();
    EXPECT_EQ(Can()->QueueSize(), 2);
    // A failing link is tried again at the next wake-up, not at every tick.
    EXPECT_FALSE(Can()->TxTimerEnabled());
    Can()->WakeTxTimer();
    EXPECT_TRUE(Can()->TxTimerEnabled());
    ASSERT_EQ(view_.CountContaining(kSendFailure), 1);
    EXPECT_TRUE(view_.Lines().filter(kSendFailure).front().endsWith(QStringLiteral(": eA")));

    Can()->TxTimer();
    Can()->TxTimer();
    EXPECT_EQ(Link()->accepted, (QStringList{"eA", "eB"}));
    ASSERT_EQ(Link()->offered.size(), 5u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Link()->offered[i].second, QStringLiteral("eA")) << "attempt " << i;

    // A later failure is a new episode and is logged again.
    Queue({"eC"});
    Link()->script = {GetParam()};
    Can()->TxTimer();
    Can()->TxTimer();
    EXPECT_EQ(view_.CountContaining(kSendFailure), 2);
    EXPECT_EQ(Link()->accepted.last(), QStringLiteral("eC"));
}

INSTANTIATE_TEST_SUITE_P(Failures, NewCanManagerFailureTest,
                         ::testing::Values(TAnswer::Refuse, TAnswer::ThrowStd, TAnswer::ThrowOther),
                         [](const ::testing::TestParamInfo<TAnswer>& info) {
                             switch (info.param) {
                             case TAnswer::Refuse:
                                 return "LinkAnswersFalse";
                             case TAnswer::ThrowStd:
                                 return "LinkThrowsStdException";
                             case TAnswer::ThrowOther:
                                 return "LinkThrowsSomethingElse";
                             case TAnswer::Accept:
                                 break;
                             }
                             return "Accept";
                         });

TEST_F(NewCanManagerTest, WithoutASerialLinkLinesWaitAndTheFailureIsLoggedOnce)
{
    Build(false);
    Queue({"eA"});
    for (int tick = 0; tick < 5; ++tick)
        Can()->TxTimer();
    EXPECT_EQ(Can()->QueueSize(), 1);
    EXPECT_FALSE(Can()->TxTimerEnabled());  // rests until the next wake-up
    EXPECT_EQ(view_.CountContaining(kSendFailure), 1);
}

TEST_F(NewCanManagerTest, AQueueFullOfOwnLinesDropsItsOldestInOneEpisodeUntilHalfDrained)
{
    Build();
    for (int i = 0; i < TNEWCanManager::kQueueLimit; ++i)
        Can()->QueueLine(QStringLiteral("e%1").arg(i));
    EXPECT_EQ(view_.CountContaining(kQueueFull), 0);

    // The newest commands are taken; the oldest make room. The handler still answers true.
    Queue({"eX", "eY"});
    EXPECT_EQ(Can()->QueueSize(), TNEWCanManager::kQueueLimit);
    EXPECT_EQ(view_.CountContaining(kQueueFull), 1);
    QStringList queued = Can()->QueuedLines();
    EXPECT_EQ(queued.front(), QStringLiteral("e2"));
    EXPECT_EQ(queued.mid(queued.size() - 2), (QStringList{"eX", "eY"}));

    // A queue that hovers at its bound, a line out and one in, is the same
    // episode: no line each time a line leaves.
    for (int i = 0; i < 50; ++i) {
        Can()->TxTimer();
        Can()->QueueLine(QStringLiteral("eH%1").arg(i));
        Can()->QueueLine(QStringLiteral("eI%1").arg(i));
    }
    EXPECT_EQ(view_.CountContaining(kQueueFull), 1);
    EXPECT_EQ(view_.CountContaining(QStringLiteral("снова есть место")), 0);

    while (Can()->QueueSize() > TNEWCanManager::kQueueLimit / 2)
        Can()->TxTimer();
    EXPECT_EQ(S(view_.Lines().filter(QStringLiteral("снова есть место"))),
              S(QStringList{"New_CanManager: в очереди CAN снова есть место, отброшено старых строк: 52"}));
}

// What a remote request queues waits in its share; the alarm logic's own
// lines always have room and leave first.
struct TShareCase {
    const char* name;
    int remote;     // lines queued by one remote request that reserved none
    int own;        // then queued by the panel itself
    int keptOwn;    // of each, the newest kept
    int keptRemote;
    bool busy;  // the remote busy episode opened
    bool newestRefused = false;  // past its part the client's newest lines were refused
};

class NewCanManagerShareTest : public NewCanManagerTest, public ::testing::WithParamInterface<TShareCase> {};

TEST_P(NewCanManagerShareTest, OwnLinesHaveRoomAndTheOldestRemoteLinesGiveWay)
{
    const TShareCase& c = GetParam();
    Build();
    {
        const TRemoteRequest request(&global_.RemoteSend, QStringLiteral("client"));
        for (int i = 0; i < c.remote; ++i)
            Can()->QueueLine(QStringLiteral("r%1").arg(i));
    }
    for (int i = 0; i < c.own; ++i)
        Can()->QueueLine(QStringLiteral("o%1").arg(i));

    EXPECT_EQ(Can()->RemoteQueueSize(), c.keptRemote);
    EXPECT_EQ(Can()->QueueSize(), c.keptOwn + c.keptRemote);
    EXPECT_EQ(global_.RemoteSend.Held(), c.keptRemote);
    EXPECT_EQ(view_.CountContaining(QStringLiteral("занята командами удалённых клиентов")), c.busy ? 1 : 0);
    EXPECT_EQ(view_.CountContaining(kQueueFull), c.keptOwn < c.own ? 1 : 0);

    // Own lines leave first, then the remote ones, each kind oldest first.
    QStringList expected;
    for (int i = c.own - c.keptOwn; i < c.own; ++i)
        expected << QStringLiteral("o%1").arg(i);
    const int firstRemote = c.newestRefused ? 0 : c.remote - c.keptRemote;
    for (int i = firstRemote; i < firstRemote + c.keptRemote; ++i)
        expected << QStringLiteral("r%1").arg(i);
    EXPECT_EQ(Can()->QueuedLines(), expected);
    while (Can()->QueueSize() > 0)
        Can()->TxTimer();
    EXPECT_EQ(Link()->accepted, expected);
    EXPECT_EQ(global_.RemoteSend.Held(), 0);
}

constexpr int kShare = TRemoteSendShare::kDefaultLines;
constexpr int kLimit = TNEWCanManager::kQueueLimit;

INSTANTIATE_TEST_SUITE_P(
    Cases, NewCanManagerShareTest,
    ::testing::Values(TShareCase{"BothFit", 3, 2, 2, 3, false},
                      TShareCase{"ARemoteRequestPastItsShareIsRefusedItsNewest", kShare + 7, 0, 0, kShare, true, true},
                      TShareCase{"OwnLinesInAQueueFullOfRemoteOnesPushThemOut", kShare, kLimit, kLimit, 0, true},
                      TShareCase{"OwnLinesPastTheRemoteRoomTakeIt", kShare, kLimit - kShare + 40, kLimit - kShare + 40,
                                 kShare - 40, true},
                      TShareCase{"OnlyOwnLinesLeftTheOldestOwnGoes", 0, kLimit + 3, kLimit, 0, false}),
    [](const ::testing::TestParamInfo<TShareCase>& info) { return std::string(info.param.name); });

TEST_F(NewCanManagerTest, RemoteRequestsPastTheShareAreRefusedWholeInOneEpisode)
{
    Build();
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    Can()->SetClock([&] { return now; });
    TRemoteSendShare& share = global_.RemoteSend;
    const int half = share.Share() / 2;
    const QString client = QStringLiteral("client");
    ASSERT_TRUE(share.Reserve(client, share.Share() - 2));
    {
        // A request queues what it reserved; what it did not use goes back.
        const TRemoteRequest request(&share, client, share.Share() - 2);
        for (int i = 0; i < share.Share() - 3; ++i)
            Can()->QueueLine(QStringLiteral("r%1").arg(i));
    }
    EXPECT_EQ(share.Held(), share.Share() - 3);
    EXPECT_TRUE(share.Reserve(client, 3));
    share.Release(client, 3);

    // Requests that would pass the share are refused before they act; the
    // send queue says so once.
    int refusals = 0;
    const auto refused = [&](int lines) {
        const bool taken = share.Reserve(client, lines);
        refusals += taken ? 0 : 1;
        if (taken)
            share.Release(client, lines);
        return !taken;
    };
    EXPECT_TRUE(refused(4));
    EXPECT_TRUE(refused(100));
    Can()->TxTimer();  // r0 leaves
    EXPECT_TRUE(refused(5));
    EXPECT_TRUE(share.Reserve(client, 1));
    {
        const TRemoteRequest request(&share, client, 1);
        Can()->QueueLine(QStringLiteral("rLast"));
    }
    Can()->QueueLine(QStringLiteral("own"));
    EXPECT_EQ(Link()->accepted.size(), 1);
    EXPECT_EQ(Can()->QueuedLines().front(), QStringLiteral("own"));
    EXPECT_EQ(view_.CountContaining(QStringLiteral("занята командами удалённых клиентов")), 1);

    // Room again once the queue has drained to half its share and no request
    // was refused for a while: one line with the counts.
    while (share.Held() > half + 1) {
        Can()->TxTimer();
        EXPECT_TRUE(refused(half)) << share.Held();
    }
    Can()->TxTimer();
    EXPECT_EQ(share.Held(), half);
    // A request charged more than it queued frees its room at once: the next
    // refusal is the same episode.
    EXPECT_TRUE(refused(half + 1));
    Can()->TxTimer();
    now += TNEWCanManager::kBusyQuiet - 1ms;
    Can()->TxTimer();
    EXPECT_EQ(view_.CountContaining(QStringLiteral("снова есть место")), 0);
    now += 1ms;
    Can()->WakeTxTimer();
    EXPECT_EQ(S(view_.Lines().filter(QStringLiteral("снова есть место"))),
              S(QStringList{"New_CanManager: в очереди CAN снова есть место для команд удалённых клиентов, "
                            "отклонено запросов: " + QString::number(refusals) + ", отброшено строк: 0"}));
}

// A line for an output replaces the line for the same output still waiting,
// own or remote: a state is sent once, and the newer command holds even where
// own lines otherwise go first. "r:" marks a line a remote client queued.
struct TOutputCase {
    const char* name;
    std::vector<const char*> queued;
    std::vector<const char*> left;  // what the link gets, in order
    int heldAfterQueueing;          // remote lines charged to the client
};

class NewCanManagerOutputTest : public NewCanManagerTest, public ::testing::WithParamInterface<TOutputCase> {};

TEST_P(NewCanManagerOutputTest, TheNewestLineForAnOutputIsTheOneSent)
{
    const TOutputCase& c = GetParam();
    Build();
    for (const char* entry : c.queued) {
        const QString text = QString::fromUtf8(entry);
        if (text.startsWith(u"r:")) {
            const TRemoteRequest request(&global_.RemoteSend, QStringLiteral("client"));
            ASSERT_TRUE(Can()->QueueLine(text.mid(2)));
        } else {
            ASSERT_TRUE(Can()->QueueLine(text));
        }
    }
    EXPECT_EQ(global_.RemoteSend.Held(), c.heldAfterQueueing);
    while (Can()->QueueSize() > 0)
        Can()->TxTimer();
    QStringList left;
    for (const char* line : c.left)
        left << QString::fromUtf8(line);
    EXPECT_EQ(S(Link()->accepted), S(left));
    EXPECT_EQ(global_.RemoteSend.Held(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewCanManagerOutputTest,
    ::testing::Values(
        TOutputCase{"AnLedIsAState", {"LED5=1", "LED6=1", "LED5=0", "LED5=1"}, {"LED6=1", "LED5=1"}, 0},
        TOutputCase{"ARelayAndTheCardReaderAreStates", {"PCN2=1", "k1", "PCN3=1", "PCN2=0", "k0"},
                    {"PCN3=1", "PCN2=0", "k0"}, 0},
        TOutputCase{"TheAlarmLogicsOnAfterAClientsOffHolds",
                    {"r:e100080203008C02", "r:e10008020100", "e100080203008C01"},
                    {"e100080203008C01", "e10008020100"}, 1},
        TOutputCase{"AClientsOffAfterTheOnHolds", {"e100080203008C01", "r:e100080203008C02"}, {"e100080203008C02"}, 1},
        TOutputCase{"RemoteStatesOfOneOutputKeepOneCharge", {"r:LEDC=1", "r:LEDC=0", "r:LEDC=1"}, {"LEDC=1"}, 1},
        TOutputCase{"OtherSubChannelsAndOtherDevicesAreOtherOutputs",
                    {"e100080203008C01", "e100080203008D01", "e10008A003008C01", "e100080203008C01"},
                    {"e100080203008D01", "e10008A003008C01", "e100080203008C01"}, 0},
        TOutputCase{"ADeviceCommandOrARequestIsNoOutputState",
                    {"e10008020100", "e10008020103", "e10008020100", "e104080203008C05", "e104080203008C05"},
                    {"e10008020100", "e10008020103", "e10008020100", "e104080203008C05", "e104080203008C05"}, 0},
        TOutputCase{"ARegisterWriteReplacesOnlyTheSameRegister",
                    {"e002080204008C0501", "e002080204008C0601", "e002080204008C0502"},
                    {"e002080204008C0601", "e002080204008C0502"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NewCanManagerTest, LinesTheLinkDidNotTakeAreDroppedOnceTooOldWithTheirCount)
{
    Build();
    auto now = std::chrono::steady_clock::time_point{};
    Can()->SetClock([&] { return now; });
    Can()->SetMaxLineAge(30s);
    Link()->script = {TAnswer::Refuse, TAnswer::Refuse, TAnswer::Refuse};

    Queue({"eOld1", "eOld2"});
    Can()->TxTimer();  // refused: both wait
    now += 20s;
    Queue({"eNew"});
    Can()->WakeTxTimer();
    Can()->TxTimer();  // refused again, still young enough
    EXPECT_EQ(Can()->QueuedLines(), (QStringList{"eOld1", "eOld2", "eNew"}));

    // Past 30 s the old ones go; the one queued later is still tried.
    now += 11s;
    Can()->WakeTxTimer();
    Can()->TxTimer();
    EXPECT_EQ(Can()->QueuedLines(), QStringList{"eNew"});
    ASSERT_EQ(view_.CountContaining(QStringLiteral("не переданы за 30 с и отбрасываются")), 1);

    // The link takes lines again: the episode ends with its count, in one line.
    Can()->WakeTxTimer();
    Can()->TxTimer();
    EXPECT_EQ(Link()->accepted, QStringList{"eNew"});
    EXPECT_TRUE(view_.Lines().contains(
        QStringLiteral("New_CanManager: строки CAN снова передаются, отброшено устаревших строк: 2")));
    EXPECT_TRUE(view_.Lines().contains(
        QStringLiteral("New_CanManager: строки CAN снова передаются, неудачных попыток: 3")));
    EXPECT_EQ(view_.CountContaining(QStringLiteral("отбрасываются")), 1);
}

// A link that takes fewer lines than come keeps dropping the oldest as they
// age: one episode, ended once what waits is young again.
TEST_F(NewCanManagerTest, ABacklogThatKeepsAgingIsOneStaleEpisode)
{
    Build();
    auto now = std::chrono::steady_clock::time_point{};
    Can()->SetClock([&] { return now; });
    Can()->SetMaxLineAge(30s);
    for (int second = 0; second < 60; ++second) {
        for (int i = 0; i < 3; ++i)
            Can()->QueueLine(QStringLiteral("e%1.%2").arg(second).arg(i));
        Can()->TxTimer();
        now += 1s;
    }
    EXPECT_EQ(view_.CountContaining(QStringLiteral("не переданы за 30 с и отбрасываются")), 1);
    EXPECT_EQ(view_.CountContaining(QStringLiteral("отброшено устаревших строк")), 0);
    while (Can()->QueueSize() > 0)
        Can()->TxTimer();
    EXPECT_EQ(view_.CountContaining(QStringLiteral("не переданы за 30 с и отбрасываются")), 1);
    EXPECT_EQ(view_.CountContaining(QStringLiteral("отброшено устаревших строк")), 1);
}

struct TDebugCase {
    const char* name;
    bool debug;
};

class NewCanManagerDebugTest : public NewCanManagerTest, public ::testing::WithParamInterface<TDebugCase> {};

TEST_P(NewCanManagerDebugTest, ReceivedLineGoesToTheEngineAndIsLoggedAfterIt)
{
    global_.EventContext = std::make_unique<TAliase>();
    global_.Core = std::make_unique<TCore>(global_);
    Build();
    view_.core = global_.Core.get();
    Can()->SetDebug(GetParam().debug);

    const QString line = QStringLiteral("e00201FE0803");
    EXPECT_TRUE(Can()->HandleMessage(Code(TNewCanCode::Received), line));

    ASSERT_EQ(global_.Core->ReceivedLines().size(), 1u);
    EXPECT_EQ(global_.Core->ReceivedLines().front(), line);
    EXPECT_TRUE(Link()->offered.empty());
    if (!GetParam().debug) {
        EXPECT_TRUE(view_.entries.empty()) << view_.Lines().join(u'|').toStdString();
        return;
    }
    ASSERT_EQ(view_.entries.size(), 1u);
    EXPECT_EQ(view_.entries[0].line, QStringLiteral("New_CanManager RX CMD_NEW_MSG: ") + line);
    EXPECT_EQ(view_.entries[0].engineLines, 1);
}

TEST_P(NewCanManagerDebugTest, LineToSendIsLoggedBeforeItIsQueued)
{
    Build();
    Can()->SetDebug(GetParam().debug);
    Queue({"e00201FE0800"});

    EXPECT_EQ(Can()->QueueSize(), 1);
    if (!GetParam().debug) {
        EXPECT_TRUE(view_.entries.empty()) << view_.Lines().join(u'|').toStdString();
        return;
    }
    ASSERT_EQ(view_.entries.size(), 1u);
    EXPECT_EQ(view_.entries[0].line, QStringLiteral("New_CanManager TX: e00201FE0800"));
    EXPECT_EQ(view_.entries[0].queueSize, 0);
}

INSTANTIATE_TEST_SUITE_P(DebugSwitch, NewCanManagerDebugTest,
                         ::testing::Values(TDebugCase{"DebugOn", true}, TDebugCase{"DebugOff", false}),
                         [](const ::testing::TestParamInfo<TDebugCase>& info) { return info.param.name; });

TEST_F(NewCanManagerTest, ReceivedLineWithoutEngineIsAcceptedAndDropped)
{
    Build();
    EXPECT_TRUE(Can()->HandleMessage(Code(TNewCanCode::Received), QStringLiteral("e00201FE0803")));
    EXPECT_EQ(Can()->QueueSize(), 0);
    EXPECT_TRUE(Link()->offered.empty());
}

TEST_F(NewCanManagerTest, DirectFrameGoesToTheRawSenderOnlyAndOtherCodesDoNothing)
{
    Build();
    const QString frame = QStringLiteral("10401FE0#0300000000000000");

    // No direct CAN interface on this board: nothing happens, still true.
    EXPECT_TRUE(Can()->HandleMessage(Code(TNewCanCode::SendRaw), frame));

    QStringList sent;
    Can()->SetRawSender([&sent](const QString& text) { sent << text; });
    EXPECT_TRUE(Can()->HandleMessage(Code(TNewCanCode::SendRaw), frame));
    EXPECT_EQ(sent, QStringList{frame});

    for (int code : {-1, 3, 14, 99})
        EXPECT_TRUE(Can()->HandleMessage(code, QStringLiteral("e00201FE0800"))) << code;
    EXPECT_EQ(sent, QStringList{frame});
    EXPECT_EQ(Can()->QueueSize(), 0);
    EXPECT_TRUE(Link()->offered.empty());
    EXPECT_TRUE(view_.entries.empty()) << view_.Lines().join(u'|').toStdString();
}

TEST_F(NewCanManagerTest, ConstructionEmptiesTheCanLogInTheProgramDirectory)
{
    const QString path = root_.AppDir() + QStringLiteral("canLog.txt");
    root_.WriteFile(path, "left over from the last run\n");
    Build();
    QFile file(path);
    ASSERT_TRUE(file.exists());
    EXPECT_EQ(file.size(), 0);
}

}  // namespace
}  // namespace norva
