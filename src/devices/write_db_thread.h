#pragma once

#include "core/log_episode.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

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
};

// Writes the archive's queued rows on a thread of its own, through a connection
// of its own (Qt connections stay in the thread that made them). Each cycle it
// writes every row then pending in one transaction, in queue order. A row leaves
// the queue only once its transaction is committed, so a failed write loses
// nothing: the rows stay queued and are tried again at the next cycle, and the
// file, table and trigger are made again first when they are missing.
class TWriteDBThread : public QThread {
public:
    // The table keeps its newest 1025 rows; more queued rows than that could
    // never all stay, so the queue keeps the newest and drops the oldest.
    static constexpr std::size_t kQueueLimit = 1025;

    TWriteDBThread(QString fileName, std::chrono::milliseconds cycle, std::chrono::milliseconds busyTimeout,
                   TLog* log);
    ~TWriteDBThread() override;

    // Any thread; never waits for a write in progress.
    void Enqueue(TArchiveRow row);
    int PendingCount() const;
    // Write attempts that failed since creation.
    int FailedAttempts() const { return failedAttempts_.load(); }

    // Wakes the thread, lets it write what is pending once more and waits for
    // its end. Rows queued afterwards stay queued.
    void Stop();

    // Writes what is pending into `file`. The thread calls it with its own
    // connection; anyone else only while the thread is not running.
    bool WritePending(TArchiveFile& file);

protected:
    void run() override;

private:
    void CycleUntilStopped(TArchiveFile& file);
    void NoteFailure(const QString& error, qsizetype pending);

    const QString fileName_;
    const QString connectionName_;
    const std::chrono::milliseconds cycle_;
    const std::chrono::milliseconds busyTimeout_;
    TLog* log_;

    mutable std::mutex mutex_;  // guards the members down to stop_
    std::condition_variable wake_;
    std::deque<TArchiveRow> queue_;
    std::size_t droppedSinceCopy_ = 0;  // oldest rows dropped while a copy was being written
    bool dropping_ = false;             // a full-queue episode was logged
    bool stop_ = false;

    // Touched only by whoever writes: the thread, or a caller after it ended.
    TLogEpisode failing_;
    std::atomic<int> failedAttempts_{0};
};

}  // namespace norva
