/*
 * Moves lines from the GUI thread to a serial port through one writer thread. Put appends to a
 * byte-bounded queue under mutex_ and rings an eventfd; Run wakes, opens the port when it has
 * none, and lets WriteHead push out the front line, possibly in several pieces. The step WriteHead
 * returns decides what follows: go on, wait for room, or close the port and retry later. Only the
 * writer removes lines, so the front line stays the same while the lock is released.
 */
#include "devices/rs_write_thread.h"

#include "core/global.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.6 ms left becomes a 1 ms wait and not a zero timeout that would make the writer
// spin. The floor at 0 matters because poll() takes a negative timeout as "wait for ever".
int Millis(Clock::duration d)
{
    return int(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(d).count()));
}

// The eventfd adds up its writes until they are read, so a ring that comes before the writer
// reaches poll() is not lost.
void Ring(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

// One read resets the counter, so many rings make one wake-up. Left unread, it would keep poll()
// returning at once.
void Silence(int fd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &count, sizeof count);
}

}  // namespace

TRsWriteThread::TRsWriteThread(TGlobal& global, QString devicePath, QString portName,
                               std::chrono::milliseconds retryPeriod)
    : global_(global),
      devicePath_(std::move(devicePath)),
      portName_(std::move(portName)),
      retryPeriod_(retryPeriod),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    thread_ = std::thread([this] { Run(); });
}

TRsWriteThread::~TRsWriteThread()
{
    Stop();
    if (wake_ >= 0)
        ::close(wake_);
}

bool TRsWriteThread::Put(const QByteArray& bytes)
{
    {
        std::lock_guard lock(mutex_);
        // The limit is inclusive: with 16380 bytes held, a 4-byte line still fits and a 5-byte one
        // is refused.
        if (stop_.load() || bytes_ + bytes.size() > kBufferLimit) {
            ++refused_;
            return false;
        }
        lines_.push_back(TLine{bytes});
        bytes_ += bytes.size();
        if (stalled_.load())
            ++waitedInStall_;
    }
    Ring(wake_);
    return true;
}

void TRsWriteThread::Stop()
{
    if (!thread_.joinable())
        return;
    // Set before the ring, so the woken writer finds the flag and does not go back to sleep.
    stop_.store(true);
    Ring(wake_);
    thread_.join();
    const int left = Waiting();
    if (left > 0)
        Log(QStringLiteral("Порт %1: при остановке не записано строк: %2").arg(portName_).arg(left));
}

int TRsWriteThread::Waiting() const
{
    std::lock_guard lock(mutex_);
    return int(lines_.size());
}

void TRsWriteThread::Run()
{
    ::pthread_setname_np(::pthread_self(), "rs writer");
    int fd = -1;
    while (!stop_.load()) {
        if (Waiting() == 0) {
            // Kept open while idle; a port pulled or replaced meanwhile is found
            // within a retry period and opened afresh at the next line.
            if (fd < 0) {
                AwaitWork(-1);
            } else if (!AwaitWork(int(retryPeriod_.count())) && PortGone(fd)) {
                ::close(fd);
                fd = -1;
            }
            continue;
        }
        QString why;
        if (fd < 0) {
            fd = OpenPort(&why);
            if (fd < 0) {
                failedSinceAsked_.store(true);
                if (writeFailures_.Opens())
                    Log(QStringLiteral("Ошибка записи в %1: %2").arg(portName_, why));
                AwaitWork(int(retryPeriod_.count()));
                continue;
            }
            // Counts the stall time from the opening; otherwise the idle time before it would pass
            // for a stall at the first blocked write.
            lastProgress_ = Clock::now();
        }
        switch (WriteHead(fd, &why)) {
        case TStep::Progress:
            NoteProgress();
            break;
        case TStep::Blocked: {
            const Clock::duration idle = Clock::now() - lastProgress_;
            if (idle >= kStallAfter)
                NoteBlocked();
            // Wakes when the stall falls due: after 150 ms without progress it waits 50 ms more.
            // Once stalled it waits a whole retry period, unless room in the port or a ring ends
            // the wait.
            const int timeout = Stalled() ? int(retryPeriod_.count()) : Millis(kStallAfter - idle);
            AwaitPort(fd, timeout);
            // A port that went away while it took nothing is opened again.
            if (Stalled() && !QFileInfo::exists(devicePath_)) {
                ::close(fd);
                fd = -1;
                GiveUpHead();
            }
            break;
        }
        case TStep::Failed:
            failedSinceAsked_.store(true);
            if (writeFailures_.Opens())
                Log(QStringLiteral("Ошибка записи в %1: %2").arg(portName_, why));
            ::close(fd);
            fd = -1;
            GiveUpHead();
            AwaitWork(int(retryPeriod_.count()));
            break;
        }
    }
    if (fd >= 0)
        ::close(fd);
}

int TRsWriteThread::OpenPort(QString* why) const
{
    const int fd = ::open(QFile::encodeName(devicePath_).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        *why = qt_error_string(errno);
    return fd;
}

// Writes from a copy, so Put is not held up by a lock during write(). A short write just moves the
// offset: if the port takes 4 of 10 bytes, the next call starts at byte 4.
TRsWriteThread::TStep TRsWriteThread::WriteHead(int fd, QString* why)
{
    QByteArray bytes;
    qsizetype written = 0;
    {
        std::lock_guard lock(mutex_);
        TLine& head = lines_.front();
        // After a line given up part-way the co-processor holds its first part:
        // a CR ends that as a line of its own, so it cannot spoil this one.
        if (head.written == 0 && lineBroken_) {
            head.bytes.prepend('\r');
            // The CR is counted too, since the whole head is subtracted when it leaves. Clearing
            // lineBroken_ keeps a retry of the same head from adding a second CR.
            ++bytes_;
            lineBroken_ = false;
        }
        bytes = head.bytes;
        written = head.written;
    }
    ssize_t n;
    do {
        n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        std::lock_guard lock(mutex_);
        TLine& head = lines_.front();
        head.written += n;
        if (head.written == head.bytes.size()) {
            bytes_ -= head.bytes.size();
            lines_.pop_front();
        }
        return TStep::Progress;
    }
    if (n < 0 && errno == EAGAIN)
        return TStep::Blocked;
    *why = n == 0 ? QStringLiteral("порт не принял данные") : qt_error_string(errno);
    return TStep::Failed;
}

bool TRsWriteThread::AwaitPort(int fd, int timeoutMs)
{
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) > 0 && fds[1].revents != 0)
        Silence(wake_);
    return !stop_.load();
}

bool TRsWriteThread::AwaitWork(int timeoutMs)
{
    pollfd p{wake_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return false;
    Silence(wake_);
    return true;
}

// A device plugged in again can get a new node under the same path, so device and inode numbers
// are compared as well.
bool TRsWriteThread::PortGone(int fd) const
{
    struct stat opened {};
    struct stat atPath {};
    if (::fstat(fd, &opened) != 0 || opened.st_nlink == 0)
        return true;
    return ::stat(QFile::encodeName(devicePath_).constData(), &atPath) != 0 || atPath.st_dev != opened.st_dev ||
           atPath.st_ino != opened.st_ino;
}

void TRsWriteThread::NoteProgress()
{
    lastProgress_ = Clock::now();
    if (const int failures = writeFailures_.End().count)
        Log(QStringLiteral("Запись в %1 восстановлена, неудачных попыток: %2").arg(portName_).arg(failures));
    if (!Stalled())
        return;
    int waited = 0;
    int refused = 0;
    {
        std::lock_guard lock(mutex_);
        stalled_.store(false);
        waited = std::exchange(waitedInStall_, 0);
        refused = std::exchange(refused_, 0);
    }
    Log(QStringLiteral("Порт %1 снова принимает данные: строк ждали в буфере: %2, не принято (буфер полон): %3")
            .arg(portName_)
            .arg(waited)
            .arg(refused));
}

void TRsWriteThread::NoteBlocked()
{
    if (Stalled())
        return;
    {
        // Starts with the lines already queued, and Put adds later ones: 3 queued now and 2 put
        // later are reported as 5. The shared lock keeps a line from being counted twice.
        std::lock_guard lock(mutex_);
        stalled_.store(true);
        waitedInStall_ = int(lines_.size());
    }
    Log(QStringLiteral("Порт %1 не принимает данные: строки ждут в буфере отправки").arg(portName_));
}

// An untouched head stays for the reopened port; one taken part-way is dropped whole. With 4 of 10
// bytes written, bytes_ still falls by 10, because Put had counted the full line.
void TRsWriteThread::GiveUpHead()
{
    std::lock_guard lock(mutex_);
    if (lines_.empty() || lines_.front().written == 0)
        return;
    bytes_ -= lines_.front().bytes.size();
    lines_.pop_front();
    lineBroken_ = true;
}

void TRsWriteThread::Log(const QString& line) const { global_.Log(line); }

}  // namespace norva
