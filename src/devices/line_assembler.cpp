#include "devices/line_assembler.h"

#include <QString>

namespace norva {
namespace {

// UTF-8 takes at most 4 bytes a character: enough bytes for a full line, and a
// line that never ends cannot grow without bound.
constexpr qsizetype kPendingByteLimit = TLineAssembler::kLineLimit * 4;

}  // namespace

QStringList TLineAssembler::Feed(const char* bytes, qsizetype size)
{
    QStringList lines;
    for (qsizetype i = 0; i < size; ++i) {
        const char b = bytes[i];
        if (b == '\0')
            continue;
        if (b == '\r') {
            QString line = QString::fromUtf8(pending_);
            // Never keep the first half of a character outside the basic plane.
            if (line.size() > kLineLimit)
                line.truncate(line[kLineLimit - 1].isHighSurrogate() ? kLineLimit - 1 : kLineLimit);
            lines << line;
            pending_.clear();
            continue;
        }
        if (pending_.size() < kPendingByteLimit)
            pending_.append(b);
    }
    return lines;
}

}  // namespace norva
