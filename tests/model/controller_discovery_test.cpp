// The loop manager's controller discovery and registration.

#include "core/can_line.h"
#include "core/core.h"
#include "core/global.h"
#include "model/a_device.h"
#include "model/controller_discovery.h"
#include "model/new_shleyf.h"
#include "model/shleyf_fixture.h"
#include "support/qt_print.h"

namespace norva::test {
namespace {

QString Line(int command, int address, int systemId, int channel, const QList<int>& data)
{
    // Each value is narrowed to one byte, so data must stay within 0 to 255. The leading "e" marks
    // the line format that the engine parses in these tests.
    QByteArray bytes;
    for (int b : data)
        bytes.append(char(b));
    return FormatCanLine(u'e', PackCanId(quint8(command), quint8(address), quint8(systemId), quint8(channel)), bytes);
}

// ---------------------------------------------------------------------------
// Discovery

TEST_F(ShleyfTest, DiscoveryRegistersAnsweringControllersInSerialOrder)
{
    // With no loops stored for panel 1, Load answers false and starts discovery, which sends the
    // request checked below.
    Exec(QStringLiteral("DELETE FROM shleyfs WHERE sh_idPpkp = 1"));
    Start();
    EXPECT_FALSE(Send(TShleyfCode::Load));
    EXPECT_EQ(TakeFrames(), QStringList{"e10401FE020300\r"});
    EXPECT_TRUE(global->Core->ExtendedMode());
    // Answers, the later serial first and one twice, through the engine.
    global->Core->AddCanMsg(Line(131, 0, 9, 0, {3, 0, 0, 0, 0, 0, 0x0B}));
    global->Core->AddCanMsg(Line(131, 0, 9, 0, {3, 0, 0, 0, 0, 0, 0x0A}));
    global->Core->AddCanMsg(Line(131, 0, 9, 0, {3, 0, 0, 0, 0, 0, 0x0A}));
    // The first data byte, 3, marks the answer and the next six are the serial as twelve hex
    // digits. The set drops the repeated answer and sorts the rest, so the order of arrival does
    // not decide the numbering.
    EXPECT_EQ(loops->Discovery().SerialNumbers(), (std::set<QString>{"00000000000A", "00000000000B"}));

    loops->Discovery().RegistrationTimerObject().Tick();
    EXPECT_FALSE(loops->Discovery().RegistrationTimerObject().Enabled());
    // Each controller yields two loops, on channels 0 and 1, and loop numbers run on across
    // controllers: serial 0A gets system id 1 with loops 1 and 2, serial 0B gets id 2 with loops 3
    // and 4.
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}, {2, 0, 3}, {2, 1, 4}}));
    // The eight data bytes are 01, the six serial bytes and the assigned system id, so the lines
    // end in 01 and 02.
    EXPECT_EQ(TakeFrames(), (QStringList{"e00201FE080100000000000A01\r", "e00201FE080100000000000B02\r"}));
    EXPECT_EQ(loops->GetShleyf(2)->SerialNumber, "00000000000B");
    EXPECT_EQ(loops->GetShleyf(3)->DatabaseId, "4");
    EXPECT_TRUE(loops->GetShleyf(0)->CreatedDuringAutoConfig);

    // A second window registers nothing twice.
    loops->Discovery().RegistrationTimer();
    EXPECT_EQ(loops->ShleyfCount(), 4);

    // Devices reported on a loop being discovered are added to it.
    global->Core->AddCanMsg(Line(131, 5, 1, 0, {13, 1}));
    global->Core->AddCanMsg(Line(131, 6, 1, 0, {13, 77}));
    TNewShleyf* loop = loops->GetShleyf(0);
    ASSERT_EQ(loop->DeviceCount(), 2);
    EXPECT_EQ(loop->FindDevice(5)->Type(), 1);
    // An unknown type does not reject the device: it joins the loop with type 0.
    EXPECT_EQ(loop->FindDevice(6)->Type(), 0);  // no such type name

    // The ready report ends its discovery and switches it off.
    loop->SetEnabled(true);
    // CreatedDuringAutoConfig decides what a ready report does. While it is set, the report clears
    // it and switches the loop off; once cleared, the same report leaves the loop alone.
    global->Core->AddCanMsg(Line(28, 0, 1, 0, {1}));
    EXPECT_FALSE(loop->Enabled);
    EXPECT_FALSE(loop->CreatedDuringAutoConfig);
    // A restart in service reports ready again: the loop stays on.
    loop->SetEnabled(true);
    global->Core->AddCanMsg(Line(28, 0, 1, 0, {1}));
    EXPECT_TRUE(loop->Enabled);
}

TEST_F(ShleyfTest, SwitchingOnClearsALoadedTreeAndSwitchingTwiceSendsOneRequest)
{
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    TakeFrames();
    loops->Discovery().SetAutoConfig(true);
    EXPECT_EQ(loops->ShleyfCount(), 0);
    EXPECT_FALSE(loops->HasDeviceTypeName(1));
    loops->Discovery().SetAutoConfig(true);
    // Only the first switch-on sends a request; the repeated call adds no second line.
    EXPECT_EQ(TakeFrames(), QStringList{"e10401FE020300\r"});
    loops->Discovery().SetAutoConfig(false);
    EXPECT_TRUE(global->Core->ExtendedMode());
}

TEST_F(ShleyfTest, SystemIdsAreNeverZeroBroadcastOrInUse)
{
    Start();
    EXPECT_EQ(loops->Discovery().NextFreeSystemId(), 1);
    loops->CreateShleyf(QStringLiteral("1"), QStringLiteral("None"), 7, 0, 1, 1);
    loops->CreateShleyf(QStringLiteral("2"), QStringLiteral("None"), 3, 0, 2, 1);
    // The next id follows the highest in use and gaps are not filled: with 7 and 3 taken the
    // answer is 8, although 1 is free.
    EXPECT_EQ(loops->Discovery().NextFreeSystemId(), 8);
    loops->CreateShleyf(QStringLiteral("3"), QStringLiteral("None"), 254, 0, 3, 1);
    // After 254 only 255 would follow, which is the broadcast id, so the result is -1 and
    // registering a controller logs a message and creates no loops.
    EXPECT_EQ(loops->Discovery().NextFreeSystemId(), -1);
    loops->Discovery().RegisterController(QStringLiteral("0000000000AA"));
    EXPECT_EQ(loops->ShleyfCount(), 3);
    EXPECT_TRUE(Logged(QStringLiteral("Контроллер 0000000000AA не зарегистрирован: свободных системных номеров нет")));
}

}  // namespace
}  // namespace norva::test
