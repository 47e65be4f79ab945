/*
 * Puts paths under a cleaned root; cleaning drops a trailing slash, so "/tmp/x/" and "/dev/a" give
 * "/tmp/x/dev/a".
 */
#include "core/paths.h"

#include <QDir>

namespace norva {

TPaths::TPaths(QString root)
{
    root = QDir::cleanPath(root.isEmpty() ? QStringLiteral("/") : root);
    root_ = root;
}

QString TPaths::Map(const QString& absolutePath) const
{
    if (root_ == u"/")
        return absolutePath;
    if (absolutePath.startsWith(u'/'))
        return root_ + absolutePath;
    return root_ + u'/' + absolutePath;
}

}  // namespace norva
