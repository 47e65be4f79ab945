#include "devices/led_manager.h"

#include "output_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace norva {
namespace {

using test::TOutputRig;
using test::TTexts;
using test::TRigOptions;
using Port = TRigOptions::Port;

// ---------------------------------------------------------------- LED lists

TEST(LedListTest, NumbersRangesAndNamesInSwitchingOrder)
{
    struct TCase {
        const char* text;
        bool ok;
        QList<int> leds;
    };
    const TCase cases[] = {
        {"3-5", true, {3, 4, 5}},
        {"5-3", true, {}},
        {"2, LED_TEST 7-8", true, {2, 7, 8, 13}},
        // Numbers first, then ranges, then names, whatever the text order.
        {"LED_TEST 7-8,2", true, {2, 7, 8, 13}},
        {"LED_CONNECT_VU.LED_ALARM\r4", true, {4, 14, 1}},
        {"15", true, {}},
        {"0", true, {}},
        {"-3", true, {}},  // a signed number, not a range
        {"$A", true, {10}},
        {"1 1", true, {1, 1}},
        {"0-100", true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"1-2-3", true, {2, 3}},  // the lower bound lies between the last two marks
        {"12-$E", true, {12, 13, 14}},
        {"LED_FOO", true, {}},
        {"LED_ALARM;LED_FAIL", true, {}},  // ";" does not separate LEDs
        {"", true, {}},
        {" ,.\r", true, {}},
        {"x-2", false, {}},
        {"1 3-", false, {}},
        {"1--5", false, {}},
        {"2 4-5 a-b", false, {}},
    };
    for (const TCase& c : cases) {
        const TLedList list = ParseLedList(QString::fromUtf8(c.text));
        EXPECT_EQ(list.ok, c.ok) << c.text;
        EXPECT_EQ(list.leds, c.leds) << c.text;
    }
}

// ---------------------------------------------------------------- expanders

TEST(LedStartUpTest, ExpandersBecomeOutputsWithEveryLedOff)
{
    TOutputRig rig;
    const TTexts ledStart{"W 20:00=00", "W 20:09=00", "W 24:00=00", "W 24:09=00"};
    const TTexts all = rig.Accesses();
    ASSERT_GE(all.size(), ledStart.size());
    EXPECT_EQ(TTexts(all.begin(), all.begin() + 4), ledStart);
    for (int n = 1; n <= TLedManager::kLedCount; ++n)
        EXPECT_EQ(rig.led->Led(n).State, 0) << n;
}

TEST(LedStartUpTest, BehindTheCoprocessorTheStartValuesGoOutAsLines)
{
    TOutputRig rig({.board = 0, .usbSerialMode = 3, .port = Port::Fifo});
    // The bus's own line ends in CR, and the link adds one.
    EXPECT_EQ(rig.Wire(), QByteArray("is200000\r\ris200900\r\ris240000\r\ris240900\r\r"));
    EXPECT_TRUE(rig.Accesses().empty());
}

// Each case starts from a fresh panel, all LEDs off.
TEST(LedHandlerTest, ListMessagesSwitchTheirLedsOnTheExpanders)
{
    struct TCase {
        int code;
        const char* text;
        bool answer;
        TTexts accesses;
    };
    const TCase cases[] = {
        {1, "3-5", true, {"R 20:09=00", "W 20:09=04", "R 20:09=04", "W 20:09=0C", "R 20:09=0C", "W 20:09=1C"}},
        {1, "5-3", true, {}},
        {1, "2, LED_TEST 7-8", true,
         {"R 20:09=00", "W 20:09=02", "R 20:09=02", "W 20:09=42", "R 20:09=42", "W 20:09=C2", "R 24:09=00",
          "W 24:09=10"}},
        {1, "LED_ALARM", true, {"R 20:09=00", "W 20:09=01"}},
        {1, "9", true, {"R 24:09=00", "W 24:09=01"}},
        {1, "1 1", true, {"R 20:09=00", "W 20:09=01"}},  // the second time it already is on
        {0, "15", true, {}},
        {0, "0", true, {}},
        {0, "1-14", true, {}},  // already off: the bus is not touched
        {1, "x-2", false, {}},
        {1, "1 x-2", false, {}},  // a bad range rejects the whole message
        {7, "1-14", true, {}},    // other codes only parse
        {7, "x-2", false, {}},
        {1, "", true, {}},
    };
    for (const TCase& c : cases) {
        TOutputRig rig;
        rig.Clear();
        EXPECT_EQ(rig.registry->SendByIndex(TSlot::Led, c.code, QString::fromUtf8(c.text)), c.answer)
            << c.code << " " << c.text;
        EXPECT_EQ(rig.Accesses(), c.accesses) << c.code << " " << c.text;
        EXPECT_TRUE(rig.lines.isEmpty()) << c.code << " " << c.text;
    }
}

class LedExpanderTest : public ::testing::Test {
protected:
    LedExpanderTest() { rig.Clear(); }
    TOutputRig rig;
};

TEST_F(LedExpanderTest, OtherLedsOfThePortKeepTheirState)
{
    rig.led->LedOn(9);
    rig.led->LedOn(9);
    rig.led->LedOn(10);
    rig.led->LedOff(9);
    rig.led->LedOff(9);
    rig.led->LedOn(1);
    EXPECT_EQ(rig.Accesses(), TTexts({"R 24:09=00", "W 24:09=01", "R 24:09=01", "W 24:09=03", "R 24:09=03",
                                              "W 24:09=02", "R 20:09=00", "W 20:09=01"}));
    EXPECT_EQ(rig.led->Led(9).State, 0);
    EXPECT_EQ(rig.led->Led(10).State, 1);
    EXPECT_EQ(rig.led->Led(1).State, 1);
}

TEST_F(LedExpanderTest, OutOfRangeNumbersAreIgnored)
{
    rig.led->LedOn(0);
    rig.led->LedOn(15);
    rig.led->LedOff(-1);
    EXPECT_TRUE(rig.Accesses().empty());
}

// The port value comes from what the panel set, never from a read: a failed
// read (-1, once 255) or a port that reads back other levels changes nothing else.
TEST_F(LedExpanderTest, ReadValueNeverReachesThePort)
{
    rig.bus->FailReads(0x20);
    rig.led->LedOn(1);
    EXPECT_EQ(rig.Accesses(), TTexts({"R 20:09=00 failed", "W 20:09=01"}));
    EXPECT_EQ(rig.led->Led(1).State, 1);
    EXPECT_TRUE(rig.Logged("Led_manager: расширитель 0x20 не ответил на чтение регистра 9"));

    rig.Clear();
    rig.bus->FailReads(0x20, -1, false);
    rig.bus->ScriptReads(0x20, 9, {0xFE, 0xFD});  // levels the panel did not set
    rig.led->LedOff(1);
    rig.led->LedOn(2);
    EXPECT_EQ(rig.Accesses(), TTexts({"R 20:09=FE", "W 20:09=00", "R 20:09=FD", "W 20:09=02"}));
}

TEST_F(LedExpanderTest, FailedWriteLeavesTheLedAsItWas)
{
    rig.led->LedOn(1);
    rig.bus->FailWrites(0x20);
    rig.led->LedOn(2);
    EXPECT_EQ(rig.Accesses(), TTexts({"R 20:09=00", "W 20:09=01", "R 20:09=01", "W 20:09=03 failed"}));
    EXPECT_EQ(rig.led->Led(2).State, 0);
    EXPECT_TRUE(rig.Logged("Led_manager: регистр 9 расширителя 0x20 не записан (0x03)"));

    rig.bus->FailWrites(0x20, false);
    rig.Clear();
    // LED 2 is still off: switching LED 3 leaves it off, switching LED 2 tries again.
    rig.led->LedOn(3);
    rig.led->LedOn(2);
    EXPECT_EQ(rig.Accesses(), TTexts({"R 20:09=01", "W 20:09=05", "R 20:09=05", "W 20:09=07"}));
}

TEST_F(LedExpanderTest, WorkModeSavesAndRestoresTheLeds)
{
    rig.led->LedOn(4);
    rig.Clear();
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Led, Code(TLedCode::WorkMode), QStringLiteral("workmode=2")));
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Led, Code(TLedCode::On), QStringLiteral("1")));
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Led, Code(TLedCode::Off), QStringLiteral("4")));
    // Neither: nothing.
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Led, Code(TLedCode::WorkMode), QStringLiteral("workmode=5")));
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Led, Code(TLedCode::WorkMode), QStringLiteral("workmode=1")));
    // Restoring touches the bus only for LEDs that changed since the save.
    EXPECT_EQ(rig.Accesses(), TTexts({"R 20:09=08", "W 20:09=09", "R 20:09=09", "W 20:09=01", "R 20:09=01",
                                              "W 20:09=00", "R 20:09=00", "W 20:09=08"}));
    EXPECT_EQ(rig.led->Led(1).State, 0);
    EXPECT_EQ(rig.led->Led(4).State, 1);
}

// ---------------------------------------------------------------- serial lines

class LedSerialTest : public ::testing::Test {
protected:
    LedSerialTest() { rig.Clear(); }
    TOutputRig rig{{.board = 0, .usbSerialMode = 3, .port = Port::Null}};
};

TEST_F(LedSerialTest, EveryCallSendsItsLine)
{
    rig.led->LedOn(12);
    rig.led->LedOn(12);
    rig.led->LedOff(10);
    rig.led->LedOn(1);
    rig.led->LedOn(15);
    EXPECT_EQ(rig.Lines(), TOutputRig::Sent({"LEDC=1", "LEDC=1", "LEDA=0", "LED1=1"}));
    EXPECT_TRUE(rig.Accesses().empty());
}

TEST_F(LedSerialTest, ListMessageSendsOneLinePerListedLed)
{
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Led, Code(TLedCode::On), QStringLiteral("LED_SOUNDOFF 13-14,2")));
    EXPECT_EQ(rig.Lines(), TOutputRig::Sent({"LED2=1", "LEDD=1", "LEDE=1", "LEDC=1"}));
}

// The serial lines keep their own record, so a restore puts back what was lit
// at the save instead of switching everything off.
TEST_F(LedSerialTest, RestoreSendsTheSavedStateOfEveryLed)
{
    rig.led->LedOn(1);
    rig.led->LedOn(14);
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Led, Code(TLedCode::WorkMode), QStringLiteral("workmode=2")));
    rig.led->LedOn(2);
    rig.led->LedOff(14);
    rig.Clear();
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Led, Code(TLedCode::WorkMode), QStringLiteral("workmode=1")));
    EXPECT_EQ(rig.Lines(), TOutputRig::Sent({"LED1=1", "LED2=0", "LED3=0", "LED4=0", "LED5=0", "LED6=0", "LED7=0",
                                           "LED8=0", "LED9=0", "LEDA=0", "LEDB=0", "LEDC=0", "LEDD=0", "LEDE=1"}));
    EXPECT_EQ(rig.led->Led(2).State, 0);
    EXPECT_EQ(rig.led->Led(14).State, 1);
}

TEST(LedSerialPortTest, LineThePortDidNotTakeRecordsNothing)
{
    TOutputRig rig({.board = 0, .usbSerialMode = 3, .port = Port::Unwritable});
    rig.Clear();
    rig.led->LedOn(3);
    EXPECT_EQ(rig.Lines(), TOutputRig::Sent({"LED3=1"}));  // the TCP mirror comes first
    EXPECT_EQ(rig.led->Led(3).State, 0);
}

// The adapter is looked at once a period, not at every switch: a pulled or
// restored adapter is seen at the first switch after the period, and at the
// very next switch once the link refused a line.
class TStepClock : public IClock {
public:
    std::chrono::steady_clock::time_point Now() const override { return now; }
    std::chrono::steady_clock::time_point now{};
};

bool SentLedLine(TOutputRig& rig, int led)
{
    rig.Clear();
    rig.led->LedOn(led);
    const TTexts lines = rig.Lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("LED", 0) == 0; });
}

TEST(LedSerialPresenceTest, PulledAndRestoredAdapterIsSeenWithinThePeriod)
{
    TStepClock clock;
    TOutputRig rig({.board = 0, .usbSerialMode = 3, .port = Port::Null, .ledClock = &clock});
    const QString port = rig.root.Under("/dev/ttyUSB0");
    EXPECT_TRUE(SentLedLine(rig, 1));

    ASSERT_TRUE(QFile::remove(port));
    clock.now += TLedManager::kUsbCheckPeriod;
    EXPECT_FALSE(SentLedLine(rig, 2));  // the expander path

    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), port));
    clock.now += TLedManager::kUsbCheckPeriod;
    EXPECT_TRUE(SentLedLine(rig, 3));
}

TEST(LedSerialPresenceTest, RefusedLineLooksAgainAtTheNextSwitch)
{
    TStepClock clock;
    TOutputRig rig({.board = 0, .usbSerialMode = 3, .port = Port::Unwritable, .ledClock = &clock});
    EXPECT_TRUE(SentLedLine(rig, 3));  // mirrored, but the port took nothing
    EXPECT_EQ(rig.led->Led(3).State, 0);

    ASSERT_TRUE(QDir(rig.root.Under("/dev/ttyUSB0")).removeRecursively());
    EXPECT_FALSE(SentLedLine(rig, 3));  // same moment: no period has passed
}

// ---------------------------------------------------------------- commands

TEST(LedCommandTest, CommandsGoThroughTheRunnerAsArgumentLists)
{
    TOutputRig rig;
    rig.runner.calls.clear();
    rig.runner.SetOutput(QStringLiteral("date"), QStringLiteral("Пн 01\r\nline two\n"));

    EXPECT_TRUE(rig.led->RunCommand({"sudo", "hwclock", "--utc", "--systohc"}));
    EXPECT_EQ(rig.led->RunCommandOutput({"date", "+%d"}), QStringLiteral("Пн 01\nline two"));
    EXPECT_EQ(test::ToTexts(rig.led->OutputLines()), TTexts({"Пн 01", "line two"}));
    EXPECT_EQ(rig.runner.calls, QList<QStringList>({{"sudo", "hwclock", "--utc", "--systohc"}, {"date", "+%d"}}));

    EXPECT_EQ(rig.led->RunCommandOutput({"true"}), QString());
    EXPECT_TRUE(rig.led->OutputLines().isEmpty());
}

// ---------------------------------------------------------------- event actions

// An event's action rows reach the outputs through the registry. Only the LED
// and the relay they name change, by exactly these accesses or lines.
TEST(OutputActionsTest, EventActionsOnTheExpanders)
{
    TOutputRig rig;
    rig.Clear();
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Led, Code(TLedCode::On), QStringLiteral("LED_ALARM")));
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Rele, 5, QStringLiteral("ReleOn")));

    EXPECT_EQ(rig.Accesses(), TTexts({"R 20:09=00", "W 20:09=01", "R 26:09=81", "W 26:09=A1"}));
    EXPECT_TRUE(rig.lines.isEmpty());
    EXPECT_EQ(rig.runner.calls, rig.startCommands);
    for (int n = 1; n <= TLedManager::kLedCount; ++n)
        EXPECT_EQ(rig.led->Led(n).State, n == 1 ? 1 : 0) << "LED " << n;
    for (int r = 1; r <= TReleManager::kRelayCount; ++r)
        EXPECT_EQ(rig.rele->RelayState(r), r == 3 || r == 5 ? 1 : 0) << "relay " << r;
}

TEST(OutputActionsTest, EventActionsThroughTheCoprocessor)
{
    TOutputRig rig({.board = 0, .usbSerialMode = 3, .port = Port::Fifo});
    rig.Wire();
    rig.Clear();
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Led, Code(TLedCode::On), QStringLiteral("LED_ALARM")));
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Rele, 5, QStringLiteral("ReleOn")));

    // The relay port goes out whole: relay 3 on, bit 0 and relay 5 as at start-up.
    EXPECT_EQ(rig.Lines(), TOutputRig::Sent({"LED1=1", "is2609A1\r"}));
    EXPECT_EQ(rig.Wire(), QByteArray("LED1=1\ris2609A1\r\r"));
    EXPECT_TRUE(rig.Accesses().empty());
    EXPECT_EQ(rig.runner.calls, rig.startCommands);
    for (int n = 1; n <= TLedManager::kLedCount; ++n)
        EXPECT_EQ(rig.led->Led(n).State, n == 1 ? 1 : 0) << "LED " << n;
    for (int r = 1; r <= TReleManager::kRelayCount; ++r)
        EXPECT_EQ(rig.rele->RelayState(r), r == 3 || r == 5 ? 1 : 0) << "relay " << r;
}

}  // namespace
}  // namespace norva
