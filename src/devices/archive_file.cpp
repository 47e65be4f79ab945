#include "devices/archive_file.h"

#include "core/log.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <sys/stat.h>

namespace norva {
namespace {

const QString kCreateTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS event_msg (event_id   INTEGER PRIMARY KEY AUTOINCREMENT, event_date STRING  "
    "NOT NULL, event_time STRING  NOT NULL, event_text VARCHAR(1000)  NOT NULL,aliasd varchar(2000));");
const QString kCreateTrigger = QStringLiteral(
    "CREATE TRIGGER IF NOT EXISTS [insert] BEFORE INSERT ON event_msg FOR EACH ROW WHEN (SELECT COUNT( * ) "
    "FROM event_msg) > 1024 BEGIN DELETE FROM event_msg WHERE (event_id = (SELECT min(event_id) FROM "
    "event_msg));END;");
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
        *error = q.lastError().text();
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
}

void TArchiveFile::Log(const QString& line) const
{
    if (log_)
        log_->Log(line);
}

bool TArchiveFile::OpenedFileIsGone() const
{
    struct stat now {};
    return ::stat(QFile::encodeName(fileName_).constData(), &now) != 0 || now.st_dev != device_ ||
           now.st_ino != inode_;
}

bool TArchiveFile::Ready(QString* error)
{
    QSqlDatabase db = Db();
    if (db.isOpen() && OpenedFileIsGone()) {
        Log(QStringLiteral("Архив: файл %1 удалён или заменён, открывается заново").arg(fileName_));
        db.close();
    }
    if (!db.isOpen()) {
        const bool existed = QFileInfo::exists(fileName_);
        if (!db.open()) {
            *error = db.lastError().text();
            db.close();
            return false;
        }
        struct stat opened {};
        if (::stat(QFile::encodeName(fileName_).constData(), &opened) == 0) {
            device_ = opened.st_dev;
            inode_ = opened.st_ino;
        }
        if (!existed)
            Log(QStringLiteral("Архив: создан файл %1").arg(fileName_));
    }
    return EnsureSchema(db, error);
}

bool TArchiveFile::EnsureSchema(QSqlDatabase& db, QString* error)
{
    int present = 0;
    {
        QSqlQuery q(db);
        if (!q.exec(kSchemaCount) || !q.next()) {
            *error = q.lastError().text();
            return false;
        }
        present = q.value(0).toInt();
    }
    if (present == 2)
        return true;
    if (!RunInArchiveTransaction(db, {kCreateTable, kCreateTrigger}, error))
        return false;
    Log(QStringLiteral("Архив: в файле %1 созданы таблица event_msg и триггер").arg(fileName_));
    return true;
}

}  // namespace norva
