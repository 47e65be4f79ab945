// Floods of writes: every register applied in order, a work budget per turn
// of the GUI thread, readers at most one turn behind, the queue bounded in
// registers and the log said per request or per stream, never per register.
#include "modbus/modbus_server_manager.h"

#include "core/gui_hand_over.h"
#include "core/log.h"
#include "core/work_budget.h"
#include "modbus/modbus_fake_model.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <modbus/modbus.h>

#include <thread>
#include <vector>

namespace norva {
namespace {

using test::TFakeModBusModel;

constexpr int kFloodLoops = 10;
constexpr int kFloodWidth = 100;  // registers per request, devices 1 to 100 of a loop
const QString kFloodPeer = QStringLiteral("127.0.0.1");

// The command codes of request `k`: every device command in turn.
std::vector<std::uint16_t> FloodValues(int k)
{
    std::vector<std::uint16_t> values(kFloodWidth);
    for (int i = 0; i < kFloodWidth; ++i)
        values[static_cast<size_t>(i)] = static_cast<std::uint16_t>(1 + (k + i) % 5);
    return values;
}

// Request k writes the status registers of loop k mod 10, devices 1 to 100.
int FloodAddress(int k) { return 1000 * (k % kFloodLoops + 1) + 1; }

QStringList FloodCalls(int requests)
{
    static const char* const kNames[] = {"on", "off", "reset", "disable", "enable"};
    QStringList calls;
    for (int k = 0; k < requests; ++k) {
        const std::vector<std::uint16_t> values = FloodValues(k);
        for (int i = 0; i < kFloodWidth; ++i)
            calls << QStringLiteral("device %1/%2 %3").arg(k % kFloodLoops).arg(i + 1).arg(QLatin1String(kNames[values[static_cast<size_t>(i)] - 1]));
    }
    return calls;
}

class ModBusFlood : public ::testing::Test {
protected:
    ModBusFlood()
    {
        for (int loop = 0; loop < kFloodLoops; ++loop) {
            for (int address = 1; address <= kFloodWidth; ++address)
                model->devices[{loop, address}] = {};
        }
        model->commandsSetStatus = true;
    }
    ~ModBusFlood() override { manager.Shutdown(); }

    // The tick, the turns it leaves and the tick that logs their debug lines.
    void Drain()
    {
        manager.Process();
        ASSERT_TRUE(test::WaitUntil([&] { return !manager.TurnPending(); }));
        manager.Process();
    }
    int Write(int address, const std::vector<std::uint16_t>& values, const QString& peer = kFloodPeer)
    {
        return manager.OnWriteRegisters(address + 1, static_cast<int>(values.size()), values.data(), peer);
    }
    // Runs the one turn waiting in the event loop, and nothing posted by it.
    void RunTurn()
    {
        ASSERT_TRUE(manager.TurnPending());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    // What readers see of the flooded status registers, and what the model holds.
    std::vector<std::uint16_t> Read()
    {
        std::vector<std::uint16_t> seen;
        for (int loop = 0; loop < kFloodLoops; ++loop) {
            std::uint16_t values[kFloodWidth];
            manager.OnReadHoldingRegisters(FloodAddress(loop) + 1, kFloodWidth, values);
            seen.insert(seen.end(), values, values + kFloodWidth);
        }
        return seen;
    }
    std::vector<std::uint16_t> Model() const
    {
        std::vector<std::uint16_t> held;
        for (int loop = 0; loop < kFloodLoops; ++loop) {
            for (int address = 1; address <= kFloodWidth; ++address)
                held.push_back(model->devices.at({loop, address}).status);
        }
        return held;
    }
    QStringList LogLines(const QString& part) const { return log.EarlyLog().filter(part); }

    std::shared_ptr<TFakeModBusModel> model = std::make_shared<TFakeModBusModel>();
    TLog log;
    test::TRecordingRunner runner;
    TModBusServerManager manager{nullptr, &log, model, runner, nullptr, 0};
};

// A 100-register request (function 16) from a real client, as the server frames it.
TEST_F(ModBusFlood, MultiRegisterWritesAreAllAppliedInOrderAndReadersFollowWithinATurn)
{
    constexpr int kRequests = 150;
    ASSERT_TRUE(manager.SetActive(true));
    int refused = 0;
    std::thread client([&] {
        modbus_t* ctx = modbus_new_tcp("127.0.0.1", manager.Port());
        if (!ctx || modbus_connect(ctx) != 0) {
            refused = -1;
            if (ctx)
                modbus_free(ctx);
            return;
        }
        for (int k = 0; k < kRequests; ++k) {
            const std::vector<std::uint16_t> values = FloodValues(k);
            if (modbus_write_registers(ctx, FloodAddress(k), kFloodWidth, values.data()) != kFloodWidth)
                ++refused;
        }
        modbus_close(ctx);
        modbus_free(ctx);
    });
    client.join();
    ASSERT_EQ(refused, 0);
    ASSERT_EQ(manager.QueuedWrites(), static_cast<size_t>(kRequests));
    ASSERT_EQ(manager.QueuedRegisters(), static_cast<size_t>(kRequests * kFloodWidth));

    // The tick applies one budget and refreshes; readers see all of it.
    manager.Process();
    EXPECT_LT(model->calls.size(), kRequests * kFloodWidth);
    EXPECT_EQ(Read(), Model());
    int turns = 0;
    int turnsAfterLastWrite = 0;
    std::vector<std::uint16_t> before = Model();
    while (manager.TurnPending()) {
        const bool queueWasEmpty = manager.QueuedWrites() == 0;
        RunTurn();
        ++turns;
        turnsAfterLastWrite += queueWasEmpty ? 1 : 0;
        // Each register reads what the model held a turn ago, or holds now.
        const std::vector<std::uint16_t> now = Model();
        const std::vector<std::uint16_t> seen = Read();
        for (size_t r = 0; r < seen.size(); ++r)
            ASSERT_TRUE(seen[r] == before[r] || seen[r] == now[r]) << "register " << r << " after turn " << turns;
        before = now;
        ASSERT_LT(turns, 100000);
    }
    EXPECT_EQ(model->calls, FloodCalls(kRequests));
    EXPECT_EQ(manager.QueuedRegisters(), 0u);
    // Once the last write is applied, one turn more brings the readers level.
    EXPECT_LE(turnsAfterLastWrite, 1);
    EXPECT_EQ(Read(), Model());
}

// A serial line handed over while a flood is queued runs between two budgets,
// long before the queue is through.
TEST_F(ModBusFlood, HandedOverFireRunsBetweenTwoBudgets)
{
    constexpr int kRequests = 150;
    for (int k = 0; k < kRequests; ++k)
        ASSERT_EQ(Write(FloodAddress(k), FloodValues(k)), 0);
    manager.Process();
    const int afterTick = static_cast<int>(model->calls.size());
    ASSERT_TRUE(manager.TurnPending());

    TGuiHandOver handOver;
    int appliedAtFire = -1;
    std::thread serial([&] { handOver.Post([&] { appliedAtFire = static_cast<int>(model->calls.size()); }); });
    serial.join();
    ASSERT_TRUE(test::WaitUntil([&] { return appliedAtFire >= 0; }));
    handOver.Stop();

    // A budget may run past its items by the rest of the request it started.
    constexpr int kBudgetRegisters = TWorkBudget::kItems + kModBusMaxValues - 1;
    EXPECT_LE(appliedAtFire - afterTick, 2 * kBudgetRegisters);
    EXPECT_LT(appliedAtFire, kRequests * kFloodWidth);
    ASSERT_TRUE(test::WaitUntil([&] { return !manager.TurnPending(); }));
    EXPECT_EQ(model->calls, FloodCalls(kRequests));
}

// Slow commands end a budget on its time: what it took off the queue and
// could not apply goes back in front, ahead of what came meanwhile.
TEST_F(ModBusFlood, WritesLeftByTheBudgetsTimeKeepTheirPlace)
{
    model->commandTime = std::chrono::microseconds(100);  // 10 ms a request, twice the budget
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(Write(FloodAddress(k), FloodValues(k)), 0);
    manager.Process();
    EXPECT_EQ(model->calls, FloodCalls(1));
    EXPECT_EQ(manager.QueuedWrites(), 2u);
    EXPECT_EQ(manager.QueuedRegisters(), static_cast<size_t>(2 * kFloodWidth));
    ASSERT_EQ(Write(FloodAddress(3), FloodValues(3)), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return !manager.TurnPending(); }));
    EXPECT_EQ(model->calls, FloodCalls(4));
    EXPECT_EQ(manager.QueuedRegisters(), 0u);
}

// One client's backlog does not hold up another connection's control write:
// the queue takes a request from each connection in turn, and a connection
// with nothing queued gets its request in however full the queue is.
TEST_F(ModBusFlood, AnotherConnectionsWriteIsAppliedWithinAFewTurnsOfABacklog)
{
    model->zones[QStringLiteral("5")] = 0;
    int backlog = 0;
    while (Write(FloodAddress(backlog), FloodValues(backlog)) == 0)
        ++backlog;
    ASSERT_GT(backlog, 100);
    const std::uint16_t automationOff = 2;
    ASSERT_EQ(manager.OnWriteRegisters(12005 + 1, 1, &automationOff, TModBusClient(kFloodPeer, 7)), 0);

    const QString controlWrite = QStringLiteral("zone 5 automation off");
    manager.Process();
    int turns = 1;
    while (!model->calls.contains(controlWrite)) {
        RunTurn();
        ++turns;
        ASSERT_LT(turns, 100000);
    }
    EXPECT_LE(turns, 3);
    EXPECT_GT(manager.QueuedWrites(), static_cast<size_t>(backlog / 2));

    // The backlog itself is applied whole and in its order.
    ASSERT_TRUE(test::WaitUntil([&] { return !manager.TurnPending(); }));
    QStringList backlogCalls = model->calls;
    backlogCalls.removeAll(controlWrite);
    EXPECT_EQ(backlogCalls, FloodCalls(backlog));
}

// After a batch the readers' map is read again where the batch reached, not
// whole; what changed elsewhere reaches readers with the tick's refresh.
TEST_F(ModBusFlood, RefreshAfterABatchReadsWhatItReached)
{
    constexpr int kUntouched = 4007;  // loop 3, device 7: no request writes loop 3
    model->devices[{3, 7}] = {};
    for (int k = 0; k < 10; ++k)
        ASSERT_EQ(Write(1001, FloodValues(k)), 0);
    manager.Process();
    ASSERT_TRUE(manager.TurnPending());
    model->devices[{3, 7}].status = 77;

    const auto read = [&](int reg) {
        std::uint16_t value = 0;
        manager.OnReadHoldingRegisters(reg + 1, 1, &value);
        return value;
    };
    while (manager.TurnPending()) {
        RunTurn();  // a budget of writes
        RunTurn();  // the refresh after it
        for (int address = 1; address <= kFloodWidth; ++address)
            ASSERT_EQ(read(1000 + address), model->devices.at({0, address}).status) << "device " << address;
        EXPECT_EQ(read(kUntouched), 0);
    }
    manager.Process();
    EXPECT_EQ(read(kUntouched), 77);
}

// A command changes more than its registers: a zone reset its devices'
// words on every loop they are on, a device reset its zone's word (the
// countdown's bit). Readers see both after the batch's refresh, not a
// second later.
TEST_F(ModBusFlood, RefreshAfterABatchReadsWhatItsCommandsChanged)
{
    constexpr int kZoneReset = 3;
    constexpr int kDeviceReset = 3;
    model->zones[QStringLiteral("7")] = 0;
    model->zones[QStringLiteral("8")] = 0;
    model->zoneMembers[QStringLiteral("7")] = {{2, 5}, {6, 9}};
    model->zoneMembers[QStringLiteral("8")] = {{4, 3}};
    model->devices[{2, 5}] = {};
    model->devices[{6, 9}] = {};
    model->devices[{4, 3}] = {};
    const auto read = [&](int reg) {
        std::uint16_t value = 0;
        manager.OnReadHoldingRegisters(reg + 1, 1, &value);
        return value;
    };
    manager.Process();  // the first whole map
    ASSERT_EQ(read(3005), 0);
    ASSERT_EQ(read(12008), 0);

    const struct {
        const char* name;
        int reg;
        std::uint16_t value;
        std::vector<std::pair<int, std::uint16_t>> seen;  // register, value
    } cases[] = {
        {"zone_reset_reaches_its_devices_on_two_loops", 12007, kZoneReset,
         {{3005, std::uint16_t(0x100 + kZoneReset)}, {7009, std::uint16_t(0x100 + kZoneReset)}}},
        {"device_reset_reaches_its_zone", 5003, kDeviceReset, {{12008, std::uint16_t(0x200 + kDeviceReset)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Behind more than a budget of loop 1's writes, so the command is
        // applied in a turn, whose refresh reads only what it reached.
        for (int k = 0; k < 10; ++k)
            ASSERT_EQ(Write(1001, FloodValues(k)), 0);
        ASSERT_EQ(Write(c.reg, {c.value}), 0);
        manager.Process();
        ASSERT_TRUE(manager.TurnPending());
        while (manager.TurnPending())
            RunTurn();
        for (const auto& [reg, value] : c.seen)
            EXPECT_EQ(read(reg), value) << reg;
    }
}

struct TBoundCase {
    const char* name;
    int width;         // registers per request
    int accepted;      // requests taken before the first refusal
    int fittingWidth;  // a request that still fits after the refusal; 0: none
};

TEST_F(ModBusFlood, QueueBoundInCostAndRequestsRefusesAsBusy)
{
    // Register 20000 names nothing: each register costs one.
    const TBoundCase cases[] = {
        {"100 registers", 100, 400, 0},
        {"123 registers", 123, 325, 25},
        {"one register", 1, 10000, 0},
    };
    for (const TBoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint16_t> values(static_cast<size_t>(c.width), 1);
        for (int k = 0; k < c.accepted; ++k)
            ASSERT_EQ(Write(20000, values), 0) << "request " << k;
        EXPECT_EQ(Write(20000, values), kModBusServerBusy);
        EXPECT_EQ(Write(20000, values), kModBusServerBusy);
        if (c.fittingWidth > 0) {
            EXPECT_EQ(Write(20000, std::vector<std::uint16_t>(static_cast<size_t>(c.fittingWidth + 1), 1)), kModBusServerBusy);
            EXPECT_EQ(Write(20000, std::vector<std::uint16_t>(static_cast<size_t>(c.fittingWidth), 1)), 0);
        }
        EXPECT_LE(manager.QueuedCost(), TModBusServerManager::kMaxQueuedCost);
        EXPECT_LE(manager.QueuedWrites(), TModBusServerManager::kMaxQueuedWrites);
        EXPECT_FALSE(manager.Busy.load());

        // Each budget applied makes room again; a client that fills it at
        // once stays in the one refusing episode until the queue is through.
        for (int round = 0; round < 3; ++round) {
            manager.Process();
            EXPECT_EQ(Write(20000, values), 0);
            while (Write(20000, values) == 0) {
            }
        }
        ASSERT_TRUE(test::WaitUntil([&] { return !manager.TurnPending(); }));
        EXPECT_EQ(manager.QueuedRegisters(), 0u);
    }
    EXPECT_EQ(LogLines(QStringLiteral("очередь записи полна")).size(), 3);
    EXPECT_EQ(LogLines(QStringLiteral("очередь записи снова принимает")).size(), 3);
    EXPECT_TRUE(model->calls.isEmpty());
}

TEST_F(ModBusFlood, LogSaysEachRequestOnceAndAStreamPerClient)
{
    TModBusWriteLog::TimePoint now{};
    manager.SetLogClock([&] { return now; });
    // Which client's requests come first in the log depends on where turns end.
    manager.SetTurnTime(std::chrono::hours(1));
    manager.SetDebug(true);

    // A few requests: a line each, naming first register, count and origin.
    for (int k = 0; k < 5; ++k)
        ASSERT_EQ(Write(FloodAddress(k), FloodValues(k)), 0);
    Drain();
    EXPECT_EQ(LogLines(QStringLiteral("Modbus TCP: запись от 127.0.0.1: регистр 1001, регистров 100, значения 1, 2, 3, 4, 5, 1, 2, 3, …")).size(), 1);
    EXPECT_EQ(LogLines(QStringLiteral("Modbus TCP: запись от")).size(), 5);
    EXPECT_EQ(LogLines(QStringLiteral("modBusTcp write reg:")).size(), 5);
    EXPECT_EQ(LogLines(QStringLiteral("modBusTcp write AU reg:")).size(), 5);

    // A flood from two clients within one second: the rate's worth of
    // request lines, one line for the stream, then a sum per client.
    now += std::chrono::seconds(5);
    manager.Process();
    const int linesBefore = static_cast<int>(log.EarlyLog().size());
    constexpr int kRequests = 1000;
    constexpr int kWidth = 10;
    const QString peers[] = {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")};
    for (int k = 0; k < kRequests; ++k)
        ASSERT_EQ(Write(1001 + k % 50, std::vector<std::uint16_t>(kWidth, 1), peers[k % 2]), 0);
    Drain();
    ASSERT_EQ(model->calls.size(), 5 * kFloodWidth + kRequests * kWidth);
    now += std::chrono::seconds(2);
    manager.Process();

    const int rate = TModBusWriteLog::kLinesPerWindow;
    const QStringList flood = log.EarlyLog().mid(linesBefore);
    EXPECT_EQ(flood.filter(QStringLiteral("Modbus TCP: запись от")).size(), rate);
    EXPECT_EQ(flood.filter(QStringLiteral("больше 20 записей в секунду")).size(), 1);
    EXPECT_EQ(flood.filter(QStringLiteral("поток записей закончился")),
              (QStringList{"Modbus TCP: поток записей закончился: от 10.0.0.1 применено запросов 490, регистров 4900 (регистры с 1001 по 1058)",
                           "Modbus TCP: поток записей закончился: от 10.0.0.2 применено запросов 490, регистров 4900 (регистры с 1002 по 1059)"}));
    EXPECT_EQ(flood.filter(QStringLiteral("modBusTcp write reg:")).size(), rate);
    EXPECT_EQ(flood.size(), 2 * rate + rate + 1 + 2) << flood.join(u'\n').toStdString();
}

// The rate counted by whole windows: a stream lasts while windows stay above
// it and ends after the first window at or under it.
TEST(ModBusWriteLog, StreamLastsWhileWindowsStayAboveTheRate)
{
    struct TCase {
        const char* name;
        std::vector<int> perWindow;  // requests in each second
        int requestLines;
        int streams;
    };
    const int rate = TModBusWriteLog::kLinesPerWindow;
    const TCase cases[] = {
        {"under the rate", {rate, rate, 3}, 2 * rate + 3, 0},
        {"one busy second", {rate + 1, 0, 4}, rate + 4, 1},
        {"busy seconds then quiet", {rate + 5, 3 * rate, rate, 2}, rate + 2, 1},
        {"two streams", {rate + 1, 1, 2, rate + 1}, rate + 2 + rate, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TModBusWriteLog::TimePoint now{};
        QStringList lines;
        TModBusWriteLog writeLog([&](const QString& line) { lines << line; }, [&] { return now; });
        const std::uint16_t value = 1;
        for (const int count : c.perWindow) {
            for (int k = 0; k < count; ++k)
                writeLog.Applied(kFloodPeer, 10, 1, &value, true);
            now += TModBusWriteLog::kWindow;
            writeLog.Tick();
        }
        now += 2 * TModBusWriteLog::kWindow;
        writeLog.Tick();
        EXPECT_FALSE(writeLog.StreamOpen());
        EXPECT_EQ(lines.filter(QStringLiteral("запись от")).size(), c.requestLines);
        EXPECT_EQ(lines.filter(QStringLiteral("записей в секунду")).size(), c.streams);
        EXPECT_EQ(lines.filter(QStringLiteral("поток записей закончился")).size(), c.streams);
    }
}

}  // namespace
}  // namespace norva
