#include "devices/write_db_thread.h"

#include "core/log.h"
#include "devices/archive_file.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <random>
#include <ostream>
#include <memory>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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
    bool movedAside = false;  // the unreadable file is kept under a dated name
};

void PrintTo(const TDamage& damage, std::ostream* os) { *os << damage.name; }

QString FileIn(const QString& dir) { return dir + QStringLiteral("archive3.db"); }

// An archive as the panel makes it, with nothing in it.
void MakeEmptyArchive(const QString& file)
{
    ASSERT_TRUE(RunOn(file, TArchiveFile::CreateTableStatement()));
    ASSERT_TRUE(RunOn(file, TArchiveFile::CreateTriggerStatement()));
}

QStringList AsideFiles(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("archive3.db.unreadable-*")}, QDir::AllEntries | QDir::System);
}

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
    {"the file replaced while running", [](const QString& dir) { QDir().mkpath(dir); },
     [](const QString& dir) {
         const QString fresh = dir + QStringLiteral("fresh.db");
         MakeEmptyArchive(fresh);
         ASSERT_TRUE(::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(FileIn(dir)).constData()) == 0);
     },
     nullptr, false, "удалён или заменён"},
    {"random bytes in the file",
     [](const QString& dir) {
         QDir().mkpath(dir);
         std::mt19937 random(7);
         QByteArray bytes(8192, Qt::Uninitialized);
         for (char& b : bytes)
             b = char(random());
         bytes[0] = 'x';  // never the database header by chance
         QFile file(FileIn(dir));
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write(bytes);
     },
     nullptr, nullptr, false, "не читается", true},
    {"a folder in its place",
     [](const QString& dir) { ASSERT_TRUE(QDir().mkpath(FileIn(dir) + QStringLiteral("/inside"))); }, nullptr,
     nullptr, false, "на его месте каталог", true},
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
    EXPECT_EQ(AsideFiles(Dir()).size(), damage.movedAside ? 1 : 0) << Logged().join(u'\n').toStdString();
    writer.reset();
}

INSTANTIATE_TEST_SUITE_P(Damages, WriteDBThreadDamageTest, ::testing::ValuesIn(kDamages),
                         test::TNamedCase{});

// A panel's archive is always full: the table at its 1,025 rows, each with a
// context of real size, and the counter well past them.
class FullArchiveTest : public ::testing::Test {
protected:
    static constexpr int kOldRows = 1125;

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(Dir()));
        MakeEmptyArchive(File());
        ASSERT_TRUE(RunOn(File(), QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
            "INSERT INTO event_msg (event_date, event_time, event_text, aliasd) "
            "SELECT '01.12.2026', '10:00:00', 'старое ' || i, printf('%.*c', 700 + (i * 37) % 700, 'x') FROM n")
                                      .arg(kOldRows)));
        ASSERT_EQ(Counter(), kOldRows);
    }
    QString Dir() const { return root.Root() + QStringLiteral("/app/"); }
    QString File() const { return FileIn(Dir()); }
    int Counter() const
    {
        const QStringList seq = Column(File(), QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'event_msg'"));
        return seq.isEmpty() ? 0 : seq.front().toInt();
    }
    QStringList Logged()
    {
        QCoreApplication::processEvents();
        return log.EarlyLog();
    }
    void Start(std::chrono::milliseconds busyTimeout = 100ms)
    {
        writer = std::make_unique<TWriteDBThread>(File(), 5ms, busyTimeout, &log);
        writer->start();
    }
    void Store(int n)
    {
        for (int i = 0; i < n; ++i) {
            const QString text = QStringLiteral("пожар %1").arg(stored.size());
            stored << text;
            writer->Enqueue({QStringLiteral("17.12.2026"), QStringLiteral("12:00:00"), text,
                             QStringLiteral("canMsg=e0102;context=") + QString(900, u'c')});
        }
    }
    void ExpectEveryStoredRowInOrder()
    {
        ASSERT_TRUE(WaitUntil([&] { return writer->PendingCount() == 0; })) << Logged().join(u'\n').toStdString();
        EXPECT_EQ(Counter(), kOldRows + stored.size());
        QStringList newest = Column(File(), QStringLiteral("SELECT event_text FROM event_msg ORDER BY event_id"));
        ASSERT_EQ(newest.size(), 1025);  // the trigger still trims
        const QStringList expected = stored.size() >= 1025 ? stored.mid(stored.size() - 1025) : stored;
        EXPECT_EQ(newest.mid(newest.size() - expected.size()), expected);
        EXPECT_TRUE(Logged().filter(QStringLiteral("старейшие отброшены")).isEmpty())
            << Logged().join(u'\n').toStdString();
        EXPECT_EQ(writer->DroppedCount(), 0);
    }

    test::TTempRoot root;
    TLog log;
    std::unique_ptr<TWriteDBThread> writer;
    QStringList stored;
};

TEST_F(FullArchiveTest, ABurstLandsWholeAndInOrder)
{
    Start();
    // As fast as the writer takes them, never more waiting than the queue holds.
    for (int chunk = 0; chunk < 4; ++chunk) {
        ASSERT_TRUE(WaitUntil([&] { return writer->PendingCount() <= 500; }));
        Store(500);
    }
    ExpectEveryStoredRowInOrder();
}

// Rows the writer has taken are being written, not waiting: a full queue
// behind them drops nothing and says nothing of dropping.
TEST_F(FullArchiveTest, RowsBeingWrittenAreNotCountedAsDropped)
{
    const QString name = QStringLiteral("full-archive-lock");
    {
        QSqlDatabase lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        lock.setDatabaseName(File());
        ASSERT_TRUE(lock.open());
        QSqlQuery q(lock);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        writer = std::make_unique<TWriteDBThread>(File(), 5ms, 10000ms, &log);
        Store(1000);
        writer->start();
        // The writer takes all 1000 at its first cycle and waits for the lock.
        QThread::msleep(300);
        Store(1000);
        ASSERT_TRUE(q.exec(QStringLiteral("COMMIT")));
        q.finish();
        lock.close();
    }
    QSqlDatabase::removeDatabase(name);
    ExpectEveryStoredRowInOrder();
}

TEST_F(FullArchiveTest, RowsReallyDroppedAreLoggedWithTheirCount)
{
    writer = std::make_unique<TWriteDBThread>(File(), 5ms, 100ms, &log);
    Store(TWriteDBThread::kQueueLimit + 40);
    EXPECT_EQ(writer->DroppedCount(), 40);
    writer->start();
    ASSERT_TRUE(WaitUntil([&] { return writer->PendingCount() == 0; }));
    EXPECT_EQ(Counter(), kOldRows + int(TWriteDBThread::kQueueLimit));
    EXPECT_EQ(Column(File(), QStringLiteral("SELECT event_text FROM event_msg ORDER BY event_id")),
              stored.mid(stored.size() - 1025));
    ASSERT_TRUE(WaitUntil([&] {
        return Logged().filter(QStringLiteral("старейшие отброшены: 40")).size() == 1;
    })) << Logged().join(u'\n').toStdString();
}


// SQLite's locks are POSIX locks, which the kernel drops for the whole process
// when any descriptor of it on the file is closed. Seen from another process,
// as a second panel program or an archive reader would see them.
bool AnotherProcessSeesTheReservedLock(const QString& file)
{
    const QByteArray path = QFile::encodeName(file);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.constData(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0x40000001;  // SQLite's reserved byte
        lock.l_len = 1;
        const bool held = fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
        ::_exit(held ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ArchiveFileTest, ClosingTheArchiveLeavesAnotherConnectionsLockHeld)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("archive3.db"));
    const QString holderName = QStringLiteral("archive-lock-holder");
    {
        TArchiveFile archive(file, QStringLiteral("archive-lock-test"), 100ms, nullptr);
        QString error;
        ASSERT_TRUE(archive.Ready(&error)) << error.toStdString();
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holderName);
        holder.setDatabaseName(file);
        ASSERT_TRUE(holder.open());
        ASSERT_TRUE(QSqlQuery(holder).exec(QStringLiteral("BEGIN IMMEDIATE")));
        ASSERT_TRUE(AnotherProcessSeesTheReservedLock(file));

        archive.Close();
        EXPECT_TRUE(AnotherProcessSeesTheReservedLock(file));
        ASSERT_TRUE(archive.Ready(&error)) << error.toStdString();
        archive.Close();
        EXPECT_TRUE(AnotherProcessSeesTheReservedLock(file));

        QSqlQuery(holder).exec(QStringLiteral("ROLLBACK"));
        holder.close();
    }
    QSqlDatabase::removeDatabase(holderName);
}

}  // namespace
}  // namespace norva
