#pragma once

#include <QByteArray>

#include <unistd.h>

namespace norva::test {

// Appends to `into` all that the non-blocking `fd` holds now.
inline void AppendAvailable(int fd, QByteArray& into)
{
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        into.append(buffer, n);
}

}  // namespace norva::test
