// The serial line assembler: any bytes from the co-processor's port, binary
// junk and broken UTF-8 included. Lines keep the limit, are valid UTF-16,
// lose nothing of a short line, and do not depend on how reads cut the stream.

#include "devices/rs_read_thread.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace norva {
namespace {

constexpr int kLimit = TLineAssembler::kLineLimit;

// The stream fed in reads of 1 to 16 bytes, their sizes taken from the stream.
QStringList FeedInPieces(const QByteArray& bytes)
{
    TLineAssembler assembler;
    QStringList lines;
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype piece = std::min<qsizetype>(1 + (quint8(bytes[at]) & 0x0F), bytes.size() - at);
        lines << assembler.Feed(bytes.constData() + at, piece);
        at += piece;
    }
    return lines;
}

void CheckLine(const QString& line, const QByteArray& sent)
{
    NORVA_FUZZ_CHECK(line.size() <= kLimit);
    NORVA_FUZZ_CHECK(fuzz::IsValidUtf16(line));
    NORVA_FUZZ_CHECK(!line.contains(u'\r') && !line.contains(QChar(0)));
    // The line is the start of what was sent; a cut loses at most the half
    // of a character outside the basic plane.
    QByteArray withoutNul = sent;
    withoutNul.replace('\0', QByteArray());
    const QString whole = QString::fromUtf8(withoutNul);
    NORVA_FUZZ_CHECK(whole.startsWith(line));
    NORVA_FUZZ_CHECK(whole.size() <= kLimit ? line == whole : line.size() >= kLimit - 1);
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace norva;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    TLineAssembler assembler;
    const QStringList lines = assembler.Feed(bytes.constData(), bytes.size());
    const QList<QByteArray> sent = bytes.split('\r');
    // Every CR ends one line; what follows the last one waits for its CR.
    NORVA_FUZZ_CHECK(lines.size() == sent.size() - 1);
    for (qsizetype i = 0; i < lines.size(); ++i)
        CheckLine(lines[i], sent[i]);
    NORVA_FUZZ_CHECK(FeedInPieces(bytes) == lines);

    // A partial line is dropped when the port is opened again.
    assembler.Reset();
    NORVA_FUZZ_CHECK(assembler.Feed("x\r", 2) == QStringList{QStringLiteral("x")});
    return 0;
}
