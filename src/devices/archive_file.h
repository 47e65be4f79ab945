#pragma once

#include <QSqlDatabase>
#include <QString>

#include <chrono>

#include <sys/types.h>

namespace norva {

class TLog;

// One connection on the archive file that keeps the file usable. It opens the
// file when it is closed; opens it again when the file was deleted or replaced
// underneath it (the connection would otherwise go on writing into a file no
// one can see); and makes the table and trigger when they are missing, so a
// folder that becomes writable later, or a file someone removed, holds rows
// again at the next attempt. Each step that makes something is logged. It
// belongs to the thread that made it, as Qt connections do.
class TArchiveFile {
public:
    TArchiveFile(QString fileName, QString connectionName, std::chrono::milliseconds busyTimeout, TLog* log);
    ~TArchiveFile();
    TArchiveFile(const TArchiveFile&) = delete;
    TArchiveFile& operator=(const TArchiveFile&) = delete;

    // An open connection on the file at its path, holding the table and the
    // trigger; false with the reason when it cannot be had now.
    bool Ready(QString* error);
    QSqlDatabase Db() const;
    void Close();

    static const QString& CreateTableStatement();
    static const QString& CreateTriggerStatement();

private:
    bool OpenedFileIsGone() const;
    bool EnsureSchema(QSqlDatabase& db, QString* error);
    void Log(const QString& line) const;

    const QString fileName_;
    const QString connectionName_;
    TLog* log_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Runs the statements in one IMMEDIATE transaction (the write lock is taken at
// the start, under the busy timeout); rolls back on the first failure.
bool RunInArchiveTransaction(QSqlDatabase& db, const QStringList& statements, QString* error);

}  // namespace norva
