#include "model/upper_level_text.h"

#include "core/message_text.h"

namespace norva {

QString UpperLevelText(const QList<QPair<QString, QString>>& items, bool closed)
{
    QString out;
    for (const auto& [name, value] : items) {
        const QString item = name + u'=' + value;
        QString written = WriteMessageText({item});
        // The writer leaves "=" alone; a value holding one is quoted as well.
        if (written == item && value.contains(u'='))
            written = u'"' + item + u'"';
        if (!out.isEmpty())
            out += u';';
        out += written;
    }
    if (closed)
        out += u';';
    return out;
}

}  // namespace norva
