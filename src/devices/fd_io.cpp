/*
 * Writes a whole buffer to a descriptor, going on from where a partial write stopped.
 */
#include "devices/fd_io.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace norva {

int WriteAllBytes(int fd, const QByteArray& bytes, int stallMs)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n == 0)
            return EIO;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return errno;
        // Each wait gets the full stallMs, so a slow descriptor that keeps taking bytes can hold
        // the call longer in total.
        pollfd p{fd, POLLOUT, 0};
        if (stallMs <= 0 || ::poll(&p, 1, stallMs) <= 0)
            return EAGAIN;
    }
    return 0;
}

}  // namespace norva
