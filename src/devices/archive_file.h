#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QDateTime>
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
// again at the next attempt. A file SQLite cannot read at all (not a database,
// a folder in its place), or one whose pages a statement finds damaged, is
// moved aside under a dated name and a fresh one is made, with one log line.
// Each other step that makes or moves something is logged. It belongs to the
// thread that made it, as Qt connections do.
//
// Each commit is flushed with the folder that holds the journal, so a row
// once committed survives a power cut.
//
// The table is kept whole in the connection's page cache: the trigger counts
// every row at each insert, and a full table of real rows is larger than
// SQLite's default cache, so without this every insert reads the table back.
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

    // After a statement failed with `failure`: a damaged file (SQLite's
    // CORRUPT or NOTADB) is moved aside and the next Ready() makes a fresh
    // one; true when that happened. Once moved, no file is moved again until
    // rows were written (NoteWritten): storage that damages every fresh file
    // must not fill the folder with copies.
    bool ReplaceDamaged(const QSqlError& failure);
    void NoteWritten() { movedSinceWrite_ = false; }
    static bool IsDamaged(const QSqlError& error);
    // SQLite's READONLY: the connection opened the file read-only and stays
    // so, also once the file can be written again.
    static bool IsReadOnly(const QSqlError& error);
    // The failure as a log line words it; a full disk is said so.
    static QString ErrorText(const QSqlError& error);

    static const QString& CreateTableStatement();
    static const QString& CreateTriggerStatement();

    // The name an unreadable file is moved to.
    static QString AsideName(const QString& fileName, const QDateTime& moment);

private:
    bool OpenedFileIsGone() const;
    void WatchOpenedFile();
    void ForgetOpenedFile();
    bool OpenFile(QSqlDatabase& db, QString* error);
    bool MoveAsideUnreadable(QSqlDatabase& db, const QString& why);
    void SizeCache(QSqlDatabase& db);
    bool ResizeCacheWhenGrown(QSqlDatabase& db);
    bool EnsureSchema(QSqlDatabase& db, QString* error, QSqlError* failure);

    static constexpr int kSqliteReadOnly = 8;
    static constexpr int kSqliteCorrupt = 11;
    static constexpr int kSqliteFull = 13;
    static constexpr int kSqliteNotADb = 26;
    static constexpr qint64 kCacheFloorKiB = 8 * 1024;
    static constexpr int kChecksPerPathLook = 10;
    static constexpr int kReadiesPerSizing = 50;
    void Log(const QString& line) const;

    const QString fileName_;
    const QString connectionName_;
    TLog* log_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int watched_ = -1;  // our own O_PATH descriptor on the file SQLite opened
    mutable int checksSincePath_ = 0;
    qint64 cachedPages_ = 0;
    int readiesSinceSizing_ = 0;
    unsigned movesSeen_ = 0;        // files moved aside in the process when this one was opened
    bool movedSinceWrite_ = false;
    bool quietFresh_ = false;       // the fresh file after a move: its making is not logged again
    bool syncSet_ = false;          // the open connection flushes the folder at each commit
};

// Runs the statements in one IMMEDIATE transaction (the write lock is taken at
// the start, under the busy timeout); rolls back on the first failure.
bool RunInArchiveTransaction(QSqlDatabase& db, const QStringList& statements, QString* error);

}  // namespace norva
