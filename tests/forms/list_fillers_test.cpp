/*
 * Checks the helpers that fill combo boxes and list boxes, either from the first column of an SQL
 * select or from the events an archive keeps in memory. The select tests run on a small table in a
 * temporary database. The memory test builds its own global object and dispatcher, with a loop
 * manager that reports auto-configuration, and then reads the archive's events back through a list
 * box.
 */
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "devices/archive_manager.h"
#include "forms/list_fillers.h"
#include "support/null_shleyf_lookup.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

namespace norva {
namespace {

QStringList Items(const QComboBox& box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

QStringList Items(const QListWidget& box)
{
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.item(i)->text();
    return out;
}

class ListFillersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString path = dir.filePath("data.vantor");
        test::CreateEmptyFile(path);
        db = std::make_unique<TfastWithCacheDB>(path);
        ASSERT_TRUE(db->ExecSQL("CREATE TABLE z (n INTEGER, name TEXT)"));
        // Rows 2 and 3 hold only spaces or nothing and must be left out of the lists. Row 4 must
        // keep its outer spaces, so blankness is tested without trimming the value shown.
        ASSERT_TRUE(db->ExecSQL("INSERT INTO z VALUES (1, 'Склад'), (2, '  '), (3, ''), (4, ' Офис ')"));
    }

    // Declared before db, so the database is closed before its directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<TfastWithCacheDB> db;
};

TEST_F(ListFillersTest, ComboBoxGetsTheValuesAndCancelLast)
{
    QComboBox box;
    box.addItem("старое");
    // The bound 1 selects all four rows. Two are dropped as blank, the old item is gone, and the
    // cancel item follows the two that remain.
    EXPECT_TRUE(FillComboBox(*db, "SELECT name FROM z WHERE n >= ? ORDER BY n", &box, {1}));
    EXPECT_EQ(Items(box), QStringList({"Склад", " Офис ", "-Отмена-"}));
    // No rows: only the cancel item.
    EXPECT_TRUE(FillComboBox(*db, "SELECT name FROM z WHERE n > 9", &box));
    EXPECT_EQ(Items(box), QStringList({"-Отмена-"}));
}

TEST_F(ListFillersTest, ListBoxIsReplacedAndAFailedSelectLeavesItAsItWas)
{
    QListWidget box;
    box.addItem("старое");
    EXPECT_TRUE(FillListBox(*db, "SELECT name FROM z ORDER BY n", &box));
    EXPECT_EQ(Items(box), QStringList({"Склад", " Офис "}));
    // The table does not exist, so the select fails. The box may be cleared only once the select
    // has succeeded.
    EXPECT_FALSE(FillListBox(*db, "SELECT name FROM nowhere", &box));
    EXPECT_EQ(Items(box), QStringList({"Склад", " Офис "}));
    QComboBox combo;
    combo.addItem("старое");
    // After a failure not even the cancel item is added.
    EXPECT_FALSE(FillComboBox(*db, "SELECT name FROM nowhere", &combo));
    EXPECT_EQ(Items(combo), QStringList({"старое"}));
}

class TAutoConfigLoops : public TManager, public test::TNullShleyfLookup {
public:
    TAutoConfigLoops() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    bool AutoConfig() const override { return true; }
};

class TMemoryListFactory : public IManagerFactory {
public:
    explicit TMemoryListFactory(TGlobal& g) : g_(g) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot == TSlot::Archive)
            return std::make_unique<TArchiveManager>(g_, std::chrono::milliseconds(5));
        if (slot == TSlot::Shleyf)
            return std::make_unique<TAutoConfigLoops>();
        return nullptr;
    }

private:
    TGlobal& g_;
};

TEST(MemoryListTest, NewestFirstAndLaterUpdatesStillShow)
{
    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal g(root.Options(&runner));
    TMemoryListFactory factory(g);
    g.ManagerDispatcher = std::make_unique<TManagerDispatcher>(&g.LogSink);
    // The dispatcher is already stored in g when the managers are created, so g.ManagerDispatcher
    // is set while their constructors run.
    g.ManagerDispatcher->CreateManagers(factory);
    auto* archive = g.ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive);

    QListWidget box;
    FillMemoryList(*archive, &box);
    EXPECT_EQ(box.count(), 0);
    archive->StoreEvent("первое", nullptr);
    archive->StoreEvent("второе", nullptr);
    // Filling again shows the current events, newest first.
    FillMemoryList(*archive, &box);
    EXPECT_EQ(Items(box), QStringList({"второе", "первое"}));
    // The fill must not leave repainting switched off, or later changes to the box would not
    // appear on screen.
    EXPECT_TRUE(box.updatesEnabled());
}

}  // namespace
}  // namespace norva
