/*
 * Compares texts and reads numbers without regard to locale. The comparisons share AsciiLower,
 * which folds only A to Z. The loose integer functions share ParseLoose, which keeps "not a
 * number" apart from zero: StrToIntLoose merges the two, and IsInteger tells them apart.
 */
#include "core/text_utils.h"

#include <limits>
#include <optional>

namespace norva {
namespace {

QChar AsciiLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + 32)) : c;
}

// The caller makes sure that at + needle.size() does not pass the end of haystack; nothing is
// checked here.
bool AsciiSameAt(QStringView haystack, qsizetype at, QStringView needle)
{
    for (qsizetype i = 0; i < needle.size(); ++i) {
        if (AsciiLower(haystack[at + i]) != AsciiLower(needle[i]))
            return false;
    }
    return true;
}

int DigitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int v = -1;
    if (u >= u'0' && u <= u'9')
        v = u - u'0';
    else if (u >= u'A' && u <= u'F')
        v = u - u'A' + 10;
    else if (u >= u'a' && u <= u'f')
        v = u - u'a' + 10;
    // Letters are valued before the base is known to allow them: "A" gives 10, which base 10 turns
    // into -1.
    return v < base ? v : -1;
}

std::optional<int> ParseLoose(QStringView text)
{
    bool negative = false;
    int base = 10;
    if (text.startsWith(u'$')) {
        base = 16;
        text = text.mid(1);
    } else if (text.startsWith(u'-') || text.startsWith(u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Accumulated as a magnitude so that the lowest negative value still fits.
    const qint64 largest = std::numeric_limits<qint32>::max();
    // "-2147483648" just fits, while the same digits without the minus are refused. Checking after
    // each digit also keeps the 64-bit magnitude from overflowing on long input.
    const qint64 limit = negative ? largest + 1 : largest;
    qint64 magnitude = 0;
    for (QChar c : text) {
        const int v = DigitValue(c, base);
        if (v < 0)
            return std::nullopt;
        magnitude = magnitude * base + v;
        if (magnitude > limit)
            return std::nullopt;
    }
    return int(negative ? -magnitude : magnitude);
}

}  // namespace

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

bool ReadHexNumber(QStringView digits, quint32* value)
{
    if (digits.isEmpty())
        return false;
    quint32 result = 0;
    for (QChar c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        // Each digit shifts the result by 4 bits, so a ninth would push the first one out.
        result = (result << 4) | quint32(digit);
    }
    *value = result;
    return true;
}

bool AsciiSameText(QStringView a, QStringView b)
{
    return a.size() == b.size() && AsciiSameAt(a, 0, b);
}

qsizetype AsciiIndexOf(QStringView haystack, QStringView needle, qsizetype from)
{
    if (from < 0)
        from = 0;
    // An empty needle matches at once, at from, unless from lies past the end.
    for (qsizetype i = from; i + needle.size() <= haystack.size(); ++i) {
        if (AsciiSameAt(haystack, i, needle))
            return i;
    }
    return -1;
}

QString BoolToSqlText(bool value)
{
    return value ? QStringLiteral("'true'") : QStringLiteral("'false'");
}

int StrToIntLoose(QStringView text)
{
    return ParseLoose(text).value_or(0);
}

bool IsInteger(QStringView text)
{
    return ParseLoose(text).has_value();
}

int PosInCharSet(QStringView set, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (set.contains(text[i]))
            return int(i + 1);
    }
    return 0;
}

}  // namespace norva
