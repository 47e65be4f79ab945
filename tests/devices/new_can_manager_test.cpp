#include "devices/new_can_manager.h"

#include "core/aliase.h"
#include "core/core.h"
#include "core/global.h"
#include "core/log.h"
#include "core/manager_dispatcher.h"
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

TEST_F(NewCanManagerTest, FullQueueDropsItsOldestLinesWithOneLogLinePerEpisode)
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

    // A line leaves, the next one fits: the episode ends with its count.
    Can()->TxTimer();
    EXPECT_EQ(Link()->accepted, QStringList{"e2"});
    Can()->QueueLine(QStringLiteral("eZ"));
    EXPECT_TRUE(view_.Lines().contains(
        QStringLiteral("New_CanManager: в очереди CAN снова есть место, отброшено старых строк: 2")));
    // The next overflow is a new episode.
    Can()->QueueLine(QStringLiteral("eW"));
    EXPECT_EQ(view_.CountContaining(kQueueFull), 2);

    while (Can()->QueueSize() > 0)
        Can()->TxTimer();
    EXPECT_EQ(Link()->accepted.size(), TNEWCanManager::kQueueLimit + 1);
    EXPECT_EQ(Link()->accepted.mid(Link()->accepted.size() - 4), (QStringList{"eX", "eY", "eZ", "eW"}));
}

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
