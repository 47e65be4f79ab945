// Switching loops, the ring of five, device replacement, resets, blocking
// and what the upper level is told.

#include "model/a_device.h"
#include "model/model_fixture.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "support/qt_print.h"

namespace norva::test {
namespace {

using BehaviourTest = ModelTest;

// Switching on sends one frame, switching off repeats the same frame three times. Switching off
// also takes the devices offline, clears the loop's errors and empties the ring, and a second
// switch-off changes nothing and sends nothing.
TEST_F(BehaviourTest, SwitchingALoopOffSendsThreeDisablesOnceAndStoresTheSetting)
{
    auto loop = MakeLoop(1, 0);
    TADevice* device = loop->AddDevice(QStringLiteral("1"), 1, 3, 0, 3, 1);
    loop->SetEnabled(true);
    EXPECT_TRUE(loop->Initialising);
    EXPECT_EQ(TakeLines(), QStringList{"e10000020101"});
    // The default passed here is the opposite of the expected value, so a key that was not written
    // fails the check. The read after switching off does the same with true.
    EXPECT_TRUE(global.Settings.IniReadBool(QStringLiteral("ШС:1"), QStringLiteral("enabled"), false));

    device->SetOnline(true);
    loop->Initialising = false;
    loop->ErrorRegisters().FindByName(QStringLiteral("kzin"))->SetActive(true);
    loop->RememberDevice(device);
    // Drops the frame that remembering the device has just sent, so that only the disables are
    // compared below.
    TakeLines();

    loop->SetEnabled(false);
    EXPECT_EQ(TakeLines(), (QStringList{"e10000020102", "e10000020102", "e10000020102"}));
    EXPECT_FALSE(loop->Enabled);
    EXPECT_FALSE(device->Online);
    EXPECT_FALSE(loop->HasActiveError());
    EXPECT_TRUE(loop->Ring().empty());
    EXPECT_FALSE(global.Settings.IniReadBool(QStringLiteral("ШС:1"), QStringLiteral("enabled"), true));

    loop->SetEnabled(false);
    EXPECT_EQ(TakeLines(), QStringList{});
}

// SetEnabledState takes over a state the loop reports, while SetEnabled commands one. It must
// neither send a frame nor touch the stored setting.
TEST_F(BehaviourTest, ReportedStateSendsNothing)
{
    auto loop = MakeLoop(1, 0);
    loop->SetEnabledState(true);
    EXPECT_TRUE(loop->Initialising);
    loop->SetEnabledState(false);
    EXPECT_EQ(TakeLines(), QStringList{});
    // The default is true and the last reported state was false, so reading true shows that the
    // false was not stored.
    EXPECT_TRUE(global.Settings.IniReadBool(QStringLiteral("ШС:1"), QStringLiteral("enabled"), true));
}

// The ring is ordered oldest first. The third byte of a frame is twice the device address and the
// last byte is 01 for on, 02 for off. Remembering address 6 with five held therefore sends "off"
// to address 1 (02) and then "on" to address 6 (0C), leaving addresses 2 to 6.
TEST_F(BehaviourTest, RingKeepsFiveDevicesSwitchedOn)
{
    auto loop = MakeLoop(1, 0);
    std::vector<TADevice*> devices;
    for (int address = 1; address <= 6; ++address)
        devices.push_back(loop->AddDevice(QString::number(address), 1, address, 0, 3, 1));
    for (int i = 0; i < 5; ++i)
        loop->RememberDevice(devices[size_t(i)]);
    EXPECT_EQ(TakeLines(), (QStringList{"e100020203008101", "e100040203008101", "e100060203008101",
                                        "e100080203008101", "e1000A0203008101"}));
    loop->RememberDevice(devices[5]);
    EXPECT_EQ(TakeLines(), (QStringList{"e100020203008102", "e1000C0203008101"}));
    EXPECT_EQ(loop->Ring(), (std::vector<TADevice*>{devices.begin() + 1, devices.end()}));
}

// Adding a device at an address already in use frees the old one, so the loop, the ring and the
// floor must all let go of it.
TEST_F(BehaviourTest, AReplacedDeviceLeavesEveryHolder)
{
    auto loop = MakeLoop(1, 0);
    TFakeFloor floor;
    TFakeSysTestTile tile;
    for (int address = 1; address <= 5; ++address)
        loop->RememberDevice(loop->AddDevice(QString::number(address), 1, address, 0, 3, 1));
    TADevice* old = loop->FindDevice(1);
    old->X = 2.5;
    old->PlaceOnFloor(&floor);
    old->SetSysTestTile(&tile);
    // X is scaled by ten, 2.5 giving 25, and the icon reaches 12 to either side: 25 - 12 = 13 and
    // 25 + 12 = 37.
    EXPECT_EQ(old->PixelX, 25);
    EXPECT_EQ(old->IconLeft, 13);
    EXPECT_EQ(old->IconRight, 37);
    ASSERT_EQ(floor.devices.size(), 1u);

    TADevice* fresh = loop->AddDevice(QStringLiteral("10"), 1, 1, 0, 3, 2);
    EXPECT_EQ(loop->DeviceCount(), 5);
    EXPECT_EQ(loop->FindDevice(1), fresh);
    EXPECT_TRUE(floor.devices.front().isNull());
    // The new device does not inherit the old one's place in the ring; addresses 2 to 5 remain.
    EXPECT_EQ(loop->Ring().size(), 4u);
    TakeLines();
    // A raw pointer to the freed device would be touched here (ASan).
    loop->RememberDevice(fresh);
    // The new device fills the fifth place without pushing anyone out. Address 2 is now the oldest
    // in a full ring, so remembering it again switches it off and then straight back on.
    loop->RememberDevice(loop->FindDevice(2));
    EXPECT_EQ(TakeLines(), (QStringList{"e100020203008101", "e100040203008102", "e100040203008101"}));

    loop->ClearDevices();
    EXPECT_EQ(loop->DeviceCount(), 0);
    EXPECT_TRUE(loop->Ring().empty());
}

// The main tile is updated in any case, but the upper level hears of a status only once a
// system-test tile is attached. The loop number announced is the third argument of MakeLoop, 3
// here, while the main tile shows 1.
TEST_F(BehaviourTest, LoopTellsItsTilesAndTheUpperLevel)
{
    auto loop = MakeLoop(1, 0, 3);
    TFakeMainTile mainTile;
    TFakeSysTestTile sysTest;
    loop->SetMainTile(&mainTile);
    loop->AddDevice(QStringLiteral("1"), 1, 3, 0, 3, 1);
    loop->UpdateStatus();
    EXPECT_EQ(mainTile.top, "1");
    EXPECT_EQ(mainTile.bottom, "Откл.");
    EXPECT_EQ(factory.udp->sent, QStringList{});  // no system-test tile: no announcement

    loop->SetSysTestTile(&sysTest);
    loop->SetEnabled(true);
    loop->Initialising = false;
    loop->ErrorRegisters().FindByName(QStringLiteral("cutboth"))->SetActive(true);
    loop->UpdateStatus();
    // The second call finds the status unchanged, so it neither paints the tile nor announces
    // again.
    loop->UpdateStatus();
    // Tiles get the colour as a number with blue in the high byte, so ff0000 is the clBlue
    // announced below and ffff is clYellow. In the announcement, a pair whose value contains a
    // space is put in quotes together with its key.
    EXPECT_EQ(sysTest.calls, (QStringList{"ff0000 ffffff ffffff", "ffff 0 0"}));
    EXPECT_EQ(factory.udp->sent,
              (QStringList{"TopLevel request_a=syncSh;shNum=3;sh_status=Инициализация;sh_status_color=clBlue",
                           "TopLevel request_a=syncSh;shNum=3;\"sh_status=Обрыв шлейфа\";sh_status_color=clYellow"}));
}

// The colour decides whether anything is told. A double address turns the device yellow and sends
// colour and text; a channel fault on top keeps it yellow and sends neither; going offline turns
// it gray and sends both again, the text now back to normal.
TEST_F(BehaviourTest, DeviceTellsItsTileFloorAndTheUpperLevelOnAColourChange)
{
    auto loop = MakeLoop(2, 1, 4);
    TADevice* device = loop->AddDevice(QStringLiteral("1"), 2, 6, 1, 3, 1);
    TFakeSysTestTile tile;
    TFakeFloor floor;
    device->PlaceOnFloor(&floor);
    device->SetOnline(true);
    EXPECT_EQ(factory.udp->sent, QStringList{});  // no tile yet
    device->SetSysTestTile(&tile);
    device->ErrorRegisters().FindByName(QStringLiteral("dbladr"))->SetActive(true);
    device->SyncUpperLevel();
    device->FindSubChannel(3)->ErrorRegisters().FindByName(QStringLiteral("fault"))->SetActive(true);
    device->SyncUpperLevel();  // same colour: nothing, though the text changed
    device->SetOnline(false);
    EXPECT_EQ(tile.calls, (QStringList{"ffff 0 0", "808080 0 0"}));
    EXPECT_EQ(floor.draws, 2);
    EXPECT_EQ(factory.udp->sent,
              (QStringList{"TopLevel request_a=syncAu;shNum=4;adr=6;value=clYellow;",
                           "TopLevel request_a=syncAuStatus;shNum=4;adr=6;\"value=Двойной адрес\";",
                           "TopLevel request_a=syncAu;shNum=4;adr=6;value=clGray;",
                           "TopLevel request_a=syncAuStatus;shNum=4;adr=6;value=Норма;"}));
}

// A client may reset a quiet zone's devices at any rate: clearing nothing is not logged.
TEST_F(BehaviourTest, ResettingADeviceOfAQuietZoneClearsItsCountersWithoutALine)
{
    auto loop = MakeLoop(1, 0);
    TADevice* device = loop->AddDevice(QStringLiteral("1"), 1, 4, 0, 3, 1);
    factory.zones->quiet = QStringList{"1"};
    for (int i = 0; i < 3; ++i)
        device->ResetAndNotify();
    EXPECT_EQ(factory.zones->cleared, (QStringList{"1", "1", "1"}));
    EXPECT_FALSE(Logged(QStringLiteral("счётчики событий сброшены")));
    // With the zone no longer quiet there is something to clear, so the same reset now leaves its
    // line.
    factory.zones->quiet.clear();
    device->ResetAndNotify();
    EXPECT_TRUE(Logged(QStringLiteral("Зона 1: счётчики событий сброшены (Шлейф 1 адр. 4)")));
}

// Disable and Enable each send their frame twice, ending in 02 and 03. Disabling also clears the
// event counters of the device's zone, and the log mentions a stopped countdown only if one was
// running.
TEST_F(BehaviourTest, DisablingAndEnablingADevice)
{
    auto loop = MakeLoop(1, 0);
    TADevice* device = loop->AddDevice(QStringLiteral("1"), 1, 4, 0, 3, 1);
    device->Disable();
    EXPECT_TRUE(device->Disabled);
    EXPECT_EQ(TakeLines(), (QStringList{"e10008020102", "e10008020102"}));
    EXPECT_EQ(factory.zones->cleared, QStringList{"1"});
    // No countdown ran, so none is said to have stopped.
    EXPECT_TRUE(Logged(QStringLiteral("Зона 1: счётчики событий сброшены (Шлейф 1 адр. 4)")));
    EXPECT_FALSE(Logged(QStringLiteral("отсчёт задержки пуска остановлен")));
    // A command that changes nothing sends, clears and says nothing.
    for (const bool disable : {true, false}) {
        SCOPED_TRACE(disable ? "disable_a_disabled_device" : "enable_an_enabled_device");
        // The first pass finds the device disabled already. The second must enable it first and
        // drop those frames, so that the call measured below is the one that changes nothing.
        if (!disable) {
            factory.loops->anyDisabled = true;
            device->Enable();
            TakeLines();
        }
        const qsizetype logged = LogLines().size();
        const qsizetype cleared = factory.zones->cleared.size();
        disable ? device->Disable() : device->Enable();
        EXPECT_EQ(device->Disabled, disable);
        EXPECT_EQ(TakeLines(), QStringList{});
        EXPECT_EQ(factory.zones->cleared.size(), cleared);
        EXPECT_EQ(LogLines().size(), logged);
    }
    // The device was left enabled by the loop above, so this Disable takes effect and meets a
    // running countdown.
    factory.zones->counting = QStringList{"1"};
    device->Disable();
    TakeLines();
    EXPECT_TRUE(Logged(
        QStringLiteral("Зона 1: счётчики событий сброшены, отсчёт задержки пуска остановлен (Шлейф 1 адр. 4)")));

    factory.loops->anyDisabled = true;
    factory.msg->calls.clear();
    device->Enable();
    EXPECT_EQ(TakeLines(), (QStringList{"e10008020103", "e10008020103"}));
    EXPECT_EQ(factory.msg->calls, QStringList{});
    // The "type 6" message goes out only when no disabled device is left; with another one still
    // disabled, the Enable above sent its frames but no message.
    factory.loops->anyDisabled = false;
    // Set directly, as Disable would send frames and clear the zone again.
    device->Disabled = true;
    device->Enable();
    EXPECT_EQ(factory.msg->calls, QStringList{"type 6"});

    TADevice* blocked = loop->AddDevice(QStringLiteral("2"), 1, 5, 0, 3, 2);
    blocked->Blocked = true;
    TakeLines();
    const qsizetype logged = LogLines().size();
    // A blocked device is marked disabled and its zone is cleared as usual, but no frame goes to
    // the line.
    blocked->Disable();
    EXPECT_TRUE(blocked->Disabled);
    EXPECT_EQ(TakeLines(), QStringList{});
    EXPECT_EQ(factory.zones->cleared.last(), "2");
    EXPECT_EQ(LogLines().size(), logged);  // zone 2 does not exist: nothing was stopped
}

// A device reset clears the type mismatch and its channels' alarms, sends a frame ending in 01 and
// notifies with loop number and address. A loop reset sends one frame ending in 05 and notifies
// for the loop alone.
TEST_F(BehaviourTest, Resets)
{
    auto loop = MakeLoop(1, 0, 2);
    TADevice* device = loop->AddDevice(QStringLiteral("1"), 1, 4, 0, 3, 1);
    device->TypeMismatch = true;
    device->FindSubChannel(3)->AlarmRegisters().FindByName(QStringLiteral("fire"))->SetActive(true);
    device->ResetAndNotify();
    EXPECT_FALSE(device->TypeMismatch);
    EXPECT_FALSE(device->FindSubChannel(3)->HasActiveAlarm());
    EXPECT_EQ(TakeLines(), QStringList{"e10008020101"});
    EXPECT_EQ(factory.msg->calls, QStringList{"device 2 4"});

    loop->AlarmRegisters().FindByName(QStringLiteral("fire"))->SetActive(true);
    loop->Reset();
    EXPECT_FALSE(loop->HasActiveAlarm());
    EXPECT_EQ(TakeLines(), QStringList{"e10000020105"});
    EXPECT_EQ(factory.msg->calls.last(), "loop 2");
    // One entry comes from the device's own reset, the other from the loop's reset, which clears
    // the zone of its device too.
    EXPECT_EQ(factory.zones->cleared, (QStringList{"1", "1"}));

    // ResetState works on the loop's state without a frame; ResetWithCommand is the variant that
    // also sends the reset to the line.
    loop->ResetState();
    EXPECT_EQ(TakeLines(), QStringList{});
    loop->ResetWithCommand();
    EXPECT_EQ(TakeLines(), QStringList{"e10000020105"});
}

}  // namespace
}  // namespace norva::test
