/*
 * Runs SQL through TfastWithCacheDB against a real database file in a temporary folder and checks
 * results, error reports and log lines together. The fixture builds the tables through ExecSQL, so
 * each fixture test starts with that method already working. The selects then show how rows, blank
 * values, NULL and blobs reach the caller, and how a failed statement differs from one that finds
 * no row. Since the log is passed in by pointer, the tests can count its lines and follow a
 * repeated failure from its first report to its end. The last test runs without the fixture,
 * because it needs a database object that has no file.
 */
#include "core/fast_with_cache_db.h"
#include "core/log.h"
#include "core/text_grid.h"

#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

namespace norva {
namespace {

class ConfigDbTest : public ::testing::Test {
protected:
    // The file is created before the database object because a missing file makes every statement
    // fail, as the last test here shows. ASSERT_TRUE ends SetUp at the first failing statement and
    // prints its text with the driver's error.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("data.vantor");
        test::CreateEmptyFile(path);
        db = std::make_unique<TfastWithCacheDB>(path, &log);
        // The rows of t cover the edge cases: row 1 has all fields set, row 2 has a blank name and
        // NULLs, row 3 has an empty name and a negative number, and row 4 has a padded name and
        // 2147483648, one more than a 32-bit int holds.
        for (const char* sql : {
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, num INTEGER, data BLOB, source BLOB)",
                 "INSERT INTO t VALUES (1, 'a', 42, x'0102', x'AABB')",
                 "INSERT INTO t VALUES (2, '  ', NULL, NULL, NULL)",
                 "INSERT INTO t VALUES (3, '', -7, NULL, NULL)",
                 "INSERT INTO t VALUES (4, ' b ', 2147483648, NULL, NULL)",
                 "CREATE TABLE u (k TEXT UNIQUE NOT NULL)",
                 "CREATE TABLE PPKP (id INTEGER)",
             })
            ASSERT_TRUE(db->ExecSQL(sql)) << sql << db->LastError().toStdString();
    }

    // Members are destroyed in reverse order, so db goes first, while the log it points to and the
    // folder holding its file still exist.
    QTemporaryDir dir;
    QString path;
    TLog log;
    std::unique_ptr<TfastWithCacheDB> db;
};

TEST_F(ConfigDbTest, GridHoldsRowsColumnsAndOneSpareColumn)
{
    // Three selected columns give a grid of four, the last one empty in each row. The NULL in num
    // of row 2 arrives as an empty string, while the blanks in its name are kept.
    TTextGrid grid;
    ASSERT_TRUE(db->SelectToGrid("SELECT id, name, num FROM t WHERE id <= ? ORDER BY id", &grid, {2}));
    EXPECT_EQ(grid.ColCount(), 4);
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Row(0), QStringList({"1", "a", "42", ""}));
    EXPECT_EQ(grid.Row(1), QStringList({"2", "  ", "", ""}));
}

TEST_F(ConfigDbTest, NoRows)
{
    TTextGrid grid;
    // Setting cell 5, 5 makes the grid larger than the result, so the checks prove that old
    // content is dropped. No rows remain, but the columns still follow the statement: two selected
    // plus the spare one make 3.
    grid.SetCell(5, 5, "old");
    EXPECT_FALSE(db->SelectToGrid("SELECT id, name FROM t WHERE id = 99", &grid));
    EXPECT_EQ(grid.RowCount(), 0);
    EXPECT_EQ(grid.ColCount(), 3);
    bool ok = false;
    // The ok flag tells whether the statement ran, not whether it found a row, so an empty result
    // still sets it to true.
    EXPECT_EQ(db->SelectString("SELECT name FROM t WHERE id = 99", {}, &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(db->SelectInt("SELECT num FROM t WHERE id = 99"), -1);
    // SelectInt answers -1 when there is no row, which a stored -1 would look like too.
    // TrySelectInt separates the two by returning false and leaving the caller's value as it was.
    int value = 5;
    EXPECT_FALSE(db->TrySelectInt("SELECT num FROM t WHERE id = 99", &value));
    EXPECT_EQ(value, 5);
    QStringList list{"kept"};
    EXPECT_TRUE(db->SelectColumn("SELECT name FROM t WHERE id = 99", &list));
    EXPECT_EQ(list, QStringList({"kept"}));
    EXPECT_TRUE(log.EarlyLog().isEmpty());
}

TEST_F(ConfigDbTest, SelectIntReadsOnlyWholeDecimalIntegers)
{
    struct Case {
        const char* value;
        int expected;
    };
    // The values are bound as text, so the parsing itself is tested. A leading blank and a plus
    // sign are accepted, a trailing blank is not, and 2147483648 gives -1 instead of wrapping
    // round.
    const Case cases[] = {{"42", 42},   {" 42", 42},  {"42 ", -1},         {"+5", 5},  {"-12", -12},
                          {"4a", -1},   {"abc", -1},  {"2147483648", -1},  {"", -1},   {"-", -1},
                          {"2147483647", 2147483647}, {"-2147483648", -2147483648LL}};
    for (const Case& c : cases)
        EXPECT_EQ(db->SelectInt("SELECT ?", {QString::fromLatin1(c.value)}), c.expected) << c.value;
    EXPECT_EQ(db->SelectInt("SELECT num FROM t WHERE id = 2"), -1);  // NULL
    EXPECT_EQ(db->SelectInt("SELECT num FROM t WHERE id = 4"), -1);  // above the 32-bit range
}

TEST_F(ConfigDbTest, ColumnSkipsBlankValuesAndKeepsPaddedOnes)
{
    // The list is appended to, not replaced. Of the four names, the blank one of row 2 and the
    // empty one of row 3 are skipped, and ' b ' keeps its padding.
    QStringList list{"x"};
    ASSERT_TRUE(db->SelectColumn("SELECT name FROM t ORDER BY id", &list));
    EXPECT_EQ(list, QStringList({"x", "a", " b "}));
}

TEST_F(ConfigDbTest, TableNamesIgnoreLetterCase)
{
    EXPECT_TRUE(db->TableExists("ppkp"));
    EXPECT_TRUE(db->TableExists("PPKP"));
    EXPECT_TRUE(db->TableExists("T"));
    EXPECT_FALSE(db->TableExists("missing"));
    EXPECT_FALSE(db->TableExists(""));
    // A name is a value, never part of the statement.
    EXPECT_FALSE(db->TableExists("t' OR '1'='1"));
}

TEST_F(ConfigDbTest, BlobsAppendAtTheStreamPosition)
{
    // The leading "=" shows that blobs are written after what the device already holds. A NULL
    // blob and a missing row both succeed and add no bytes, so the result is 1 + 2 + 2 = 5 bytes.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    buffer.write("=");
    EXPECT_TRUE(db->SelectBlob("SELECT source FROM t WHERE id = 1", &buffer));
    EXPECT_TRUE(db->SelectBlobField("SELECT data FROM t WHERE id = ?", "data", &buffer, {1}));
    EXPECT_TRUE(db->SelectBlob("SELECT source FROM t WHERE id = 2", &buffer));   // NULL
    EXPECT_TRUE(db->SelectBlob("SELECT source FROM t WHERE id = 99", &buffer));  // no row
    EXPECT_EQ(buffer.data(), QByteArray("=\xAA\xBB\x01\x02", 5));
}

TEST_F(ConfigDbTest, ConstraintErrorIsReportedAndLoggedThenSelectsStillWork)
{
    ASSERT_TRUE(db->ExecSQL("INSERT INTO u VALUES (?)", {"Иванов"}));
    EXPECT_FALSE(db->ExecSQL("INSERT INTO u VALUES (?)", {"Иванов"}));
    EXPECT_FALSE(db->LastError().isEmpty());
    // The size is asserted first because front() on an empty list is undefined.
    ASSERT_EQ(log.EarlyLog().size(), 1);
    EXPECT_TRUE(log.EarlyLog().front().contains("INSERT INTO u VALUES (?)"));
    EXPECT_FALSE(log.EarlyLog().front().contains("Иванов"));  // bound values stay out of the log
    EXPECT_EQ(db->SelectInt("SELECT count(*) FROM u"), 1);
    // A change is seen by the next select at once.
    ASSERT_TRUE(db->ExecSQL("UPDATE t SET num = ? WHERE id = 1", {43}));
    EXPECT_EQ(db->SelectInt("SELECT num FROM t WHERE id = 1"), 43);
}

TEST_F(ConfigDbTest, ReadsDoNotHoldTheFileLocked)
{
    // A second connection writes between two reads of the first. A select left unfinished could
    // keep a read lock and make this update fail, and a cached result would still give "a" in the
    // last check.
    TfastWithCacheDB other(path, &log);
    EXPECT_EQ(db->SelectString("SELECT name FROM t WHERE id = 1"), "a");
    EXPECT_TRUE(other.ExecSQL("UPDATE t SET name = 'z' WHERE id = 1"));
    EXPECT_EQ(db->SelectString("SELECT name FROM t WHERE id = 1"), "z");
}

TEST_F(ConfigDbTest, BadStatementFailsWithTheDriversError)
{
    bool ok = true;
    EXPECT_EQ(db->SelectString("SELECT nothing FROM nowhere", {}, &ok), "");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(db->LastError().isEmpty());
    TTextGrid grid;
    EXPECT_FALSE(db->SelectToGrid("SELECT * FROM nowhere", &grid));
    EXPECT_EQ(log.EarlyLog().size(), 2);
}

TEST_F(ConfigDbTest, AStatementThatKeepsFailingIsLoggedOnceAndAgainWithTheCountWhenItWorks)
{
    const QString select = "SELECT * FROM events_action WHERE event_id = ?";
    TTextGrid grid;
    // The bound value changes on each pass, yet the failures count as one episode, so episodes go
    // by the statement's text. Two texts failing 100 times each leave two lines.
    for (int i = 0; i < 100; ++i) {
        EXPECT_FALSE(db->SelectToGrid(select, &grid, {i}));
        EXPECT_FALSE(db->LastError().isEmpty());  // every failure still reaches its caller
        EXPECT_EQ(db->SelectInt("SELECT nothing FROM nowhere"), -1);
    }
    // One line per failing statement, not one per attempt.
    ASSERT_EQ(log.EarlyLog().size(), 2) << log.EarlyLog().join('\n').toStdString();
    EXPECT_TRUE(log.EarlyLog()[0].contains(select));

    ASSERT_TRUE(db->ExecSQL("CREATE TABLE events_action (event_id INTEGER)"));
    // The table is empty, so the return value says nothing useful here and is ignored. The first
    // run that works logs the end of the episode with its 100 failures, and the second adds no
    // line, which gives 3 in total.
    db->SelectToGrid(select, &grid, {1});
    db->SelectToGrid(select, &grid, {1});
    ASSERT_EQ(log.EarlyLog().size(), 3);
    EXPECT_EQ(log.EarlyLog()[2],
              TLogEpisode::EndText("База данных " + path + ": запрос снова выполняется: " + select, 100));

    // Failing again starts a new episode.
    ASSERT_TRUE(db->ExecSQL("DROP TABLE events_action"));
    EXPECT_FALSE(db->SelectToGrid(select, &grid, {1}));
    EXPECT_EQ(log.EarlyLog().size(), 4);
    EXPECT_TRUE(log.EarlyLog()[3].startsWith("Ошибка базы данных"));
}

TEST(ConfigDbWithoutFile, RefusesEveryStatement)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.vantor");
    // Both an empty name and a path with no file behind it must refuse statements. What happens to
    // the grid is checked for the empty name alone.
    for (const QString& name : {QString(), missing}) {
        TLog log;
        TfastWithCacheDB db(name, &log);
        TTextGrid grid;
        grid.SetCell(1, 1, "kept");
        EXPECT_FALSE(db.SelectToGrid("SELECT 1", &grid));
        if (name.isEmpty()) {
            EXPECT_EQ(grid.Cell(1, 1), "kept");  // untouched
            EXPECT_EQ(grid.RowCount(), 2);
        }
        bool ok = true;
        EXPECT_EQ(db.SelectString("SELECT 1", {}, &ok), "");
        EXPECT_FALSE(ok);
        EXPECT_FALSE(db.TableExists("t"));
        EXPECT_EQ(db.SelectInt("SELECT 1"), -1);
        EXPECT_FALSE(db.ExecSQL("CREATE TABLE t (a)"));
        EXPECT_FALSE(db.Open());
        EXPECT_FALSE(QFile::exists(missing));  // no stray empty database is created
    }
}

}  // namespace
}  // namespace norva
