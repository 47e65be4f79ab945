/*
 * Turns clock values into spoken phrases, sets and extracts bits, and reads numbers and short
 * texts. The speech functions check the range and index a fixed table; the two integer functions
 * share one parser, so they cannot disagree about what counts as a number. Unusable input gives a
 * neutral result instead of an error, such as an empty text, the unchanged value or 0. Nothing is
 * remembered between calls.
 */
#include "core/global_helpers.h"

#include <QFile>
#include <QTextStream>

#include <array>
#include <limits>
#include <optional>

namespace norva {
namespace {

// The index is the hour, so the order matters. Fewer than 24 entries would still compile and leave
// null pointers at the end.
const std::array<const char*, 24> kHourPhrases = {
    " Ноль часов ",
    " Один час ",
    " Два часа ",
    " Три часа ",
    " Четыре часа ",
    " Пять часов ",
    " Шесть часов ",
    " Семь часов ",
    " Восемь часов ",
    " Девять часов ",
    " Десять Часов ",
    " Одинадцать Часов ",
    " Двенадцать часов ",
    " 13 Часов ",
    " 14 Часов ",
    " 15 Часов ",
    " 16 Часов ",
    " 17 Часов ",
    " 18 Часов ",
    " 19 Часов ",
    " 20 Часов ",
    " 21 Час ",
    " 22 Часа ",
    " 23 Часа ",
};

// The index is the minute; entry 0 says "exactly" instead of a count.
const std::array<const char*, 60> kMinutePhrases = {
    " р+овно ",
    " Одн+а Мин+ута ",
    " Дв+е Мин+уты ",
    " 3 Мин+уты ",
    " 4 Мин+уты ",
    " 5 Мин+ут ",
    " 6 Мин+ут ",
    " 7 Мин+ут ",
    " 8 Мин+ут ",
    " 9 Мин+ут ",
    " 10 Мин+ут ",
    " 11 Мин+ут ",
    " 12 Мин+ут ",
    " 13 Мин+ут ",
    " 14 Мин+ут ",
    " 15 Мин+ут ",
    " 16 Мин+ут ",
    " 17 Мин+ут ",
    " 18 Мин+ут ",
    " 19 Мин+ут ",
    " 20 Мин+ут ",
    " дв+адцать одн+а Мин+ута",
    " дв+адцать дв+е Мин+уты",
    " дв+адцать 3 Мин+уты",
    " дв+адцать 4 Мин+уты",
    " дв+адцать 5 Мин+ут",
    " дв+адцать 6 Мин+ут",
    " дв+адцать 7 Мин+ут",
    " дв+адцать 8 Мин+ут",
    " дв+адцать 9 Мин+ут",
    " Тр+идцать Мин+ут",
    " Тр+идцать одн+а Мин+ута",
    " Тр+идцать две Мин+уты",
    " Тр+идцать 3 Мин+уты",
    " Тр+идцать 4 Мин+уты",
    " Тр+идцать 5 Мин+ут",
    " Тр+идцать 6 Мин+ут",
    " Тр+идцать 7 Мин+ут",
    " Тр+идцать 8 Мин+ут",
    " Тр+идцать 9 Мин+ут",
    " С+орок Мин+ут",
    " С+орок одн+а Мин+ут",
    " С+орок две  Мин+уты",
    " С+орок 3  Мин+уты",
    " С+орок 4  Мин+уты",
    " С+орок 5  Мин+ут",
    " С+орок 6  Мин+ут",
    " С+орок 7  Мин+ут",
    " С+орок 8  Мин+ут",
    " С+орок 9  Мин+ут",
    " Пятьдесят Мин+ут",
    " Пятьдесят одн+а Мин+ута",
    " Пятьдесят две Мин+уты",
    " Пятьдесят 3 Мин+уты",
    " Пятьдесят 4 Мин+уты",
    " Пятьдесят 5 Мин+ут",
    " Пятьдесят 6 Мин+ут",
    " Пятьдесят 7 Мин+ут",
    " Пятьдесят 8 Мин+ут",
    " Пятьдесят 9 Мин+ут",
};

// Takes ASCII characters only, so digits of other scripts give -1. The base is checked last: 'A'
// becomes 10, which passes for base 16 but gives -1 for base 10.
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
    return v < base ? v : -1;
}

// Strips one prefix at most, then wants digits to the end: "$1F" gives 31 and "-12" gives -12,
// while "$-1", "--5", " 7" and a lone "$" have no value.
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
    // 2147483648 after a minus, otherwise 2147483647. Hexadecimal counts as positive, so
    // "$FFFFFFFF" has no value and is not read as -1.
    const qint64 limit = negative ? largest + 1 : largest;
    qint64 magnitude = 0;
    for (QChar c : text) {
        const int v = DigitValue(c, base);
        if (v < 0)
            return std::nullopt;
        magnitude = magnitude * base + v;
        // Checked after each digit, so the next multiplication starts from 2147483648 at most and
        // cannot overflow 64 bits, however long the text is.
        if (magnitude > limit)
            return std::nullopt;
    }
    // Negated in 64 bits, because 2147483648 itself does not fit an int.
    return int(negative ? -magnitude : magnitude);
}

}  // namespace

QString HoursToSpeech(QStringView hour)
{
    // The size is tested first, which keeps the indexing inside the text. "7" is refused, "07" is
    // taken.
    if (hour.size() != 2 || DigitValue(hour[0], 10) < 0 || DigitValue(hour[1], 10) < 0)
        return {};
    // "23" gives 2 * 10 + 3 = 23, the last entry; "24" passes the digit test and is stopped by the
    // next check.
    const int value = DigitValue(hour[0], 10) * 10 + DigitValue(hour[1], 10);
    if (value >= int(kHourPhrases.size()))
        return {};
    return QString::fromUtf8(kHourPhrases[value]);
}

QString MinutesToSpeech(int minute)
{
    if (minute < 0 || minute >= int(kMinutePhrases.size()))
        return {};
    return QString::fromUtf8(kMinutePhrases[minute]);
}

quint8 SetBit(quint8 bit, quint8 value)
{
    // Shifting a 32-bit value by 32 or more is undefined, so the range test must come before the
    // shift. Bit 3 on value 1 gives 9.
    return bit < 8 ? quint8(value | (1u << bit)) : value;
}

quint16 SetBit16(quint8 bit, quint16 value)
{
    return bit < 16 ? quint16(value | (1u << bit)) : value;
}

quint8 ClearBit(quint8 bit, quint8 value)
{
    return bit < 8 ? quint8(value & ~(1u << bit)) : value;
}

quint32 ExtractBits(quint32 value, quint8 shift, quint32 mask)
{
    // Value 0xAB with shift 4 and mask 0x0F gives 0x0A.
    return shift < 32 ? (value >> shift) & mask : 0;
}

QString BoolToSqlText(bool value)
{
    return value ? QStringLiteral("'true'") : QStringLiteral("'false'");
}

int StrToIntLoose(QStringView text)
{
    // A bad text and "0" both give 0; IsInteger tells them apart.
    return ParseLoose(text).value_or(0);
}

bool IsInteger(QStringView text)
{
    return ParseLoose(text).has_value();
}

int PosInCharSet(QStringView set, QStringView text)
{
    // Walks `text`, not `set`: set "0123456789" with text "AB7" gives 3.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (set.contains(text[i]))
            return int(i + 1);
    }
    return 0;
}

bool ReadFirstLine(const QString& path, QString* line)
{
    if (!QFile::exists(path))
        return false;
    QFile file(path);
    QString first;
    // A file that exists but cannot be read still counts as found.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&file);
        first = stream.readLine();
        // An error may leave part of a line, which must not pass for the whole one.
        if (stream.status() != QTextStream::Ok)
            first.clear();
    }
    if (line)
        *line = first;
    return true;
}

}  // namespace norva

