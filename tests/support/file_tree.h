#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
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

// A whole tree as relative path -> bytes, a link as "-> target", a folder as
// its path with "/" after it; empty when `root` is no folder.
inline QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    if (!QFileInfo(root).isDir())
        return tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString key = base.relativeFilePath(path);
        if (info.isSymLink())
            tree.insert(key, "-> " + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            tree.insert(key + u'/', {});
        else
            tree.insert(key, ReadAll(path));
    }
    return tree;
}

}  // namespace norva::test
