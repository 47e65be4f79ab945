#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace norva {

class TLog;

using TColor = std::uint32_t;  // blue, green, red bytes from high to low

// White on dark backgrounds, black on light ones: 2 x green + red + blue
// below 382 gives white. The top byte is not looked at.
TColor ContrastColor(TColor color);

// The colour of a colour text: a name ("clRed", any letter case) or a number,
// decimal or hexadecimal after "$" (bytes blue, green, red from high to low).
// Empty when the text names no colour; callers then keep their colour or use grey.
std::optional<TColor> ColorFromText(const QString& text);

// The name of the colour when it has one, else "$" and eight hexadecimal digits.
QString ColorToText(TColor color);

// '1,3-5,10' gives '1,10,3,4,5': ranges expanded, items kept once and sorted
// as text. A range of more than kMaxRangeSpan numbers adds nothing and is
// logged when `log` is given.
constexpr int kMaxRangeSpan = 65536;
QString ParseRangeList(const QString& text, TLog* log = nullptr);

// Appends to `list` every piece of `text` enclosed between two occurrences of
// `marker` ('a#b#c#d#e' gives b and d). The list is not cleared first. True
// when at least one piece was found; an empty marker (QChar()) finds nothing.
bool ExtractEnclosedItems(QChar marker, const QString& text, QStringList* list);

// The text between the first `start` and the next `end` after it; true when
// both were found. `result` is left untouched otherwise.
bool ExtractBetween(QChar start, QChar end, const QString& text, QString* result);

// The items sorted without regard to ASCII letter case, each kept once (the
// first spelling wins): the token lists of the template expander are kept so.
QStringList SortedUniqueCaseless(QStringList items);

}  // namespace norva
