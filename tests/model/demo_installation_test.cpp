// The demo installation built from tests/fixtures/demo_config.sql as the load
// builds it (loops in row order on controller 1, channels 0 and 1; devices in
// address order), and its frames leaving on the serial link through the real
// CAN frame manager, one line per send tick.

#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/text_grid.h"
#include "devices/new_can_manager.h"
#include "devices/new_stat_parser.h"
#include "devices/rs_manager.h"
#include "model/a_device.h"
#include "model/model_env.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "support/pty.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <memory>
#include <vector>

namespace norva::test {
namespace {

using namespace std::chrono_literals;

// The serial link and the CAN frame manager; the send timer's tick is left to the test.
class TLinkFactory : public IManagerFactory {
public:
    explicit TLinkFactory(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot == TSlot::Rs)
            return std::make_unique<TRsManager>(global_, 10ms);
        if (slot == TSlot::NewCan) {
            // The one-hour interval keeps the send timer from firing during a test, so lines leave
            // only when the test calls TxTimer() itself.
            auto made = std::make_unique<TNEWCanManager>(global_, std::chrono::hours(1));
            // This pointer does not own the manager. It stays valid only as long as the dispatcher
            // that receives the unique_ptr keeps the manager alive.
            can = made.get();
            return made;
        }
        // Slots other than these two get no manager, so code run in this test must cope with their
        // absence.
        return nullptr;
    }
    TNEWCanManager* can = nullptr;

private:
    TGlobal& global_;
};

class DemoInstallationTest : public ::testing::Test {
protected:
    DemoInstallationTest()
    {
        // The demo files go into the temporary root before the database is opened from it. The
        // /dev directory is made here because the serial test places its pseudo-terminal there.
        root.InstallDemoConfig();
        QDir().mkpath(root.Under("/dev"));
        global.ConfigDB = std::make_unique<TfastWithCacheDB>(root.AppDir() + QStringLiteral("workingConf/data.vantor"),
                                                             &global.LogSink);
    }
    ~DemoInstallationTest() override
    {
        // The loops go first and the managers second, while the database, global and env, which
        // the loops were built with, still exist.
        loops.clear();
        global.ManagerDispatcher.reset();
    }

    // Loops and devices of panel 1, as the load builds them.
    void Load()
    {
        TTextGrid rows;
        global.ConfigDB->SelectToGrid(QStringLiteral("SELECT * FROM shleyfs WHERE sh_idPpkp=?"), &rows, {1});
        for (int r = 0; r < rows.RowCount(); ++r) {
            const int count = static_cast<int>(loops.size());
            TNewShleyf::TIdentity id;
            id.databaseId = rows.Cell(0, r);
            id.serialNumber = QStringLiteral("None");
            // Two loops share a controller, so the id rises on every even count: row 0 gets id 1
            // channel 0, row 1 id 1 channel 1, and a third row would get id 2 channel 0. back() is
            // read only when count is above zero.
            id.systemId = static_cast<std::uint8_t>(count == 0 ? 1 : loops.back()->SystemId + (count % 2 == 0));
            id.channel = static_cast<std::uint8_t>(count % 2);
            id.loopNumber = rows.Cell(3, r).toInt();
            // The table stores the type one lower than the model uses it. The loop number is
            // shifted the other way in the device query below, where shleyf_num counts from zero:
            // loop 1 is looked up as 0.
            id.type = rows.Cell(4, r).toInt() + 1;
            auto loop = std::make_unique<TNewShleyf>(env, id);
            loop->SetFramePrefix(QStringLiteral("e"));
            TTextGrid devices;
            global.ConfigDB->SelectToGrid(
                QStringLiteral("SELECT * FROM devices WHERE shleyf_num=? AND ppkpid=? ORDER BY adr"), &devices,
                {id.loopNumber - 1, 1});
            for (int d = 0; d < devices.RowCount(); ++d)
                loop->AddDevice(devices.Cell(0, d), id.systemId, devices.Cell(1, d).toInt(), id.channel,
                                devices.Cell(2, d).toInt(), devices.Cell(6, d).toInt());
            // The loop is stored only after its devices are added; from then on it is the back()
            // from which the next row derives its system id.
            loops.push_back(std::move(loop));
        }
    }

    // The declaration order matters: global is initialised from root and runner, env from global,
    // and loops are built with env. Members are destroyed in reverse, so none outlives what it was
    // built from.
    TTempRoot root;
    TRecordingRunner runner;
    TGlobal global{root.Options(&runner)};
    TModelEnv env{global};
    std::vector<std::unique_ptr<TNewShleyf>> loops;
};

QStringList Names(const TRegisterList& list)
{
    // Each register becomes "name=value", so one list comparison checks names, order and values
    // together.
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.Get(i)->name + u'=' + QString::number(list.Get(i)->GetValue());
    return names;
}

QStringList SubChannels(const TADevice& device)
{
    // Each sub-channel becomes its type number, a space and its name, with a suffix when it is not
    // visible, so hidden outputs such as 141 still appear in the comparison.
    QStringList subs;
    for (const TSubChannel* sub : device.SubChannels())
        subs << QString::number(sub->Type()) + u' ' + sub->Name + (sub->Visible ? QString() : QStringLiteral(" (скрыт)"));
    return subs;
}

TEST_F(DemoInstallationTest, LoopsDevicesAndSubChannelsAsConfigured)
{
    Load();
    ASSERT_EQ(loops.size(), 2u);
    const QStringList loopFaults{"cutplus=0", "cutminus=0", "cutboth=0", "kzout=0", "kzin=0", "kzboth=0", "kziz=0"};
    const char* const nicknames[] = {"Шлейф 1 склад", "Шлейф 2 офис"};
    for (int i = 0; i < 2; ++i) {
        const TNewShleyf& loop = *loops[size_t(i)];
        // Both loops belong to controller 1 and differ only in channel, which is what Load()
        // derives for the first two rows.
        EXPECT_EQ(loop.SystemId, 1);
        EXPECT_EQ(loop.Channel, i);
        EXPECT_EQ(loop.LoopNumber, i + 1);
        EXPECT_EQ(loop.Name, "Адресный шлейф");
        EXPECT_EQ(loop.Nickname, QString::fromUtf8(nicknames[i]));
        EXPECT_EQ(Names(loop.DataRegisters()), (QStringList{"devCntIn=0", "devCntOut=0", "nickname=0"}));
        EXPECT_EQ(Names(loop.CommandRegisters()), (QStringList{"enable=0", "disable=0", "reset=0"}));
        EXPECT_EQ(Names(loop.ErrorRegisters()), loopFaults);
        EXPECT_EQ(loop.AlarmRegisters().Count(), 0);
        EXPECT_EQ(loop.StatusText(), "Откл.");
        EXPECT_EQ(loop.StatusColorText(), "clBlue");
        EXPECT_EQ(loop.StatusWord(), 0x0201);
    }

    struct TDeviceCase {
        int loop;
        int address;
        const char* typeName;
        const char* nickname;
        QStringList subs;
        QStringList data;
        int alarms;
        std::uint16_t typeWord;
        std::uint16_t controlWord;
    };
    // The placeholders stand for values that change per device: %1 for the address and %2 for the
    // zone, which in this installation equals the loop number.
    const QStringList detectorData{"online=0", "adr=%1", "ctype=0", "zone=%2", "nickname=0"};
    const TDeviceCase cases[] = {
        {0, 1, "ИП дымовой адресный", "ИП-1 склад у ворот", {"1 Дымовой канал"}, detectorData, 0, 0, 0xFFFF},
        {0, 2, "ИП дымовой адресный", "ИП-2 склад центр", {"1 Дымовой канал"}, detectorData, 0, 0, 0xFFFF},
        {0, 3, "ИПР адресный", "ИПР-1 склад выход", {"2 Кнопка ИПР"}, detectorData, 0, 0, 0xFFFF},
        {0, 4, "Модуль пуска АУП", "МАУП склад",
         {"15 Вход контроля 1", "16 Вход контроля 2", "140 Пуск АУП", "141 Табло Автоматика (скрыт)",
          "142 Табло Газ уходи (скрыт)"},
         detectorData + QStringList{"uin=0", "ures=0", "uline=0", "iline=0", "rline=0", "temp=0"}, 4, 0, 0},
        {1, 1, "ИП дымовой адресный", "ИП-3 офис", {"1 Дымовой канал"}, detectorData, 0, 0, 0xFFFF},
        {1, 2, "ИП дымовой адресный", "ИП-4 офис", {"1 Дымовой канал"}, detectorData, 0, 0, 0xFFFF},
        {1, 3, "ИПР адресный", "ИПР-2 офис выход", {"2 Кнопка ИПР"}, detectorData, 0, 0, 0xFFFF},
    };
    for (const TDeviceCase& c : cases) {
        const TNewShleyf& loop = *loops[size_t(c.loop)];
        const TADevice* device = loop.FindDevice(c.address);
        ASSERT_NE(device, nullptr) << c.loop << ' ' << c.address;
        const QString where = QStringLiteral("loop %1 adr %2").arg(c.loop + 1).arg(c.address);
        EXPECT_EQ(device->TypeName, QString::fromUtf8(c.typeName)) << S(where);
        EXPECT_EQ(device->Nickname, QString::fromUtf8(c.nickname)) << S(where);
        EXPECT_EQ(device->Zone, c.loop + 1) << S(where);
        EXPECT_EQ(SubChannels(*device), c.subs) << S(where);
        QStringList data;
        // arg() replaces the lowest-numbered placeholder present, so it also works on a text
        // holding only %2. For address 3 on the second loop, "adr=%1" becomes "adr=3" and
        // "zone=%2" becomes "zone=2".
        for (const QString& item : c.data)
            data << (item.contains(u"%1") ? item.arg(c.address) : item.contains(u"%2") ? item.arg(c.loop + 1) : item);
        EXPECT_EQ(Names(device->DataRegisters()), data) << S(where);
        EXPECT_EQ(Names(device->CommandRegisters()), (QStringList{"reset=0", "block=0", "unblock=0"})) << S(where);
        EXPECT_EQ(Names(device->ErrorRegisters()), (QStringList{"noAnswer=0", "dbladr=0"})) << S(where);
        EXPECT_EQ(device->AlarmRegisters().Count(), c.alarms) << S(where);
        // No report has arrived yet, so the device is grey because it is not online, while its
        // status text already reads as normal.
        EXPECT_EQ(device->StatusText(), "Норма") << S(where);
        EXPECT_EQ(device->Color(), 0x808080u) << S(where);
        EXPECT_EQ(device->StatusWord(), 0) << S(where);
        EXPECT_EQ(device->TypeStatusWord(), c.typeWord) << S(where);
        EXPECT_EQ(device->ControlModuleStatusWord(), c.controlWord) << S(where);
    }
    EXPECT_EQ(loops[0]->DeviceColorList(), "1=clGray|2=clGray|3=clGray|4=clGray");

    // The extinguishing output: its start delay configured, its stages reported as alarms.
    TADevice* module = loops[0]->FindDevice(4);
    TSubChannel* output = module->FindSubChannel(140);
    EXPECT_EQ(Names(output->DataRegisters()), QStringList{"delay=30"});
    EXPECT_EQ(Names(output->CommandRegisters()), (QStringList{"on=0", "off=0"}));
    // The module is brought online first because an offline device stays grey even with an alarm.
    // The stage is then set on the output and on the module itself, as both hold alarm registers
    // of their own.
    module->SetOnline(true);
    output->AlarmRegisters().FindByName(QStringLiteral("start"))->SetActive(true);
    module->AlarmRegisters().FindByName(QStringLiteral("fifistart"))->SetActive(true);
    EXPECT_EQ(module->StatusText(), "Пуск");
    // Colours hold blue in the high byte and red in the low one, so 0x0000FF is red.
    EXPECT_EQ(module->Color(), 0x0000FFu);
    EXPECT_EQ(module->TypeStatusWord(), 0x0020);
    EXPECT_EQ(module->StatusWord(), 0x1000);
    TADevice* detector = loops[1]->FindDevice(2);
    detector->SetOnline(true);
    detector->DataRegisters().FindByName(QStringLiteral("online"))->SetValue(1);
    detector->FindSubChannel(1)->AlarmRegisters().FindByName(QStringLiteral("fire"))->SetActive(true);
    EXPECT_EQ(detector->StatusText(), "Пожар");
    EXPECT_EQ(detector->TypeStatusWord(), 0x0001);
    EXPECT_EQ(detector->StatusWord(), 0x0042);
    // Only device 2 turns red; its neighbours were never brought online and stay grey.
    EXPECT_EQ(loops[1]->DeviceColorList(), "1=clGray|2=clRed|3=clGray");
}

TEST_F(DemoInstallationTest, EachKindOfObjectSendsItsLineOnTheSerialLinkOnePerTick)
{
    // The pseudo-terminal is put in place before the dispatcher is built, because the dispatcher
    // creates the serial manager during its construction.
    TCoprocessorPty pty(root.Under("/dev/ttyUSB0"));
    ASSERT_TRUE(pty.Ok());
    global.StatusParser = std::make_shared<TNewStatParser>(global);
    TLinkFactory factory(global);
    global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
    // The pointer is filled by CreateManager, so this also proves that the constructor asked for
    // the CAN slot. The code below dereferences it without a further check.
    ASSERT_NE(factory.can, nullptr);
    Load();

    loops[0]->SendCommand(QStringLiteral("reset"));
    loops[0]->FindDevice(4)->SendCommand(QStringLiteral("reset"));
    loops[0]->FindDevice(4)->FindSubChannel(140)->SendCommand(QStringLiteral("on"));
    loops[1]->SetEnabled(true);
    // After "e" come eight hex digits of identifier, one digit of length and the data. The system
    // id starts at bit 5 and the device address at bit 13, so system 1 gives 20 and address 4 adds
    // 8000. The third line carries 8C, which is output 140, then 01 for on; the last has channel 1
    // in its lowest bits.
    const QByteArray expected[] = {"e10000020103\r", "e10008020101\r", "e100080203008C01\r", "e10000021101\r"};
    // Exactly four entries show that loading the installation queued nothing and that no line
    // leaves before a tick.
    EXPECT_EQ(factory.can->QueueSize(), 4);
    for (const QByteArray& line : expected) {
        // One tick releases one line, in the order in which the commands were given. Reading after
        // each tick ties every line to its own tick.
        factory.can->TxTimer();
        EXPECT_EQ(pty.Until(line), line);
    }
    EXPECT_EQ(factory.can->QueueSize(), 0);
}

}  // namespace
}  // namespace norva::test
