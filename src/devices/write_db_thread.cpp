#include "devices/write_db_thread.h"

#include "core/file_utils.h"
#include "core/log.h"
#include "devices/archive_file.h"

#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr int kSqliteTooBig = 18;
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteMismatch = 20;

// A failure of the row itself, not of the file or the disk: the same row
// fails again at every attempt.
bool IsRowsOwnFailure(const QSqlError& error)
{
    bool number = false;
    const int code = error.nativeErrorCode().toInt(&number) & 0xff;
    return number && (code == kSqliteTooBig || code == kSqliteConstraint || code == kSqliteMismatch);
}

// One transaction for all rows; `mark`, when not 0, goes into the archive's
// header in the same commit. IMMEDIATE takes the write lock at the start,
// where SQLite's busy timeout applies, instead of at commit, where a reader
// upgrading at the same time could make it give up at once. `badRow` gets the
// index of a row that failed for its own reason, else -1. `remote` changes
// only when the rows are committed.
bool WriteRowsOnce(TArchiveFile& file, const std::vector<TArchiveRow>& rows, quint32 mark,
                   TRemoteArchiveRows* remote, QString* error, QSqlError* failure, int* badRow)
{
    *badRow = -1;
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
                if (IsRowsOwnFailure(*failure))
                    *badRow = static_cast<int>(i);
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
    if (ok && mark != 0 && !control.exec(QStringLiteral("PRAGMA user_version = %1").arg(mark))) {
        *failure = control.lastError();
        ok = false;
    }
    if (ok && !control.exec(QStringLiteral("COMMIT"))) {
        *failure = control.lastError();
        *badRow = -1;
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
bool WriteRows(TArchiveFile& file, const std::vector<TArchiveRow>& rows, quint32 mark, TRemoteArchiveRows* remote,
               QString* error, int* badRow)
{
    QSqlError failure;
    if (WriteRowsOnce(file, rows, mark, remote, error, &failure, badRow))
        return true;
    if (*badRow >= 0)
        return false;
    if (file.ReplaceDamaged(failure)) {
        // The fresh file counts its rows from 1 again.
        *remote = {};
        return WriteRowsOnce(file, rows, mark, remote, error, &failure, badRow);
    }
    // The next attempt opens the file again, so it writes once it can.
    if (TArchiveFile::IsReadOnly(failure))
        file.Close();
    return false;
}

// The archive's mark of the last list of unwritten rows it took in; 0 when
// none or when it cannot be read.
quint32 ReadMark(TArchiveFile& file)
{
    QString error;
    if (!file.Ready(&error))
        return 0;
    QSqlQuery q(file.Db());
    const quint32 mark = q.exec(QStringLiteral("PRAGMA user_version")) && q.next() ? q.value(0).toUInt() : 0;
    q.finish();
    return mark;
}

bool PlainField(const QString& value, qsizetype limit)
{
    return !value.isNull() && value.size() <= limit &&
           std::none_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < u' '; });
}

// Set-aside lines: tabs, line ends and backslashes escaped, a null value as \N.
QString SetAsideField(const QString& value)
{
    if (value.isNull())
        return QStringLiteral("\\N");
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

}  // namespace

QString ArchiveRowFault(const TArchiveRow& row)
{
    // The shapes the archive writes its moments in, with any of the separators a setting gives them.
    static const QRegularExpression date(QStringLiteral("^\\d{1,2}[./-]\\d{1,2}[./-]\\d{2,4}$"));
    static const QRegularExpression time(QStringLiteral("^\\d{1,2}[:.-]\\d{2}[:.-]\\d{2}$"));
    if (!PlainField(row.date, 32) || !date.match(row.date).hasMatch())
        return QStringLiteral("дата не дата");
    if (!PlainField(row.time, 32) || !time.match(row.time).hasMatch())
        return QStringLiteral("время не время");
    if (row.text.isNull() || std::all_of(row.text.begin(), row.text.end(), [](QChar c) { return c.unicode() <= u' '; }))
        return QStringLiteral("пустой текст");
    if (row.text.size() > TWriteDBThread::kTextLimit)
        return QStringLiteral("текст длиннее %1 знаков").arg(TWriteDBThread::kTextLimit);
    if (row.aliasd.size() > TWriteDBThread::kContextLimit)
        return QStringLiteral("контекст длиннее %1 знаков").arg(TWriteDBThread::kContextLimit);
    return {};
}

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

void TWriteDBThread::TakeSpilledRows(TArchiveFile* archive)
{
    if (archive) {
        mark_ = ReadMark(*archive);
    } else {
        TArchiveFile own(fileName_, connectionName_ + QStringLiteral("-start"), busyTimeout_, log_);
        mark_ = ReadMark(own);
    }
    std::vector<TArchiveRow> rows;
    QString why;
    quint32 id = 0;
    if (!spill_.Load(&rows, &why, &id)) {
        // Kept for a person to look at: it may be the only copy of its rows.
        const QString aside = TArchiveFile::AsideName(spill_.FileName(), QDateTime::currentDateTime());
        QFile::rename(spill_.FileName(), aside);
        Log(QStringLiteral("Архив: %1; файл перенесён в %2").arg(why, aside));
    } else if (!rows.empty() && id != 0 && id == mark_) {
        // Committed before a cut took the list's removal: written once, not again.
        if (spill_.Remove(&why))
            Log(QStringLiteral("Архив: строки, не записанные при прошлом завершении (%1), уже в архиве, список убран")
                    .arg(rows.size()));
        else
            Log(QStringLiteral("Архив: строки прежнего списка уже в архиве, список не удалён: %1").arg(why));
    } else if (!rows.empty()) {
        std::lock_guard lock(mutex_);
        queue_.insert(queue_.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        TrimLocked();
        spillOnDisk_ = true;
        spillWritten_ = false;
        spillId_ = id;
        Log(QStringLiteral("Архив: строк, не записанных при прошлом завершении: %1, записываются первыми")
                .arg(rows.size()));
    } else if (spill_.Exists() && !spill_.Remove(&why)) {
        Log(QStringLiteral("Архив: пустой список несохранённых строк не удалён: %1").arg(why));
    }
    // Also beside a list: the next stop may find the disk as full as this one did.
    reserveHeld_ = spill_.HoldReserve(&why);
    if (!reserveHeld_)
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
    quint32 id = 0;
    reserveHeld_ = false;
    if (spill_.Save(rows, &kept, why, mark_, &id)) {
        spillOnDisk_ = true;
        spillWritten_ = false;
        spillId_ = id;
        if (kept < static_cast<int>(rows.size()))
            *why = QStringLiteral("в списке место только для %1 Б").arg(TArchiveSpill::kLimit);
        return kept;
    }
    // The list on the disk still holds the rows it had; the new ones go after them where it has room.
    if (!spillOnDisk_ || spillWritten_)
        return 0;
    QString appendWhy;
    const bool appended = spill_.Append(rows, &kept, &appendWhy);
    if (kept < static_cast<int>(rows.size()))
        *why += QStringLiteral("; ") + (appended ? appendWhy : QStringLiteral("не дописаны в прежний список: ") + appendWhy);
    return kept;
}

void TWriteDBThread::DropWrittenSpill()
{
    if (!spillOnDisk_)
        return;
    QString why;
    if (!spill_.Remove(&why)) {
        // The archive's mark keeps the next start from writing its rows again.
        Log(QStringLiteral("Архив: список несохранённых строк не удалён: %1").arg(why));
        return;
    }
    spillOnDisk_ = false;
    reserveHeld_ = spill_.HoldReserve(&why);
    if (!reserveHeld_)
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
    // A row the archive's rules refuse, or one SQLite refuses for itself,
    // would fail every attempt and hold up every row behind it.
    std::vector<TSetAsideRow> aside;
    std::vector<TArchiveRow> good;
    good.reserve(rows.size());
    for (TArchiveRow& row : rows) {
        if (QString fault = ArchiveRowFault(row); !fault.isEmpty())
            aside.push_back({std::move(row), std::move(fault)});
        else
            good.push_back(std::move(row));
    }
    rows.clear();
    const quint32 mark = spillOnDisk_ && !spillWritten_ ? spillId_ : 0;
    QString error;
    bool written = good.empty();
    while (!good.empty()) {
        int bad = -1;
        if (WriteRows(file, good, mark, &remoteRows_, &error, &bad)) {
            written = true;
            break;
        }
        if (bad < 0)
            break;
        aside.push_back({std::move(good[static_cast<std::size_t>(bad)]), error});
        good.erase(good.begin() + bad);
        written = good.empty();
    }
    SetAside(aside);
    if (!written) {
        {
            std::lock_guard lock(mutex_);
            queue_.insert(queue_.begin(), std::make_move_iterator(good.begin()), std::make_move_iterator(good.end()));
            inFlight_ = 0;
            TrimLocked();
        }
        LogDropped();
        NoteFailure(error, static_cast<qsizetype>(good.size()));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        inFlight_ = 0;
    }
    if (spillOnDisk_) {
        spillWritten_ = true;
        if (mark != 0 && !good.empty())
            mark_ = mark;
    }
    DropWrittenSpill();
    KeepReserve();
    LogDropped();
    failing_.Recover(log_, QStringLiteral("Архив: строки снова записываются"));
    return true;
}

void TWriteDBThread::KeepReserve()
{
    // Made again as soon as the disk has room, before a stop needs it.
    constexpr std::chrono::seconds kRetry(30);
    const auto now = std::chrono::steady_clock::now();
    if (reserveHeld_ || now < nextReserveTry_)
        return;
    nextReserveTry_ = now + kRetry;
    QString why;
    reserveHeld_ = spill_.HoldReserve(&why);
}

void TWriteDBThread::SetAside(const std::vector<TSetAsideRow>& aside)
{
    if (aside.empty()) {
        if (setAsideCount_ > 0 &&
            setAside_.Recover(log_, QStringLiteral("Архив: строки снова записываются без отложенных, отложено %1")
                                        .arg(setAsideCount_)))
            setAsideCount_ = 0;
        return;
    }
    setAsideCount_ += static_cast<int>(aside.size());
    const QString path = fileName_ + QStringLiteral(".rejected");
    QByteArray bytes;
    for (const TSetAsideRow& one : aside)
        bytes += (QStringList{SetAsideField(one.why), SetAsideField(one.row.date), SetAsideField(one.row.time),
                              SetAsideField(one.row.text), SetAsideField(one.row.aliasd)}
                      .join(u'\t') +
                  u'\n')
                     .toUtf8();
    QString failed;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        failed = ErrnoText();
    } else if (st.st_size + bytes.size() > kSetAsideLimit) {
        failed = QStringLiteral("файл больше %1 Б").arg(kSetAsideLimit);
    } else {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        if (done < bytes.size() || ::fdatasync(fd) != 0)
            failed = ErrnoText();
    }
    if (fd >= 0)
        ::close(fd);
    const TSetAsideRow& first = aside.front();
    setAside_.Fail(log_, QStringLiteral("Архив: строк не записывается: %1, отложены %2 (первая: %3, «%4»)")
                             .arg(aside.size())
                             .arg(failed.isEmpty() ? QStringLiteral("в ") + path
                                                   : QStringLiteral("без сохранения, ") + path + QStringLiteral(": ") + failed)
                             .arg(first.why, first.row.text.left(80)));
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
