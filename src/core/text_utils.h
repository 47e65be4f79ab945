#pragma once

#include <QString>

namespace norva {

// Names in the panel's lists compare like the original platform's CompareText:
// ASCII letters without regard to case, everything else (Cyrillic included) exactly.
bool AsciiSameText(QStringView a, QStringView b);

// Index of the first character of `needle` in `haystack`, ASCII letters compared
// without regard to case; -1 when absent.
qsizetype AsciiIndexOf(QStringView haystack, QStringView needle, qsizetype from = 0);

}  // namespace norva
