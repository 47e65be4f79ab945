#include "devices/write_db_thread.h"

#include "core/log.h"
#include "devices/archive_file.h"

#include <QFile>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace norva {
namespace {

std::atomic<int> g_writerCounter{0};

const QString kInsert = QStringLiteral(
    "INSERT INTO event_msg (event_date, event_time, event_text, aliasd) VALUES (?, ?, ?, ?)");

// The trigger deletes the oldest row before an insert into a table of more
// than this many.
constexpr qint64 kTriggerCount = 1024;

std::optional<qint64> Scalar(QSqlDatabase& db, const QString& sql, QSqlError* failure)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next()) {
        *failure = q.lastError();
        return std::nullopt;
    }
    const qint64 value = q.value(0).isNull() ? 0 : q.value(0).toLongLong();
    q.finish();
    return value;
}

// Before a row goes into a full table: the oldest remote row of the run
// leaves in its place, unless older runs' rows are still there to go; the
// trigger takes the oldest row otherwise.
bool MakeRoom(QSqlDatabase& db, TRemoteArchiveRows* remote, QSqlError* failure)
{
    if (remote->ids.empty())
        return true;
    const auto count = Scalar(db, QStringLiteral("SELECT COUNT(*) FROM event_msg"), failure);
    if (!count)
        return false;
    if (*count <= kTriggerCount)
        return true;
    const auto oldest = Scalar(db, QStringLiteral("SELECT min(event_id) FROM event_msg"), failure);
    if (!oldest)
        return false;
    if (remote->firstOfRun == 0 || *oldest < remote->firstOfRun)
        return true;
    QSqlQuery erase(db);
    if (!erase.prepare(QStringLiteral("DELETE FROM event_msg WHERE event_id = ?"))) {
        *failure = erase.lastError();
        return false;
    }
    while (!remote->ids.empty()) {
        erase.addBindValue(remote->ids.front());
        remote->ids.pop_front();
        if (!erase.exec()) {
            *failure = erase.lastError();
            return false;
        }
        // One the trigger or a clear took already deleted nothing.
        if (erase.numRowsAffected() > 0)
            break;
    }
    erase.finish();
    return true;
}

// After the rows: remote rows the trigger or a clear removed are forgotten.
bool ForgetGoneRemote(QSqlDatabase& db, TRemoteArchiveRows* remote, QSqlError* failure)
{
    if (remote->ids.empty())
        return true;
    const auto oldest = Scalar(db, QStringLiteral("SELECT min(event_id) FROM event_msg"), failure);
    if (!oldest)
        return false;
    while (!remote->ids.empty() && remote->ids.front() < *oldest)
        remote->ids.pop_front();
    return true;
}

// One transaction for all rows. IMMEDIATE takes the write lock at the start,
// where SQLite's busy timeout applies, instead of at commit, where a reader
// upgrading at the same time could make it give up at once. `remote` changes
// only when the rows are committed.
bool WriteRowsOnce(TArchiveFile& file, const std::vector<TArchiveRow>& rows, TRemoteArchiveRows* remote,
                   QString* error, QSqlError* failure)
{
    if (!file.Ready(error))
        return false;
    QSqlDatabase db = file.Db();
    QSqlQuery control(db);
    if (!control.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        *failure = control.lastError();
        *error = TArchiveFile::ErrorText(*failure);
        return false;
    }
    TRemoteArchiveRows next = *remote;
    bool ok = true;
    {
        QSqlQuery insert(db);
        ok = insert.prepare(kInsert);
        if (!ok)
            *failure = insert.lastError();
        for (std::size_t i = 0; ok && i < rows.size(); ++i) {
            const TArchiveRow& row = rows[i];
            if (!MakeRoom(db, &next, failure)) {
                ok = false;
                break;
            }
            insert.addBindValue(row.date);
            insert.addBindValue(row.time);
            insert.addBindValue(row.text);
            insert.addBindValue(row.aliasd);
            ok = insert.exec();
            if (!ok) {
                *failure = insert.lastError();
                break;
            }
            const qint64 id = insert.lastInsertId().toLongLong();
            if (next.firstOfRun == 0)
                next.firstOfRun = id;
            if (row.remote)
                next.ids.push_back(id);
        }
        insert.finish();
    }
    if (ok)
        ok = ForgetGoneRemote(db, &next, failure);
    if (ok && !control.exec(QStringLiteral("COMMIT"))) {
        *failure = control.lastError();
        ok = false;
    }
    if (!ok) {
        *error = TArchiveFile::ErrorText(*failure);
        control.finish();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    *remote = std::move(next);
    file.NoteWritten();
    return true;
}

// A file whose pages are damaged fails every later insert inside the
// trigger's count, and the rows would wait for ever: it is replaced, and the
// same rows, in their order, go into the fresh file at once.
bool WriteRows(TArchiveFile& file, const std::vector<TArchiveRow>& rows, TRemoteArchiveRows* remote, QString* error)
{
    QSqlError failure;
    if (WriteRowsOnce(file, rows, remote, error, &failure))
        return true;
    if (file.ReplaceDamaged(failure)) {
        // The fresh file counts its rows from 1 again.
        *remote = {};
        return WriteRowsOnce(file, rows, remote, error, &failure);
    }
    // The next attempt opens the file again, so it writes once it can.
    if (TArchiveFile::IsReadOnly(failure))
        file.Close();
    return false;
}

}  // namespace

TWriteDBThread::TWriteDBThread(QString fileName, std::chrono::milliseconds cycle,
                               std::chrono::milliseconds busyTimeout, std::chrono::milliseconds stopBound,
                               TLog* log)
    : fileName_(std::move(fileName)),
      connectionName_(QStringLiteral("norva-archive-writer-%1").arg(++g_writerCounter)),
      cycle_(cycle),
      busyTimeout_(busyTimeout),
      stopBound_(stopBound),
      log_(log),
      spill_(fileName_)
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
        const auto remote = std::find_if(queue_.begin(), queue_.end(), [](const TArchiveRow& r) { return r.remote; });
        queue_.erase(remote != queue_.end() ? remote : queue_.begin());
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
        DrainBeforeEnd(file);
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

void TWriteDBThread::DrainBeforeEnd(TArchiveFile& file)
{
    // What was queued up to the stop is written before the thread ends, as
    // long as the bound allows: a lock or a full disk may pass meanwhile.
    constexpr std::chrono::milliseconds kRetry(100);
    const auto deadline = std::chrono::steady_clock::now() + stopBound_;
    while (!WritePending(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::min(cycle_, kRetry));
}

void TWriteDBThread::TakeSpilledRows()
{
    std::vector<TArchiveRow> rows;
    QString why;
    if (!spill_.Load(&rows, &why)) {
        // Kept for a person to look at: it may be the only copy of its rows.
        const QString aside = TArchiveFile::AsideName(spill_.FileName(), QDateTime::currentDateTime());
        QFile::rename(spill_.FileName(), aside);
        Log(QStringLiteral("Архив: %1; файл перенесён в %2").arg(why, aside));
    } else if (!rows.empty()) {
        std::lock_guard lock(mutex_);
        queue_.insert(queue_.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        TrimLocked();
        spillOnDisk_ = true;
        Log(QStringLiteral("Архив: строк, не записанных при прошлом завершении: %1, записываются первыми")
                .arg(rows.size()));
    } else if (spill_.Exists() && !spill_.Remove(&why)) {
        Log(QStringLiteral("Архив: пустой список несохранённых строк не удалён: %1").arg(why));
    }
    if (!spillOnDisk_ && !spill_.HoldReserve(&why))
        Log(QStringLiteral("Архив: запас места для несохранённых строк не создан: %1").arg(why));
}

int TWriteDBThread::SpillPending(QString* why)
{
    std::deque<TArchiveRow> rows;
    {
        std::lock_guard lock(mutex_);
        rows = queue_;
    }
    if (rows.empty())
        return 0;
    int kept = 0;
    if (!spill_.Save(rows, &kept, why))
        return 0;
    spillOnDisk_ = true;
    if (kept < static_cast<int>(rows.size()))
        *why = QStringLiteral("в списке место только для %1 Б").arg(TArchiveSpill::kLimit);
    return kept;
}

void TWriteDBThread::DropWrittenSpill()
{
    if (!spillOnDisk_)
        return;
    QString why;
    if (!spill_.Remove(&why)) {
        // Written again at the next start: a row twice rather than none.
        Log(QStringLiteral("Архив: список несохранённых строк не удалён: %1").arg(why));
        return;
    }
    spillOnDisk_ = false;
    if (!spill_.HoldReserve(&why))
        Log(QStringLiteral("Архив: запас места для несохранённых строк не создан: %1").arg(why));
}

void TWriteDBThread::Log(const QString& line) const
{
    if (log_)
        log_->Log(line);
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
    if (!WriteRows(file, rows, &remoteRows_, &error)) {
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
    DropWrittenSpill();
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
