/*
 * Checks which value each Modbus register gives for a known fake installation. The first tests ask
 * the register map directly, one register at a time and as the whole built array, and check the
 * arithmetic of the loop blocks. The others go through the server manager without a socket:
 * Process() refreshes its cached map from the model, and reads are answered from that cache. A
 * change to the model therefore shows only after the next successful Process().
 */
#include "modbus/modbus_map.h"
#include "modbus/modbus_server_manager.h"

#include "core/log.h"
#include "modbus/modbus_fake_model.h"
#include "support/recording_runner.h"

#include <gtest/gtest.h>

#include <functional>

namespace norva {
namespace {

using test::TFakeModBusModel;

// Three loops, a device at address 6 (none at 5) on loop 0, one at address 0
// on loop index 10, two control lines and zones "0", "3" and "255".
void FillInstallation(TFakeModBusModel& m)
{
    m.loops[0] = {0x0101, 2, 3, 4};
    m.loops[1] = {0x0201, 5, 6, 7};
    m.loops[2] = {0x0301, 8, 9, 10};
    m.devices[{0, 6}] = {0x0011, 7, 0x0022, 0x0033};
    m.devices[{10, 0}] = {0x0A00, 12, 0x0A02, 0x0A03};
    m.controlLines = {2, 4, -1};
    m.zones[QStringLiteral("0")] = 0x0100;
    m.zones[QStringLiteral("3")] = 0x0103;
    m.zones[QStringLiteral("255")] = 0x01FF;
    m.door = 0;
    m.mains = 0;
    m.reserve = 1;
    m.links = {true, false};
}

// tweak is optional and changes the filled model before the map reads it, for registers whose
// other state is wanted too.
struct TMapCase {
    int reg;
    std::uint16_t expected;
    std::function<void(TFakeModBusModel&)> tweak = {};
};

TEST(ModBusMap, EachRegisterReadsWhatTheMapGives)
{
    // Device words lie at 1000 * (loop + 1) + address, each further word 200 higher: device 6 of
    // loop 0 is at 1006, 1206, 1406 and 1606, device 0 of loop 10 at 11000. Zones follow from
    // 12000 by their number. 0xFFFF marks a register with nothing behind it.
    const TMapCase cases[] = {
        {0, 0},
        {1, 1},
        {1, 0, [](TFakeModBusModel& m) { m.door = 1; }},
        {2, 2},
        {3, 4},
        {4, 0xFFFF},
        {5, 1},
        {6, 0},
        {7, 1},
        {7, 0, [](TFakeModBusModel& m) { m.mains = 1; }},
        {8, 0},
        {9, 0},
        {9, 1, [](TFakeModBusModel& m) { m.mains = 1; }},
        {10, 0x0101},
        {11, 2},
        {12, 3},
        {13, 4},
        {14, 0x0201},
        {17, 7},
        {18, 0x0301},
        {21, 10},
        {22, 0xFFFF},
        {23, 0xFFFF},
        {50, 0xFFFF},
        {51, 0xFFFF},
        {900, 0xFFFF},
        {901, 5},
        {902, 30},
        {903, 12},
        {904, 15},
        {905, 6},
        {906, 2025},
        {907, 0xFFFF},
        {1000, 0xFFFF},
        {1005, 0xFFFF},
        {1205, 0xFFFF},
        {1405, 0xFFFF},
        {1605, 0xFFFF},
        {1805, 0xFFFF},
        {1006, 0x0011},
        {1206, 7},
        {1406, 0x0022},
        {1606, 0x0033},
        {1806, 0xFFFF},
        {11000, 0x0A00},
        {11200, 12},
        {11400, 0x0A02},
        {11600, 0x0A03},
        {11601, 0xFFFF},
        {12000, 0x0100},
        {12003, 0x0103},
        {12255, 0x01FF},
        {12256, 0xFFFF},
        {13000, 0xFFFF},
        {13001, 0},
    };
    for (const TMapCase& c : cases) {
        // A fresh model for each case keeps one case's tweak out of the next.
        TFakeModBusModel model;
        FillInstallation(model);
        if (c.tweak)
            c.tweak(model);
        const TModBusRegisterMap map(model);
        EXPECT_EQ(map.Read(c.reg), c.expected) << "register " << c.reg;
        // The built array starts at register 1, so register 10 is at index 9. Registers outside
        // the range have no place in it and are checked through Read() alone.
        if (c.reg >= kModBusFirstRegister && c.reg <= kModBusLastRegister) {
            EXPECT_EQ(map.Build().at(static_cast<size_t>(c.reg - 1)), c.expected) << "register " << c.reg;
        }
    }
}

TEST(ModBusMap, LoopBlocksSkipRegister22)
{
    // Blocks are four registers wide: loop 2 has 18 to 21, and loop 3 starts at 23 instead of 22.
    // The last block, 47 to 50, ends just before 51.
    const int starts[] = {10, 14, 18, 23, 27, 31, 35, 39, 43, 47};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ModBusLoopBlockStart(i), starts[i]);
        EXPECT_EQ(ModBusLoopBlock(starts[i]), i);
    }
    // The skipped register still counts to the block before it, although it reads 0xFFFF.
    EXPECT_EQ(ModBusLoopBlock(22), 2);
    EXPECT_EQ(ModBusLoopBlock(9), -1);
    EXPECT_EQ(ModBusLoopBlock(51), -1);
}

// The manager's cache over the fake installation, without a socket.
class ModBusCache : public ::testing::Test {
protected:
    std::shared_ptr<TFakeModBusModel> model = std::make_shared<TFakeModBusModel>();
    TLog log;
    test::TRecordingRunner runner;
    TModBusServerManager manager{nullptr, &log, model, runner, nullptr, 0};

    std::vector<std::uint16_t> Read(int address, int count)
    {
        // The 0xEEEE filling would show any register the manager left unwritten. The manager's
        // call takes a number one higher than the register, hence address + 1.
        std::vector<std::uint16_t> values(static_cast<size_t>(count), 0xEEEE);
        manager.OnReadHoldingRegisters(address + 1, count, values.data());
        return values;
    }
};

TEST_F(ModBusCache, EveryRegisterReadsZeroUntilTheLoopsAreLoaded)
{
    FillInstallation(*model);
    model->loaded = false;
    manager.Process();
    EXPECT_EQ(Read(0, 125), std::vector<std::uint16_t>(125, 0));
    EXPECT_EQ(Read(12000, 10), std::vector<std::uint16_t>(10, 0));

    model->loaded = true;
    manager.Process();
    EXPECT_EQ(Read(1, 1), std::vector<std::uint16_t>{1});
    EXPECT_EQ(Read(12003, 1), std::vector<std::uint16_t>{0x0103});
}

TEST_F(ModBusCache, ReadAcrossTheWindowsEndGivesNothingThenZero)
{
    FillInstallation(*model);
    manager.Process();
    // Registers 12990 to 13000 are the first 11 values and read 0xFFFF; the other 114 lie past the
    // window and read 0.
    const std::vector<std::uint16_t> values = Read(12990, 125);
    for (int i = 0; i < 125; ++i)
        EXPECT_EQ(values[static_cast<size_t>(i)], 12990 + i <= 13000 ? 0xFFFF : 0) << "register " << 12990 + i;
}

TEST_F(ModBusCache, FailedRefreshKeepsTheWholeOldMapAndIsLoggedOnce)
{
    FillInstallation(*model);
    manager.Process();
    model->loops[0].status = 0x0999;
    model->zones[QStringLiteral("3")] = 0x0999;
    // Loop 0 already has its new status when the read of a later loop throws, so a refresh that
    // published as it went would show 0x0999 in register 10.
    model->loopReads = 0;
    model->throwAtLoopRead = 2;  // fails half-way through the loops
    manager.Process();
    // Starting the count again makes the second refresh fail as well, which proves that a repeated
    // failure adds no second log line.
    model->loopReads = 0;
    manager.Process();
    EXPECT_EQ(Read(10, 1), std::vector<std::uint16_t>{0x0101});
    EXPECT_EQ(Read(12003, 1), std::vector<std::uint16_t>{0x0103});
    EXPECT_EQ(log.EarlyLog().filter(QStringLiteral("ошибка обновления регистров")).size(), 1);

    model->throwAtLoopRead = -1;
    manager.Process();
    EXPECT_EQ(Read(10, 1), std::vector<std::uint16_t>{0x0999});
    EXPECT_EQ(Read(12003, 1), std::vector<std::uint16_t>{0x0999});
    EXPECT_EQ(log.EarlyLog().filter(QStringLiteral("регистры снова обновляются")).size(), 1);
}

}  // namespace
}  // namespace norva
