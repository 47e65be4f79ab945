/*
 * Converts colours to and from text, expands number range lists, cuts marked pieces out of texts
 * and sorts lists without regard to ASCII case. The range list passes through most of the helpers:
 * a loose splitter cuts it into items and each range into its ends, the integer reader checks
 * those ends, and the caseless sort removes duplicates. The integer reader also serves colour
 * texts that match no name. Nothing is kept between calls.
 */
#include "core/color_helper.h"

#include "core/log.h"
#include "core/text_utils.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace norva {
namespace {

// Only A to Z are folded; other letters, Cyrillic included, compare by their code, so the order
// does not depend on the locale.
char16_t ColorNameLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
}

bool AsciiLessCaseless(const QString& a, const QString& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](QChar x, QChar y) { return ColorNameLower(x) < ColorNameLower(y); });
}

struct TColorName {
    const char* name;
    TColor color;
};

// The class library's colour names; the first name of a value is the one written.
constexpr std::array<TColorName, 24> kColorNames{{
    {"clBlack", 0x000000},     {"clMaroon", 0x000080},     {"clGreen", 0x008000},   {"clOlive", 0x008080},
    {"clNavy", 0x800000},      {"clPurple", 0x800080},     {"clTeal", 0x808000},    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},    {"clRed", 0x0000FF},        {"clLime", 0x00FF00},    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},      {"clFuchsia", 0xFF00FF},    {"clAqua", 0xFFFF00},    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},   {"clCream", 0xF0FBFF},   {"clMedGray", 0xA4A0A0},
    {"clLtGray", 0xC0C0C0},    {"clDkGray", 0x808080},     {"clNone", 0x1FFFFFFF},  {"clDefault", 0x20000000},
}};

// A whole number as the class library reads it: decimal with an optional
// sign, or hexadecimal after "$". No blanks.
std::optional<qint64> ParseInteger(QStringView text)
{
    bool ok = false;
    qint64 value = 0;
    if (text.startsWith(u'$')) {
        const QStringView digits = text.mid(1);
        // The test below 128 must come first: std::isxdigit is undefined for values that do not
        // fit an unsigned char.
        const bool hex = std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.unicode() < 128 && std::isxdigit(c.unicode()) != 0; });
        // Eight digits are the most that fit 32 bits, so "$FFFFFFFF" is read as 4294967295 and not
        // as -1.
        if (digits.isEmpty() || digits.size() > 8 || !hex)
            return std::nullopt;
        value = digits.toLongLong(&ok, 16);
    } else {
        const bool plain = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || c == u'-' || c == u'+';
        });
        // Eleven characters are the length of "-2147483648". A sign in the wrong place, as in
        // "1-2", passes the character test and is refused by toLongLong.
        if (!plain || text.size() > 11)
            return std::nullopt;
        value = text.toLongLong(&ok, 10);
        ok = ok && value >= INT32_MIN && value <= INT32_MAX;
    }
    if (!ok)
        return std::nullopt;
    return value;
}

// The non-strict splitting of a delimited list: blanks separate too, double
// quotes group, a doubled quote inside them is one quote.
QStringList SplitLoose(const QString& text, QChar delimiter)
{
    // With a comma as delimiter, 'a b , "c,d"' gives three items: a, b and c,d. Blanks around a
    // delimiter belong to it and make no empty item.
    QStringList items;
    const auto isBlank = [](QChar c) { return c.unicode() <= u' '; };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    while (i < n) {
        QString item;
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
            // Text that directly follows a closing quote is dropped up to the next separator.
            while (i < n && text[i] != delimiter && !isBlank(text[i]))
                ++i;
        } else {
            while (i < n && text[i] != delimiter && !isBlank(text[i]))
                item += text[i++];
        }
        items.append(item);
        while (i < n && isBlank(text[i]))
            ++i;
        if (i < n && text[i] == delimiter) {
            // A delimiter at the very end announces one more, empty item: "1," gives "1" and "".
            if (i + 1 == n)
                items.append(QString());
            ++i;
            while (i < n && isBlank(text[i]))
                ++i;
        }
    }
    return items;
}

}  // namespace

TColor ContrastColor(TColor color)
{
    const int red = int(color & 0xFF);
    const int green = int((color >> 8) & 0xFF);
    const int blue = int((color >> 16) & 0xFF);
    // Green weighs double because the eye sees it as brighter. Pure red sums to 255 and gets
    // white; pure green sums to 510 and gets black.
    return 2 * green + red + blue < 382 ? TColor(0xFFFFFF) : TColor(0);
}

std::optional<TColor> ColorFromText(const QString& text)
{
    for (const TColorName& entry : kColorNames) {
        if (AsciiSameText(text, QString::fromLatin1(entry.name)))
            return entry.color;
    }
    const std::optional<qint64> value = ParseInteger(text);
    if (!value)
        return std::nullopt;
    // Negative numbers wrap to 32 bits: "-1" becomes 0xFFFFFFFF.
    return TColor(std::uint32_t(*value));
}

QString ColorToText(TColor color)
{
    for (const TColorName& entry : kColorNames) {
        if (entry.color == color)
            return QLatin1StringView(entry.name).toString();
    }
    // The digits are padded to eight, so 0x123456 gives "$00123456", which ColorFromText reads
    // back.
    return QStringLiteral("$%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
}

QString ParseRangeList(const QString& text, TLog* log)
{
    QStringList numbers;
    for (const QString& item : SplitLoose(text, u',')) {
        // A dash makes the item a range, so "-5" splits into an empty part and "5" and adds
        // nothing. In "3-5-9" the third part is ignored.
        if (item.contains(u'-')) {
            const QStringList parts = SplitLoose(item, u'-');
            if (parts.size() < 2)
                continue;
            const std::optional<qint64> a = ParseInteger(parts[0]);
            const std::optional<qint64> b = ParseInteger(parts[1]);
            if (!a || !b)
                continue;
            // The ends may come in either order: "5-3" gives 3, 4 and 5.
            const qint64 low = std::min(*a, *b);
            const qint64 high = std::max(*a, *b);
            // Checked before the loop, so a mistyped end cannot fill the memory. The 64-bit values
            // keep the subtraction from overflowing.
            if (high - low + 1 > kMaxRangeSpan) {
                if (log)
                    log->Log(QStringLiteral("Диапазон \"%1\" пропущен: больше %2 чисел").arg(item).arg(kMaxRangeSpan));
                continue;
            }
            for (qint64 v = low; v <= high; ++v)
                numbers.append(QString::number(v));
        } else if (!item.trimmed().isEmpty()) {
            // Single items are kept as written, without a number check: "03" stays "03", while
            // "03-04" gives 3 and 4.
            numbers.append(item);
        }
    }
    return SortedUniqueCaseless(numbers).join(u',');
}

bool ExtractEnclosedItems(QChar marker, const QString& text, QStringList* list)
{
    if (marker.isNull())
        return false;
    bool found = false;
    QStringView rest(text);
    for (qsizetype open = rest.indexOf(marker); open >= 0; open = rest.indexOf(marker)) {
        rest = rest.mid(open + 1);
        const qsizetype close = rest.indexOf(marker);
        // An opening marker without a partner ends the search; pieces found before it stay in the
        // list.
        if (close < 0)
            break;
        if (list)
            list->append(rest.left(close).toString());
        // The closing marker is used up too, so it cannot open the next piece; this is why c is
        // left out of 'a#b#c#d#e'.
        rest = rest.mid(close + 1);
        found = true;
    }
    return found;
}

bool ExtractBetween(QChar start, QChar end, const QString& text, QString* result)
{
    if (start.isNull() || end.isNull())
        return false;
    const qsizetype open = text.indexOf(start);
    if (open < 0)
        return false;
    // The search for `end` begins after `start`, so both may be the same character.
    const QStringView rest = QStringView(text).mid(open + 1);
    const qsizetype close = rest.indexOf(end);
    if (close < 0)
        return false;
    if (result)
        *result = rest.left(close).toString();
    return true;
}

QStringList SortedUniqueCaseless(QStringList items)
{
    // Stable, so that of equal items the first spelling comes first and stays.
    std::stable_sort(items.begin(), items.end(), AsciiLessCaseless);
    // std::unique only drops neighbours, so the sort must come first: b, A, a becomes A, a, b and
    // then A, b.
    const auto end = std::unique(items.begin(), items.end(), [](const QString& a, const QString& b) {
        return AsciiSameText(a, b);
    });
    items.erase(end, items.end());
    return items;
}

}  // namespace norva
