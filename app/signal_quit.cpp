/*
 * Turns SIGTERM and SIGINT into a normal Qt quit. The handler writes one byte to a socket pair,
 * and the notifier on the other end calls quit from the event loop, where Qt calls are allowed.
 * The descriptors are global because a signal handler receives no object.
 */
#include "signal_quit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norva {
namespace {

int g_signalFds[2] = {-1, -1};

void OnSignal(int)
{
    // Only async-signal-safe calls; errno belongs to the interrupted code. A
    // full socket means a quit is already on its way.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_signalFds[0], &byte, 1);
    errno = saved;
}

}  // namespace

void IgnoreBrokenPipes()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

bool KeepDescriptorOpen(int fd)
{
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return false;
    const int null = ::open("/dev/null", O_RDWR);
    // open takes the lowest free number, which may be `fd` itself; then it must stay open.
    if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
    }
    return true;
}

TSignalQuit::TSignalQuit(QObject* parent) : QObject(parent)
{
    // Non-blocking, so a full socket cannot stall the handler. On failure the signals keep their
    // previous handling.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0)
        return;
    notifier_ = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [] {
        char byte = 0;
        [[maybe_unused]] const auto n = ::read(g_signalFds[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TSignalQuit::~TSignalQuit()
{
    // Default handling returns before the sockets close, so the handler cannot write to a closed
    // or reused descriptor.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    if (g_signalFds[0] >= 0) {
        ::close(g_signalFds[0]);
        ::close(g_signalFds[1]);
        g_signalFds[0] = g_signalFds[1] = -1;
    }
}

}  // namespace norva
