/*
 * Saves a picture of a widget when SIGUSR1 arrives. A signal handler must not call Qt, so
 * OnGrabSignal only writes a byte to a socket pair; the notifier on the other end wakes the event
 * loop, which runs Grab. The descriptors are global because a handler gets no context, which
 * limits the process to one working hook at a time.
 */
#include "forms/screen_grab_hook.h"

#include "core/log.h"

#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace norva {
namespace {

int g_grabFds[2] = {-1, -1};

void OnGrabSignal(int)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_grabFds[0], &byte, 1);
    errno = saved;
}

}  // namespace

QString TScreenGrabHook::TakeOption(QStringList* arguments)
{
    QString path;
    // Starts past the program name. After a removal i stays, as the next argument has moved into
    // its place; the last option given wins.
    for (qsizetype i = 1; i < arguments->size();) {
        const QString arg = arguments->at(i);
        if (arg.startsWith(kOption + u'=')) {
            path = arg.mid(kOption.size() + 1);
            arguments->removeAt(i);
        } else if (arg == kOption && i + 1 < arguments->size()) {
            path = arguments->at(i + 1);
            arguments->remove(i, 2);
        } else {
            ++i;
        }
    }
    return path;
}

TScreenGrabHook::TScreenGrabHook(QWidget* screen, QString path, TLog* log)
    : screen_(screen), path_(std::move(path)), log_(log)
{
    if (g_grabFds[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_grabFds) != 0) {
        if (log_)
            log_->Log(QStringLiteral("Снимок экрана по SIGUSR1 недоступен"));
        return;
    }
    notifier_ = new QSocketNotifier(g_grabFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // The sockets do not block, so this ends once drained, and signals that piled up give one
        // picture.
        while (::read(g_grabFds[1], bytes, sizeof bytes) > 0) {
        }
        Grab();
    });
    struct sigaction action {};
    action.sa_handler = OnGrabSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
}

TScreenGrabHook::~TScreenGrabHook()
{
    // A hook that failed to set up must not close the descriptors of the one that holds them.
    if (!notifier_)
        return;
    signal(SIGUSR1, SIG_DFL);
    ::close(g_grabFds[0]);
    ::close(g_grabFds[1]);
    g_grabFds[0] = g_grabFds[1] = -1;
}

bool TScreenGrabHook::Grab()
{
    if (!screen_)
        return false;
    const QImage image = screen_->grab().toImage();
    QSaveFile file(path_);
    // Until commit succeeds, a picture already at the path stays as it was.
    const bool written = file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
    ++count_;
    if (log_)
        log_->Log(written ? QStringLiteral("Снимок экрана %1 записан: %2").arg(count_).arg(path_)
                          : QStringLiteral("Снимок экрана %1 не записан: %2").arg(count_).arg(path_));
    return written;
}

}  // namespace norva
