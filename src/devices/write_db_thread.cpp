#include "devices/write_db_thread.h"

#include "core/log.h"
#include "devices/archive_file.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace norva {
namespace {

std::atomic<int> g_writerCounter{0};

const QString kInsert = QStringLiteral(
    "INSERT INTO event_msg (event_date, event_time, event_text, aliasd) VALUES (?, ?, ?, ?)");

// One transaction for all rows. IMMEDIATE takes the write lock at the start,
// where SQLite's busy timeout applies, instead of at commit, where a reader
// upgrading at the same time could make it give up at once.
bool WriteRowsOnce(TArchiveFile& file, const std::vector<TArchiveRow>& rows, QString* error, QSqlError* failure)
{
    if (!file.Ready(error))
        return false;
    QSqlDatabase db = file.Db();
    QSqlQuery control(db);
    if (!control.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        *failure = control.lastError();
        *error = failure->text();
        return false;
    }
    bool ok = true;
    {
        QSqlQuery insert(db);
        ok = insert.prepare(kInsert);
        for (std::size_t i = 0; ok && i < rows.size(); ++i) {
            const TArchiveRow& row = rows[i];
            insert.addBindValue(row.date);
            insert.addBindValue(row.time);
            insert.addBindValue(row.text);
            insert.addBindValue(row.aliasd);
            ok = insert.exec();
        }
        if (!ok)
            *failure = insert.lastError();
        insert.finish();
    }
    if (ok && !control.exec(QStringLiteral("COMMIT"))) {
        *failure = control.lastError();
        ok = false;
    }
    if (!ok) {
        *error = failure->text();
        control.finish();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    file.NoteWritten();
    return true;
}

// A file whose pages are damaged fails every later insert inside the
// trigger's count, and the rows would wait for ever: it is replaced, and the
// same rows, in their order, go into the fresh file at once.
bool WriteRows(TArchiveFile& file, const std::vector<TArchiveRow>& rows, QString* error)
{
    QSqlError failure;
    if (WriteRowsOnce(file, rows, error, &failure))
        return true;
    if (file.ReplaceDamaged(failure))
        return WriteRowsOnce(file, rows, error, &failure);
    // The next attempt opens the file again, so it writes once it can.
    if (TArchiveFile::IsReadOnly(failure))
        file.Close();
    return false;
}

}  // namespace

TWriteDBThread::TWriteDBThread(QString fileName, std::chrono::milliseconds cycle,
                               std::chrono::milliseconds busyTimeout, TLog* log)
    : fileName_(std::move(fileName)),
      connectionName_(QStringLiteral("norva-archive-writer-%1").arg(++g_writerCounter)),
      cycle_(cycle),
      busyTimeout_(busyTimeout),
      log_(log)
{
    // Names the thread for top and perf.
    setObjectName(QStringLiteral("archive writer"));
}

TWriteDBThread::~TWriteDBThread() { Stop(); }

void TWriteDBThread::Enqueue(TArchiveRow row)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(row));
    TrimLocked();
}

void TWriteDBThread::TrimLocked()
{
    while (queue_.size() > kQueueLimit) {
        queue_.pop_front();
        ++droppedUnlogged_;
        ++droppedTotal_;
    }
}

void TWriteDBThread::LogDropped()
{
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        dropped = std::exchange(droppedUnlogged_, 0);
    }
    if (dropped > 0 && log_)
        log_->Log(QStringLiteral("Архив: в очереди больше %1 строк, старейшие отброшены: %2")
                      .arg(kQueueLimit)
                      .arg(dropped));
}

int TWriteDBThread::DroppedCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(droppedTotal_);
}

int TWriteDBThread::PendingCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(queue_.size() + inFlight_);
}

void TWriteDBThread::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    wait();
    // Pairs with the thread's last step: a thread sanitizer cannot see the
    // join inside QThread::wait.
    std::lock_guard lock(mutex_);
}

void TWriteDBThread::run()
{
    {
        TArchiveFile file(fileName_, connectionName_, busyTimeout_, log_);
        CycleUntilStopped(file);
        // What was queued up to the stop is written before the thread ends.
        WritePending(file);
    }
    // The thread's last step (see Stop).
    std::lock_guard lock(mutex_);
}

void TWriteDBThread::CycleUntilStopped(TArchiveFile& file)
{
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, cycle_, [this] { return stop_; });
        if (stop_)
            break;
        lock.unlock();
        WritePending(file);
        lock.lock();
    }
}

bool TWriteDBThread::WritePending(TArchiveFile& file)
{
    // The rows leave the queue while they are written, so the GUI thread's
    // bound applies to waiting rows only and never drops a row being written.
    std::vector<TArchiveRow> rows;
    {
        std::lock_guard lock(mutex_);
        rows.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        inFlight_ = rows.size();
    }
    if (rows.empty()) {
        LogDropped();
        return true;
    }
    QString error;
    if (!WriteRows(file, rows, &error)) {
        {
            std::lock_guard lock(mutex_);
            queue_.insert(queue_.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
            inFlight_ = 0;
            TrimLocked();
        }
        LogDropped();
        NoteFailure(error, static_cast<qsizetype>(rows.size()));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        inFlight_ = 0;
    }
    LogDropped();
    failing_.Recover(log_, QStringLiteral("Архив: строки снова записываются"));
    return true;
}

void TWriteDBThread::NoteFailure(const QString& error, qsizetype pending)
{
    // A folder that cannot be written or a file that stays locked would
    // otherwise fill the log window every cycle.
    failing_.Fail(log_, QStringLiteral("Архив: строки не записаны (в очереди %1), повтор в следующем цикле: %2")
                            .arg(pending)
                            .arg(error));
    ++failedAttempts_;
}

}  // namespace norva
