#pragma once

#include <QByteArray>

namespace norva {

// Writes every byte of `bytes` to `fd`, again after EINTR. When the descriptor
// takes no more bytes (EAGAIN) it is waited on for up to `stallMs` before the
// write is given up; with 0 it is given up at once. Answers 0 when every byte
// went, else the errno that stopped the write: EAGAIN for a stall, EIO for a
// write that took nothing without naming an error.
int WriteAllBytes(int fd, const QByteArray& bytes, int stallMs);

}  // namespace norva
