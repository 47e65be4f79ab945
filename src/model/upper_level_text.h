#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace norva {

// A name=value text for the upper level: items joined by ";", an item whose
// value holds blanks, quotes, ";" or "=" double-quoted as the message-text
// parser reads it back. `closed` ends the text with ";" as well.
QString UpperLevelText(const QList<QPair<QString, QString>>& items, bool closed);

}  // namespace norva
