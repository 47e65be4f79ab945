#pragma once

#include <QString>

namespace norva {

// Names in the panel's lists compare like the original platform's CompareText:
// ASCII letters without regard to case, everything else (Cyrillic included) exactly.
bool AsciiSameText(QStringView a, QStringView b);

// Index of the first character of `needle` in `haystack`, ASCII letters compared
// without regard to case; -1 when absent.
qsizetype AsciiIndexOf(QStringView haystack, QStringView needle, qsizetype from = 0);

// The value of a hex digit of either case; -1 for any other character.
int HexDigitValue(QChar c);

// Reads `digits` as one hex number; false, with `value` untouched, when there are
// none or any is no hex digit. Callers read at most 8 digits.
bool ReadHexNumber(QStringView digits, quint32* value);

// 'true' or 'false' in single quotes: rule and settings conditions compare
// Booleans with text columns.
QString BoolToSqlText(bool value);

// Integer value of a text: decimal with an optional sign, or hexadecimal after
// a leading "$" (either letter case). Anything else, or a value outside the
// 32-bit signed range, gives 0.
int StrToIntLoose(QStringView text);
// True when StrToIntLoose reads the text as an integer.
bool IsInteger(QStringView text);

// Position (from 1) of the first character of `text` that is in `set`; 0 when none is.
int PosInCharSet(QStringView set, QStringView text);

}  // namespace norva
