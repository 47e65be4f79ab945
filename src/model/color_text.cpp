/*
 * Converts colour values to text and back, with red in the lowest byte, and picks a readable
 * foreground. Reading and writing share one table of named colours: a name is tried first, then a
 * number.
 */
#include "model/color_text.h"

#include <array>

namespace norva::model_color {

namespace {

struct TNamedColor {
    const char* name;
    TColor value;
};

// In the order the names are chosen when a value has several.
constexpr std::array<TNamedColor, 24> kNamedColors{{
    {"clBlack", 0x000000},     {"clMaroon", 0x000080},    {"clGreen", 0x008000},   {"clOlive", 0x008080},
    {"clNavy", 0x800000},      {"clPurple", 0x800080},    {"clTeal", 0x808000},    {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},    {"clRed", 0x0000FF},       {"clLime", 0x00FF00},    {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000},      {"clFuchsia", 0xFF00FF},   {"clAqua", 0xFFFF00},    {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6},  {"clCream", 0xF0FBFF},   {"clMedGray", 0xA4A0A0},
    {"clLtGray", 0xC0C0C0},    {"clDkGray", 0x808080},    {"clNone", 0x1FFFFFFF},  {"clDefault", 0x20000000},
}};

}  // namespace

bool ColorFromText(const QString& text, TColor* color)
{
    const QString t = text.trimmed();
    for (const TNamedColor& named : kNamedColors) {
        if (t.compare(QLatin1String(named.name), Qt::CaseInsensitive) == 0) {
            *color = named.value;
            return true;
        }
    }
    bool ok = false;
    qlonglong value = 0;
    if (t.startsWith(u'$'))
        value = t.mid(1).toLongLong(&ok, 16);
    else
        value = t.toLongLong(&ok, 10);
    // Signed and unsigned 32-bit notations both pass, so "-1" and "4294967295" are accepted. On
    // failure *color keeps its old value.
    if (!ok || value < INT32_MIN || value > UINT32_MAX)
        return false;
    *color = static_cast<TColor>(value);
    return true;
}

QString TextFromColor(TColor color)
{
    // The first match wins: 0x808080 is written as clGray, although clDkGray has the same value.
    for (const TNamedColor& named : kNamedColors) {
        if (named.value == color)
            return QLatin1String(named.name);
    }
    return QStringLiteral("$%1").arg(color, 8, 16, QLatin1Char('0')).toUpper();
}

TColor ContrastColor(TColor color)
{
    const int r = color & 0xFF;
    const int g = (color >> 8) & 0xFF;
    const int b = (color >> 16) & 0xFF;
    // Green weighs double: pure green gives 2 * 255 = 510 and gets black, pure red gives 255 and
    // gets white.
    return 2 * g + r + b < 382 ? 0xFFFFFF : 0;
}

}  // namespace norva::model_color
