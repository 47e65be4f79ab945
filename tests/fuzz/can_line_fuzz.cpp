// The CAN text line from the co-processor. What the reader takes must write
// back through the writer and read again to the same fields, and a
// well-formed line must come back as itself.

#include "core/can_line.h"
#include "fuzz_check.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace norva {
namespace {

struct TFrame {
    bool ok = false;
    quint32 id = 0;
    quint8 length = 0;
    // On the heap and exactly a frame long, so AddressSanitizer sees a write past it.
    std::unique_ptr<quint8[]> data = std::make_unique<quint8[]>(kCanMaxData);
    QString kind;
};

TFrame Parse(QStringView line)
{
    TFrame frame;
    frame.ok = ParseCanLine(line, &frame.id, &frame.length, frame.data.get(), &frame.kind);
    return frame;
}

bool IsHex(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// The line without its leading blanks, when it is a complete frame line whose
// length digit is at most 8; empty otherwise.
QStringView WellFormedPart(QStringView line)
{
    qsizetype pos = 0;
    while (pos < line.size() && line[pos] == u' ')
        ++pos;
    const QStringView rest = line.mid(pos);
    if (rest.size() < 10)
        return {};
    for (qsizetype i = 1; i < 10; ++i) {
        if (!IsHex(rest[i]))
            return {};
    }
    const int count = rest[9].unicode() - u'0';
    if (count < 0 || count > kCanMaxData || rest.size() < 10 + 2 * count)
        return {};
    for (qsizetype i = 10; i < 10 + 2 * count; ++i) {
        if (!IsHex(rest[i]))
            return {};
    }
    return rest.left(10 + 2 * count);
}

void Check(const QString& line)
{
    const TFrame frame = Parse(line);
    const QStringView expected = WellFormedPart(line);
    NORVA_FUZZ_CHECK(frame.ok || expected.isEmpty());
    if (!frame.ok)
        return;
    NORVA_FUZZ_CHECK(frame.kind.size() == 1);
    NORVA_FUZZ_CHECK(frame.kind != u" ");

    const int count = std::min<int>(frame.length, kCanMaxData);
    const QString written = FormatCanLine(frame.kind[0], frame.id, frame.data.get(), count);
    NORVA_FUZZ_CHECK(written.size() == 10 + 2 * count);

    const TFrame again = Parse(written);
    NORVA_FUZZ_CHECK(again.ok);
    NORVA_FUZZ_CHECK(again.kind == frame.kind);
    NORVA_FUZZ_CHECK(again.id == frame.id);
    NORVA_FUZZ_CHECK(again.length == count);
    NORVA_FUZZ_CHECK(std::equal(frame.data.get(), frame.data.get() + count, again.data.get()));
    NORVA_FUZZ_CHECK(FormatCanLine(again.kind[0], again.id, again.data.get(), count) == written);

    if (!expected.isEmpty()) {
        // The kind letter is kept as sent; the digits come back in upper case.
        NORVA_FUZZ_CHECK(written.at(0) == expected[0]);
        NORVA_FUZZ_CHECK(QStringView(written).mid(1) == expected.mid(1).toString().toUpper());
    }
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Lines reach the parser decoded from UTF-8; Latin-1 reaches every code unit below 256.
    const char* bytes = reinterpret_cast<const char*>(data);
    norva::Check(QString::fromUtf8(bytes, qsizetype(size)));
    norva::Check(QString::fromLatin1(bytes, qsizetype(size)));
    return 0;
}
