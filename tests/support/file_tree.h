#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>

#include <functional>

namespace norva::test {

// A file's bytes, or "<missing>" so that a comparison names the absent file.
inline QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file under `root` that `skip` does not name, with its bytes: a whole tree
// compared before and after shows what changed in it.
inline QMap<QString, QByteArray> Files(const QString& root, const std::function<bool(const QString&)>& skip = {})
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!skip || !skip(path))
            files.insert(path, ReadAll(path));
    }
    return files;
}

}  // namespace norva::test
