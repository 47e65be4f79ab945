// The loop manager: loading the installation, naming the objects of a loop
// event, classifying the report, the device checks, clearing, controller
// discovery and writing the configuration.

#include "core/can_line.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "devices/udp_manager.h"
#include "model/a_device.h"
#include "model/frame_builder.h"
#include "model/model_fixture.h"
#include "model/new_shleyf.h"
#include "model/shleyf_fixture.h"
#include "model/sub_channel.h"
#include "support/qt_print.h"

#include <QDir>
#include <QUdpSocket>

namespace norva::test {
namespace {

QString Frame(int command, int address, int systemId, int channel, const QList<int>& data)
{
    return BuildFrame(QStringLiteral("e"), command, address, systemId, channel, data).text;
}

QString Line(int command, int address, int systemId, int channel, const QList<int>& data)
{
    QByteArray bytes;
    for (int b : data)
        bytes.append(char(b));
    return FormatCanLine(u'e', PackCanId(quint8(command), quint8(address), quint8(systemId), quint8(channel)), bytes);
}

struct TPlace {
    int systemId;
    int channel;
    int number;
};

std::vector<TPlace> Places(const TShleyfManager& loops)
{
    std::vector<TPlace> out;
    for (int i = 0; i < loops.ShleyfCount(); ++i)
        out.push_back({loops.GetShleyf(i)->SystemId, loops.GetShleyf(i)->Channel, loops.GetShleyf(i)->LoopNumber});
    return out;
}

bool operator==(const TPlace& a, const TPlace& b)
{
    return a.systemId == b.systemId && a.channel == b.channel && a.number == b.number;
}

void PrintTo(const TPlace& p, std::ostream* os) { *os << p.systemId << '/' << p.channel << " #" << p.number; }

// ---------------------------------------------------------------------------
// Loading

TEST_F(ShleyfTest, DemoLoadsThisPanelsLoopsWithDevicesTypesAndSettings)
{
    root.WriteFile(root.Under(QStringLiteral("/norva/norva.ini")), QStringLiteral("[ШС:1]\nenabled=true\n").toUtf8());
    Start();
    ASSERT_TRUE(Send(99));
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}}));
    EXPECT_EQ(loops->GetShleyf(0)->DeviceCount(), 4);
    EXPECT_EQ(loops->GetShleyf(1)->DeviceCount(), 3);
    EXPECT_EQ(loops->DeviceType(1, 0, 4), 111);
    EXPECT_EQ(loops->DeviceType(1, 1, 3), 2);
    EXPECT_EQ(loops->DeviceType(1, 1, 4), 255);
    EXPECT_EQ(loops->DeviceType(2, 0, 1), 255);
    EXPECT_EQ(loops->ShleyfType(1, 1), 1);
    EXPECT_EQ(loops->ShleyfType(1, 2), 255);
    EXPECT_EQ(loops->ShleyfNumber(1, 1), 2);
    EXPECT_EQ(loops->GetShleyf(0)->Nickname, "Шлейф 1 склад");
    EXPECT_EQ(loops->GetShleyf(0)->FindDevice(1)->Nickname, "ИП-1 склад у ворот");
    EXPECT_EQ(loops->GetShleyf(0)->FramePrefix(), "e");
    EXPECT_EQ(loops->ExecutableSubTypes(), QStringList{"140"});
    EXPECT_TRUE(loops->GetShleyf(0)->FindDevice(4)->HasExecutableSub);
    EXPECT_TRUE(loops->HasDeviceTypeName(111));
    EXPECT_TRUE(loops->Loaded());
    EXPECT_FALSE(loops->AutoConfig());
    // Loop 1 is switched on as the settings say; loop 2 is not mentioned and stays off.
    EXPECT_TRUE(loops->GetShleyf(0)->Enabled);
    EXPECT_FALSE(loops->GetShleyf(1)->Enabled);
    EXPECT_EQ(TakeFrames(), QStringList{Frame(128, 0, 1, 0, {1})});
    EXPECT_EQ(zones->calls, QStringList{"load"});
    EXPECT_EQ(fifi->calls, (QStringList{"devices", "scenarios"}));
    EXPECT_TRUE(Logged(QStringLiteral("Конфигурация загружена: шлейфов 2, устройств 7")));
}

TEST_F(ShleyfTest, RowOrderGivesSystemIdAndChannelWhateverTheIndexOrders)
{
    // An index by loop number would hand the rows out as 1, 2, 5, 9.
    Exec(QStringLiteral("CREATE INDEX shleyfs_by_num ON shleyfs (sh_idPpkp, sh_num)"));
    Exec(QStringLiteral("INSERT INTO shleyfs VALUES (10, 1, 'Ш9', 9, 0), (11, 1, 'Ш5', 5, 0)"));
    Exec(QStringLiteral("INSERT INTO devices VALUES (20, 7, 1, 0, 8, 1, 1, 0, 0), (21, 8, 2, 0, 4, 1, 1, 0, 0)"));
    Start();
    ASSERT_TRUE(Send(99));
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}, {2, 0, 9}, {2, 1, 5}}));
    // Loop 9 reads the devices of shleyf_num 8.
    EXPECT_EQ(loops->DeviceType(2, 0, 7), 1);
    EXPECT_EQ(loops->DeviceType(2, 1, 8), 2);
}

TEST_F(ShleyfTest, EmptyLoopAndBadRowsAreSkippedAndTheRestStillLoads)
{
    Exec(QStringLiteral("INSERT INTO shleyfs VALUES (10, 1, 'пустой', 7, 0), (11, 1, 'плохой', 'x', 0),"
                        " (12, 1, 'Ш9', 9, 0)"));
    Exec(QStringLiteral("INSERT INTO devices VALUES (20, 5, 1, 0, 8, 1, 1, 0, 0), (21, 'адр', 1, 0, 8, 1, 1, 0, 0),"
                        " (22, 6, 1, 0, 8, 1, 'зона', 0, 0)"));
    Start();
    ASSERT_TRUE(Send(99));
    // The skipped rows keep their places: loop 9 is the fifth row, controller 3.
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}, {3, 0, 9}}));
    EXPECT_EQ(loops->GetShleyf(2)->DeviceCount(), 1);
    EXPECT_TRUE(Logged(QStringLiteral("Шлейф 7 (id 10): нет устройств в конфигурации, шлейф пропущен")));
    EXPECT_TRUE(Logged(QStringLiteral("shleyfs: строка id 11 пропущена")));
    EXPECT_TRUE(Logged(QStringLiteral("devices: строка id 21 пропущена")));
    EXPECT_TRUE(Logged(QStringLiteral("devices: строка id 22 пропущена")));
    EXPECT_EQ(zones->calls, QStringList{"load"});
    EXPECT_EQ(fifi->calls, (QStringList{"devices", "scenarios"}));
}

TEST_F(ShleyfTest, AFailingQueryRefusesTheLoadWithoutAutoConfiguration)
{
    for (const char* table : {"devices", "shleyfs", "base_au_types", "base_sub_types_ft"}) {
        SCOPED_TRACE(table);
        ShleyfTest::TearDown();
        root.InstallDemoConfig();
        global->ConfigDB = std::make_unique<TfastWithCacheDB>(
            root.AppDir() + QStringLiteral("workingConf/data.vantor"), &global->LogSink);
        Exec(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table)));
        global->ManagerDispatcher.reset();
        Start();
        EXPECT_FALSE(Send(99));
        EXPECT_EQ(loops->ShleyfCount(), 0);
        EXPECT_FALSE(loops->AutoConfig());
        EXPECT_FALSE(global->Core->ExtendedMode());
        EXPECT_EQ(TakeFrames(), QStringList{});
        EXPECT_EQ(zones->calls, QStringList{});
        EXPECT_TRUE(Logged(QStringLiteral("Конфигурация не загружена: не прочитана таблица %1").arg(QLatin1String(table))));
    }
}

TEST_F(ShleyfTest, SecondLoadIsRefusedUntilTheInstallationIsCleared)
{
    Start();
    ASSERT_TRUE(Send(99));
    TakeFrames();
    EXPECT_FALSE(Send(99));
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}}));
    EXPECT_TRUE(Logged(QStringLiteral("повторная загрузка (код 99) отклонена")));

    QPointer<TNewShleyf> first = loops->GetShleyf(0);
    QPointer<TADevice> device = loops->GetShleyf(0)->FindDevice(1);
    EXPECT_TRUE(Send(16));
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(device.isNull());
    EXPECT_EQ(loops->ShleyfCount(), 0);
    EXPECT_FALSE(loops->HasDeviceTypeName(1));
    EXPECT_EQ(zones->calls, (QStringList{"load", "clear"}));
    EXPECT_EQ(fifi->calls, (QStringList{"devices", "scenarios", "clear"}));
    EXPECT_TRUE(loops->Loaded());

    ASSERT_TRUE(Send(99));
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}}));
}

TEST_F(ShleyfTest, NoLoopRowsTakeTheEngineeringPath)
{
    Exec(QStringLiteral("DELETE FROM shleyfs WHERE sh_idPpkp = 1"));
    Start();
    EXPECT_FALSE(Send(99));
    EXPECT_TRUE(loops->AutoConfig());
    EXPECT_TRUE(global->Core->ExtendedMode());
    EXPECT_TRUE(global->Core->EngineeringMode());
    EXPECT_EQ(TakeFrames(), QStringList{"e10401FE020300\r"});
    EXPECT_TRUE(loops->RegistrationTimerObject().Enabled());
    EXPECT_EQ(zones->calls, QStringList{"load"});
}

// ---------------------------------------------------------------------------
// Naming

struct TNamingCase {
    const char* name;
    int sender;
    const char* deviceNickname;  // null: as loaded
    bool zoneExists;
    const char* zoneNickname;
    const char* expected;  // "shau|nicknames"; null: left as the context had it
};

class NamingTest : public ShleyfTest, public ::testing::WithParamInterface<TNamingCase> {};

TEST_P(NamingTest, NamesTheObjectsOfTheEvent)
{
    const TNamingCase& c = GetParam();
    Start();
    ASSERT_TRUE(Send(99));
    TADevice* device = loops->GetShleyf(0)->FindDevice(1);
    if (c.deviceNickname)
        device->Nickname = QString::fromUtf8(c.deviceNickname);
    if (c.zoneExists)
        zones->zones[QStringLiteral("1")] = {QString::fromUtf8(c.zoneNickname), QStringLiteral("Корпус А"),
                                             QStringLiteral("79001234567"), QStringLiteral("Иванов"),
                                             QStringLiteral("101"), QStringLiteral("1")};
    SetContext({{"eventSender", QString::number(c.sender)}, {"sysid", "1"}, {"shnum", "0"}, {"subid", "1"},
                {"data0", "0"}, {"data1", "1"}, {"data2", "9"}, {"code", "250"}, {"eventname", "Пожар"},
                {"shau|nicknames", "было"}});
    EXPECT_TRUE(Send(100));
    EXPECT_EQ(Ctx(QStringLiteral("shau|nicknames")), QString::fromUtf8(c.expected ? c.expected : "было"));
    EXPECT_EQ(Ctx(QStringLiteral("shtypename")), "Адресный шлейф");
    EXPECT_EQ(Ctx(QStringLiteral("shnickname")), "Шлейф 1 склад");
    if (c.sender >= 2) {
        EXPECT_EQ(Ctx(QStringLiteral("autypename")), "ИП дымовой адресный");
        EXPECT_EQ(Ctx(QStringLiteral("building")), c.zoneExists ? "Корпус А" : "");
        EXPECT_EQ(Ctx(QStringLiteral("zonenickname")), QString::fromUtf8(c.zoneExists ? c.zoneNickname : ""));
    }
    if (c.sender == 3) {
        EXPECT_EQ(Ctx(QStringLiteral("subtypename")), "Дымовой канал");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, NamingTest,
    ::testing::Values(
        TNamingCase{"LoopNickname", 1, nullptr, false, "", "Шлейф 1 склад"},
        TNamingCase{"DeviceNickname", 2, nullptr, true, "Склад", "ИП-1 склад у ворот"},
        TNamingCase{"ZoneNickname", 2, " ", true, "Склад", "Склад"},
        TNamingCase{"BlankZoneNicknameLeavesTheContext", 2, "", true, " ", nullptr},
        TNamingCase{"NoZoneFallback", 2, "", false, "", "Шлейф 1 адр. 1"},
        TNamingCase{"SubChannelDeviceNickname", 3, nullptr, false, "", "ИП-1 склад у ворот"},
        TNamingCase{"SubChannelZone", 3, "", true, "Склад", "Склад"},
        TNamingCase{"SubChannelFallback", 3, "", false, "",
                    "Шлейф 1 устройство 1 Пожар ИП дымовой адресный Дымовой канал"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShleyfTest, LoopWithoutNicknameIsNamedByNumber)
{
    Start();
    ASSERT_TRUE(Send(99));
    loops->GetShleyf(1)->Nickname = QString();
    SetContext({{"eventSender", "1"}, {"sysid", "1"}, {"shnum", "1"}, {"code", "250"}});
    EXPECT_TRUE(Send(100));
    EXPECT_EQ(Ctx(QStringLiteral("shau|nicknames")), "Шлейф 2");
}

TEST_F(ShleyfTest, ReportsNamingMissingObjectsAreLoggedOncePerObjectAndIgnored)
{
    Start();
    ASSERT_TRUE(Send(99));
    TakeFrames();
    const struct {
        const char* name;
        QMap<QString, QString> ctx;
        bool answer;
        const char* log;
    } cases[] = {
        {"device", {{"eventSender", "2"}, {"sysid", "1"}, {"shnum", "0"}, {"subid", "9"}, {"code", "4"}}, false,
         "Шлейф 1: устройства с адресом «9» нет, сообщение пропущено: «e08090100"},
        {"controller", {{"eventSender", "2"}, {"sysid", "5"}, {"shnum", "0"}, {"subid", "1"}, {"code", "4"}}, false,
         "Менеджер шлейфов: контроллера 5 нет, сообщение пропущено: «e08090100"},
        {"loop", {{"eventSender", "1"}, {"sysid", "1"}, {"shnum", "7"}, {"code", "4"}}, true,
         "Менеджер шлейфов: шлейфа нет (контроллер 1, канал 7), сообщение пропущено: «e08090100"},
        {"sub_channel",
         {{"eventSender", "3"}, {"sysid", "1"}, {"shnum", "0"}, {"subid", "1"}, {"data1", "77"}, {"code", "4"}}, true,
         "Шлейф 1 адр. 1: подканала «77» нет, сообщение пропущено: «e08090100"},
        {"garbled_controller", {{"eventSender", "1"}, {"sysid", "x"}, {"shnum", "0"}, {"code", "4"}}, true,
         "Менеджер шлейфов: контроллера x нет"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = LogCount(QString::fromUtf8(c.log));
        // Twice: the same object is logged once per episode.
        for (int i = 0; i < 2; ++i) {
            SetContext(c.ctx);
            global->EventContext->SetValue(QStringLiteral("canMsg"), QStringLiteral("e08090100 1 01"));
            const QStringList entries = global->EventContext->Entries();
            EXPECT_EQ(Send(100), c.answer);
            EXPECT_EQ(global->EventContext->Entries(), entries) << "nothing named";
        }
        EXPECT_EQ(LogCount(QString::fromUtf8(c.log)) - before, 1) << LogText().toStdString();
    }
    EXPECT_EQ(TakeFrames(), QStringList{});

    // A reload starts a new episode: the same report is logged again.
    ASSERT_TRUE(Send(16));
    ASSERT_TRUE(Send(99));
    SetContext(cases[0].ctx);
    global->EventContext->SetValue(QStringLiteral("canMsg"), QStringLiteral("e08090100 1 01"));
    Send(100);
    EXPECT_EQ(LogCount(QString::fromUtf8(cases[0].log)), 2);
}

// ---------------------------------------------------------------------------
// Classification

struct TClassCase {
    const char* name;
    int sender;
    const char* code;
    QList<int> data;  // data0..data3
    const char* expectation;
};

class ClassifyTest : public ShleyfTest, public ::testing::WithParamInterface<TClassCase> {
protected:
    // What the case changed, in the words of its expectation.
    QString Observe()
    {
        TNewShleyf* loop = loops->GetShleyf(0);
        TADevice* device = loop->FindDevice(1);
        TSubChannel* sub = device->FindSubChannel(1);
        QStringList seen;
        const auto flag = [&](const QString& what, const TRegister* reg) {
            if (reg && reg->Active())
                seen << what;
        };
        flag(QStringLiteral("sub-fire"), sub->FindAlarm(2));
        flag(QStringLiteral("sub-fault"), sub->FindError(1));
        flag(QStringLiteral("loop-kzin"), loop->FindError(5));
        if (const TRegister* adr = device->FindData(2); adr->GetValue() != 1)
            seen << QStringLiteral("adr=%1%2").arg(adr->GetValue()).arg(adr->Active() ? "+" : "-");
        if (device->Online)
            seen << QStringLiteral("online");
        if (loop->Enabled)
            seen << QStringLiteral("enabled");
        if (!loop->Initialising)
            seen << QStringLiteral("ready");
        for (const char* key : {"eventname", "plumecontroller", "deviceadress", "zonenum"}) {
            const QString value = Ctx(QString::fromLatin1(key));
            if (!value.isEmpty())
                seen << QStringLiteral("%1=%2").arg(QLatin1String(key), value);
        }
        return seen.join(u' ');
    }
};

TEST_P(ClassifyTest, ReportChangesItsRegister)
{
    const TClassCase& c = GetParam();
    Start();
    if (QString::fromUtf8(c.name).startsWith(u"FirstMatch"))
        global->BaseCodes->SetValue(QStringLiteral("Fault"), QStringLiteral("4"));
    ASSERT_TRUE(Send(99));
    TNewShleyf* loop = loops->GetShleyf(0);
    loop->SetEnabledState(true);  // initialising until a report arrives
    QMap<QString, QString> ctx{{"eventSender", QString::number(c.sender)}, {"sysid", "1"}, {"shnum", "0"},
                               {"subid", c.sender == 1 ? "0" : "1"}, {"code", c.code}};
    for (int i = 0; i < c.data.size(); ++i)
        ctx[QStringLiteral("data%1").arg(i)] = QString::number(c.data[i]);
    SetContext(ctx);
    EXPECT_TRUE(Send(100));
    EXPECT_EQ(Observe(), QString::fromUtf8(c.expectation));
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ClassifyTest,
    ::testing::Values(
        TClassCase{"TriggeredSubChannel", 3, "4", {0, 1, 2, 1},
                   "sub-fire enabled ready eventname=Пожар plumecontroller=1 deviceadress=1 zonenum=1"},
        TClassCase{"FaultSubChannel", 3, "5", {0, 1, 1, 1},
                   "sub-fault enabled ready eventname=Неисправность датчика plumecontroller=1 deviceadress=1 "
                   "zonenum=1"},
        TClassCase{"FaultLoopFromData0", 1, "5", {5, 0, 0, 0},
                   "loop-kzin enabled ready eventname=КЗ на входе plumecontroller=1"},
        TClassCase{"TriggeredUnknownRegisterStillReady", 3, "4", {0, 1, 9, 1},
                   "enabled ready plumecontroller=1 deviceadress=1 zonenum=1"},
        TClassCase{"ConfigureFive", 2, "2", {2, 5, 0, 0}, "adr=5+ enabled"},
        TClassCase{"ConfigureZero", 2, "2", {2, 0, 0, 0}, "adr=0- enabled"},
        TClassCase{"GetInfoOnline", 2, "131", {1, 1, 0, 0}, "online enabled"},
        TClassCase{"CmdDisableLoop", 1, "129", {2, 0, 0, 0}, "ready"},
        TClassCase{"SystemChangesNothing", 3, "28", {0, 1, 2, 1}, "enabled"},
        TClassCase{"UnknownCode", 3, "250", {0, 1, 2, 1}, "enabled"},
        TClassCase{"FirstMatchWinsAlarm", 3, "4", {0, 1, 2, 1},
                   "sub-fire enabled ready eventname=Пожар plumecontroller=1 deviceadress=1 zonenum=1"},
        TClassCase{"FirstMatchWinsNoFault", 3, "4", {0, 1, 1, 1},
                   "enabled ready plumecontroller=1 deviceadress=1 zonenum=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShleyfTest, InformationReportTakesADeviceOfflineAndBack)
{
    Start();
    ASSERT_TRUE(Send(99));
    TADevice* device = loops->GetShleyf(0)->FindDevice(2);
    for (int online : {1, 0}) {
        SetContext({{"eventSender", "2"}, {"sysid", "1"}, {"shnum", "0"}, {"subid", "2"}, {"code", "131"},
                    {"data0", "1"}, {"data1", QString::number(online)}});
        EXPECT_TRUE(Send(100));
        EXPECT_EQ(device->Online, online == 1);
    }
    EXPECT_TRUE(Logged(QStringLiteral("Шлейф 1 адр. 2: нет связи")));
}

// A device report reaches the device's system-test tile: the report sets its
// register active and the device's new colour goes to the tile, once per change.
struct TTileReport {
    const char* name;
    int sender;
    const char* code;
    QList<int> data;
};

struct TTileCase {
    const char* name;
    std::vector<TTileReport> reports;
    QStringList colors;  // background, font, bottom label font per SetColors call
};

class SysTestTileTest : public ShleyfTest, public ::testing::WithParamInterface<TTileCase> {};

TEST_P(SysTestTileTest, ReportedStateReachesTheDevicesSystemTestTile)
{
    const TTileCase& c = GetParam();
    Start();
    ASSERT_TRUE(Send(99));
    TADevice* device = loops->GetShleyf(0)->FindDevice(1);
    ASSERT_NE(device, nullptr);
    TFakeSysTestTile tile;
    device->SetSysTestTile(&tile);
    for (const TTileReport& r : c.reports) {
        QMap<QString, QString> ctx{{"eventSender", QString::number(r.sender)}, {"sysid", "1"}, {"shnum", "0"},
                                   {"subid", "1"}, {"code", r.code}};
        for (int i = 0; i < r.data.size(); ++i)
            ctx[QStringLiteral("data%1").arg(i)] = QString::number(r.data[i]);
        SetContext(ctx);
        EXPECT_TRUE(Send(100)) << r.name;
    }
    EXPECT_EQ(tile.calls, c.colors);
}

const TTileReport kOnline{"online", 2, "131", {1, 1, 0, 0}};
const TTileReport kFire{"fire", 3, "4", {0, 1, 2, 1}};
const TTileReport kFireGone{"fire gone", 3, "6", {0, 1, 2, 0}};
const TTileReport kFault{"sensor fault", 3, "5", {0, 1, 1, 1}};
const TTileReport kFaultGone{"sensor fault gone", 3, "7", {0, 1, 1, 0}};

INSTANTIATE_TEST_SUITE_P(
    Reports, SysTestTileTest,
    ::testing::Values(
        TTileCase{"AlarmIsRedWithWhiteText", {kOnline, kFire}, {"8000 ffffff ffffff", "ff ffffff ffffff"}},
        TTileCase{"FaultIsYellowWithBlackText", {kOnline, kFault}, {"8000 ffffff ffffff", "ffff 0 0"}},
        TTileCase{"AlarmOutranksAFault", {kOnline, kFault, kFire, kFireGone, kFaultGone},
                  {"8000 ffffff ffffff", "ffff 0 0", "ff ffffff ffffff", "ffff 0 0", "8000 ffffff ffffff"}},
        TTileCase{"RepeatedAlarmRecoloursOnce", {kOnline, kFire, kFire}, {"8000 ffffff ffffff", "ff ffffff ffffff"}},
        TTileCase{"OfflineDeviceStaysGrey", {kFire}, {"808080 0 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Codes 4, 5, 6, 10, 11

TEST_F(ShleyfTest, CommandsReachTheirObjects)
{
    Start();
    ASSERT_TRUE(Send(99));
    TakeFrames();
    SetContext({{"eventSender", "2"}, {"sysid", "1"}, {"shnum", "0"}, {"subid", "4"}});
    EXPECT_TRUE(Send(4, QStringLiteral("Cmd=reset")));
    EXPECT_TRUE(Send(5, QStringLiteral("SubType=2;Cmd=block")));
    EXPECT_TRUE(Send(6, QStringLiteral("SubType=140;Cmd=on")));
    EXPECT_EQ(TakeFrames(), (QStringList{Frame(128, 0, 1, 0, {3}), Frame(128, 2, 1, 0, {2}),
                                         Frame(128, 4, 1, 0, {0, 140, 1})}));
    // Without an object nothing is sent.
    SetContext({{"sysid", "1"}, {"shnum", "0"}});
    for (int code : {4, 5, 6, 10, 11})
        EXPECT_TRUE(Send(code, QStringLiteral("SubType=2;Cmd=reset")));
    EXPECT_EQ(TakeFrames(), QStringList{});
    EXPECT_EQ(events->events, QStringList{});
}

TEST_F(ShleyfTest, DeviceChecksWalkDevicesAboveTheDeviceCount)
{
    Exec(QStringLiteral("INSERT INTO devices VALUES (30, 200, 1, 0, 0, 1, 1, 0, 0)"));
    Start();
    ASSERT_TRUE(Send(99));
    TNewShleyf* loop = loops->GetShleyf(0);
    ASSERT_EQ(loop->DeviceCount(), 5);
    TADevice* high = loop->FindDevice(200);
    for (int i = 0; i < loop->DeviceCount(); ++i) {
        TADevice* device = loop->DeviceAt(i);
        device->Online = device != high;
        device->FindData(13)->SetValue(device->Type());  // the type it reported
    }
    high->Disabled = true;

    SetContext({{"eventSender", "1"}, {"sysid", "1"}, {"shnum", "0"}});
    EXPECT_TRUE(Send(10));
    EXPECT_EQ(global->Core->NextEvent(), "26");
    global->Core->SetNextEvent({});

    EXPECT_TRUE(Send(11));
    ASSERT_EQ(events->events, QStringList{"46"});
    const QStringList& ctx = events->contexts[0];
    EXPECT_TRUE(ctx.contains("subid=200"));
    EXPECT_TRUE(ctx.contains("deviceadress=201"));
    EXPECT_TRUE(ctx.contains("eventname=Нет ответа"));
    EXPECT_TRUE(ctx.contains("shau|nicknames=Шлейф 1 адр. 200")) << ctx.join(u';').toStdString();
    EXPECT_TRUE(high->TypeMismatch);

    // An online device whose reported type differs raises "59".
    events->events.clear();
    high->Online = true;
    loop->FindDevice(2)->FindData(13)->SetValue(2);
    EXPECT_TRUE(Send(11));
    EXPECT_EQ(events->events, QStringList{"59"});
    EXPECT_TRUE(events->contexts.back().contains("ctypename=ИПР адресный"));
}

TEST_F(ShleyfTest, ClearDuringADeviceCheckEndsTheWalk)
{
    Exec(QStringLiteral("DELETE FROM events_action WHERE event_id = 46"));
    Exec(QStringLiteral("INSERT INTO events_action (event_id, manager_idx, action_code, params) VALUES (46, 5, 16, '')"));
    Start();
    ASSERT_TRUE(Send(99));
    SetContext({{"eventSender", "1"}, {"sysid", "1"}, {"shnum", "0"}});
    EXPECT_TRUE(Send(11));
    EXPECT_EQ(loops->ShleyfCount(), 0);
}

// ---------------------------------------------------------------------------
// Discovery

TEST_F(ShleyfTest, DiscoveryRegistersAnsweringControllersInSerialOrder)
{
    Exec(QStringLiteral("DELETE FROM shleyfs WHERE sh_idPpkp = 1"));
    Start();
    EXPECT_FALSE(Send(99));
    EXPECT_EQ(TakeFrames(), QStringList{"e10401FE020300\r"});
    EXPECT_TRUE(global->Core->ExtendedMode());
    // Answers, the later serial first and one twice, through the engine.
    global->Core->AddCanMsg(Line(131, 0, 9, 0, {3, 0, 0, 0, 0, 0, 0x0B}));
    global->Core->AddCanMsg(Line(131, 0, 9, 0, {3, 0, 0, 0, 0, 0, 0x0A}));
    global->Core->AddCanMsg(Line(131, 0, 9, 0, {3, 0, 0, 0, 0, 0, 0x0A}));
    EXPECT_EQ(loops->SerialNumbers(), (std::set<QString>{"00000000000A", "00000000000B"}));

    loops->RegistrationTimerObject().Tick();
    EXPECT_FALSE(loops->RegistrationTimerObject().Enabled());
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}, {2, 0, 3}, {2, 1, 4}}));
    EXPECT_EQ(TakeFrames(), (QStringList{"e00201FE080100000000000A01\r", "e00201FE080100000000000B02\r"}));
    EXPECT_EQ(loops->GetShleyf(2)->SerialNumber, "00000000000B");
    EXPECT_EQ(loops->GetShleyf(3)->DatabaseId, "4");
    EXPECT_TRUE(loops->GetShleyf(0)->CreatedDuringAutoConfig);

    // A second window registers nothing twice.
    loops->RegistrationTimer();
    EXPECT_EQ(loops->ShleyfCount(), 4);

    // Devices reported on a loop being discovered are added to it.
    global->Core->AddCanMsg(Line(131, 5, 1, 0, {13, 1}));
    global->Core->AddCanMsg(Line(131, 6, 1, 0, {13, 77}));
    TNewShleyf* loop = loops->GetShleyf(0);
    ASSERT_EQ(loop->DeviceCount(), 2);
    EXPECT_EQ(loop->FindDevice(5)->Type(), 1);
    EXPECT_EQ(loop->FindDevice(6)->Type(), 0);  // no such type name

    // The ready report ends its discovery and switches it off.
    loop->SetEnabled(true);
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
    ASSERT_TRUE(Send(99));
    TakeFrames();
    loops->SetAutoConfig(true);
    EXPECT_EQ(loops->ShleyfCount(), 0);
    EXPECT_FALSE(loops->HasDeviceTypeName(1));
    loops->SetAutoConfig(true);
    EXPECT_EQ(TakeFrames(), QStringList{"e10401FE020300\r"});
    loops->SetAutoConfig(false);
    EXPECT_TRUE(global->Core->ExtendedMode());
}

TEST_F(ShleyfTest, SystemIdsAreNeverZeroBroadcastOrInUse)
{
    Start();
    EXPECT_EQ(loops->NextFreeSystemId(), 1);
    loops->CreateShleyf(QStringLiteral("1"), QStringLiteral("None"), 7, 0, 1, 1);
    loops->CreateShleyf(QStringLiteral("2"), QStringLiteral("None"), 3, 0, 2, 1);
    EXPECT_EQ(loops->NextFreeSystemId(), 8);
    loops->CreateShleyf(QStringLiteral("3"), QStringLiteral("None"), 254, 0, 3, 1);
    EXPECT_EQ(loops->NextFreeSystemId(), -1);
    loops->RegisterController(QStringLiteral("0000000000AA"));
    EXPECT_EQ(loops->ShleyfCount(), 3);
    EXPECT_TRUE(Logged(QStringLiteral("Контроллер 0000000000AA не зарегистрирован: свободных системных номеров нет")));
}

// ---------------------------------------------------------------------------
// Writing the configuration

class TBar : public IProgressBar {
public:
    void SetPosition(int p) override { position = p; }
    int Position() const override { return position; }
    void SetMaximum(int m) override { maximum = m; }
    int Maximum() const override { return maximum; }
    int position = 7;
    int maximum = 0;
};

TEST_F(ShleyfTest, WritingTheConfigurationKeepsEveryLoopsState)
{
    root.WriteFile(root.Under(QStringLiteral("/norva/norva.ini")), QStringLiteral("[ШС:1]\nenabled=true\n").toUtf8());
    Start();
    ASSERT_TRUE(Send(99));
    TakeFrames();
    TBar bar;
    bool done = false;
    ASSERT_TRUE(loops->WriteConfiguration(&bar, [&] { done = true; }));
    EXPECT_FALSE(done);
    int pauses = 0;
    while (loops->Writing()) {
        ASSERT_TRUE(loops->WriteTimerObject().Enabled());
        loops->WriteTimerObject().Tick();
        ++pauses;
    }
    EXPECT_TRUE(done);
    // Loop 1: its own configured register (nickname); each device two (zone,
    // nickname); the extinguishing output's delay. Loop 2 likewise.
    const QStringList frames = TakeFrames();
    EXPECT_EQ(bar.maximum, bar.position);
    EXPECT_EQ(bar.position, 1 + 4 * 2 + 1 + 1 + 3 * 2);
    EXPECT_EQ(pauses, 4 * 2 + 1 + 3 * 2);
    const QString enableAll1 = Frame(128, 0, 1, 0, {1, 0xFF});
    const QString enableAll2 = Frame(128, 0, 1, 1, {1, 0xFF});
    const QString disable2 = Frame(128, 0, 1, 1, {2});
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.first(), enableAll1);
    EXPECT_TRUE(frames.contains(Frame(1, 4, 1, 0, {0, 140, 5, 30})));
    EXPECT_FALSE(frames.contains(Frame(128, 0, 1, 0, {2})));  // loop 1 is never switched off
    EXPECT_EQ(frames.mid(frames.size() - 3), (QStringList{disable2, disable2, disable2}));
    EXPECT_EQ(frames.indexOf(enableAll2) < frames.indexOf(disable2), true);
    EXPECT_TRUE(loops->GetShleyf(0)->Enabled);
    EXPECT_FALSE(loops->GetShleyf(1)->Enabled);
    EXPECT_TRUE(global->Settings.IniReadBool(QStringLiteral("ШС:1"), QStringLiteral("enabled"), false));
    EXPECT_FALSE(global->Settings.IniReadBool(QStringLiteral("ШС:2"), QStringLiteral("enabled"), false));
}

TEST_F(ShleyfTest, ClearCancelsARunningWrite)
{
    Start();
    ASSERT_TRUE(Send(99));
    bool done = false;
    ASSERT_TRUE(loops->WriteConfiguration(nullptr, [&] { done = true; }));
    ASSERT_TRUE(loops->Writing());
    EXPECT_TRUE(Send(16));
    EXPECT_TRUE(done);
    EXPECT_FALSE(loops->Writing());
    EXPECT_TRUE(Logged(QStringLiteral("Запись конфигурации прервана")));
}

// ---------------------------------------------------------------------------
// Requests of peer panels through the real UDP link reach the loaded objects

struct TPeerCase {
    const char* name;
    const char* request;
    QStringList frames;
    const char* reply;  // the end of the reply datagram; empty: no reply
};

class PeerRequestTest : public ShleyfTest, public ::testing::WithParamInterface<TPeerCase> {};

TEST_P(PeerRequestTest, ReachesTheLoadedObjects)
{
    const TPeerCase& c = GetParam();
    Start();
    ASSERT_TRUE(Send(99));
    TakeFrames();
    // The demo's peers are loopback addresses; this socket holds the port they are sent to.
    QUdpSocket sink;
    ASSERT_TRUE(sink.bind(QHostAddress::AnyIPv4, 0));
    TUdpOptions options;
    options.localPort = 0;
    options.peerPort = 0;
    options.sendPort = sink.localPort();
    options.linkWatcher = false;
    TUDPManager udp(*global, *global->ManagerDispatcher, options);
    ASSERT_EQ(udp.ProjectName(), QStringLiteral("Демо-объект"));

    udp.ProcessIncoming(QStringLiteral("project=Демо-объект;adress=All;sender=ppkp2;") + QLatin1String(c.request));
    EXPECT_EQ(TakeFrames(), c.frames);
    if (*c.reply) {
        EXPECT_TRUE(udp.LastSent().startsWith(QStringLiteral("project=Демо-объект;adress=All;sender=TestNorva;address=ppkp2;")))
            << udp.LastSent().toStdString();
        EXPECT_TRUE(udp.LastSent().endsWith(QLatin1String(c.reply))) << udp.LastSent().toStdString();
    } else {
        EXPECT_EQ(udp.LastSent(), QString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Demo, PeerRequestTest,
    ::testing::Values(
        TPeerCase{"SubChannelCommand", "request=cmd;shNum=1;adr=4;sub=140;reg=1", {Frame(128, 4, 1, 0, {0, 140, 1})}, ""},
        TPeerCase{"DeviceCommand", "request=cmd;shNum=1;adr=1;reg=1", {Frame(128, 1, 1, 0, {1})}, ""},
        TPeerCase{"LoopCommand", "request=cmd;shNum=2;reg=3", {Frame(128, 0, 1, 1, {3})}, ""},
        TPeerCase{"DeviceBlock", "request=cmd;shNum=1;adr=2;reg=2", {Frame(128, 2, 1, 0, {2})}, ""},
        TPeerCase{"DeviceWithoutThatCommand", "request=cmd;shNum=1;adr=1;reg=9", {}, ""},
        TPeerCase{"NoSuchDevice", "request=cmd;shNum=1;adr=9;reg=1", {}, ""},
        TPeerCase{"NoSuchLoop", "request=cmd;shNum=3;reg=3", {}, ""},
        TPeerCase{"NoSuchSubChannel", "request=getData;shNum=1;adr=1;sub=77;reg=1", {}, ""},
        TPeerCase{"SubChannelData", "request=getData;shNum=1;adr=1;sub=1;reg=1", {Frame(130, 1, 1, 0, {0, 1, 1})},
                  "request_a=getData;shNum=1;adr=1;sub=1;reg=1;value=0;"},
        TPeerCase{"LoopStatus", "request=sh_status;shNum=2", {}, ";sh_status_color=clBlue;"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norva::test
