/*
 * Cuts values out of single modem reply lines and decodes hexadecimal text. Each reply reader
 * searches for its marker anywhere in the line and counts positions from there. A balance answer
 * also carries the general USSD marker, so UssdTextOfReply accepts it as well.
 */
#include "devices/gsm_reply.h"

#include "core/text_utils.h"

namespace norva {
namespace {

constexpr QStringView kCentreMarker = u"+CSCA: \"";
constexpr QStringView kUssdMarker = u"+CUSD: 0, \"";
constexpr QStringView kBalanceMarker = u"+CUSD: 0, \"V";
// The balance answer's layout: the amount starts this far from the marker and
// this much of the line follows it.
constexpr qsizetype kBalanceOffset = 23;
constexpr qsizetype kBalanceTail = 56;

int HexByte(QStringView two)
{
    const int high = HexDigitValue(two[0]);
    const int low = HexDigitValue(two[1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

bool AllDigits(QStringView text)
{
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    // Empty text fails, so a quote that holds nothing or just "+" yields no centre number.
    return !text.isEmpty();
}

}  // namespace

std::optional<QString> DecodeUcs2Hex(QStringView hex)
{
    QString text;
    for (qsizetype i = 0; i + 4 <= hex.size(); i += 4) {
        // The leading "0" limits units to 0x0FFF, so no surrogates can appear. "0411" gives 4 *
        // 256 + 17 = 1041, which is U+0411.
        if (hex[i] != u'0')
            return std::nullopt;
        const int high = HexByte(hex.mid(i, 2));
        const int low = HexByte(hex.mid(i + 2, 2));
        if (high < 0 || low < 0)
            return std::nullopt;
        text.append(QChar(char16_t(high * 256 + low)));
    }
    return text;
}

std::optional<QString> CentreNumberOfReply(QStringView line)
{
    const qsizetype at = line.indexOf(kCentreMarker);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + kCentreMarker.size();
    const qsizetype end = line.indexOf(u'"', start);
    if (end < 0)
        return std::nullopt;
    QStringView number = line.mid(start, end - start);
    if (number.startsWith(u'+'))
        number = number.mid(1);
    if (!AllDigits(number))
        return std::nullopt;
    return number.toString();
}

std::optional<QString> UssdTextOfReply(QStringView line)
{
    const qsizetype at = line.indexOf(kUssdMarker);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + kUssdMarker.size();
    // The last quote ends the text, so quotes inside it are kept. If only the opening quote
    // exists, it lies before start and the rest of the line is returned.
    const qsizetype end = line.lastIndexOf(u'"');
    if (end < start)
        return line.mid(start).toString();
    return line.mid(start, end - start).toString();
}

std::optional<QString> BalanceOfReply(QStringView line)
{
    const qsizetype at = line.indexOf(kBalanceMarker);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + kBalanceOffset;
    // With the marker at 0, a line of 84 characters leaves 84 - 23 - 56 = 5 for the amount.
    const qsizetype length = line.size() - start - kBalanceTail;
    // A shorter answer is not the layout this reads; it shows nothing.
    if (length <= 0)
        return std::nullopt;
    return line.mid(start, length).toString();
}

}  // namespace norva
