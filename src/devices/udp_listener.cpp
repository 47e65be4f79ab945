#include "devices/udp_listener.h"

#include <QSocketNotifier>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norva {

namespace {
constexpr int kMaxDatagram = 65536;
// The least the kernel charges a datagram's buffer for one (its book-keeping
// alone is more): a pass of buffer / this reads all a full buffer held.
constexpr int kLeastDatagramCost = 256;
}

TUdpListener::TUdpListener(THandler handler, TPassEnd passEnd)
    : handler_(std::move(handler)), passEnd_(std::move(passEnd))
{
}

TUdpListener::~TUdpListener() { Close(); }

bool TUdpListener::Bind(const QHostAddress& address, std::uint16_t port, int receiveBuffer)
{
    Close();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (receiveBuffer > 0) {
        // Above net.core.rmem_max only a privileged process gets the size asked for.
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        int granted = 0;
        socklen_t length = sizeof granted;
        ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
        if (granted / 2 < receiveBuffer)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address.toIPv4Address());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    fd_ = fd;
    // The kernel's figure counts its book-keeping too: it is what the buffer holds.
    int granted = 0;
    length = sizeof granted;
    ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &length);
    bufferHolds_ = std::max(1, granted / kLeastDatagramCost);
    buffer_.resize(kMaxDatagram);
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadPass(); });
    error_.clear();
    return true;
}

void TUdpListener::Close()
{
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int TUdpListener::ReceiveBuffer() const
{
    int granted = 0;
    socklen_t length = sizeof granted;
    if (fd_ < 0 || ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted, &length) != 0)
        return 0;
    return granted / 2;
}

void TUdpListener::SetReading(bool on)
{
    if (notifier_)
        notifier_->setEnabled(on);
}

int TUdpListener::ReadPass()
{
    int read = 0;
    bool drained = false;
    // Not budgeted in time: a datagram left in the socket waits for the next
    // pass while a neighbour's burst may overflow the buffer behind it. The
    // bound only keeps a sender faster than the reading from holding the
    // thread: a pass takes no more than a full buffer held.
    const int most = batch_ > 0 ? batch_ : bufferHolds_;
    while (fd_ >= 0 && read < most) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer_.data(), size_t(buffer_.size()), MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN: drained. Anything else (a pending socket error) is consumed
            // by this call; the notifier tells when there is more.
            drained = true;
            break;
        }
        ++read;
        // A datagram longer than the buffer cannot be a peer's text: skip it.
        if (n > buffer_.size() || from.sin_family != AF_INET)
            continue;
        // The handler may close this listener: nothing of it is touched after a Close.
        const int fd = fd_;
        handler_(QHostAddress(ntohl(from.sin_addr.s_addr)), QByteArray(buffer_.constData(), qsizetype(n)));
        if (fd_ != fd)
            return read;
    }
    if (passEnd_)
        passEnd_(read, drained);
    return read;
}

std::uint64_t TUdpListener::KernelDrops() const
{
    if (fd_ < 0)
        return 0;
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof(std::uint32_t))
        return 0;
    return memory[SK_MEMINFO_DROPS];
}

}  // namespace norva
