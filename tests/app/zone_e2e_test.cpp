// The real norva program on the demo installation with the test playing the
// co-processor: two fires in automatic zone 1 escalate, through the zone's
// rule, to the start delay, and at its end the zone's scenario switches the
// МАУП's output on exactly once, and a further fire in the released zone
// counts the full delay down again before one more start; the stop button pressed before the end prevents it. The countdown's second is
// shortened for the test; its count of 30 is the program's.

#include "core/can_line.h"
#include "demo_run.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <string>

namespace norva {
namespace {

using test::S;

constexpr int kTickMs = 100;
constexpr int kZoneEventBoundMs = 10000;
const QString kStarted = QStringLiteral("Зона 1: отсчёт задержки пуска начат, до пуска 30 с");
// Loop 1, address 4 (the МАУП), sub-channel 140, command register "on" (1).
const QByteArray kZoneOutputOn = QByteArrayLiteral("e100080203008C01\r");

QString ZoneRunLine(int command, int address, int channel, const QByteArray& hexData)
{
    return FormatCanLine(u'e', PackCanId(quint8(command), quint8(address), 1, quint8(channel)),
                         QByteArray::fromHex(hexData));
}

class ZoneE2eTest : public test::TDemoRunTest {
protected:
    void SetUp() override
    {
        if (!test::kProgramHasTestHooks) {
            // These runs need a hook of the test build (its second, screen grab or Modbus port);
            // the shipped program has none.
            GTEST_SKIP() << test::kNoTestHooks;
        }
        ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
        qputenv("NORVA_TEST_TICK_MS", QByteArray::number(kTickMs));
        StartProgram(kZoneEventBoundMs);
        qunsetenv("NORVA_TEST_TICK_MS");
    }

    void TearDown() override
    {
        if (!IsSkipped()) {
            EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
        }
    }

    // ИП-1 and ИП-2 of zone 1 (loop 1, addresses 1 and 2) report fire.
    void TwoFires()
    {
        SendToPanel(ZoneRunLine(4, 1, 0, "00010201"));
        SendToPanel(ZoneRunLine(4, 2, 0, "00010201"));
        ASSERT_TRUE(run_.WaitForLine(kStarted, kZoneEventBoundMs)) << S(run_.Log());
    }

    int Starts() const { return int(fromPanel_.count(kZoneOutputOn)); }

    // After the first start: one more fire counts all 30 s down, then the
    // output is switched on once more, and only once.
    void ExpectSecondStartAfterTheFullDelay()
    {
        const int ranOut = int(run_.Log().count(QStringLiteral("Зона 1: до пуска 1 с")));
        SendToPanel(ZoneRunLine(4, 1, 0, "00010201"));
        SendToPanel(ZoneRunLine(4, 2, 0, "00010201"));
        ASSERT_TRUE(run_.WaitUntil([&] { return run_.Log().count(kStarted) >= 2; }, kZoneEventBoundMs)) << S(run_.Log());
        ASSERT_TRUE(run_.WaitUntil([&] { return Starts() >= 2; }, 30 * kTickMs + kZoneEventBoundMs)) << S(run_.Log());
        EXPECT_EQ(run_.Log().count(QStringLiteral("Зона 1: до пуска 1 с")), ranOut + 1) << "the whole delay ran again";
        EXPECT_FALSE(run_.WaitUntil([&] { return Starts() >= 3; }, 40 * kTickMs));
        EXPECT_EQ(run_.Log().count(kStarted), 2);
    }
};

TEST_F(ZoneE2eTest, TwoFiresStartTheScenarioOnceAfterTheFullDelay)
{
    TwoFires();
    EXPECT_EQ(Starts(), 0);
    ASSERT_TRUE(run_.WaitUntil([&] { return Starts() >= 1; }, 30 * kTickMs + kZoneEventBoundMs))
        << S(run_.Log()) << "\n" << S(QString::fromUtf8(fromPanel_));
    const QString log = run_.Log();
    EXPECT_TRUE(log.contains(QStringLiteral("Зона 1: до пуска 1 с"))) << "the whole delay ran";
    EXPECT_TRUE(log.contains(QStringLiteral("Пуск Зона: 1")));
    // Forty more countdown seconds bring no second start.
    EXPECT_FALSE(run_.WaitUntil([&] { return Starts() >= 2; }, 40 * kTickMs));
    EXPECT_EQ(Starts(), 1);

    // A further fire in the released zone: the full delay again, then one start.
    ExpectSecondStartAfterTheFullDelay();
}

TEST_F(ZoneE2eTest, TheStopButtonBeforeTheEndPreventsTheStart)
{
    TwoFires();
    // The МАУП's input 1 (sub-channel 15, register 1): the stop button.
    SendToPanel(ZoneRunLine(4, 4, 0, "000F0101"));
    const QString stopped = QStringLiteral("Зона 1: отсчёт задержки пуска остановлен (команда останова)");
    ASSERT_TRUE(run_.WaitUntil([&] { return run_.Log().contains(stopped); }, kZoneEventBoundMs)) << S(run_.Log());
    EXPECT_FALSE(run_.WaitUntil([&] { return Starts() >= 1; }, 40 * kTickMs)) << S(run_.Log());
    EXPECT_FALSE(run_.Log().contains(QStringLiteral("Пуск Зона")));
}

}  // namespace
}  // namespace norva
