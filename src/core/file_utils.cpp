#include "core/file_utils.h"

#include <QFile>
#include <QTextStream>

namespace norva {

bool ReadFirstLine(const QString& path, QString* line)
{
    if (!QFile::exists(path))
        return false;
    QFile file(path);
    QString first;
    // A file that exists but cannot be read still counts as found.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream stream(&file);
        first = stream.readLine();
        if (stream.status() != QTextStream::Ok)
            first.clear();
    }
    if (line)
        *line = first;
    return true;
}

}  // namespace norva
