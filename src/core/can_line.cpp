/*
 * Packs and unpacks CAN identifiers and turns frames into text lines of the co-processor and back.
 * The parser moves one position through the line and checks each field's length and digits before
 * it uses the value. The formatter writes the same fields in the same order. Nothing is kept
 * between calls.
 */
#include "core/can_line.h"

#include "core/text_utils.h"

#include <algorithm>

namespace norva {
namespace {

// Reads `digits` hex digits of `text` from `at`; false when the text is too
// short or any of them is not a hex digit.
bool ReadHex(QStringView text, qsizetype at, int digits, quint32* value)
{
    // The size test is needed because mid() shortens a range that runs past the end, and a cut
    // field would then be read as a whole one.
    return at + digits <= text.size() && ReadHexNumber(text.mid(at, digits), value);
}

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// Code 1, sub id 2, system id 3 and channel 1 give 0x200000 + 0x4000 + 0x60 + 1 = 0x204061. The
// mask keeps a large channel out of the system id's bits.
quint32 PackCanId(quint8 code, quint8 subId, quint8 sysId, quint8 channel)
{
    return (quint32(code) << 21) | (quint32(subId) << 13) | (quint32(sysId) << 5) |
           (quint32(channel) & 0x1F);
}

quint8 ExtractCanCode(quint32 id) { return quint8((id >> 21) & 0xFF); }
quint8 ExtractCanSubId(quint32 id) { return quint8((id >> 13) & 0xFF); }
quint8 ExtractCanSysId(quint32 id) { return quint8((id >> 5) & 0xFF); }
quint8 ExtractCanShnum(quint32 id) { return quint8(id & 0x03); }

bool ParseCanLine(QStringView line, quint32* id, quint8* length, quint8 data[kCanMaxData],
                  QString* kind)
{
    qsizetype pos = 0;
    while (pos < line.size() && line[pos] == u' ')
        ++pos;
    if (pos >= line.size())
        return false;
    if (kind)
        *kind = QString(line[pos]);
    ++pos;

    quint32 value = 0;
    if (!ReadHex(line, pos, 8, &value))
        return false;
    if (id)
        *id = value;
    pos += 8;

    quint32 count = 0;
    if (!ReadHex(line, pos, 1, &count))
        return false;
    if (length)
        *length = quint8(count);
    ++pos;

    // The length digit can announce up to 15 bytes, but `data` has room for 8; `length` still
    // reports the announced count.
    const int toRead = std::min(int(count), kCanMaxData);
    for (int i = 0; i < toRead; ++i, pos += 2) {
        quint32 byte = 0;
        if (!ReadHex(line, pos, 2, &byte))
            break;
        if (data)
            data[i] = quint8(byte);
    }
    return true;
}

QString FormatCanLine(QChar kind, quint32 id, const quint8* data, int count)
{
    // Null data gives a frame with count 0.
    count = data ? std::clamp(count, 0, kCanMaxData) : 0;
    QString line;
    line.reserve(10 + 2 * count);
    line += kind;
    for (int shift = 28; shift >= 0; shift -= 4)
        line += QLatin1Char(kHexDigits[(id >> shift) & 0xF]);
    line += QLatin1Char(char('0' + count));
    for (int i = 0; i < count; ++i) {
        line += QLatin1Char(kHexDigits[data[i] >> 4]);
        line += QLatin1Char(kHexDigits[data[i] & 0xF]);
    }
    return line;
}

QString FormatCanLine(QChar kind, quint32 id, const QByteArray& data)
{
    const int count = int(std::min<qsizetype>(data.size(), kCanMaxData));
    return FormatCanLine(kind, id, reinterpret_cast<const quint8*>(data.constData()), count);
}

}  // namespace norva
