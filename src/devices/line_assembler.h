#pragma once

#include <QByteArray>
#include <QStringList>

namespace norva {

// Cuts the co-processor's byte stream into lines: a CR completes a line, a NUL
// is skipped, every other byte (LF included) belongs to the line. A line keeps
// its first kLineLimit characters.
class TLineAssembler {
public:
    static constexpr int kLineLimit = 255;

    // The lines that the bytes complete, in order.
    QStringList Feed(const char* bytes, qsizetype size);
    // Drops a partial line (the port was opened again).
    void Reset() { pending_.clear(); }

private:
    QByteArray pending_;
};

}  // namespace norva
