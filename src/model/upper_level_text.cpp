/*
 * Joins name=value items into one text, with separators only between items unless the caller asks
 * for a closing one.
 */
#include "model/upper_level_text.h"

#include "core/message_text.h"

namespace norva {

QString UpperLevelText(const QList<QPair<QString, QString>>& items, bool closed)
{
    QString out;
    for (const auto& [name, value] : items) {
        if (!out.isEmpty())
            out += u';';
        out += NameValueItem(name, value);
    }
    if (closed)
        out += u';';
    return out;
}

}  // namespace norva
