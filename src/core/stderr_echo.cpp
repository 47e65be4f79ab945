#include "core/stderr_echo.h"

#include "core/log.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <climits>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace norva {
namespace {

// How long the writer waits for the descriptor before it looks whether it
// must stop; also the most a stop waits for a descriptor that takes nothing.
constexpr int kPollMs = 200;

std::atomic<TStderrEcho*> g_qtEcho{nullptr};

void EchoQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString line = qFormatLogMessage(type, context, message);
    TStderrEcho* echo = g_qtEcho.load();
    if (echo && type != QtFatalMsg) {
        echo->Post(line);
        return;
    }
    // The process ends after a fatal message: its text goes out at once.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, bytes.constData(), bytes.size());
}

}  // namespace

TStderrEcho::TStderrEcho(int fd, std::size_t queueLimit)
    : fd_(fd), queueLimit_(queueLimit), thread_([this] { Run(); })
{
}

TStderrEcho::~TStderrEcho()
{
    if (g_qtEcho.load() == this)
        RouteQtMessages(nullptr);
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TStderrEcho::Post(const QString& line)
{
    QByteArray bytes = line.toUtf8();
    bytes += '\n';
    {
        std::lock_guard guard(lock_);
        if (queue_.size() >= queueLimit_) {
            ++droppedFull_;
            ++droppedTotal_;
            return;
        }
        queue_.push_back(std::move(bytes));
    }
    wake_.notify_one();
}

void TStderrEcho::SetLog(TLog* log)
{
    std::lock_guard guard(logLock_);
    log_ = log;
}

std::size_t TStderrEcho::Dropped() const
{
    std::lock_guard guard(lock_);
    return droppedTotal_;
}

std::size_t TStderrEcho::Written() const
{
    std::lock_guard guard(lock_);
    return written_;
}

void TStderrEcho::RouteQtMessages(TStderrEcho* echo)
{
    g_qtEcho.store(echo);
    qInstallMessageHandler(echo ? EchoQtMessage : nullptr);
}

void TStderrEcho::Report(const std::function<void(TLog*)>& call)
{
    std::lock_guard guard(logLock_);
    if (log_)
        call(log_);
}

void TStderrEcho::Run()
{
    // A reader that went away must give EPIPE here, never end the process,
    // whatever the program's own SIGPIPE setting.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty())
            return;  // stopped, nothing left
        QByteArray bytes = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const bool ok = WriteAll(bytes);
        lock.lock();
        if (!ok) {
            ++droppedTotal_;
            if (stop_) {
                // The descriptor takes nothing and the program ends: what is
                // left is dropped rather than holding up the exit.
                droppedTotal_ += queue_.size();
                queue_.clear();
            }
            continue;
        }
        ++written_;
        // Drops are reported once the writer has caught up, so a slow reader
        // gets one line per episode, not one per line written.
        const std::size_t dropped = queue_.empty() ? std::exchange(droppedFull_, 0) : 0;
        lock.unlock();
        Report([&](TLog* log) {
            failing_.Recover(log, QStringLiteral("Копия журнала снова пишется в stderr"));
            if (dropped > 0)
                log->Log(QStringLiteral("Копия журнала в stderr не успевала: пропущено строк %1").arg(dropped));
        });
        lock.lock();
    }
}

bool TStderrEcho::WriteAll(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready == 0) {
            std::lock_guard guard(lock_);
            if (stop_)
                return false;
            continue;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        int error = 0;
        if (ready < 0)
            error = errno;
        else if (p.revents & POLLNVAL)
            error = EBADF;
        if (error == 0) {
            // Up to PIPE_BUF bytes go into a pipe that polled writable without waiting.
            const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, PIPE_BUF);
            const ssize_t n = ::write(fd_, bytes.constData() + done, chunk);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            error = n < 0 ? errno : EIO;
        }
        const QString reason = QString::fromLocal8Bit(std::strerror(error));
        Report([&](TLog* log) {
            failing_.Fail(log, QStringLiteral("Копия журнала в stderr не пишется: %1").arg(reason));
        });
        return false;
    }
    return true;
}

}  // namespace norva
