#include "devices/archive_file.h"

#include "core/file_utils.h"
#include "core/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {
namespace {

const QString kCreateTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS event_msg (event_id   INTEGER PRIMARY KEY AUTOINCREMENT, event_date STRING  "
    "NOT NULL, event_time STRING  NOT NULL, event_text VARCHAR(1000)  NOT NULL,aliasd varchar(2000));");
const QString kCreateTrigger = QStringLiteral(
    "CREATE TRIGGER IF NOT EXISTS [insert] BEFORE INSERT ON event_msg FOR EACH ROW WHEN (SELECT COUNT( * ) "
    "FROM event_msg) > 1024 BEGIN DELETE FROM event_msg WHERE (event_id = (SELECT min(event_id) FROM "
    "event_msg));END;");
// Files moved aside by any connection of the process: the others' connections
// still hold the old file open, and a rename leaves it a name, so they look
// at this to open the fresh file at their next use.
std::atomic<unsigned> g_movedAside{0};

const QString kSchemaCount = QStringLiteral(
    "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'event_msg') OR "
    "(type = 'trigger' AND name = 'insert')");

}  // namespace

bool RunInArchiveTransaction(QSqlDatabase& db, const QStringList& statements, QString* error)
{
    QSqlQuery q(db);
    bool ok = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
    for (qsizetype i = 0; ok && i < statements.size(); ++i)
        ok = q.exec(statements[i]);
    ok = ok && q.exec(QStringLiteral("COMMIT"));
    if (!ok) {
        *error = TArchiveFile::ErrorText(q.lastError());
        q.finish();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    }
    return ok;
}

TArchiveFile::TArchiveFile(QString fileName, QString connectionName, std::chrono::milliseconds busyTimeout,
                           TLog* log)
    : fileName_(std::move(fileName)), connectionName_(std::move(connectionName)), log_(log)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db.setDatabaseName(fileName_);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeout.count()));
}

TArchiveFile::~TArchiveFile()
{
    Close();
    QSqlDatabase::removeDatabase(connectionName_);
}

const QString& TArchiveFile::CreateTableStatement() { return kCreateTable; }

const QString& TArchiveFile::CreateTriggerStatement() { return kCreateTrigger; }

QSqlDatabase TArchiveFile::Db() const { return QSqlDatabase::database(connectionName_, false); }

void TArchiveFile::Close()
{
    QSqlDatabase db = Db();
    db.close();
    ForgetOpenedFile();
}

void TArchiveFile::Log(const QString& line) const
{
    if (log_)
        log_->Log(line);
}

QString TArchiveFile::AsideName(const QString& fileName, const QDateTime& moment)
{
    return fileName + QStringLiteral(".unreadable-") + moment.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

bool TArchiveFile::OpenedFileIsGone() const
{
    // A file deleted or replaced by a rename has no name left. The path is
    // looked at as well, but seldom, for a file renamed away with nothing in
    // its place.
    struct stat now {};
    if (watched_ >= 0 && ::fstat(watched_, &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
        if (now.st_nlink == 0)
            return true;
        if (++checksSincePath_ < kChecksPerPathLook)
            return false;
    }
    checksSincePath_ = 0;
    return ::stat(QFile::encodeName(fileName_).constData(), &now) != 0 || now.st_dev != device_ ||
           now.st_ino != inode_;
}

void TArchiveFile::WatchOpenedFile()
{
    ForgetOpenedFile();
    const QByteArray path = QFile::encodeName(fileName_);
    // O_PATH: closing an ordinary descriptor on the file would drop every
    // POSIX lock this process holds on it, SQLite's included; closing an
    // O_PATH one leaves them alone. SQLite has the file open already, so this
    // names the same inode unless the file was replaced in between, which the
    // next check then sees as a replacement.
    watched_ = ::open(path.constData(), O_PATH | O_CLOEXEC);
    struct stat opened {};
    if (watched_ < 0 || ::fstat(watched_, &opened) != 0) {
        ForgetOpenedFile();
        return;
    }
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
}

void TArchiveFile::ForgetOpenedFile()
{
    if (watched_ >= 0)
        ::close(watched_);
    watched_ = -1;
}

namespace {

// The primary result code, extended codes included: Qt gives SQLite's code as
// the native error code.
int PrimaryCode(const QSqlError& error)
{
    bool number = false;
    const int code = error.nativeErrorCode().toInt(&number) & 0xff;
    return number ? code : -1;
}

}  // namespace

bool TArchiveFile::IsDamaged(const QSqlError& error)
{
    const int code = PrimaryCode(error);
    return code == kSqliteNotADb || code == kSqliteCorrupt;
}

bool TArchiveFile::IsReadOnly(const QSqlError& error) { return PrimaryCode(error) == kSqliteReadOnly; }

QString TArchiveFile::ErrorText(const QSqlError& error)
{
    // SQLite's own words for a full disk also blame the database.
    if (PrimaryCode(error) == kSqliteFull)
        return QStringLiteral("нет места на диске");
    return error.text();
}

bool TArchiveFile::ReplaceDamaged(const QSqlError& failure)
{
    if (!IsDamaged(failure) || movedSinceWrite_)
        return false;
    QSqlDatabase db = Db();
    return MoveAsideUnreadable(db, failure.text());
}

bool TArchiveFile::MoveAsideUnreadable(QSqlDatabase& db, const QString& why)
{
    if (movedSinceWrite_)
        return false;
    db.close();
    ForgetOpenedFile();
    struct stat now {};
    const QByteArray path = QFile::encodeName(fileName_);
    // Only what this connection found unreadable: another connection may have
    // put a fresh file there meanwhile.
    if (::stat(path.constData(), &now) != 0)
        return true;
    if (!S_ISDIR(now.st_mode) && inode_ != 0 && (now.st_dev != device_ || now.st_ino != inode_))
        return true;
    QString aside = AsideName(fileName_, QDateTime::currentDateTime());
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = AsideName(fileName_, QDateTime::currentDateTime()) + u'-' + QString::number(n);
    if (::rename(path.constData(), QFile::encodeName(aside).constData()) != 0) {
        Log(QStringLiteral("Архив: файл %1 не читается (%2) и не перенесён в %3: %4")
                .arg(fileName_, why, aside, ErrnoText()));
        return false;
    }
    // A journal left beside it belongs to the old file and must not be played
    // into the new one.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QString side = fileName_ + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            QFile::rename(side, aside + QLatin1String(suffix));
    }
    Log(QStringLiteral("Архив: файл %1 не читается (%2), перенесён в %3; создаётся новый").arg(fileName_, why, aside));
    device_ = 0;
    inode_ = 0;
    ++g_movedAside;
    movedSinceWrite_ = true;
    quietFresh_ = true;
    return true;
}

void TArchiveFile::SizeCache(QSqlDatabase& db)
{
    QSqlQuery q(db);
    qint64 pageSize = 0;
    qint64 pages = 0;
    if (q.exec(QStringLiteral("PRAGMA page_size")) && q.next())
        pageSize = q.value(0).toLongLong();
    if (q.exec(QStringLiteral("PRAGMA page_count")) && q.next())
        pages = q.value(0).toLongLong();
    // Room for the table as it is and for it to grow by half; the trigger keeps
    // the row count bounded, so this stays small.
    const qint64 kib = std::max<qint64>(kCacheFloorKiB, pageSize * pages * 3 / 2 / 1024);
    q.exec(QStringLiteral("PRAGMA cache_size = -%1").arg(kib));
    cachedPages_ = pageSize > 0 ? kib * 1024 / pageSize : 0;
    readiesSinceSizing_ = 0;
}

bool TArchiveFile::OpenFile(QSqlDatabase& db, QString* error)
{
    if (QFileInfo(fileName_).isDir() && !MoveAsideUnreadable(db, QStringLiteral("на его месте каталог"))) {
        *error = QStringLiteral("на месте файла %1 каталог").arg(fileName_);
        return false;
    }
    const bool existed = QFileInfo::exists(fileName_);
    if (!db.open()) {
        *error = ErrorText(db.lastError());
        db.close();
        return false;
    }
    syncSet_ = false;
    WatchOpenedFile();
    movesSeen_ = g_movedAside.load();
    if (!existed && !quietFresh_)
        Log(QStringLiteral("Архив: создан файл %1").arg(fileName_));
    SizeCache(db);
    return true;
}

bool TArchiveFile::Ready(QString* error)
{
    QSqlDatabase db = Db();
    if (db.isOpen() && movesSeen_ != g_movedAside.load()) {
        // Moved aside through another connection, which has logged it.
        db.close();
        ForgetOpenedFile();
    }
    if (db.isOpen() && OpenedFileIsGone()) {
        Log(QStringLiteral("Архив: файл %1 удалён или заменён, открывается заново").arg(fileName_));
        db.close();
        ForgetOpenedFile();
    }
    if (!db.isOpen() && !OpenFile(db, error))
        return false;
    QSqlError failure;
    if (!EnsureSchema(db, error, &failure)) {
        if (!IsDamaged(failure) || !MoveAsideUnreadable(db, failure.text()))
            return false;
        if (!OpenFile(db, error) || !EnsureSchema(db, error, &failure))
            return false;
    }
    quietFresh_ = false;
    if (!syncSet_) {
        // The commit is the journal's removal; without a flush of the folder
        // a power cut can bring the journal back and roll a committed row
        // out. Nothing is written before it holds.
        QSqlQuery sync(db);
        if (!sync.exec(QStringLiteral("PRAGMA synchronous = EXTRA"))) {
            *error = ErrorText(sync.lastError());
            return false;
        }
        syncSet_ = true;
    }
    return ResizeCacheWhenGrown(db);
}

bool TArchiveFile::ResizeCacheWhenGrown(QSqlDatabase& db)
{
    if (++readiesSinceSizing_ < kReadiesPerSizing)
        return true;
    readiesSinceSizing_ = 0;
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("PRAGMA page_count")) && q.next() && q.value(0).toLongLong() * 3 / 2 > cachedPages_) {
        q.finish();
        SizeCache(db);
    }
    return true;
}

bool TArchiveFile::EnsureSchema(QSqlDatabase& db, QString* error, QSqlError* failure)
{
    int present = 0;
    {
        QSqlQuery q(db);
        if (!q.exec(kSchemaCount) || !q.next()) {
            *failure = q.lastError();
            *error = ErrorText(*failure);
            return false;
        }
        present = q.value(0).toInt();
    }
    if (present == 2)
        return true;
    if (!RunInArchiveTransaction(db, {kCreateTable, kCreateTrigger}, error))
        return false;
    if (!quietFresh_)
        Log(QStringLiteral("Архив: в файле %1 созданы таблица event_msg и триггер").arg(fileName_));
    return true;
}

}  // namespace norva
