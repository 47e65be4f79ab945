#include "core/text_utils.h"

namespace norva {
namespace {

QChar AsciiLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? QChar(char16_t(u + 32)) : c;
}

bool AsciiSameAt(QStringView haystack, qsizetype at, QStringView needle)
{
    for (qsizetype i = 0; i < needle.size(); ++i) {
        if (AsciiLower(haystack[at + i]) != AsciiLower(needle[i]))
            return false;
    }
    return true;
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
    for (qsizetype i = from; i + needle.size() <= haystack.size(); ++i) {
        if (AsciiSameAt(haystack, i, needle))
            return i;
    }
    return -1;
}

}  // namespace norva
