// The installation load (code 99) with the real loop, zone and automatic
// managers and the real floor keeper on copies of the demo database: every
// table is read before anything is built, so a table that cannot be read
// refuses the whole load; rows that collide keep the first; the build itself
// runs in timer steps.

#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "model/a_device.h"
#include "model/automatic_manager.h"
#include "model/demo_panel.h"
#include "model/fifi_scn.h"
#include "model/installation_loader.h"
#include "model/model_fixture.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"
#include "model/sub_channel.h"
#include "model/zone.h"
#include "model/zone_manager.h"
#include "install/config_install.h"
#include "support/kept.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "tiles/floor_keeper.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <algorithm>
#include <memory>

namespace norva::test {
namespace {

// The demo panel's managers and the automatic extinguishing manager, whose
// scenarios the load builds.
class TLoadFactory : public TDemoPanelFactory {
public:
    using TDemoPanelFactory::TDemoPanelFactory;
    // Points at the manager that MakeKept hands to the registry. The registry owns it, so the
    // pointer is good only until the dispatcher is reset.
    TAutomaticManager* automatic = nullptr;

    // Intercepts the Automatic slot alone. All other slots go to the demo panel's factory, which
    // is also where the loop and zone pointers copied by Start come from.
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Automatic)
            return MakeKept(&automatic, global_);
        return TDemoPanelFactory::CreateManager(slot, registry);
    }
};

class InstallationLoadTest : public ::testing::Test {
protected:
    InstallationLoadTest()
    {
        root.InstallDemoConfig();
        db = std::make_unique<TfastWithCacheDB>(root.AppDir() + QStringLiteral("workingConf/data.vantor"));
    }
    // The dispatcher is taken down by hand because factory is declared after global and is
    // therefore destroyed before it. Without the reset, a dispatcher built on that factory would
    // outlive it.
    ~InstallationLoadTest() override
    {
        if (global)
            global->ManagerDispatcher.reset();
    }

    // Runs on the fixture's own connection, not on the one the load reads through. A failed
    // statement leaves only this helper, so the test body carries on with a fatal failure
    // recorded.
    void Exec(const QString& sql) { ASSERT_TRUE(db->ExecSQL(sql)) << sql.toStdString(); }

    // Builds a fresh program state on the database as it stands, but does not load it: the test
    // sends code 99 itself. With stepped false the build is over when HandleMessage returns; with
    // true it waits for ticks of the build timer. It may be called again in one test, and then
    // every manager pointer taken earlier is stale.
    void Start(bool stepped = false)
    {
        // The old dispatcher has to go while the old global and the old factory still exist, as
        // both are replaced below.
        if (global)
            global->ManagerDispatcher.reset();
        global = std::make_unique<TGlobal>(root.Options(&runner));
        // A second connection to the file that Exec changes, so a test makes its changes before
        // calling Start.
        global->ConfigDB = std::make_unique<TfastWithCacheDB>(
            root.AppDir() + QStringLiteral("workingConf/data.vantor"), &global->LogSink);
        global->EventContext = std::make_unique<TAliase>();
        global->BaseCodes = std::make_unique<TAliase>();
        global->CurrentPPKPID = QStringLiteral("1");
        factory = std::make_unique<TLoadFactory>(*global);
        global->ManagerDispatcher = std::make_unique<TManagerDispatcher>(*factory, &global->LogSink);
        global->Core = std::make_unique<TCore>(*global);
        LoadBaseCodes(*global);
        // Copied only after the dispatcher has been built, since creating the managers is what
        // fills the factory's pointers.
        loops = factory->loops;
        zones = factory->zones;
        automatic = factory->automatic;
        auto keeper = std::make_unique<tFloorKeeper>(global->ConfigDB.get(), &global->LogSink);
        // Taken before the move: from the next line on the loop manager owns the keeper, and this
        // pointer only watches it.
        floors = keeper.get();
        loops->OwnFloorKeeper(std::move(keeper));
        loops->SetLoadInSteps(stepped);
    }

    QStringList Log() const { return global->LogSink.EarlyLog(); }
    // Counts the lines that hold the part, not its occurrences. Tests use it to prove that a
    // message came exactly once, or with 0 that it never came.
    int LogCount(const QString& part) const
    {
        const QStringList lines = Log();
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); }));
    }
    QString LogText() const { return Log().join(u'\n'); }
    // Counts the devices really standing on the loops, whatever the log claims. With no loops
    // built the sum is 0.
    int DeviceCount() const
    {
        int count = 0;
        for (int i = 0; i < loops->ShleyfCount(); ++i)
            count += loops->GetShleyf(i)->DeviceCount();
        return count;
    }

    TTempRoot root;
    TRecordingRunner runner;
    std::unique_ptr<TfastWithCacheDB> db;
    std::unique_ptr<TGlobal> global;
    std::unique_ptr<TLoadFactory> factory;
    // None of these four pointers owns anything. They are null before the first Start and are
    // renewed by each later one.
    TShleyfManager* loops = nullptr;
    TZoneManager* zones = nullptr;
    TAutomaticManager* automatic = nullptr;
    tFloorKeeper* floors = nullptr;
};

// One way to make a table unreadable. The name becomes the suffix of the test's name, so it must
// be unique and made of letters, digits and underscores. It is separate from the table because one
// table can be broken in two ways, as with devices and devices_column.
struct TBrokenTable {
    const char* name;
    const char* sql;    // what breaks it
    const char* table;  // what the refusal names
};

class BrokenTableTest : public InstallationLoadTest, public ::testing::WithParamInterface<TBrokenTable> {};

// Breaks one table, expects the load to refuse and leave every manager empty, then restores the
// demo database and expects a normal load.
TEST_P(BrokenTableTest, RefusesTheWholeLoadNamingTheTable)
{
    const TBrokenTable& c = GetParam();
    Exec(QString::fromUtf8(c.sql));
    Start();
    EXPECT_FALSE(loops->HandleMessage(Code(TShleyfCode::Load), {}));
    // The log is first narrowed to the refusal lines, so a table mentioned in some other message
    // does not satisfy the check.
    EXPECT_TRUE(Log().filter(QStringLiteral("Конфигурация не загружена: не прочитана таблица")).join(u'\n').contains(
        QString::fromUtf8(c.table)))
        << LogText().toStdString();
    // These zeros hold for each broken table. With only floors dropped, for example, the loops and
    // zones could still be read, and yet none may be built.
    EXPECT_EQ(loops->ShleyfCount(), 0);
    EXPECT_EQ(zones->ZoneCount(), 0);
    EXPECT_EQ(automatic->Devices().Count(), 0);
    EXPECT_EQ(automatic->Scenarios().FindByName(QStringLiteral("1")), nullptr);
    EXPECT_EQ(floors->Count(), 0);
    EXPECT_FALSE(loops->Building());
    EXPECT_FALSE(loops->Loaded());
    EXPECT_FALSE(loops->AutoConfig()) << "a failure is never read as no loops";
    EXPECT_FALSE(global->Core->ExtendedMode());
    EXPECT_EQ(factory->can->lines, QStringList{}) << "no discovery frame, no loop switched on";
    EXPECT_EQ(LogCount(QStringLiteral("Конфигурация загружена")), 0);

    // Mended, the next code 99 loads: the refusal left nothing behind.
    root.InstallDemoConfig();
    // The managers are built anew on the restored file before code 99 is sent again.
    Start();
    ASSERT_TRUE(loops->HandleMessage(Code(TShleyfCode::Load), {}));
    EXPECT_EQ(loops->ShleyfCount(), 2);
    EXPECT_EQ(zones->ZoneCount(), 2);
}

// The two column cases keep the table in place and rename one of its columns, so finding the table
// is not enough: reading it has to fail as well.
INSTANTIATE_TEST_SUITE_P(
    Tables, BrokenTableTest,
    ::testing::Values(
        TBrokenTable{"shleyfs", "DROP TABLE shleyfs", "shleyfs"},
        TBrokenTable{"devices", "DROP TABLE devices", "devices"},
        TBrokenTable{"devices_column", "ALTER TABLE devices RENAME COLUMN ppkpid TO ppkp", "devices"},
        TBrokenTable{"base_au_types", "DROP TABLE base_au_types", "base_au_types"},
        TBrokenTable{"base_sub_types_ft", "DROP TABLE base_sub_types_ft", "base_sub_types_ft"},
        TBrokenTable{"base_au_subs", "DROP TABLE base_au_subs", "base_au_subs"},
        TBrokenTable{"zones", "DROP TABLE zones", "zones"},
        TBrokenTable{"zones_placement", "DROP TABLE zones_placement", "zones_placement"},
        TBrokenTable{"zone_workmodes", "DROP TABLE zone_workmodes", "zone_workmodes"},
        TBrokenTable{"events_types", "DROP TABLE events_types", "events_types"},
        TBrokenTable{"zone_rules", "DROP TABLE zone_rules", "zone_rules"},
        TBrokenTable{"zone_rules_column", "ALTER TABLE zone_rules RENAME COLUMN cnt TO count", "zone_rules"},
        TBrokenTable{"fifi_devices_dig", "DROP TABLE fifi_devices_dig", "fifi_devices_dig"},
        TBrokenTable{"floors", "DROP TABLE floors", "floors"}),
    [](const auto& info) { return std::string(info.param.name); });

// The install's check and the load answer from one list: a configuration
// the check lets in loads, and one it refuses the load refuses too.
TEST_F(InstallationLoadTest, TheInstallCheckRefusesExactlyWhatTheLoadRefuses)
{
    // The flag gives the answer expected of both sides: a required table must be refused by the
    // check and by the load, any other must pass both.
    struct TRow {
        QString table;
        bool required;
    };
    std::vector<TRow> rows;
    // Taken from the program's own list, so a table added there is covered here without a change
    // to the test.
    for (const QString& table : RequiredConfigTables())
        rows.push_back({table, true});
    // Without any one of these three the installation must still load with both loops.
    for (const char* table : {"fifi_scn", "events_personal_rules", "cl_cfg"})
        rows.push_back({QString::fromLatin1(table), false});
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.table.toStdString());
        // The connection is closed before the file is replaced, so that the DROP works on the
        // fresh copy and no table dropped for an earlier row stays missing.
        db->Close();
        root.InstallDemoConfig();
        // IF EXISTS lets the statement succeed even when the demo database does not have the
        // table.
        Exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(row.table));
        db->Close();
        Start();
        TInstallSeam seam(*global);
        QString why;
        // The check gets the path of the file, not the open ConfigDB, and runs before the load on
        // the same contents.
        const bool passes = seam.CheckDatabase(root.AppDir() + QStringLiteral("workingConf/data.vantor"), &why);
        EXPECT_EQ(passes, !row.required) << why.toStdString();
        if (row.required) {
            EXPECT_EQ(why, QStringLiteral("нет таблицы ") + row.table);
        }
        EXPECT_EQ(loops->HandleMessage(Code(TShleyfCode::Load), {}), !row.required) << LogText().toStdString();
        EXPECT_EQ(loops->Loaded(), !row.required);
        EXPECT_EQ(loops->ShleyfCount(), row.required ? 0 : 2);
        if (row.required) {
            EXPECT_TRUE(LogText().contains(QStringLiteral("Конфигурация не загружена: не прочитана таблица ") + row.table));
        }
    }
}

TEST_F(InstallationLoadTest, CollidingRowsKeepTheFirstAndNameBoth)
{
    // Loop 1 address 1 again, in zone 2; zone 1 again, manual; sub-channel 140
    // of the МАУП type again; the extinguishing entry 1 again (on the board
    // output), and a second entry on entry 1's output.
    Exec(QStringLiteral("INSERT INTO devices VALUES (50, 1, 2, 0, 0, 1, 2, 0, 0)"));
    // If this row won, zone 1 would have work mode 3 instead of the 2 expected below.
    Exec(QStringLiteral("INSERT INTO zones VALUES (50, 1, 3)"));
    // Belongs to the duplicate zone row 50. Its name would replace "Склад" if that row were
    // accepted.
    Exec(QStringLiteral("INSERT INTO zones_placement VALUES (50, 50, 'Дубль', '', '', '', '', '')"));
    Exec(QStringLiteral("INSERT INTO base_au_subs VALUES (50, 111, 140)"));
    // The rows collide in different ways: the first repeats number 1 with another output, 142,
    // while the second has the new number 9 but takes output (0, 4, 140), which entry 1 already
    // holds.
    Exec(QStringLiteral("INSERT INTO fifi_devices_dig VALUES (50, 1, 0, 4, 142, 1), (51, 9, 0, 4, 140, 1)"));
    Start();
    ASSERT_TRUE(loops->HandleMessage(Code(TShleyfCode::Load), {}));

    TADevice* first = loops->GetShleyf(0)->FindDevice(1);
    ASSERT_NE(first, nullptr);
    // Row 50 would have given id 50 and zone 2, so these checks tell which of the two rows was
    // kept.
    EXPECT_EQ(first->DatabaseId, "1");
    EXPECT_EQ(first->Zone, 1);
    EXPECT_EQ(first->Type(), 1);
    EXPECT_TRUE(zones->FindZone(QStringLiteral("1"))->Devices().contains(first));
    EXPECT_EQ(zones->FindZone(QStringLiteral("1"))->Nickname, "Склад");
    EXPECT_EQ(zones->FindZone(QStringLiteral("1"))->WorkMode(), 2);
    EXPECT_EQ(zones->ZoneCount(), 2);
    const auto subs = loops->GetShleyf(0)->FindDevice(4)->SubChannels();
    EXPECT_EQ(std::count_if(subs.begin(), subs.end(), [](const TSubChannel* s) { return s->Type() == 140; }), 1);
    // Accepting either of the colliding entries would make this 2.
    EXPECT_EQ(automatic->Devices().Count(), 1);
    EXPECT_EQ(automatic->Scenarios().FindByName(QStringLiteral("1"))->Members.size(), 1);

    for (const char* line : {
             "devices: строка id 50 пропущена: адрес 1 шлейфа 1 уже занят устройством id 1",
             "Zone_manager: строка zones id 50 пропущена: зона 1 уже задана строкой id 1",
             "base_au_subs: строка id 50 пропущена: подканал 140 типа устройства 111 уже задан строкой id",
             "Automatic_manager: строка fifi_devices_dig (1, 0, 4, 142) пропущена: номер 1 уже задан строкой "
             "(1, 0, 4, 140)",
             "Automatic_manager: строка fifi_devices_dig (9, 0, 4, 140) пропущена: этот выход уже задан строкой "
             "(1, 0, 4, 140)",
         })
        EXPECT_EQ(LogCount(QString::fromUtf8(line)), 1) << line << "\n" << LogText().toStdString();
    // What was built, not what the rows were.
    EXPECT_EQ(LogCount(QStringLiteral("Конфигурация загружена: шлейфов 2, устройств 7, подканалов ")), 1)
        << LogText().toStdString();
    // The summary is matched in two pieces because the sub-channel count between them is left
    // open.
    EXPECT_EQ(LogCount(QStringLiteral(", зон 2, устройств пожаротушения 1")), 1) << LogText().toStdString();
}

TEST_F(InstallationLoadTest, TheBuildRunsInTimerStepsAndCannotBeClearedMeanwhile)
{
    // Enough devices on loop 1 for more than one step.
    for (int address = 10; address < 10 + TInstallationLoader::kDevicesPerStep + 5; ++address)
        Exec(QStringLiteral("INSERT INTO devices VALUES (%1, %2, 1, 0, 0, 1, 1, 0, 0)").arg(100 + address).arg(address));
    Start(true);
    // Load answers true as soon as the reading has succeeded, although nothing is built yet.
    ASSERT_TRUE(loops->HandleMessage(Code(TShleyfCode::Load), {}));
    EXPECT_TRUE(loops->Building());
    EXPECT_FALSE(loops->Loaded());
    EXPECT_EQ(DeviceCount(), 0) << "code 99 reads; the timer builds";
    loops->BuildTimerObject().Tick();
    // One tick builds exactly one step's worth of devices; the seven demo devices and the added
    // ones together need more.
    EXPECT_EQ(DeviceCount(), TInstallationLoader::kDevicesPerStep);
    EXPECT_EQ(zones->ZoneCount(), 0) << "zones come after the loops";
    // A QPointer turns null when its object is deleted, so the test can see whether Clear removed
    // the loop without touching freed memory.
    QPointer<TNewShleyf> loop = loops->GetShleyf(0);
    loops->HandleMessage(Code(TShleyfCode::Clear), {});
    EXPECT_FALSE(loop.isNull()) << "code 16 is refused during a load";
    EXPECT_FALSE(loops->HandleMessage(Code(TShleyfCode::Load), {}));
    // Starts at 1 for the tick already made above. The limit of 100 keeps a build that never
    // finishes from hanging the test.
    int steps = 1;
    while (loops->Building() && steps < 100) {
        loops->BuildTimerObject().Tick();
        ++steps;
    }
    EXPECT_FALSE(loops->BuildTimerObject().Enabled());
    EXPECT_TRUE(loops->Loaded());
    // Seven demo devices plus all the added ones: the refused Clear and the refused second Load
    // neither lost nor doubled any.
    EXPECT_EQ(DeviceCount(), 7 + TInstallationLoader::kDevicesPerStep + 5);
    EXPECT_EQ(zones->ZoneCount(), 2);
    EXPECT_EQ(automatic->Devices().Count(), 1);
    EXPECT_EQ(LogCount(QStringLiteral("Конфигурация загружена: шлейфов 2, устройств %1")
                           .arg(7 + TInstallationLoader::kDevicesPerStep + 5)),
              1);
}

}  // namespace
}  // namespace norva::test
