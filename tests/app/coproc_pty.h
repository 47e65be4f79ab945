#pragma once

// The co-processor's end of a pseudo-terminal linked at the panel's serial
// port, for the end-to-end tests that run the real program.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace norva::test {

// The co-processor's end of the port. The test keeps the slave open too, so
// the panel may close and reopen the port without the pty hanging up.
class TPty {
public:
    TPty() = default;
    ~TPty() { Close(); }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    bool Open()
    {
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0)
            return false;
        // Not inherited by the program: closing here must hang the pty up.
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        slaveName_ = QString::fromLocal8Bit(::ttyname(slave_));
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        return !slaveName_.isEmpty();
    }
    void Close()
    {
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
        slave_ = master_ = -1;
    }

    const QString& SlaveName() const { return slaveName_; }

    bool Write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        const QDeadlineTimer bound(10000);
        while (done < bytes.size() && !bound.hasExpired()) {
            const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                QThread::msleep(1);
        }
        return done == bytes.size();
    }

    // Whatever the panel has written so far.
    // At most `most` bytes of what waits: a reader slower than the panel writes.
    QByteArray ReadUpTo(qsizetype most)
    {
        QByteArray got;
        char buffer[512];
        pollfd p{master_, POLLIN, 0};
        while (got.size() < most && master_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = ::read(master_, buffer, size_t(std::min<qsizetype>(qsizetype(sizeof buffer), most - got.size())));
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

    QByteArray ReadAvailable()
    {
        QByteArray got;
        char buffer[512];
        pollfd p{master_, POLLIN, 0};
        while (master_ >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    QString slaveName_;
};

}  // namespace norva::test
