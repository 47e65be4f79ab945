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
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <random>
#include <ostream>
#include <memory>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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
    writer = std::make_unique<TWriteDBThread>(FileIn(Dir()), 5ms, 100ms, 0ms, &log);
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
        writer = std::make_unique<TWriteDBThread>(File(), 5ms, busyTimeout, 0ms, &log);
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
        writer = std::make_unique<TWriteDBThread>(File(), 5ms, 10000ms, 0ms, &log);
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
    writer = std::make_unique<TWriteDBThread>(File(), 5ms, 100ms, 0ms, &log);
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


// Rows remote requests made give way first, in the full queue as in the full
// table: the panel's own rows wait and land whatever a client floods.
TEST_F(FullArchiveTest, RemoteRowsGiveWayFirstInTheQueueAndInTheTable)
{
    writer = std::make_unique<TWriteDBThread>(File(), 5ms, 100ms, 0ms, &log);
    Store(10);
    for (std::size_t i = 0; i < TWriteDBThread::kQueueLimit; ++i) {
        TArchiveRow row{QStringLiteral("17.12.2026"), QStringLiteral("12:00:00"),
                        QStringLiteral("отключено %1").arg(i), QString(), true};
        writer->Enqueue(std::move(row));
    }
    EXPECT_EQ(writer->DroppedCount(), 10);
    writer->start();
    ASSERT_TRUE(WaitUntil([&] { return writer->PendingCount() == 0; }));
    const QStringList texts = Column(File(), QStringLiteral("SELECT event_text FROM event_msg ORDER BY event_id"));
    ASSERT_EQ(texts.size(), 1025);
    EXPECT_EQ(texts.mid(0, 10), stored);
    EXPECT_EQ(texts.back(), QStringLiteral("отключено %1").arg(TWriteDBThread::kQueueLimit - 1));
    EXPECT_EQ(texts.at(10), QStringLiteral("отключено %1").arg(TWriteDBThread::kQueueLimit - 1015));
}

// What a full archive meets on a panel. Damage as a torn write to flash leaves
// it (header and schema intact) makes every insert fail inside the trigger's
// count; a lock or a read-only file only holds the writer up. `Apply` works on
// the file before the writer starts and returns what keeps the hold-up alive
// (freeing it ends it), or nothing for damage, which lasts.
class TArchiveHold {
public:
    virtual ~TArchiveHold() = default;
};

struct TArchiveFault {
    const char* name;
    std::function<std::unique_ptr<TArchiveHold>(const QString& file)> apply;
    bool damaged;
};

void PrintTo(const TArchiveFault& fault, std::ostream* os) { *os << fault.name; }

qint64 PageSizeOf(const QString& file) { return Column(file, QStringLiteral("PRAGMA page_size")).value(0).toLongLong(); }

// Overwrites `count` pages from page `first` (1-based, as SQLite counts).
void OverwritePages(const QString& file, qint64 first, int count, const std::function<char()>& byte)
{
    const qint64 page = PageSizeOf(file);
    ASSERT_GT(page, 0);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes(page * count, Qt::Uninitialized);
    for (char& b : bytes)
        b = byte();
    ASSERT_TRUE(f.seek((first - 1) * page));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

qint64 MiddlePage(const QString& file)
{
    return Column(file, QStringLiteral("PRAGMA page_count")).value(0).toLongLong() / 2;
}

class TWriteLockHold : public TArchiveHold {
public:
    explicit TWriteLockHold(const QString& file)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        db.setDatabaseName(file);
        held_ = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~TWriteLockHold() override
    {
        {
            QSqlDatabase db = QSqlDatabase::database(kName, false);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        QSqlDatabase::removeDatabase(kName);
    }
    bool Held() const { return held_; }

private:
    static inline const QString kName = QStringLiteral("writer-test-write-lock");
    bool held_ = false;
};

// Root writes any file whatever its mode: for root the file is made immutable,
// which SQLite, like anyone, can then only open read-only.
class TReadOnlyHold : public TArchiveHold {
public:
    explicit TReadOnlyHold(QString file) : file_(std::move(file))
    {
        if (::geteuid() != 0) {
            held_ = QFile::setPermissions(file_, QFile::ReadOwner);
            return;
        }
        held_ = SetImmutable(true);
    }
    ~TReadOnlyHold() override
    {
        if (!held_)
            return;
        if (::geteuid() != 0)
            QFile::setPermissions(file_, QFile::ReadOwner | QFile::WriteOwner);
        else
            SetImmutable(false);
    }
    bool Held() const { return held_; }

private:
    bool SetImmutable(bool on) const
    {
        const int fd = ::open(QFile::encodeName(file_).constData(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    QString file_;
    bool held_ = false;
};

const TArchiveFault kArchiveFaults[] = {
    {"six table pages garbled in the middle",
     [](const QString& file) {
         std::mt19937 random(11);
         OverwritePages(file, MiddlePage(file), 6, [&] { return char(random()); });
         return std::unique_ptr<TArchiveHold>();
     },
     true},
    {"a table page zeroed",
     [](const QString& file) {
         OverwritePages(file, MiddlePage(file), 1, [] { return '\0'; });
         return std::unique_ptr<TArchiveHold>();
     },
     true},
    {"the table's root page garbled",
     [](const QString& file) {
         std::mt19937 random(5);
         const qint64 root =
             Column(file, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'event_msg'")).value(0).toLongLong();
         EXPECT_GT(root, 1);
         OverwritePages(file, root, 1, [&] { return char(random()); });
         return std::unique_ptr<TArchiveHold>();
     },
     true},
    {"the last page cut off",
     [](const QString& file) {
         // The header still counts the page the flash never got.
         EXPECT_TRUE(QFile::resize(file, QFileInfo(file).size() - PageSizeOf(file) - 100));
         return std::unique_ptr<TArchiveHold>();
     },
     true},
    {"locked by another program",
     [](const QString& file) {
         auto hold = std::make_unique<TWriteLockHold>(file);
         EXPECT_TRUE(hold->Held());
         return std::unique_ptr<TArchiveHold>(std::move(hold));
     },
     false},
    {"read-only",
     [](const QString& file) {
         auto hold = std::make_unique<TReadOnlyHold>(file);
         if (!hold->Held())
             return std::unique_ptr<TArchiveHold>();
         return std::unique_ptr<TArchiveHold>(std::move(hold));
     },
     false},
};

class ArchiveFaultTest : public FullArchiveTest, public ::testing::WithParamInterface<TArchiveFault> {
protected:
    QStringList ArchiveLines()
    {
        return Logged().filter(QRegularExpression(QStringLiteral("^Архив")));
    }
    QStringList Texts() const
    {
        return Column(File(), QStringLiteral("SELECT event_text FROM event_msg ORDER BY event_id"));
    }
    static bool FailsAsDamaged(const QString& file)
    {
        const QString name = QStringLiteral("writer-test-damage-check");
        QString code;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            if (db.open()) {
                QSqlQuery q(db);
                if (!q.exec(QStringLiteral("SELECT COUNT( * ) FROM event_msg")))
                    code = q.lastError().nativeErrorCode();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return code == QStringLiteral("11") || code == QStringLiteral("26");
    }
};

TEST_P(ArchiveFaultTest, ADamagedFileIsReplacedAndOtherFaultsAreWaitedOut)
{
    const TArchiveFault& fault = GetParam();
    std::unique_ptr<TArchiveHold> hold = fault.apply(File());
    // Root writes to a read-only file anyway; only the immutable flag stops
    // it, and not every file system or container grants that.
    if (!fault.damaged && !hold)
        GTEST_SKIP() << "this machine cannot make the file read-only for root: the immutable flag needs a file "
                        "system that has it and CAP_LINUX_IMMUTABLE";
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(FailsAsDamaged(File()), fault.damaged);
    QFile damagedFile(File());
    ASSERT_TRUE(damagedFile.open(QIODevice::ReadOnly));
    const QByteArray before = damagedFile.readAll();
    damagedFile.close();

    Start();
    Store(5);
    if (hold) {
        // Retried, each row kept, the file left where it is; said once.
        ASSERT_TRUE(WaitUntil([&] { return writer->FailedAttempts() >= 3; })) << Logged().join(u'\n').toStdString();
        EXPECT_EQ(writer->PendingCount(), 5);
        EXPECT_EQ(ArchiveLines().filter(QStringLiteral("Архив: строки не записаны")).size(), 1)
            << Logged().join(u'\n').toStdString();
        hold.reset();
    }
    ASSERT_TRUE(WaitUntil([&] { return writer->PendingCount() == 0; })) << Logged().join(u'\n').toStdString();

    const QStringList aside = AsideFiles(Dir());
    if (fault.damaged) {
        // A fresh file holds the rows, in order; the damaged one lies beside
        // it as it was found; one line says so.
        EXPECT_EQ(Texts(), stored);
        EXPECT_EQ(Counter(), 5);
        ASSERT_EQ(aside.size(), 1);
        QFile kept(Dir() + aside.front());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_TRUE(kept.readAll() == before);
        const QStringList lines = ArchiveLines();
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(lines.front().contains(QStringLiteral("не читается"))) << lines.front().toStdString();
        EXPECT_TRUE(lines.front().contains(aside.front())) << lines.front().toStdString();
        EXPECT_EQ(writer->FailedAttempts(), 0);
    } else {
        EXPECT_TRUE(aside.isEmpty()) << aside.join(u' ').toStdString();
        EXPECT_EQ(Counter(), kOldRows + 5);
        EXPECT_EQ(Texts().mid(1025 - 5), stored);
        EXPECT_EQ(Logged().filter(QStringLiteral("Архив: строки снова записываются")).size(), 1)
            << Logged().join(u'\n').toStdString();
    }

    // Later rows follow into the same file.
    Store(3);
    ASSERT_TRUE(WaitUntil([&] { return writer->PendingCount() == 0; })) << Logged().join(u'\n').toStdString();
    EXPECT_EQ(Texts().mid(Texts().size() - int(stored.size())), stored);
    EXPECT_EQ(AsideFiles(Dir()).size(), aside.size());
}

INSTANTIATE_TEST_SUITE_P(Faults, ArchiveFaultTest, ::testing::ValuesIn(kArchiveFaults), test::TNamedCase{});

// Storage that damages every fresh file as well must not fill the folder:
// once a file was moved aside, the next is moved only after rows were written.
// Damage is SQLite's CORRUPT or NOTADB, with or without an extended code; a
// busy, read-only, full or failing file is not damage.
// SQLite's words for a full disk blame the database; the log line says what
// happened. Other failures keep SQLite's own words.
TEST(ArchiveFileTest, AFullDiskIsSaidSo)
{
    const QSqlError full(QStringLiteral("Unable to commit transaction"), QStringLiteral("database or disk is full"),
                         QSqlError::TransactionError, QStringLiteral("13"));
    EXPECT_EQ(TArchiveFile::ErrorText(full), QStringLiteral("нет места на диске"));
    const QSqlError busy(QStringLiteral("Unable to begin transaction"), QStringLiteral("database is locked"),
                         QSqlError::TransactionError, QStringLiteral("5"));
    EXPECT_EQ(TArchiveFile::ErrorText(busy), busy.text());
}

TEST(ArchiveFileTest, OneFileIsMovedAsideUntilRowsAreWrittenAgain)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("archive3.db"));
    TLog log;
    TArchiveFile archive(file, QStringLiteral("archive-aside-test"), 100ms, &log);
    const auto damage = [](const char* code) {
        return QSqlError(QString(), QStringLiteral("database disk image is malformed"), QSqlError::StatementError,
                         QString::fromLatin1(code));
    };
    const auto asideCount = [&] {
        return QDir(dir.path()).entryList({QStringLiteral("archive3.db.unreadable-*")}, QDir::Files).size();
    };
    QString error;
    ASSERT_TRUE(archive.Ready(&error)) << error.toStdString();

    for (const char* code : {"5", "8", "10", "13", "14", "", "x"})
        EXPECT_FALSE(archive.ReplaceDamaged(damage(code))) << code;
    EXPECT_EQ(asideCount(), 0);

    EXPECT_TRUE(archive.ReplaceDamaged(damage("11")));
    ASSERT_TRUE(archive.Ready(&error)) << error.toStdString();
    for (const char* code : {"11", "26", "267"})
        EXPECT_FALSE(archive.ReplaceDamaged(damage(code))) << code;
    EXPECT_EQ(asideCount(), 1);

    archive.NoteWritten();
    EXPECT_TRUE(archive.ReplaceDamaged(damage("26")));
    ASSERT_TRUE(archive.Ready(&error)) << error.toStdString();
    archive.NoteWritten();
    EXPECT_TRUE(archive.ReplaceDamaged(damage("267")));  // CORRUPT_VTAB, an extended code
    ASSERT_TRUE(archive.Ready(&error)) << error.toStdString();
    EXPECT_EQ(asideCount(), 3);
    EXPECT_TRUE(QFileInfo(file).isFile());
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

namespace norva {
namespace {

// One bad row among good ones, from a previous run's spill list or stored now.
struct TBadRow {
    const char* name;
    TArchiveRow row;
    bool refusedBySqlite = false;  // passes the check; the file's own rule refuses it
};

const TBadRow kBadRows[] = {
    {"null_date", {QString(), QStringLiteral("07:08:09"), QStringLiteral("Пожар"), QString()}},
    {"empty_date", {QStringLiteral(""), QStringLiteral("07:08:09"), QStringLiteral("Пожар"), QString()}},
    {"null_time", {QStringLiteral("05.03.2024"), QString(), QStringLiteral("Пожар"), QString()}},
    {"null_text", {QStringLiteral("05.03.2024"), QStringLiteral("07:08:09"), QString(), QString()}},
    {"blank_text", {QStringLiteral("05.03.2024"), QStringLiteral("07:08:09"), QStringLiteral(" \t\n"), QString()}},
    {"oversized_text",
     {QStringLiteral("05.03.2024"), QStringLiteral("07:08:09"), QString(TWriteDBThread::kTextLimit + 1, u'ж'),
      QString()}},
    {"oversized_context",
     {QStringLiteral("05.03.2024"), QStringLiteral("07:08:09"), QStringLiteral("Пожар"),
      QString(TWriteDBThread::kContextLimit + 1, u'a')}},
    {"number_as_date", {QStringLiteral("1709622489"), QStringLiteral("07:08:09"), QStringLiteral("Пожар"), QString()}},
    {"text_as_time", {QStringLiteral("05.03.2024"), QStringLiteral("Пожар"), QStringLiteral("Пожар"), QString()}},
    {"control_in_date", {QStringLiteral("05.03\n2024"), QStringLiteral("07:08:09"), QStringLiteral("Пожар"), QString()}},
    {"refused_by_the_file", {QStringLiteral("05.03.2024"), QStringLiteral("07:08:09"), QStringLiteral("яд"), QString()}, true},
};

class ArchiveBadRowTest : public ::testing::TestWithParam<std::tuple<TBadRow, bool>> {
protected:
    QString File() const { return root.Root() + QStringLiteral("/app/archive3.db"); }
    static TArchiveRow Good(int i)
    {
        return {QStringLiteral("05.03.2024"), QStringLiteral("07:08:%1").arg(i, 2, 10, QChar(u'0')),
                QStringLiteral("строка %1").arg(i), QStringLiteral("a=%1").arg(i)};
    }
    int Logged(const QString& prefix)
    {
        QCoreApplication::processEvents();
        int n = 0;
        for (const QString& line : log.EarlyLog())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    test::TTempRoot root;
    TLog log;
};

// The bad row is set aside with one log line, every other row is written in
// order, and later rows are not held up.
TEST_P(ArchiveBadRowTest, IsSetAsideAndEveryOtherRowWritten)
{
    const auto& [bad, fromSpill] = GetParam();
    ASSERT_TRUE(QDir().mkpath(root.Root() + QStringLiteral("/app")));
    if (bad.refusedBySqlite) {
        ASSERT_TRUE(RunOn(File(), TArchiveFile::CreateTableStatement()));
        ASSERT_TRUE(RunOn(File(), QStringLiteral("CREATE TRIGGER poison BEFORE INSERT ON event_msg WHEN "
                                                 "NEW.event_text = 'яд' BEGIN SELECT RAISE(ABORT, 'яд'); END")));
    }
    std::deque<TArchiveRow> rows{Good(0), Good(1), bad.row, Good(2)};
    if (fromSpill) {
        int kept = 0;
        QString why;
        ASSERT_TRUE(TArchiveSpill(File()).Save(rows, &kept, &why)) << why.toStdString();
        ASSERT_EQ(kept, 4);
    }
    TWriteDBThread writer(File(), 5ms, 1000ms, 0ms, &log);
    writer.TakeSpilledRows();
    if (!fromSpill)
        for (const TArchiveRow& row : rows)
            writer.Enqueue(row);
    writer.start();
    ASSERT_TRUE(WaitUntil([&] { return writer.PendingCount() == 0; }));
    writer.Enqueue(Good(3));
    ASSERT_TRUE(WaitUntil([&] { return writer.PendingCount() == 0; }));
    writer.Stop();

    const QStringList expected{QStringLiteral("строка 0"), QStringLiteral("строка 1"), QStringLiteral("строка 2"),
                               QStringLiteral("строка 3")};
    EXPECT_EQ(Column(File(), QStringLiteral("SELECT event_text FROM event_msg ORDER BY event_id")), expected);
    EXPECT_EQ(Column(File(), QStringLiteral("SELECT aliasd FROM event_msg ORDER BY event_id")),
              (QStringList{QStringLiteral("a=0"), QStringLiteral("a=1"), QStringLiteral("a=2"), QStringLiteral("a=3")}));
    QFile aside(File() + QStringLiteral(".rejected"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = aside.readAll().split('\n');
    ASSERT_EQ(lines.size(), 2);  // one line and the end
    EXPECT_EQ(lines[0].split('\t').size(), 5);
    EXPECT_EQ(Logged(QStringLiteral("Архив: строк не записывается: 1, отложены в ") + aside.fileName()), 1);
    EXPECT_EQ(Logged(QStringLiteral("Архив: строки не записаны")), 0);
    EXPECT_FALSE(QFileInfo::exists(File() + QStringLiteral(".unwritten")));
}

INSTANTIATE_TEST_SUITE_P(BadRows, ArchiveBadRowTest, ::testing::Combine(::testing::ValuesIn(kBadRows), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_from_the_spill" : "_stored_now");
                         });

// Tens of thousands of empty rows in a spill list are set aside in one log
// line; none reaches the archive, whose rows stay.
TEST(ArchiveSpillFloodTest, AListOfEmptyRowsIsSetAsideNotWritten)
{
    test::TTempRoot root;
    TLog log;
    const QString file = root.Root() + QStringLiteral("/app/archive3.db");
    ASSERT_TRUE(QDir().mkpath(root.Root() + QStringLiteral("/app")));
    ASSERT_TRUE(RunOn(file, TArchiveFile::CreateTableStatement()));
    ASSERT_TRUE(RunOn(file, QStringLiteral("INSERT INTO event_msg (event_date, event_time, event_text) VALUES "
                                           "('05.03.2024', '07:08:09', 'прежняя')")));
    std::deque<TArchiveRow> rows(60000, TArchiveRow{QStringLiteral(""), QStringLiteral(""), QStringLiteral(""), QString()});
    int kept = 0;
    QString why;
    ASSERT_TRUE(TArchiveSpill(file).Save(rows, &kept, &why));
    ASSERT_GT(kept, 8192);  // more than the queue holds
    TWriteDBThread writer(file, 5ms, 1000ms, 0ms, &log);
    writer.TakeSpilledRows();
    writer.start();
    ASSERT_TRUE(WaitUntil([&] { return writer.PendingCount() == 0; }));
    writer.Stop();
    EXPECT_EQ(Column(file, QStringLiteral("SELECT event_text FROM event_msg")), QStringList{QStringLiteral("прежняя")});
    QCoreApplication::processEvents();
    EXPECT_EQ(log.EarlyLog().filter(QStringLiteral("Архив: строк не записывается: ")).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".unwritten")));
}

}  // namespace
}  // namespace norva
