#pragma once

#include "core/tiles_services.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace norva {

// A delimited text as the configuration writes it: items end at the delimiter
// and also at a blank or a control character, unless the item is enclosed in
// double quotes (a doubled quote inside stands for one); the quotes go.
QStringList SplitDelimited(const QString& text, QChar delimiter);

// The value of the first "name=value" item whose name matches without regard
// to letter case; empty when there is none.
QString ValueOfName(const QStringList& items, const QString& name);

// A whole decimal number, or the default.
int IntOrDefault(const QString& text, int fallback);

// What a register tile reads of its register's widget parameter text.
struct TAdvWidgetParams {
    QStringList items;    // ";"
    QStringList colours;  // "ValuesColorsExplain", ":"
    QStringList explains; // "ValuesExplain", "?"
    int count = 0;        // "Count"; 1 when not a whole number, 0 for a blank text
    QString unit;         // "Measure"
    QString valueTarget;  // "ValueTarget"

    static TAdvWidgetParams Read(const QString& text);

    QString Value(const QString& name) const { return ValueOfName(items, name); }
    // The explanation of a value; empty when there is none.
    QString ExplanationOf(std::int64_t value) const;
    // The colour of an explanation; none when the colour list is empty, the
    // item is missing or its text names no colour.
    std::optional<TColor> ColourOf(const QString& explanation) const;
};

}  // namespace norva
