// The loop manager's event namer: naming the objects of a loop event,
// classifying the report (code 100) and the device checks (codes 10 and 11).

#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "model/a_device.h"
#include "model/model_fixture.h"
#include "model/new_shleyf.h"
#include "model/shleyf_fixture.h"
#include "model/sub_channel.h"
#include "support/qt_print.h"

namespace norva::test {
namespace {

// ---------------------------------------------------------------------------
// Naming

struct TNamingCase {
    const char* name;
    // The sender selects the kind of object reported: 1 is a loop, 2 a device and 3 a sub-channel.
    // The context keys it needs grow accordingly.
    int sender;
    const char* deviceNickname;  // null: as loaded
    // When false, no zone record is added, and the building and zone name are then expected to be
    // empty.
    bool zoneExists;
    const char* zoneNickname;
    const char* expected;  // "shau|nicknames"; null: left as the context had it
};

class NamingTest : public ShleyfTest, public ::testing::WithParamInterface<TNamingCase> {};

TEST_P(NamingTest, NamesTheObjectsOfTheEvent)
{
    const TNamingCase& c = GetParam();
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    // This is the object the context below points to: system id 1, channel 0, address 1.
    TADevice* device = loops->GetShleyf(0)->FindDevice(1);
    if (c.deviceNickname)
        device->Nickname = QString::fromUtf8(c.deviceNickname);
    // The key is the number of the device's zone as text; device 1 of the first loop lies in zone
    // 1.
    if (c.zoneExists)
        zones->zones[QStringLiteral("1")] = {QString::fromUtf8(c.zoneNickname), QStringLiteral("Корпус А"),
                                             QStringLiteral("79001234567"), QStringLiteral("Иванов"),
                                             QStringLiteral("101"), QStringLiteral("1")};
    // The name key is filled beforehand with a marker, so that a case which must not write a name
    // can be told from one that writes an empty one. data1 names sub-channel 1, and eventname
    // becomes part of the sub-channel fallback text.
    SetContext({{"eventSender", QString::number(c.sender)}, {"sysid", "1"}, {"shnum", "0"}, {"subid", "1"},
                {"data0", "0"}, {"data1", "1"}, {"data2", "9"}, {"code", "250"}, {"eventname", "Пожар"},
                {"shau|nicknames", "было"}});
    EXPECT_TRUE(Send(TShleyfCode::Classify));
    // A null expectation means that the marker must survive the event.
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

// The device's nickname comes first, then its zone's, then a text built from numbers. A nickname
// of blanks counts as empty. The numbered fallback applies only without a zone: if the zone exists
// but its nickname is blank, the name is left as it was.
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
    ASSERT_TRUE(Send(TShleyfCode::Load));
    // With the nickname gone the name is built from the loop number, which is one above the
    // channel: channel 1 gives loop 2.
    loops->GetShleyf(1)->Nickname = QString();
    SetContext({{"eventSender", "1"}, {"sysid", "1"}, {"shnum", "1"}, {"code", "250"}});
    EXPECT_TRUE(Send(TShleyfCode::Classify));
    EXPECT_EQ(Ctx(QStringLiteral("shau|nicknames")), "Шлейф 2");
}

TEST_F(ShleyfTest, ReportsNamingMissingObjectsAreLoggedOncePerObjectAndIgnored)
{
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    TakeFrames();
    const struct {
        const char* name;
        QMap<QString, QString> ctx;
        // The answer depends on the sender as well as on the failure: device reports that find no
        // device or controller answer false, while the loop and sub-channel reports here answer
        // true although they are skipped too.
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
        // Counting from a baseline keeps entries logged by earlier cases out of the result.
        const int before = LogCount(QString::fromUtf8(c.log));
        // Twice: the same object is logged once per episode.
        for (int i = 0; i < 2; ++i) {
            SetContext(c.ctx);
            global->EventContext->SetValue(QStringLiteral("canMsg"), QStringLiteral("e08090100 1 01"));
            // The snapshot is taken after canMsg is added, so any difference afterwards comes from
            // the classification. A skipped report must leave no half-written names behind.
            const QStringList entries = global->EventContext->Entries();
            EXPECT_EQ(Send(TShleyfCode::Classify), c.answer);
            EXPECT_EQ(global->EventContext->Entries(), entries) << "nothing named";
        }
        EXPECT_EQ(LogCount(QString::fromUtf8(c.log)) - before, 1) << LogText().toStdString();
    }
    EXPECT_EQ(TakeFrames(), QStringList{});

    // A reload starts a new episode: the same report is logged again.
    ASSERT_TRUE(Send(TShleyfCode::Clear));
    ASSERT_TRUE(Send(TShleyfCode::Load));
    SetContext(cases[0].ctx);
    global->EventContext->SetValue(QStringLiteral("canMsg"), QStringLiteral("e08090100 1 01"));
    Send(TShleyfCode::Classify);
    // The count covers the whole test: one entry from the first case above and one after the
    // reload. A total of 1 would mean that Clear and Load had not reset what was already logged.
    EXPECT_EQ(LogCount(QString::fromUtf8(cases[0].log)), 2);
}

// ---------------------------------------------------------------------------
// Classification

struct TClassCase {
    const char* name;
    int sender;
    const char* code;
    QList<int> data;  // data0..data3
    // Words in the order in which Observe() adds them, joined by single spaces. Anything not
    // listed must not have changed, since the whole string is compared.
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
        // A missing register is treated like an inactive one, so the lookups below need no checks
        // of their own.
        const auto flag = [&](const QString& what, const TRegister* reg) {
            if (reg && reg->Active())
                seen << what;
        };
        flag(QStringLiteral("sub-fire"), sub->FindAlarm(2));
        flag(QStringLiteral("sub-fault"), sub->FindError(1));
        flag(QStringLiteral("loop-kzin"), loop->FindError(5));
        // Device 1 starts with address value 1, so only a changed value is shown. The sign tells
        // whether the register is active: a reported 5 gives "adr=5+" and a reported 0 gives
        // "adr=0-".
        if (const TRegister* adr = device->FindData(2); adr->GetValue() != 1)
            seen << QStringLiteral("adr=%1%2").arg(adr->GetValue()).arg(adr->Active() ? "+" : "-");
        if (device->Online)
            seen << QStringLiteral("online");
        if (loop->Enabled)
            seen << QStringLiteral("enabled");
        if (!loop->Initialising)
            seen << QStringLiteral("ready");
        // Empty values are left out, so a case that names nothing shows none of these keys.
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
    // These cases give the fault class the same code as the alarm class, 4, to show which one is
    // taken. The code is changed before Load.
    if (QString::fromUtf8(c.name).startsWith(u"FirstMatch"))
        global->BaseCodes->SetValue(QStringLiteral("Fault"), QStringLiteral("4"));
    ASSERT_TRUE(Send(TShleyfCode::Load));
    TNewShleyf* loop = loops->GetShleyf(0);
    // This gives each case the same start, enabled but not ready. "ready" in an expectation
    // therefore means that the report ended the initialisation, and a missing "enabled" that it
    // switched the loop off.
    loop->SetEnabledState(true);  // initialising until a report arrives
    QMap<QString, QString> ctx{{"eventSender", QString::number(c.sender)}, {"sysid", "1"}, {"shnum", "0"},
                               {"subid", c.sender == 1 ? "0" : "1"}, {"code", c.code}};
    for (int i = 0; i < c.data.size(); ++i)
        ctx[QStringLiteral("data%1").arg(i)] = QString::number(c.data[i]);
    SetContext(ctx);
    EXPECT_TRUE(Send(TShleyfCode::Classify));
    EXPECT_EQ(Observe(), QString::fromUtf8(c.expectation));
}

// For sub-channel reports data1 is the sub-channel and data2 the register: {0, 1, 2, 1} sets alarm
// 2 of sub-channel 1. Loop faults take the register from data0, so 5 is the short circuit on the
// input. In FirstMatchWinsNoFault register 1 exists only as a fault; the code is taken as an
// alarm, none is found, and the fault class is not tried afterwards.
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
    ASSERT_TRUE(Send(TShleyfCode::Load));
    TADevice* device = loops->GetShleyf(0)->FindDevice(2);
    // The device starts offline, so it has to come online first; only then is the second report a
    // real change that logs the lost connection.
    for (int online : {1, 0}) {
        SetContext({{"eventSender", "2"}, {"sysid", "1"}, {"shnum", "0"}, {"subid", "2"}, {"code", "131"},
                    {"data0", "1"}, {"data1", QString::number(online)}});
        EXPECT_TRUE(Send(TShleyfCode::Classify));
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
    // One entry per call, each with three hex colours, so the list checks the number of repaints
    // as well as their order.
    QStringList colors;  // background, font, bottom label font per SetColors call
};

class SysTestTileTest : public ShleyfTest, public ::testing::WithParamInterface<TTileCase> {};

TEST_P(SysTestTileTest, ReportedStateReachesTheDevicesSystemTestTile)
{
    const TTileCase& c = GetParam();
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    TADevice* device = loops->GetShleyf(0)->FindDevice(1);
    ASSERT_NE(device, nullptr);
    TFakeSysTestTile tile;
    // Attaching the tile paints nothing by itself: in the cases that begin with the online report,
    // the first recorded call is already green.
    device->SetSysTestTile(&tile);
    for (const TTileReport& r : c.reports) {
        QMap<QString, QString> ctx{{"eventSender", QString::number(r.sender)}, {"sysid", "1"}, {"shnum", "0"},
                                   {"subid", "1"}, {"code", r.code}};
        for (int i = 0; i < r.data.size(); ++i)
            ctx[QStringLiteral("data%1").arg(i)] = QString::number(r.data[i]);
        SetContext(ctx);
        EXPECT_TRUE(Send(TShleyfCode::Classify)) << r.name;
    }
    EXPECT_EQ(tile.calls, c.colors);
}

const TTileReport kOnline{"online", 2, "131", {1, 1, 0, 0}};
const TTileReport kFire{"fire", 3, "4", {0, 1, 2, 1}};
// The "gone" reports repeat the register of the report they cancel, with their own code and a last
// byte of 0.
const TTileReport kFireGone{"fire gone", 3, "6", {0, 1, 2, 0}};
const TTileReport kFault{"sensor fault", 3, "5", {0, 1, 1, 1}};
const TTileReport kFaultGone{"sensor fault gone", 3, "7", {0, 1, 1, 0}};

// Hex colours have red in the lowest byte: 8000 is green, ff red and ffff yellow.
// AlarmOutranksAFault runs green, yellow, red, then back to yellow because the fault is still
// active when the fire ends, and green once both are gone. An offline device is painted grey even
// when an alarm is reported.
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
// Codes 10 and 11

TEST_F(ShleyfTest, DeviceChecksWalkDevicesAboveTheDeviceCount)
{
    // Address 200 lies far above the number of devices, five, so a walk that took the count as the
    // highest address would never reach it.
    Exec(QStringLiteral("INSERT INTO devices VALUES (30, 200, 1, 0, 0, 1, 1, 0, 0)"));
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    TNewShleyf* loop = loops->GetShleyf(0);
    ASSERT_EQ(loop->DeviceCount(), 5);
    TADevice* high = loop->FindDevice(200);
    for (int i = 0; i < loop->DeviceCount(); ++i) {
        TADevice* device = loop->DeviceAt(i);
        // Only the device at address 200 is left unanswered, and each device reports its own type,
        // so no other device can raise an event in the first check.
        device->Online = device != high;
        device->FindData(13)->SetValue(device->Type());  // the type it reported
    }
    high->Disabled = true;

    SetContext({{"eventSender", "1"}, {"sysid", "1"}, {"shnum", "0"}});
    EXPECT_TRUE(Send(TShleyfCode::CheckDisabledDevices));
    // This check announces its result as the next event, set off by the single disabled device. It
    // is cleared afterwards so that it does not carry over into the second check.
    EXPECT_EQ(global->Core->NextEvent(), "26");
    global->Core->SetNextEvent({});

    EXPECT_TRUE(Send(TShleyfCode::CheckDevices));
    ASSERT_EQ(events->events, QStringList{"46"});
    const QStringList& ctx = events->contexts[0];
    EXPECT_TRUE(ctx.contains("subid=200"));
    EXPECT_TRUE(ctx.contains("deviceadress=201"));
    EXPECT_TRUE(ctx.contains("eventname=Нет ответа"));
    EXPECT_TRUE(ctx.contains("shau|nicknames=Шлейф 1 адр. 200")) << ctx.join(u';').toStdString();
    // The mark is set for the missing answer too, although the type stored above matches the
    // configured one.
    EXPECT_TRUE(high->TypeMismatch);

    // An online device whose reported type differs raises "59".
    events->events.clear();
    high->Online = true;
    // Device 2 is configured as type 1 and now reports 2. With address 200 back online, this is
    // the only difference left, so exactly one event is expected.
    loop->FindDevice(2)->FindData(13)->SetValue(2);
    EXPECT_TRUE(Send(TShleyfCode::CheckDevices));
    EXPECT_EQ(events->events, QStringList{"59"});
    EXPECT_TRUE(events->contexts.back().contains("ctypename=ИПР адресный"));
}

TEST_F(ShleyfTest, ClearDuringADeviceCheckEndsTheWalk)
{
    // The actions of event 46 are replaced by a single one that makes this manager clear its
    // loops, so the tree disappears while the check is still walking it.
    Exec(QStringLiteral("DELETE FROM events_action WHERE event_id = 46"));
    Exec(QStringLiteral("INSERT INTO events_action (event_id, manager_idx, action_code, params) VALUES (46, 5, 16, '')"));
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    SetContext({{"eventSender", "1"}, {"sysid", "1"}, {"shnum", "0"}});
    // Freshly loaded devices are offline, so the first one visited already raises event 46. From
    // then on the walk must not touch the loop or its devices, which no longer exist, and the call
    // still answers true.
    EXPECT_TRUE(Send(TShleyfCode::CheckDevices));
    EXPECT_EQ(loops->ShleyfCount(), 0);
}

}  // namespace
}  // namespace norva::test
