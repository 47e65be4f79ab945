/*
 * Checks that TfastWithCacheDB answers repeated selects from its cache and still sees each change
 * to the database file, whoever makes it. The fixture builds a small SQLite file in a temporary
 * directory and opens the cached object on it. A parameterized test fills the cache, applies one
 * change from a table (through the object, a second object, a separate connection or a swapped
 * file) and expects the new text from the next select. The last test drives random reads and
 * writes from fixed seeds and compares each read with a twin whose cache is off.
 */
#include "core/fast_with_cache_db.h"
#include "core/log.h"
#include "core/text_grid.h"

#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <ostream>
#include <random>

namespace norva {
namespace {

// Event 1 has two action rows and event 2 has none, so the same select can be tried with a filled
// and with an empty result.
const char* const kSchema[] = {
    "CREATE TABLE events (id INTEGER PRIMARY KEY, template_id INTEGER, event_type_id TEXT)",
    "CREATE TABLE events_action (id INTEGER PRIMARY KEY, event_id INTEGER, manager TEXT, code INTEGER)",
    "INSERT INTO events VALUES (1, 10, 'пожар')",
    "INSERT INTO events VALUES (2, 20, 'неисправность')",
    "INSERT INTO events_action VALUES (1, 1, 'Archive_manager', 2)",
    "INSERT INTO events_action VALUES (2, 1, 'Sound_manager', 2)",
};

// A statement run through a connection of its own, as another program (or a
// tool in a terminal) would change the file.
void RunOutside(const QString& file, const QString& sql)
{
    // Qt keeps connections by name for the whole process, and adding a name already in use
    // replaces the connection behind it, so each call takes a number of its own.
    static int made = 0;
    const QString name = QStringLiteral("cache-test-outside-%1").arg(++made);
    {
        // db and q live in this inner block because removeDatabase() expects no query or
        // QSqlDatabase copy to be left on the name; with one still alive Qt warns and the query
        // stops working.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void MakeDatabase(const QString& file, const QString& typeOfEvent1)
{
    test::CreateEmptyFile(file);
    for (const char* sql : kSchema)
        RunOutside(file, QString::fromUtf8(sql));
    RunOutside(file, QStringLiteral("UPDATE events SET event_type_id = '%1' WHERE id = 1").arg(typeOfEvent1));
}

class ConfigDbCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("data.vantor"));
        MakeDatabase(path, QStringLiteral("пожар"));
        db = std::make_unique<TfastWithCacheDB>(path, &log);
    }

    QString TypeOfEvent1() { return db->SelectString(QStringLiteral("SELECT event_type_id FROM events WHERE id = ?"), {1}); }

    // Members are destroyed from the last to the first: db goes before the log it was given, and
    // the directory holding the file goes last.
    QTemporaryDir dir;
    QString path;
    TLog log;
    std::unique_ptr<TfastWithCacheDB> db;
};

TEST_F(ConfigDbCacheTest, RepeatedSelectsAreAnsweredFromTheCacheWithTheSameTexts)
{
    TTextGrid first;
    TTextGrid again;
    const QString actions = QStringLiteral("SELECT * FROM events_action WHERE event_id = ? ORDER BY id");
    ASSERT_TRUE(db->SelectToGrid(actions, &first, {1}));
    const int hits = db->CacheHits();
    ASSERT_TRUE(db->SelectToGrid(actions, &again, {1}));
    EXPECT_EQ(db->CacheHits(), hits + 1);
    EXPECT_EQ(again.RowCount(), 2);
    EXPECT_EQ(again.ColCount(), 5);
    EXPECT_EQ(again.Row(1), first.Row(1));
    // The same statement with another value is another result.
    TTextGrid other;
    // Event 2 has no action rows: the select reports false and leaves the grid without rows, and
    // the rows cached for event 1 must not turn up here.
    EXPECT_FALSE(db->SelectToGrid(actions, &other, {2}));
    EXPECT_EQ(other.RowCount(), 0);
}

// Each change, made after the select filled the cache, must be seen by the
// next select.
struct TChange {
    const char* name;
    std::function<void(TfastWithCacheDB& db, const QString& path, const QString& dir)> apply;
};

void PrintTo(const TChange& change, std::ostream* os) { *os << change.name; }

const TChange kChanges[] = {
    {"a write through the object",
     [](TfastWithCacheDB& db, const QString&, const QString&) {
         ASSERT_TRUE(db.ExecSQL(QStringLiteral("UPDATE events SET event_type_id = ? WHERE id = 1"), {"новое"}));
     }},
    {"a write through the object inside a read scope",
     [](TfastWithCacheDB& db, const QString&, const QString&) {
         TfastWithCacheDB::TReadScope scope(&db);
         // Reads inside the scope before writing, so an answer kept for the length of the scope
         // would be stale after the update.
         db.SelectString(QStringLiteral("SELECT event_type_id FROM events WHERE id = ?"), {1});
         ASSERT_TRUE(db.ExecSQL(QStringLiteral("UPDATE events SET event_type_id = ? WHERE id = 1"), {"новое"}));
     }},
    {"a write through a second object on the file",
     [](TfastWithCacheDB&, const QString& path, const QString&) {
         TfastWithCacheDB installer(path);
         ASSERT_TRUE(installer.ExecSQL(QStringLiteral("UPDATE events SET event_type_id = 'новое' WHERE id = 1")));
     }},
    {"a write by another program",
     [](TfastWithCacheDB&, const QString& path, const QString&) {
         RunOutside(path, QStringLiteral("UPDATE events SET event_type_id = 'новое' WHERE id = 1"));
     }},
    {"the file replaced at its path",
     [](TfastWithCacheDB&, const QString& path, const QString& dir) {
         const QString fresh = dir + QStringLiteral("/fresh.vantor");
         MakeDatabase(fresh, QStringLiteral("новое"));
         // rename() puts the new file over the old name in one step while the object still has the
         // old file open; QFile::rename() would refuse, as the target exists.
         ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()), 0);
     }},
    {"an install: close, replace, open, reload",
     [](TfastWithCacheDB& db, const QString& path, const QString& dir) {
         db.Close();
         const QString fresh = dir + QStringLiteral("/fresh.vantor");
         MakeDatabase(fresh, QStringLiteral("новое"));
         // QFile::rename() does not overwrite, so the old file has to go first.
         ASSERT_TRUE(QFile::remove(path));
         ASSERT_TRUE(QFile::rename(fresh, path));
         ASSERT_TRUE(db.Open());
         db.ClearCache();
     }},
};

class ConfigDbCacheChangeTest : public ConfigDbCacheTest, public ::testing::WithParamInterface<TChange> {};

TEST_P(ConfigDbCacheChangeTest, TheNextSelectSeesTheChange)
{
    ASSERT_EQ(TypeOfEvent1(), "пожар");
    // The first select can fill the cache and the second be answered from it, so the change meets
    // a filled cache.
    ASSERT_EQ(TypeOfEvent1(), "пожар");
    GetParam().apply(*db, path, dir.path());
    EXPECT_EQ(TypeOfEvent1(), "новое");
    EXPECT_TRUE(db->TableExists(QStringLiteral("events")));
    // Each change touches event_type_id alone, and a rebuilt file has the same template_id, so 10
    // must still be there.
    EXPECT_EQ(db->SelectInt(QStringLiteral("SELECT template_id FROM events WHERE id = ?"), {1}), 10);
}

// Cases are named by index, 0 to 5, because test names may not hold the spaces and punctuation of
// the change texts.
INSTANTIATE_TEST_SUITE_P(Changes, ConfigDbCacheChangeTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<TChange>& info) { return std::to_string(info.index); });

// Reads and writes at random, through the cached object, an uncached twin on
// the same file and another program: every read gives both the same answer.
TEST_F(ConfigDbCacheTest, RandomReadsAndWritesAnswerAsAnUncachedTwin)
{
    TfastWithCacheDB twin(path);
    twin.SetCacheEnabled(false);
    const QString selects[] = {
        QStringLiteral("SELECT event_type_id FROM events WHERE id = ?"),
        QStringLiteral("SELECT template_id FROM events WHERE id = ?"),
        QStringLiteral("SELECT * FROM events_action WHERE event_id = ? ORDER BY id"),
        QStringLiteral("SELECT manager FROM events_action WHERE event_id = ? ORDER BY id"),
    };
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        std::unique_ptr<TfastWithCacheDB::TReadScope> scope;
        for (int step = 0; step < 400; ++step) {
            // Ids run from 1 to 4 while the file starts with events 1 and 2, so empty results are
            // compared too.
            const int id = 1 + pick(4);
            const QString value = QStringLiteral("v%1").arg(pick(5));
            switch (pick(10)) {
            case 0:
                db->ExecSQL(QStringLiteral("INSERT OR REPLACE INTO events VALUES (?, ?, ?)"), {id, pick(50), value});
                break;
            case 1:
                scope.reset();  // the twin's write waits for no read of ours
                twin.ExecSQL(QStringLiteral("INSERT OR REPLACE INTO events_action VALUES (?, ?, ?, ?)"),
                             {pick(6), id, value, pick(4)});
                break;
            case 2:
                scope.reset();
                RunOutside(path, QStringLiteral("DELETE FROM events_action WHERE id = %1").arg(pick(6)));
                break;
            // Toggles the read scope, so it can stay open over several steps while reads and
            // writes through db go on inside it.
            case 3:
                if (scope)
                    scope.reset();
                else
                    scope = std::make_unique<TfastWithCacheDB::TReadScope>(db.get());
                break;
            default: {
                const QString& sql = selects[pick(4)];
                TTextGrid cached;
                TTextGrid plain;
                EXPECT_EQ(db->SelectToGrid(sql, &cached, {id}), twin.SelectToGrid(sql, &plain, {id})) << step;
                // Stops on a difference, since the loop below reads the cached grid up to the
                // plain grid's row count.
                ASSERT_EQ(cached.RowCount(), plain.RowCount()) << step << " " << sql.toStdString();
                for (int r = 0; r < plain.RowCount(); ++r)
                    EXPECT_EQ(cached.Row(r), plain.Row(r)) << step;
                EXPECT_EQ(db->SelectString(sql, {id}), twin.SelectString(sql, {id})) << step;
                QStringList cachedColumn;
                QStringList plainColumn;
                db->SelectColumn(sql, &cachedColumn, {id});
                twin.SelectColumn(sql, &plainColumn, {id});
                EXPECT_EQ(cachedColumn, plainColumn) << step;
                break;
            }
            }
        }
        scope.reset();
        // Without a hit the loop would have compared two plain reads and shown nothing about the
        // cache.
        EXPECT_GT(db->CacheHits(), 0);
    }
}

}  // namespace
}  // namespace norva
