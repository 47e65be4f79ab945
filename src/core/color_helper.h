#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

namespace norva {

// Appends to `list` every piece of `text` enclosed between two occurrences of
// `marker` ('a#b#c#d#e' gives b and d). The list is not cleared first. True
// when at least one piece was found; an empty marker (QChar()) finds nothing.
bool ExtractEnclosedItems(QChar marker, const QString& text, QStringList* list);

// The items sorted without regard to ASCII letter case, each kept once (the
// first spelling wins): the token lists of the template expander are kept so.
QStringList SortedUniqueCaseless(QStringList items);

}  // namespace norva
