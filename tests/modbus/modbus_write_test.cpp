#include "modbus/modbus_server_manager.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "modbus/modbus_fake_model.h"
#include "operator/inline_worker.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>
#include <vector>

namespace norva {
namespace {

using test::TFakeModBusModel;

const QString kPeer = QStringLiteral("127.0.0.1");

class ModBusWrite : public ::testing::Test {
protected:
    ModBusWrite()
    {
        model->loops[0] = {};
        model->loops[1] = {};
        model->loops[2] = {};
        model->devices[{0, 5}] = {};
        model->devices[{0, 6}] = {};
        model->subChannels[{0, 5}] = {1};
        model->zones[QStringLiteral("3")] = 0;
        clock.SetWorker(&worker);
        model->clockSetter = &clock;
        // What a turn holds is counted here, not left to the machine's speed.
        manager.SetTurnTime(std::chrono::hours(1));
    }

    // A request as the server hands it: protocol address and values.
    int Write(int address, std::vector<std::uint16_t> values)
    {
        return manager.OnWriteRegisters(address + 1, static_cast<int>(values.size()), values.data(), kPeer);
    }
    QStringList LogLines(const QString& part) const { return log.EarlyLog().filter(part); }
    // The tick and the turns it leaves for a long queue.
    void Drain()
    {
        manager.Process();
        ASSERT_TRUE(test::WaitUntil([&] { return !manager.TurnPending(); }));
    }

    std::shared_ptr<TFakeModBusModel> model = std::make_shared<TFakeModBusModel>();
    test::TTempRoot root;
    TLog log;
    TPaths paths{root.Root()};
    TSettings settings{paths, &log};
    test::TRecordingRunner runner;
    test::TInlineWorker worker{runner};
    TClockSetter clock;
    TModBusServerManager manager{nullptr, &log, model, runner, &settings, TModBusServerManager::kDefaultPort};
};

struct TWriteCase {
    int address;
    std::vector<std::uint16_t> values;
    QStringList calls;
};

TEST_F(ModBusWrite, CommandValuesReachWhatTheyName)
{
    const TWriteCase cases[] = {
        {1005, {0x0081}, {"sub 0/5/1 on"}},
        {1005, {0x0001}, {"device 0/5 on"}},
        {1005, {0x8001}, {"device 0/5 on"}},  // bit 15 is not used
        {1205, {0x0004}, {"device 0/5 disable"}},
        {1205, {0x0083}, {"sub 0/5/1 reset"}},
        {1005, {0x0084}, {"sub 0/5/1 block"}},
        {1005, {0x0085}, {"sub 0/5/1 unblock"}},
        {1005, {0x0101}, {}},  // no sub-channel of type 2
        {1006, {0x0002}, {"device 0/6 off"}},
        {1006, {0x0003}, {"device 0/6 reset"}},
        {1006, {0x0005}, {"device 0/6 enable"}},
        {1006, {0x0006}, {}},
        {1405, {0x0001}, {}},
        {11, {3}, {"loop 0 reset"}},
        {10, {1, 2}, {"loop 0 on", "loop 0 off"}},
        {22, {1}, {"loop 2 on"}},
        {23, {1}, {}},  // loop 3 does not exist
        {12003, {2}, {"zone 3 automation off"}},
        {12003, {1}, {"zone 3 automation on"}},
        {12003, {3}, {"zone 3 reset"}},
        {12003, {4}, {"zone 3 disable"}},
        {12003, {5}, {"zone 3 enable"}},
        {12003, {9}, {}},
        {12004, {1}, {}},
        {600, {1}, {}},
        {12256, {1}, {}},
        {20000, {1}, {}},
        {20010, {1}, {}},
    };
    for (const TWriteCase& c : cases) {
        model->calls.clear();
        ASSERT_EQ(Write(c.address, c.values), 0) << "register " << c.address;
        EXPECT_TRUE(model->calls.isEmpty()) << "applied before the tick";
        manager.Process();
        EXPECT_EQ(model->calls, c.calls) << "register " << c.address;
    }
    EXPECT_TRUE(runner.calls.isEmpty());
    EXPECT_EQ(manager.QueuedWrites(), 0u);
}

TEST_F(ModBusWrite, FailingMessageEndsThereAndTheNextApplies)
{
    manager.SetDebug(true);
    model->failOn = QStringLiteral("loop 0 off");
    ASSERT_EQ(Write(10, {1, 2, 3}), 0);
    ASSERT_EQ(Write(14, {3}), 0);
    Drain();
    manager.Process();  // the queued lines reach the log at the next tick
    EXPECT_EQ(model->calls, (QStringList{"loop 0 on", "loop 1 reset"}));
    EXPECT_EQ(LogLines(QStringLiteral("ModBusServer write reg error")),
              QStringList{"ModBusServer write reg errordevice does not answer"});
}

TEST_F(ModBusWrite, DebugLinesOnlyWithTheSwitchButEveryWriteLeavesItsLine)
{
    const QString info = QStringLiteral("Modbus TCP: запись от 127.0.0.1: регистр 1005, регистров 1, значения 129");
    for (const bool debug : {false, true}) {
        manager.SetDebug(debug);
        ASSERT_EQ(Write(1005, {129}), 0);
        Drain();
        manager.Process();  // the queued lines reach the log at the next tick
        const QStringList lines = LogLines(QStringLiteral("modBusTcp"));
        if (debug) {
            EXPECT_EQ(lines, (QStringList{"modBusTcp write reg:1006 count:1", "modBusTcp write AU reg:1005 data:129"}));
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
        }
        EXPECT_EQ(LogLines(info).size(), debug ? 2 : 1);
    }
}

// A line per request, and one per area it reaches, never one per register.
TEST_F(ModBusWrite, DebugLinesNameTheAreaAndTheFirstRegister)
{
    manager.SetDebug(true);
    ASSERT_EQ(Write(9, {1, 3}), 0);
    ASSERT_EQ(Write(12003, {1}), 0);
    ASSERT_EQ(Write(1003, {1, 1, 1, 1, 1, 1}), 0);
    ASSERT_EQ(Write(12256, {1, 1}), 0);
    Drain();
    manager.Process();  // the queued lines reach the log at the next tick
    EXPECT_EQ(LogLines(QStringLiteral("modBusTcp")),
              (QStringList{"modBusTcp write reg:10 count:2", "modBusTcp write PPKP reg:9 data:1",
                           "modBusTcp write SH reg:9 data:3", "modBusTcp write reg:12004 count:1",
                           "modBusTcp write Zone reg:12003 data:1", "modBusTcp write reg:1004 count:6",
                           "modBusTcp write AU reg:1003 data:1", "modBusTcp write reg:12257 count:2"}));
    // A request that reaches no mapped register changes nothing and says so nowhere else.
    EXPECT_EQ(LogLines(QStringLiteral("Modbus TCP: запись от")).size(), 3);
}

QStringList DateCommand(const QString& when) { return {"sudo", "date", "-s", when}; }
const QStringList kHwclock{"sudo", "hwclock", "--utc", "--systohc"};

TEST_F(ModBusWrite, ClockIsSetOnceFromWhatWasStaged)
{
    // 901 alone right after start: every other value is still 0.
    ASSERT_EQ(Write(901, {5}), 0);
    manager.Process();
    EXPECT_EQ(runner.calls, (QList<QStringList>{DateCommand("0/0/0 0:0:5"), kHwclock}));

    // 902 to 906, then 901.
    runner.calls.clear();
    ASSERT_EQ(Write(902, {30, 12, 15, 6, 2025}), 0);
    manager.Process();
    EXPECT_TRUE(runner.calls.isEmpty());
    ASSERT_EQ(Write(901, {7}), 0);
    manager.Process();
    EXPECT_EQ(runner.calls, (QList<QStringList>{DateCommand("2025/6/15 12:30:7"), kHwclock}));

    // One request of 901 to 906 sets the time it carries, once.
    runner.calls.clear();
    ASSERT_EQ(Write(901, {9, 45, 23, 31, 12, 2030}), 0);
    manager.Process();
    EXPECT_EQ(runner.calls, (QList<QStringList>{DateCommand("2030/12/31 23:45:9"), kHwclock}));
    EXPECT_TRUE(model->calls.isEmpty());
}

// The hardware clock keeps its time when the system clock could not be set;
// with no worker nothing runs. Each says why in the log.
TEST(ModBusClock, FailedOrImpossibleClockSetIsLogged)
{
    TLog log;
    test::TRecordingRunner runner;
    runner.SetExitCode(QStringLiteral("sudo"), 1);
    test::TInlineWorker worker{runner};
    TClockSetter clock;
    auto model = std::make_shared<TFakeModBusModel>();
    model->clockSetter = &clock;
    TModBusServerManager manager{nullptr, &log, model, runner, nullptr, 0};
    const std::uint16_t second = 1;

    ASSERT_EQ(manager.OnWriteRegisters(902, 1, &second, kPeer), 0);
    manager.Process();
    EXPECT_TRUE(runner.calls.isEmpty());
    EXPECT_EQ(log.EarlyLog().filter(QStringLiteral("не удалось установить время")),
              QStringList{"Modbus TCP: не удалось установить время (0/0/0 0:0:1): исполнитель команд недоступен"});

    clock.SetWorker(&worker);
    ASSERT_EQ(manager.OnWriteRegisters(902, 1, &second, kPeer), 0);
    manager.Process();
    EXPECT_EQ(runner.calls, (QList<QStringList>{{"sudo", "date", "-s", "0/0/0 0:0:1"}}));
    EXPECT_EQ(log.EarlyLog().filter(QStringLiteral("не удалось установить время")).size(), 2);
    EXPECT_EQ(log.EarlyLog().filter(QStringLiteral("(sudo date -s 0/0/0 0:0:1): код 1")).size(), 1);
}

// A request costs the queue what it does: each register, each command once
// more, a clock set as much as many full requests.
TEST(ModBusRequestCost, CountsRegistersCommandsAndClockSets)
{
    const struct {
        const char* name;
        int address;  // protocol address of the first register
        std::vector<std::uint16_t> values;
        std::size_t cost;
    } cases[] = {
        {"registers that name nothing", 20000, std::vector<std::uint16_t>(100, 1), 100},
        {"device commands", 1001, std::vector<std::uint16_t>(100, 1), 200},
        {"past the devices' offsets", 1400, std::vector<std::uint16_t>(100, 1), 100},
        {"a sub-channel command", 1005, {0x0081}, 2},
        {"no command code", 1005, {9}, 1},
        {"a loop command", 10, {2}, 2},
        {"a zone command", 12003, {2}, 2},
        {"the clock staged", 902, {30, 12, 15, 6, 2025}, 5},
        {"the clock set", 901, {9, 45, 23, 31, 12, 2030}, 6 + kModBusClockSetCost},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModBusRequestCost(c.address + 1, int(c.values.size()), c.values.data()), c.cost) << c.name;
}

// A client that sets the clock over and over fills the queue after a few sets.
TEST_F(ModBusWrite, ClockSetsFillTheQueueByTheirCost)
{
    const std::vector<std::uint16_t> time{9, 45, 23, 31, 12, 2030};
    size_t accepted = 0;
    while (Write(901, time) == 0)
        ++accepted;
    EXPECT_EQ(accepted, TModBusServerManager::kMaxQueuedCost / (kModBusClockSetCost + time.size()));
    // Applied, they hand the setter one set after another: the worker here runs each at once.
    manager.Process();
    EXPECT_EQ(runner.calls.size(), 2 * static_cast<qsizetype>(accepted));
    EXPECT_EQ(manager.QueuedCost(), 0u);
}

TEST_F(ModBusWrite, SecondPortIsRedirectedAndStored)
{
    EXPECT_FALSE(manager.SetPort(5020));
    EXPECT_EQ(runner.calls, (QList<QStringList>{{"sudo", "redir", ":5020", ":1502"}}));
    TSettings reread(paths, &log);
    EXPECT_EQ(reread.IniReadString(QStringLiteral("ModbusTcp"), QStringLiteral("Port"), QString()), QStringLiteral("5020"));
}

TEST_F(ModBusWrite, RefusedWritesQueueNothingAndLeaveBusyClear)
{
    model->engineBusy = true;
    EXPECT_EQ(Write(10, {1}), kModBusServerBusy);
    EXPECT_FALSE(manager.Busy.load());
    model->engineBusy = false;

    for (size_t i = 0; i < TModBusServerManager::kMaxQueuedWrites; ++i)
        ASSERT_EQ(Write(20000, {1}), 0);
    EXPECT_EQ(Write(10, {1}), kModBusServerBusy);
    EXPECT_EQ(Write(10, {1}), kModBusServerBusy);
    EXPECT_FALSE(manager.Busy.load());
    EXPECT_EQ(manager.QueuedWrites(), TModBusServerManager::kMaxQueuedWrites);
    EXPECT_EQ(LogLines(QStringLiteral("очередь записи полна")).size(), 1);

    manager.Process();
    EXPECT_TRUE(model->calls.isEmpty());
    EXPECT_EQ(Write(10, {1}), 0);
    Drain();
    EXPECT_EQ(model->calls, QStringList{"loop 0 on"});
    EXPECT_EQ(LogLines(QStringLiteral("очередь записи снова принимает")).size(), 1);
}

TEST_F(ModBusWrite, BusyIsClearOnlyWhenNoConnectionQueues)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 500; ++i) {
                std::uint16_t value = 1;
                manager.OnWriteRegisters(20001, 1, &value, kPeer);
            }
        });
    }
    go = true;
    for (auto& w : writers)
        w.join();
    EXPECT_FALSE(manager.Busy.load());
    EXPECT_EQ(manager.QueuedWrites(), 8u * 500u);
    // While the flag is up the tick leaves the queue alone.
    manager.Busy = true;
    manager.Process();
    EXPECT_EQ(manager.QueuedWrites(), 8u * 500u);
    manager.Busy = false;
    manager.Process();  // a budget; the rest is left for later turns
    const size_t left = manager.QueuedWrites();
    ASSERT_GT(left, 0u);
    ASSERT_TRUE(manager.TurnPending());
    // A later turn that finds the flag up leaves the queue alone as well.
    manager.Busy = true;
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(manager.QueuedWrites(), left);
    EXPECT_TRUE(manager.TurnPending());
    manager.Busy = false;
    ASSERT_TRUE(test::WaitUntil([&] { return !manager.TurnPending(); }));
    EXPECT_EQ(manager.QueuedWrites(), 0u);
}

}  // namespace
}  // namespace norva
