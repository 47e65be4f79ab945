/*
 * Reads the serial port on its own thread and hands complete lines to the owner's DispatchLine.
 * The run loop checks and opens the port, reads until it closes or fails, then waits one retry
 * period before the next attempt. Both the reading and the waiting poll a wake pipe, so Stop can
 * end either early. Stop must release a pending hand-over before it joins the thread, and the
 * destructor closes the pipe only after that join.
 */
#include "devices/rs_read_thread.h"

#include "core/global.h"
#include "devices/rs_manager.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QScopeGuard>

namespace norva {
namespace {

// Without the wake pipe nothing can end a wait early: waits are cut into slices
// this long and the stop flag is looked at after each.
constexpr int kNoWakeSliceMs = 200;

}  // namespace

TRsReadThread::TRsReadThread(TGlobal& global, TRsManager& owner, std::chrono::milliseconds retryPeriod)
    : global_(global),
      owner_(owner),
      portName_(QStringLiteral("/dev/") + owner.RsPortName()),
      devicePath_(owner.DevicePath()),
      norvaDir_(global.Paths.Map(QStringLiteral("/norva"))),
      retryPeriod_(retryPeriod)
{
    setObjectName(QStringLiteral("rs reader"));
    int fds[2];
    // Non-blocking, so the write in Stop cannot hang on a full pipe. If the pipe cannot be made,
    // the waits fall back to short slices.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
}

TRsReadThread::~TRsReadThread()
{
    Stop();
    if (wakeRead_ >= 0)
        ::close(wakeRead_);
    if (wakeWrite_ >= 0)
        ::close(wakeWrite_);
}

void TRsReadThread::Stop()
{
    // Comes first because the thread may be waiting in a hand-over for the very thread that is now
    // stopping it; wait() would then not return.
    handOver_.Stop();
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        // The byte is never read back, so the pipe stays readable and later polls return at once
        // too.
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
    }
    wait();
    handOver_.AfterJoin();
    // The exchange resets the count, so a second Stop, such as the destructor's, does not report
    // the same lines again.
    if (const int dropped = notHandedOver_.exchange(0))
        global_.Log(QStringLiteral("Порт %1: при остановке не переданы принятые строки: %2").arg(portName_).arg(dropped));
}

void TRsReadThread::run()
{
    // Signals the end of the thread on every way out of the loop.
    const auto ended = qScopeGuard([this] { handOver_.WorkerEnded(); });
    while (!Stopping()) {
        openAttempts_.fetch_add(1);
        QString why;
        const int fd = PortUsable(&why) ? OpenPort(&why) : -1;
        if (fd < 0) {
            NoteFailure(why);
            if (WaitOrStop(retryPeriod_))
                break;
            continue;
        }
        NoteOpened();
        // A line cut by reopening is lost, as on the panel.
        assembler_.Reset();
        const TReadEnd end = ReadUntilClosed(fd, &why);
        ::close(fd);
        if (end == TReadEnd::Stopped)
            break;
        if (end == TReadEnd::Failed)
            NoteFailure(why);
        // Also after an end of file: a port that ends at once must not make the thread spin.
        if (WaitOrStop(retryPeriod_))
            break;
    }
}

bool TRsReadThread::PortUsable(QString* why) const
{
    if (!QFileInfo(norvaDir_).isDir()) {
        *why = QStringLiteral("нет каталога /norva");
        return false;
    }
    if (!QFileInfo::exists(devicePath_)) {
        *why = QStringLiteral("нет устройства");
        return false;
    }
    if (::access(QFile::encodeName(devicePath_).constData(), W_OK) != 0) {
        *why = QStringLiteral("нет прав доступа");
        return false;
    }
    return true;
}

int TRsReadThread::OpenPort(QString* why)
{
    // O_NOCTTY keeps the port from becoming the process's controlling terminal. O_NONBLOCK keeps
    // open() from waiting for a carrier and read() from blocking after a false wake-up.
    const int fd = ::open(QFile::encodeName(devicePath_).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return -1;
    }
    // Raw bytes: no line editing, no CR to LF translation, no echo.
    termios tio{};
    // A device that is not a terminal fails here and is read as it is. cfmakeraw leaves the speed
    // alone, so the one set by stty stays.
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

TRsReadThread::TReadEnd TRsReadThread::ReadUntilClosed(int fd, QString* why)
{
    // poll() ignores a negative descriptor and reports no events for it, so the same array works
    // without the wake pipe.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    char buffer[4096];
    const int timeout = wakeRead_ >= 0 ? -1 : kNoWakeSliceMs;
    while (!Stopping()) {
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            *why = QStringLiteral("ошибка ожидания: ") + qt_error_string(errno);
            return TReadEnd::Failed;
        }
        // Checked before the port, so a stop wins over bytes that are still waiting.
        if (fds[1].revents != 0)
            return TReadEnd::Stopped;
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Every line of one read goes over in one hand-over, still one at
            // a time and in order: a burst costs one wake-up of the GUI thread
            // and of this one, not two per line.
            const QStringList lines = assembler_.Feed(buffer, n);
            if (lines.isEmpty())
                continue;
            // A false result means the hand-over was stopped; the lines of this read are counted
            // for the message in Stop.
            if (!handOver_.Run([this, lines] {
                    for (const QString& line : lines)
                        owner_.DispatchLine(line);
                })) {
                notHandedOver_.fetch_add(int(lines.size()));
                return TReadEnd::Stopped;
            }
            continue;
        }
        // End of file is not logged as a failure; run() just waits and opens the port again.
        if (n == 0)
            return TReadEnd::EndOfFile;
        if (errno == EINTR)
            continue;
        // Nothing to read is harmless by itself. With a hang-up or error flag, poll() would return
        // at once each time and the loop would spin, so that case ends as a failure.
        if (errno == EAGAIN && (fds[0].revents & (POLLHUP | POLLERR)) == 0)
            continue;
        *why = QStringLiteral("ошибка чтения: ") + qt_error_string(errno);
        return TReadEnd::Failed;
    }
    return TReadEnd::Stopped;
}

void TRsReadThread::NoteFailure(const QString& why)
{
    // Only the first failure of a row is logged, not one for each retry.
    if (!failing_.Opens())
        return;
    global_.Log(QStringLiteral("Порт %1 недоступен: %2").arg(portName_, why));
}

void TRsReadThread::NoteOpened()
{
    if (!failing_.End())
        return;
    global_.Log(QStringLiteral("Порт %1 снова открыт").arg(portName_));
}

bool TRsReadThread::WaitOrStop(std::chrono::milliseconds period)
{
    if (Stopping())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + period;
    pollfd p{wakeRead_, POLLIN, 0};
    while (!Stopping()) {
        // Rounded up, so a remaining 0.4 ms counts as 1 and the wait does not end before its
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        int slice = int(left.count());
        if (wakeRead_ < 0)
            slice = std::min(slice, kNoWakeSliceMs);
        // Without the pipe this is a plain sleep: a period of 1000 ms takes about five slices of
        // 200 ms. After EINTR the loop works out the remaining time afresh, so signals do not
        // lengthen the wait.
        const int ready = ::poll(&p, 1, slice);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            break;
    }
    return Stopping();
}

}  // namespace norva
