/*
 * Checks that TReleManager switches five relays either through register 9 of the I2C expander at
 * 0x26 or by lines on the serial link, depending on the rig's options. Each test builds a
 * TOutputRig, acts through messages to the relay slot or by calling ReleOn and ReleOff directly,
 * and then compares the recorded register accesses, the mirrored lines or the relay states. In the
 * port value relay r is bit r+2 and bit 0 stays set, so 0x81 means that only relay 5 is on.
 */
#include "devices/rele_manager.h"

#include "output_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace norva {
namespace {

using test::TOutputRig;
using test::TTexts;
using test::TRigOptions;
using Port = TRigOptions::Port;

std::array<int, 5> States(const TReleManager& rele)
{
    std::array<int, 5> states{};
    for (int r = 1; r <= TReleManager::kRelayCount; ++r)
        states[std::size_t(r - 1)] = rele.RelayState(r);
    return states;
}

TEST(ReleStartUpTest, PortStartsWithBitZeroAndRelayFiveOn)
{
    TOutputRig rig;
    const TTexts relayStart{"W 26:09=81", "W 26:00=06", "W 26:09=81"};
    const TTexts all = rig.Accesses();
    // Stops the test before begin() + 4 could point past the end of a shorter record.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(TTexts(all.begin() + 4, all.end()), relayStart);  // after the LED expanders
    EXPECT_EQ(States(*rig.rele), (std::array<int, 5>{0, 0, 0, 0, 1}));
}

TEST(ReleStartUpTest, NothingIsWrittenWhenTheCoprocessorWasOnTheAdapter)
{
    TOutputRig rig({.board = 4, .usbSerialMode = 3, .port = Port::Null});
    // No access of either kind may name the relay expander, and no line may carry a port write for
    // it; such lines hold "is", the address, the register and the value, as in is2609C9.
    for (const test::TI2cAccess& a : rig.bus->Accesses())
        EXPECT_NE(a.address, 0x26);
    EXPECT_FALSE(rig.lines.join(u' ').contains(u"is26"));
}

// Each case starts from a fresh panel (relay 5 on) and runs its steps.
TEST(ReleHandlerTest, PortBitMessagesRewriteTheRelayPort)
{
    struct TStep {
        int code;
        const char* text;
        bool answer;
    };
    struct TCase {
        const char* name;
        QList<TStep> steps;
        TTexts accesses;
        std::array<int, 5> states;
    };
    // A message code is the relay's bit in the port, so codes 3 to 7 stand for relays 1 to 5. Code
    // 5 with ReleOn sets bit 5: 0x81 + 0x20 = 0xA1, relay 3. The other codes and texts here are
    // answered false without touching the bus.
    const TCase cases[] = {
        {"relay 3 on", {{5, "ReleOn", true}}, {"R 26:09=81", "W 26:09=A1"}, {0, 0, 1, 0, 1}},
        {"relay 3 on and off",
         {{5, "ReleOn", true}, {5, "ReleOff", true}},
         {"R 26:09=81", "W 26:09=A1", "R 26:09=A1", "W 26:09=81"},
         {0, 0, 0, 0, 1}},
        {"repeated off still rewrites", {{5, "ReleOff", true}}, {"R 26:09=81", "W 26:09=81"}, {0, 0, 0, 0, 1}},
        {"relay 1 on", {{3, "ReleOn", true}}, {"R 26:09=81", "W 26:09=89"}, {1, 0, 0, 0, 1}},
        {"relay 5 off", {{7, "ReleOff", true}}, {"R 26:09=81", "W 26:09=01"}, {0, 0, 0, 0, 0}},
        {"code 8", {{8, "ReleOn", false}}, {}, {0, 0, 0, 0, 1}},
        {"code 2", {{2, "ReleOn", false}}, {}, {0, 0, 0, 0, 1}},
        {"other text", {{5, "Rele", false}, {6, "releon", false}}, {}, {0, 0, 0, 0, 1}},
    };
    for (const TCase& c : cases) {
        TOutputRig rig;
        rig.Clear();
        for (const TStep& s : c.steps)
            EXPECT_EQ(rig.registry->SendByIndex(TSlot::Rele, s.code, QString::fromUtf8(s.text)), s.answer) << c.name;
        EXPECT_EQ(rig.Accesses(), c.accesses) << c.name;
        EXPECT_EQ(States(*rig.rele), c.states) << c.name;
        EXPECT_TRUE(rig.lines.isEmpty()) << c.name;
    }
}

class ReleExpanderTest : public ::testing::Test {
protected:
    ReleExpanderTest() { rig.Clear(); }
    TOutputRig rig;
};

TEST_F(ReleExpanderTest, DirectSwitchingSkipsARelayAlreadyThere)
{
    // The second call finds the relay already on, so it returns false without a read or a write;
    // numbers outside 1 to 5 do the same. Messages differ here: a repeated off is still written.
    EXPECT_TRUE(rig.rele->ReleOn(2));
    EXPECT_FALSE(rig.rele->ReleOn(2));
    EXPECT_TRUE(rig.rele->ReleOff(5));
    EXPECT_FALSE(rig.rele->ReleOff(5));
    EXPECT_FALSE(rig.rele->ReleOn(0));
    EXPECT_FALSE(rig.rele->ReleOn(6));
    EXPECT_FALSE(rig.rele->ReleOff(-2));
    EXPECT_EQ(rig.Accesses(), TTexts({"R 26:09=81", "W 26:09=91", "R 26:09=91", "W 26:09=11"}));
    EXPECT_EQ(States(*rig.rele), (std::array<int, 5>{0, 1, 0, 0, 0}));
}

// The port value comes from what the panel set: a failed read must not switch
// on every other relay, nor may the supply inputs read back from bits 1 and 2.
TEST_F(ReleExpanderTest, ReadValueNeverReachesThePort)
{
    rig.bus->FailReads(0x26);
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Rele, 4, QStringLiteral("ReleOn")));
    EXPECT_TRUE(rig.rele->ReleOn(3));
    EXPECT_EQ(rig.Accesses(), TTexts({"R 26:09=00 failed", "W 26:09=91", "R 26:09=00 failed", "W 26:09=B1"}));
    EXPECT_TRUE(rig.Logged("Rele_manager: расширитель 0x26 не ответил на чтение регистра 9"));

    rig.Clear();
    rig.bus->FailReads(0x26, -1, false);
    // 0x7E would turn into 0x6E if the value read were used. The panel had relays 2, 3 and 5 on
    // (0xB1), so taking relay 2 off must give 0xA1.
    rig.bus->SetReg(0x26, 9, 0x7E);
    EXPECT_TRUE(rig.rele->ReleOff(2));
    EXPECT_EQ(rig.Accesses(), TTexts({"R 26:09=7E", "W 26:09=A1"}));
}

TEST_F(ReleExpanderTest, FailedWriteLeavesTheRelayAsItWas)
{
    rig.bus->FailWrites(0x26);
    EXPECT_FALSE(rig.rele->ReleOn(1));
    EXPECT_FALSE(rig.registry->SendByIndex(TSlot::Rele, 7, QStringLiteral("ReleOff")));
    // The second value is 0x01 and not 0x09: relay 1 was never recorded as on, because its write
    // failed.
    EXPECT_EQ(rig.Accesses(), TTexts({"R 26:09=81", "W 26:09=89 failed", "R 26:09=81", "W 26:09=01 failed"}));
    EXPECT_EQ(States(*rig.rele), (std::array<int, 5>{0, 0, 0, 0, 1}));
    // One line for the episode, and its count once the expander is written again.
    EXPECT_TRUE(rig.Logged("Rele_manager: регистр 9 расширителя 0x26 не записан (0x89)"));
    EXPECT_FALSE(rig.Logged("Rele_manager: регистр 9 расширителя 0x26 не записан (0x01)"));

    rig.bus->FailWrites(0x26, false);
    rig.Clear();
    EXPECT_TRUE(rig.rele->ReleOn(2));
    EXPECT_TRUE(rig.rele->ReleOn(1));
    EXPECT_EQ(rig.Accesses(), TTexts({"R 26:09=81", "W 26:09=91", "R 26:09=91", "W 26:09=99"}));
    EXPECT_TRUE(rig.Logged("Rele_manager: расширители снова записываются, неудачных записей: 2"));
}

TEST(RelePcBuildTest, DirectSwitchingDoesNothingWithoutTheAdapter)
{
    TOutputRig rig({.board = 0});
    rig.Clear();
    EXPECT_FALSE(rig.rele->ReleOn(1));
    EXPECT_FALSE(rig.rele->ReleOff(5));
    EXPECT_TRUE(rig.Accesses().empty());
    EXPECT_TRUE(rig.lines.isEmpty());
}

// ---------------------------------------------------------------- serial lines

class ReleSerialTest : public ::testing::Test {
protected:
    ReleSerialTest() { rig.Clear(); }
    TOutputRig rig{{.board = 0, .usbSerialMode = 3, .port = Port::Null}};
};

TEST_F(ReleSerialTest, DirectSwitchingSendsRelayLines)
{
    // False does not mean failure here: over the serial link a direct call returns false even
    // though the line went out and the state was recorded. Nothing is skipped either, so the
    // repeated ReleOn(3) sends its line again.
    EXPECT_FALSE(rig.rele->ReleOn(3));
    EXPECT_FALSE(rig.rele->ReleOn(3));
    EXPECT_FALSE(rig.rele->ReleOff(5));
    EXPECT_FALSE(rig.rele->ReleOn(9));  // the co-processor judges the number
    EXPECT_EQ(rig.Lines(), TOutputRig::Sent({"PCN3=1", "PCN3=1", "PCN5=0", "PCN9=1"}));
    EXPECT_TRUE(rig.Accesses().empty());
    EXPECT_EQ(States(*rig.rele), (std::array<int, 5>{0, 0, 1, 0, 0}));
}

// The handler's port lines carry every relay as the panel last set it, by
// either kind of line; never a relay it did not name.
TEST_F(ReleSerialTest, PortLinesKeepTheOtherRelays)
{
    rig.rele->ReleOn(1);
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Rele, 6, QStringLiteral("ReleOn")));
    EXPECT_TRUE(rig.registry->SendByIndex(TSlot::Rele, 3, QStringLiteral("ReleOff")));
    // 0xC9 is bit 0, relay 1 (bit 3), relay 4 (bit 6) and relay 5 (bit 7); taking relay 1 off
    // leaves 0xC1. The port lines carry a CR of their own and Sent adds the link's, so they end in
    // two.
    EXPECT_EQ(rig.Lines(), TOutputRig::Sent({"PCN1=1", "is2609C9\r", "is2609C1\r"}));
    EXPECT_EQ(States(*rig.rele), (std::array<int, 5>{0, 0, 0, 1, 1}));
}

TEST(ReleSerialPortTest, LineThePortDidNotTakeRecordsNothing)
{
    TOutputRig rig({.board = 0, .usbSerialMode = 3, .port = Port::Unwritable});
    rig.Clear();
    EXPECT_FALSE(rig.rele->ReleOn(2));
    // The mirror sees the line even though the port refused it, so the state and not the mirror
    // shows whether the relay was recorded.
    EXPECT_EQ(rig.Lines(), TOutputRig::Sent({"PCN2=1"}));
    EXPECT_EQ(rig.rele->RelayState(2), 0);
}

}  // namespace
}  // namespace norva
