/*
 * Opens a pseudo-terminal pair, puts the slave in raw mode, makes the master non-blocking and
 * links the slave at a path when one is given. Drain() collects incoming bytes in one buffer, from
 * which Until() and ReadAvailable() remove what they return, so no byte is handed out twice.
 * Send() writes straight to the master.
 */
#include "support/pty.h"

#include "support/fd_read.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace norva::test {

TCoprocessorPty::TCoprocessorPty(const QString& linkPath)
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // An early return leaves ok_ false; the destructor closes whichever descriptors were opened.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        return;
    const char* name = ::ptsname(master_);
    if (!name)
        return;
    slaveName_ = QString::fromLocal8Bit(name);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        return;
    // No echo and no line-end translation, already before the panel makes the port raw.
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (linkPath.isEmpty()) {
        ok_ = true;
        return;
    }
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    // Fails when something already stands at linkPath, since link() does not overwrite.
    ok_ = QFile::link(slaveName_, linkPath);
}

TCoprocessorPty::~TCoprocessorPty()
{
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
}

QByteArray TCoprocessorPty::Until(const QByteArray& end)
{
    WaitUntil([&] {
        Drain();
        return received_.contains(end);
    });
    const qsizetype at = received_.indexOf(end);
    // With "abOKcd" received and "OK" awaited, at is 2 and cut is 4: "abOK" is returned and "cd"
    // stays for the next read.
    const qsizetype cut = at < 0 ? received_.size() : at + end.size();
    const QByteArray taken = received_.left(cut);
    received_.remove(0, cut);
    return taken;
}

QByteArray TCoprocessorPty::ReadAvailable()
{
    Drain();
    const QByteArray taken = received_;
    received_.clear();
    return taken;
}

bool TCoprocessorPty::Send(const QByteArray& bytes)
{
    // A short write gives false although part of the bytes has gone out.
    return master_ >= 0 && ::write(master_, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
}

void TCoprocessorPty::Drain()
{
    if (master_ < 0)
        return;
    AppendAvailable(master_, received_);
}

}  // namespace norva::test
