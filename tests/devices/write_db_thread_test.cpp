#include "devices/write_db_thread.h"

#include "core/log.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>
#include <ostream>
#include <memory>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// The first column of a select, read through a connection of the test's own.
QStringList Column(const QString& file, const QString& select)
{
    static int readers = 0;
    const QString name = QStringLiteral("writer-test-reader-%1").arg(++readers);
    QStringList texts;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (QFile::exists(file) && db.open()) {
            QSqlQuery q(db);
            q.exec(select);
            while (q.next())
                texts << q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return texts;
}

bool RunOn(const QString& file, const QString& statement)
{
    const QString name = QStringLiteral("writer-test-change");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ok = db.open() && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// What happens to the archive's folder or file while the writer runs, and
// what mends it; `broken` tells whether the writer is expected to fail
// meanwhile (a file deleted underneath it is not a failure: the writer makes
// it again at once).
struct TDamage {
    const char* name;
    std::function<void(const QString& dir)> before;  // before the writer starts
    std::function<void(const QString& dir)> during;  // after the first rows are written
    std::function<void(const QString& dir)> mend;
    bool broken;
    const char* logged;  // a line the writer logs on the way
};

void PrintTo(const TDamage& damage, std::ostream* os) { *os << damage.name; }

QString FileIn(const QString& dir) { return dir + QStringLiteral("archive3.db"); }

const TDamage kDamages[] = {
    {"a folder that cannot be made yet",
     // A regular file where the folder should be: no write can make the
     // archive, whatever the test's rights.
     [](const QString& dir) {
         QDir(dir).removeRecursively();
         test::CreateEmptyFile(dir.chopped(1));
     },
     nullptr,
     [](const QString& dir) {
         QFile::remove(dir.chopped(1));
         QDir().mkpath(dir);
     },
     true, "Архив: создан файл"},
    {"the file deleted while running", [](const QString& dir) { QDir().mkpath(dir); },
     [](const QString& dir) {
         QFile::remove(FileIn(dir));
         QFile::remove(FileIn(dir) + QStringLiteral("-journal"));
     },
     nullptr, false, "Архив: файл"},
    {"the table dropped while running", [](const QString& dir) { QDir().mkpath(dir); },
     [](const QString& dir) { ASSERT_TRUE(RunOn(FileIn(dir), QStringLiteral("DROP TABLE event_msg"))); }, nullptr,
     false, "Архив: в файле"},
};

class WriteDBThreadDamageTest : public ::testing::TestWithParam<TDamage> {
protected:
    QString Dir() const { return root.Root() + QStringLiteral("/app/"); }
    QStringList Logged()
    {
        QCoreApplication::processEvents();
        return log.EarlyLog();
    }
    void Store(const QString& text)
    {
        stored << text;
        writer->Enqueue({QStringLiteral("05.03.2024"), QStringLiteral("07:08:09"), text, QString()});
    }

    test::TTempRoot root;
    TLog log;
    std::unique_ptr<TWriteDBThread> writer;
    QStringList stored;
};

TEST_P(WriteDBThreadDamageTest, LaterRowsLandAndRowsQueuedMeanwhileAreKept)
{
    const TDamage& damage = GetParam();
    damage.before(Dir());
    writer = std::make_unique<TWriteDBThread>(FileIn(Dir()), 5ms, 100ms, &log);
    writer->start();

    if (damage.during) {
        Store(QStringLiteral("до"));
        ASSERT_TRUE(WaitUntil([&] { return writer->PendingCount() == 0; }));
        damage.during(Dir());
    }
    for (int i = 0; i < 5; ++i)
        Store(QStringLiteral("строка %1").arg(i));

    if (damage.broken) {
        ASSERT_TRUE(WaitUntil([&] { return writer->FailedAttempts() >= 3; }));
        EXPECT_EQ(writer->PendingCount(), 5);
        const QStringList failures = Logged().filter(QStringLiteral("Архив: строки не записаны"));
        EXPECT_EQ(failures.size(), 1) << Logged().join(u'\n').toStdString();
        damage.mend(Dir());
    }
    ASSERT_TRUE(WaitUntil([&] { return writer->PendingCount() == 0; })) << Logged().join(u'\n').toStdString();

    // What was written before a deleted file went with it; every later row is there.
    EXPECT_EQ(Column(FileIn(Dir()), QStringLiteral("SELECT event_text FROM event_msg ORDER BY event_id")),
              damage.during ? stored.mid(1) : stored);
    // The trigger came back with the table, so the table still keeps only its newest rows.
    EXPECT_EQ(Column(FileIn(Dir()), QStringLiteral("SELECT name FROM sqlite_master ORDER BY name")),
              (QStringList{"event_msg", "insert", "sqlite_sequence"}));
    ASSERT_TRUE(WaitUntil([&] { return !Logged().filter(QString::fromUtf8(damage.logged)).isEmpty(); }))
        << Logged().join(u'\n').toStdString();
    if (damage.broken) {
        ASSERT_TRUE(WaitUntil(
            [&] { return !Logged().filter(QStringLiteral("Архив: строки снова записываются")).isEmpty(); }));
    }
    writer.reset();
}

INSTANTIATE_TEST_SUITE_P(Damages, WriteDBThreadDamageTest, ::testing::ValuesIn(kDamages),
                         test::TNamedCase{});

}  // namespace
}  // namespace norva
