// What loops, devices and sub-channels read from the configuration tables.

#include "model/a_device.h"
#include "model/model_fixture.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "support/qt_print.h"

namespace norva::test {
namespace {

using ObjectsTest = ModelTest;

// Flattens a list to "name=value" strings in list order, so a single comparison checks the number,
// order, names and values of the registers together.
QStringList RegisterNames(const TRegisterList& list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.Get(i)->name + u'=' + QString::number(list.Get(i)->GetValue());
    return names;
}

// adr=4, zone=7 and sysid=2 repeat the AddDevice arguments, which go in the order id, system id,
// address, channel, type, zone. The group is 2 because the device in zone 5 was added first and
// took 1. limit ends at 0 because its configured text is not a number, and the log line names the
// loop, the address and the value.
TEST_F(ObjectsTest, DeviceRegistersTakeTheDevicesIdentityAndConfiguredValues)
{
    auto loop = MakeLoop(2, 1);
    loop->AddDevice(QStringLiteral("1"), 2, 9, 1, 1, 5);  // zone 5 takes group 1
    TADevice* device = loop->AddDevice(QStringLiteral("90"), 2, 4, 1, 3, 7);
    EXPECT_EQ(device->TypeName, "ИП тепловой адресный");
    EXPECT_EQ(device->Group, 2);
    EXPECT_EQ(RegisterNames(device->DataRegisters()),
              (QStringList{"online=0", "adr=4", "group=2", "zone=7", "sysid=2", "limit=0"}));
    EXPECT_EQ(RegisterNames(device->CommandRegisters()), (QStringList{"reset=0", "block=0", "unblock=0"}));
    EXPECT_EQ(RegisterNames(device->ErrorRegisters()), (QStringList{"noAnswer=0", "dbladr=0"}));
    EXPECT_EQ(device->AlarmRegisters().Count(), 0);
    // Both registers hold a value passed to AddDevice, yet zone carries the configuration mark and
    // adr does not, so the mark cannot be told from the value.
    EXPECT_TRUE(device->DataRegisters().FindByName(QStringLiteral("zone"))->FromConfiguration);
    EXPECT_FALSE(device->DataRegisters().FindByName(QStringLiteral("adr"))->FromConfiguration);
    EXPECT_TRUE(Logged(QStringLiteral("Шлейф 1 адр. 4: значение «много» регистра «limit» в conf_devices не число, "
                                      "регистр получает 0")));
}

TEST_F(ObjectsTest, SubChannelsOfADevice)
{
    auto loop = MakeLoop(3, 0);
    TADevice* device = loop->AddDevice(QStringLiteral("90"), 3, 4, 0, 3, 1);
    ASSERT_EQ(device->SubChannelCount(), 2);
    TSubChannel* heat = device->FindSubChannel(3);
    TSubChannel* output = device->FindSubChannelByName(QStringLiteral("Выход"));
    // Must be fatal: the lines below dereference the pointer, and a failed lookup would crash the
    // test program instead of failing this test.
    ASSERT_NE(output, nullptr);
    // The lookups by name and by number have to meet in one object; a state set through one is
    // then seen through the other.
    EXPECT_EQ(output, device->FindSubChannel(129));
    EXPECT_TRUE(heat->Visible);
    EXPECT_FALSE(output->Visible);
    EXPECT_EQ(output->DatabaseId, "129");
    EXPECT_EQ(output->SystemId, 3);
    EXPECT_EQ(output->Address, 4);
    // A sub-channel learns its system id after its registers are read.
    EXPECT_EQ(RegisterNames(output->DataRegisters()), (QStringList{"state=0", "sysid=0"}));
    EXPECT_FALSE(device->HasExecutableSub);

    const TRegister* warn = heat->AlarmRegisters().FindByName(QStringLiteral("warn"));
    EXPECT_TRUE(warn->HasColor);
    // The lowest byte is red, as 0xFF0000 is clBlue in status_test. 0x00A5FF is thus red 255,
    // green 165, blue 0, an orange.
    EXPECT_EQ(warn->Color, 0x00A5FFu);
    EXPECT_FALSE(heat->ErrorRegisters().FindByName(QStringLiteral("fault"))->HasColor);
}

// The row is dropped as a whole and logged with its name, id and table, while on and off still
// load for the same sub-channel.
TEST_F(ObjectsTest, ABadRegisterRowIsSkippedAndTheRestLoaded)
{
    auto loop = MakeLoop(1, 0);
    TADevice* device = loop->AddDevice(QStringLiteral("90"), 1, 4, 0, 3, 1);
    TSubChannel* output = device->FindSubChannel(129);
    EXPECT_EQ(RegisterNames(output->CommandRegisters()), (QStringList{"on=0", "off=0"}));
    EXPECT_EQ(output->AlarmRegisters().Count(), 0);
    EXPECT_TRUE(Logged(QStringLiteral("Шлейф 1 адр. 4 подканал 129: строка регистра «bad» (id 108) таблицы "
                                      "base_sub_registers пропущена: value_, widget_id или reg_type_id не число")));
}

// A type without a definition still gives a device that the loop keeps and finds by its address.
// It gets a placeholder type name and no sub-channels.
TEST_F(ObjectsTest, UnknownDeviceTypeAnswersAsEmpty)
{
    auto loop = MakeLoop(1, 0);
    TADevice* device = loop->AddDevice(QStringLiteral("91"), 1, 5, 0, 42, 1);
    EXPECT_EQ(device->TypeName, "неизвестный тип АУ(42)");
    EXPECT_EQ(device->SubChannelCount(), 0);
    EXPECT_EQ(device->StateText(), "Норма");
    EXPECT_EQ(device->TypeStatusWord(), 0xFFFF);
    EXPECT_EQ(device->ControlModuleStatusWord(), 0xFFFF);
    // Nothing is compared afterwards: the step passes if the reset returns on a device whose type
    // is unknown.
    device->ResetRegisters();
    EXPECT_EQ(loop->FindDevice(5), device);
}

TEST_F(ObjectsTest, LoopReadsItsNicknameAndDemoDevicesTheirExecutableOutput)
{
    auto loop = MakeLoop(1, 0);
    EXPECT_EQ(loop->Name, "Адресный шлейф");
    EXPECT_EQ(loop->Nickname, "Шлейф 1 склад");
    EXPECT_FALSE(loop->CreatedDuringAutoConfig);
    TADevice* module = loop->AddDevice(QStringLiteral("4"), 1, 4, 0, 111, 1);
    // The flag on the device sums up its sub-channels: 140 is executable and 141 is not, and one
    // is enough.
    EXPECT_TRUE(module->HasExecutableSub);
    EXPECT_TRUE(module->FindSubChannel(140)->Executable);
    EXPECT_FALSE(module->FindSubChannel(141)->Executable);
    EXPECT_EQ(module->Nickname, "МАУП склад");
    EXPECT_EQ(module->FindSubChannel(140)->DataRegisters().FindByName(QStringLiteral("delay"))->GetValue(), 30);

    // Set before the loop is made, because the flag is checked on the fresh loop with no step in
    // between.
    factory.loops->autoConfig = true;
    EXPECT_TRUE(MakeLoop(5, 0, 5)->CreatedDuringAutoConfig);
}

// Numbers are given in the order zones first appear, not by zone number: 4 takes 1, 9 takes 2, and
// 2, the lowest, comes last and takes 3. A zone seen again keeps its number, so the fourth device
// is back in group 1.
TEST_F(ObjectsTest, ZoneGroupsAreOneNumberPerZone)
{
    auto loop = MakeLoop(1, 0);
    const int zones[] = {4, 4, 9, 4, 9, 2};
    const int groups[] = {1, 1, 2, 1, 2, 3};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(loop->AddDevice(QString::number(i), 1, i + 1, 0, 3, zones[i])->Group, groups[i]) << i;
}

// A part is two characters, so part i starts at 2 * i and the twelve characters give parts 0 to 5.
// An index outside that range answers the text "-1", not an empty string.
TEST_F(ObjectsTest, SerialPartsAndCounters)
{
    auto loop = MakeLoop(1, 0);
    loop->SerialNumber = QStringLiteral("0A1B2C3D4E5F");
    EXPECT_EQ(loop->SerialPart(0), "0A");
    EXPECT_EQ(loop->SerialPart(5), "5F");
    EXPECT_EQ(loop->SerialPart(6), "-1");
    EXPECT_EQ(loop->SerialPart(-1), "-1");
    // The counter is read back from the register of that name, so writing the register is enough
    // to change it.
    loop->DataRegisters().FindByName(QStringLiteral("devCntOut"))->SetValue(3);
    EXPECT_EQ(loop->DevCntOut(), 3);
    EXPECT_EQ(loop->DevCntIn(), 0);
    EXPECT_EQ(loop->DeviceAt(0), nullptr);
}

}  // namespace
}  // namespace norva::test
