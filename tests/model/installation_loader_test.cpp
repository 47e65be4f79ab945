// The loop manager's installation loader: code 99 builds the loops, devices
// and settings of this panel, refuses what it cannot read, and takes the
// engineering path without loops.

#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "model/a_device.h"
#include "model/controller_discovery.h"
#include "model/model_fixture.h"
#include "model/new_shleyf.h"
#include "model/shleyf_fixture.h"
#include "model/sub_channel.h"
#include "support/qt_print.h"

namespace norva::test {
namespace {

// ---------------------------------------------------------------------------
// Loading

TEST_F(ShleyfTest, DemoLoadsThisPanelsLoopsWithDevicesTypesAndSettings)
{
    // The settings file has to be in place before Start and Load, because loading applies it to
    // the loops it builds. It names loop 1 only.
    root.WriteFile(root.Under(QStringLiteral("/norva/norva.ini")), QStringLiteral("[ШС:1]\nenabled=true\n").toUtf8());
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    // Each triple is system id, channel and loop number, so both loops sit on controller 1, on
    // channels 0 and 1.
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}}));
    EXPECT_EQ(loops->GetShleyf(0)->DeviceCount(), 4);
    EXPECT_EQ(loops->GetShleyf(1)->DeviceCount(), 3);
    EXPECT_EQ(loops->DeviceType(1, 0, 4), 111);
    EXPECT_EQ(loops->DeviceType(1, 1, 3), 2);
    // 255 is the answer for a place that holds nothing: here an address not on the loop, below a
    // system id or a channel without a loop.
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
    // Only the loop enabled in the settings gets a frame; for loop 2, loading sends nothing.
    EXPECT_EQ(TakeFrames(), QStringList{Frame(128, 0, 1, 0, {1})});
    EXPECT_EQ(zones->calls, QStringList{"load"});
    // The order counts here: devices are handed over before the scenarios.
    EXPECT_EQ(fifi->calls, (QStringList{"devices", "scenarios"}));
    EXPECT_TRUE(Logged(QStringLiteral("Конфигурация загружена: шлейфов 2, устройств 7")));
}

TEST_F(ShleyfTest, RowOrderGivesSystemIdAndChannelWhateverTheIndexOrders)
{
    // An index by loop number would hand the rows out as 1, 2, 5, 9.
    Exec(QStringLiteral("CREATE INDEX shleyfs_by_num ON shleyfs (sh_idPpkp, sh_num)"));
    // Rows are paired by position: row i, counted from 0, gets system id i / 2 + 1 and channel i %
    // 2. Loop 9 is row 2 and lands on 2/0; loop 5 is row 3 and lands on 2/1.
    Exec(QStringLiteral("INSERT INTO shleyfs VALUES (10, 1, 'Ш9', 9, 0), (11, 1, 'Ш5', 5, 0)"));
    // The fifth column is the loop number less one, so 8 belongs to loop 9 and 4 to loop 5.
    Exec(QStringLiteral("INSERT INTO devices VALUES (20, 7, 1, 0, 8, 1, 1, 0, 0), (21, 8, 2, 0, 4, 1, 1, 0, 0)"));
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}, {2, 0, 9}, {2, 1, 5}}));
    // Loop 9 reads the devices of shleyf_num 8.
    EXPECT_EQ(loops->DeviceType(2, 0, 7), 1);
    EXPECT_EQ(loops->DeviceType(2, 1, 8), 2);
}

TEST_F(ShleyfTest, EmptyLoopAndBadRowsAreSkippedAndTheRestStillLoads)
{
    // One loop without devices, one whose number is no number, and one good loop after them, to
    // show that loading goes on past both.
    Exec(QStringLiteral("INSERT INTO shleyfs VALUES (10, 1, 'пустой', 7, 0), (11, 1, 'плохой', 'x', 0),"
                        " (12, 1, 'Ш9', 9, 0)"));
    // All three devices point at loop 9, but only the first is readable: the second has text for
    // its address, the third text in a numeric column.
    Exec(QStringLiteral("INSERT INTO devices VALUES (20, 5, 1, 0, 8, 1, 1, 0, 0), (21, 'адр', 1, 0, 8, 1, 1, 0, 0),"
                        " (22, 6, 1, 0, 8, 1, 'зона', 0, 0)"));
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    // The skipped rows keep their places: loop 9 is the fifth row, controller 3.
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}, {3, 0, 9}}));
    // GetShleyf counts the loops that were built, not the table rows, so loop 9 is index 2
    // although its row is the fifth.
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
        // Called by hand to end the previous pass before a fresh configuration is installed. The
        // framework runs TearDown once more after the test, so it has to stand being repeated.
        ShleyfTest::TearDown();
        root.InstallDemoConfig();
        // Opened anew after the demo files are installed, so the table dropped in the last pass is
        // back and just one is missing each time.
        global->ConfigDB = std::make_unique<TfastWithCacheDB>(
            root.AppDir() + QStringLiteral("workingConf/data.vantor"), &global->LogSink);
        Exec(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table)));
        // Removes the managers of the last pass, so Start does not carry on with their state.
        global->ManagerDispatcher.reset();
        Start();
        EXPECT_FALSE(Send(TShleyfCode::Load));
        EXPECT_EQ(loops->ShleyfCount(), 0);
        // A table that cannot be read is not the same as one without loops: the load fails, but
        // the engineering path must stay off.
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
    ASSERT_TRUE(Send(TShleyfCode::Load));
    TakeFrames();
    EXPECT_FALSE(Send(TShleyfCode::Load));
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}}));
    EXPECT_TRUE(Logged(QStringLiteral("повторная загрузка (код 99) отклонена")));

    // QPointer turns null when its object is destroyed, so these two prove that Clear deletes the
    // loops and devices rather than just dropping them from the list.
    QPointer<TNewShleyf> first = loops->GetShleyf(0);
    QPointer<TADevice> device = loops->GetShleyf(0)->FindDevice(1);
    EXPECT_TRUE(Send(TShleyfCode::Clear));
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(device.isNull());
    EXPECT_EQ(loops->ShleyfCount(), 0);
    EXPECT_FALSE(loops->HasDeviceTypeName(1));
    EXPECT_EQ(zones->calls, (QStringList{"load", "clear"}));
    EXPECT_EQ(fifi->calls, (QStringList{"devices", "scenarios", "clear"}));
    // Loaded stays true after Clear, yet the next Load is accepted, so this flag alone does not
    // tell whether a load will be refused.
    EXPECT_TRUE(loops->Loaded());

    ASSERT_TRUE(Send(TShleyfCode::Load));
    EXPECT_EQ(Places(*loops), (std::vector<TPlace>{{1, 0, 1}, {1, 1, 2}}));
}

TEST_F(ShleyfTest, NoLoopRowsTakeTheEngineeringPath)
{
    // The table stays readable and merely has no rows for panel 1, which is what leads to the
    // engineering path.
    Exec(QStringLiteral("DELETE FROM shleyfs WHERE sh_idPpkp = 1"));
    Start();
    // False here means that no loops were built; the zones are still loaded, as the last check
    // shows.
    EXPECT_FALSE(Send(TShleyfCode::Load));
    EXPECT_TRUE(loops->AutoConfig());
    EXPECT_TRUE(global->Core->ExtendedMode());
    EXPECT_TRUE(global->Core->EngineeringMode());
    // The id is 10400000 for command 130 plus 255 << 5 = 1FE0, followed by two data bytes, 03 and
    // 00.
    EXPECT_EQ(TakeFrames(), QStringList{"e10401FE020300\r"});
    EXPECT_TRUE(loops->Discovery().RegistrationTimerObject().Enabled());
    EXPECT_EQ(zones->calls, QStringList{"load"});
}

}  // namespace
}  // namespace norva::test
