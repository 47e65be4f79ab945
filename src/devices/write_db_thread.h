#pragma once

#include "core/log_episode.h"
#include "devices/archive_spill.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace norva {

class TArchiveFile;
class TLog;

// One row of event_msg as it waits in the write queue: its values are fixed
// when the text is stored, not when the row is written.
struct TArchiveRow {
    QString date;
    QString time;
    QString text;
    QString aliasd;
    // Made while a remote client's or a neighbour's request was handled.
    bool remote = false;
};

// The rows of this run that remote requests made, as they stand in the
// table: they give way before the panel's own rows of the run.
struct TRemoteArchiveRows {
    qint64 firstOfRun = 0;     // event_id of the run's first row; 0 until written
    std::deque<qint64> ids;    // ascending
};

// Why the archive does not take `row` (a date, time or text missing, blank,
// of the wrong shape or too long); empty when it does. Rows read back from a
// spill list pass the same check as rows stored now.
QString ArchiveRowFault(const TArchiveRow& row);

// Writes the archive's queued rows on a thread of its own, through a connection
// of its own (Qt connections stay in the thread that made them). Each cycle it
// takes every row then queued and writes them in one transaction, in queue
// order. A row that fails for its own reason (ArchiveRowFault, or refused by
// SQLite itself) is set aside in a file beside the archive (".rejected", one
// line a row) with one log line per episode, and the rest is written in
// order. A failed write loses nothing: the rows go back to the head of the
// queue and are tried again at the next cycle, and the file, table and trigger
// are made again first when they are missing. A file whose pages are damaged
// is not waited on: it is moved aside and the same rows go into a fresh one.
// At its stop it keeps trying for a bounded time; what still cannot be
// written is kept in a spill list (TArchiveSpill) and written first at the
// next start.
//
// The table keeps its last 1,025 rows. No remote client or neighbour pushes
// the panel's own rows of the run out of it: when the table is full, a new
// row takes the place of the oldest row that a remote request made in this
// run (older runs' rows go first), so a flood of them rotates among
// themselves and the panel's own rows leave only for its own newer ones.
class TWriteDBThread : public QThread {
public:
    // Every row goes through the table (its counter tells the upper level
    // none was lost), so the queue rides out a writer held up for a few
    // seconds (a slow flush on a busy card) at five times the link's rate;
    // beyond that it keeps the newest and drops the oldest, and says how many.
    // Rows the writer has taken are not counted: they are being written.
    static constexpr std::size_t kQueueLimit = 8192;
    // Longest event text and context a row may have, in characters.
    static constexpr qsizetype kTextLimit = 4000;
    static constexpr qsizetype kContextLimit = 16000;
    // The set-aside file's bound; rows past it are only counted in the log.
    static constexpr qint64 kSetAsideLimit = 4 * 1024 * 1024;

    TWriteDBThread(QString fileName, std::chrono::milliseconds cycle, std::chrono::milliseconds busyTimeout,
                   std::chrono::milliseconds stopBound, TLog* log);
    ~TWriteDBThread() override;

    // Any thread; never waits for a write in progress.
    void Enqueue(TArchiveRow row);
    // Rows queued or being written, not yet committed.
    int PendingCount() const;
    // Rows dropped from the full queue since creation.
    int DroppedCount() const;
    // Write attempts that failed since creation.
    int FailedAttempts() const { return failedAttempts_.load(); }

    // Wakes the thread, lets it try to write what is pending until the stop
    // bound has passed and waits for its end. Rows queued afterwards stay
    // queued.
    void Stop();

    // Before the thread starts: the rows a previous run kept in the spill
    // list go to the head of the queue, unless the archive's mark says they
    // were committed already; and the spill's reserve is made. `archive`: a
    // connection on the archive to read the mark through (one of its own
    // when none is given).
    void TakeSpilledRows(TArchiveFile* archive = nullptr);
    // After the thread ended: the rows still pending replace the spill list
    // (they stay queued). Returns how many were kept; `why` gets the reason
    // when some or all were not.
    int SpillPending(QString* why);
    const QString& SpillFileName() const { return spill_.FileName(); }

    // Writes what is pending into `file`. The thread calls it with its own
    // connection; anyone else only while the thread is not running.
    bool WritePending(TArchiveFile& file);

protected:
    void run() override;

private:
    void CycleUntilStopped(TArchiveFile& file);
    void DrainBeforeEnd(TArchiveFile& file);
    // After a write: a spill list whose rows are now in the archive goes.
    void DropWrittenSpill();
    struct TSetAsideRow {
        TArchiveRow row;
        QString why;
    };
    void SetAside(const std::vector<TSetAsideRow>& aside);
    void KeepReserve();
    void NoteFailure(const QString& error, qsizetype pending);
    // Under mutex_: drops the oldest waiting rows beyond the limit.
    // The oldest remote rows go first.
    void TrimLocked();
    void LogDropped();
    void Log(const QString& line) const;

    const QString fileName_;
    const QString connectionName_;
    const std::chrono::milliseconds cycle_;
    const std::chrono::milliseconds busyTimeout_;
    const std::chrono::milliseconds stopBound_;
    TLog* log_;

    mutable std::mutex mutex_;  // guards the members down to stop_
    std::condition_variable wake_;
    std::deque<TArchiveRow> queue_;
    std::size_t inFlight_ = 0;     // rows taken by the writer and not yet committed or given back
    std::size_t droppedUnlogged_ = 0;
    std::size_t droppedTotal_ = 0;
    bool stop_ = false;

    // Touched only by whoever writes: the thread, or a caller after it ended.
    TLogEpisode failing_;
    std::atomic<int> failedAttempts_{0};
    TArchiveSpill spill_;
    bool spillOnDisk_ = false;   // a spill list holds rows that are also queued
    bool spillWritten_ = false;  // ... and they were committed since (its removal failed)
    quint32 spillId_ = 0;        // the list's number
    quint32 mark_ = 0;           // the number of the last list the archive took in
    bool reserveHeld_ = false;
    std::chrono::steady_clock::time_point nextReserveTry_{};
    TLogEpisode setAside_;
    int setAsideCount_ = 0;
    TRemoteArchiveRows remoteRows_;
};

}  // namespace norva
