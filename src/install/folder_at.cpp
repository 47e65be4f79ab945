/*
 * Looks at, lists and deletes directory entries through an open parent descriptor, so renaming the
 * parent's path midway cannot redirect a step. EntryAt sorts a name into a kind, and callers
 * decide on that kind before they rename or remove. RemoveTreeAt goes down one level at a time
 * with OpenFolderAt and NamesIn, holding one descriptor open per depth.
 */
#include "install/folder_at.h"

#include "core/file_utils.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva::install_at {

QByteArray Bytes(const QString& name) { return QFile::encodeName(name); }

QString KeptName() { return QStringLiteral("oldConfs"); }

QString PrunedSuffix() { return QStringLiteral(".pruned"); }

int OpenFolder(const QString& path)
{
    // A link as the last component is followed here, unlike in OpenFolderAt.
    return ::open(Bytes(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenFolderAt(int folder, const QString& name)
{
    return ::openat(folder, Bytes(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void CloseFd(int* fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

TEntry EntryAt(int folder, const QString& name)
{
    // A folder that was never opened (-1) reads as Absent, so callers need no check of their own.
    if (folder < 0)
        return {};
    struct stat st {};
    if (::fstatat(folder, Bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT ? TEntry::TKind::Absent : TEntry::TKind::Unknown, {}, errno};
    if (!S_ISDIR(st.st_mode))
        return {TEntry::TKind::Other, {}};
    return {TEntry::TKind::Folder, {static_cast<std::uint64_t>(st.st_ino)}};
}

QStringList NamesIn(int folder)
{
    QStringList names;
    // closedir closes the descriptor it was given, so it gets a copy and the caller's stays open.
    const int fd = ::dup(folder);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    // The copy shares its offset with `folder`: a second listing starts from the top too.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..")
            names << name;
    }
    ::closedir(dir);
    return names;
}

bool RemoveTreeAt(int folder, const QString& name, QString* why)
{
    struct stat st {};
    const QByteArray bytes = Bytes(name);
    if (::fstatat(folder, bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        *why = name + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        const int inner = OpenFolderAt(folder, name);
        if (inner < 0) {
            *why = name + QStringLiteral(": ") + ErrnoText();
            return false;
        }
        bool removed = true;
        // The names are collected before the first removal, so the listing is not read while it
        // changes.
        for (const QString& child : NamesIn(inner)) {
            // Each level puts its own name in front: a failure on c inside a/b reads "a/b/c: ...".
            if (!RemoveTreeAt(inner, child, why)) {
                *why = name + u'/' + *why;
                removed = false;
                break;
            }
        }
        ::close(inner);
        if (!removed)
            return false;
    }
    if (::unlinkat(folder, bytes.constData(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        *why = name + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    return true;
}

bool PlainName(const QString& name)
{
    // The length is counted in encoded bytes: 128 Cyrillic letters take 256 in UTF-8, over a
    // NAME_MAX of 255.
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(QStringLiteral("..")) && !name.contains(QChar(0)) &&
           name != u"." && Bytes(name).size() <= NAME_MAX;
}

}  // namespace norva::install_at
