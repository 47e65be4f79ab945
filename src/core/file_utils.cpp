/*
 * Reads, copies and opens files for replacement, with the failure reasons worded for a log line.
 * CopyReplacing writes a temporary file, syncs it, renames it over the target and then syncs the
 * folder; OpenReplacingNoFollow prepares a QSaveFile after looking for symbolic links. Reasons
 * built from errno must be taken before another call can change it.
 */
#include "core/file_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        // A read error gives the empty text, not part of a line.
        if (stream.status() != QTextStream::Ok)
            first.clear();
    }
    // With a null `line` the call just tests that the file exists.
    if (line)
        *line = first;
    return true;
}

QString ErrnoText() { return ErrnoText(errno); }

QString ErrnoText(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return QStringLiteral("нет места на диске");
    return QString::fromLocal8Bit(std::strerror(error));
}

QString FileErrorText(const QFileDevice& file)
{
    // Copied first, before anything else here can change errno.
    const int error = errno;
    return error == ENOSPC || error == EDQUOT ? ErrnoText(error) : file.errorString();
}

namespace {

// `why` is written on failure alone, so it must not be null.
bool SyncPath(const QString& path, int flags, QString* why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0) {
        *why = path + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    // The reason is built before the close, which may set errno itself.
    if (!synced)
        *why = path + QStringLiteral(": fsync: ") + ErrnoText();
    ::close(fd);
    return synced;
}

}  // namespace

bool SyncFile(const QString& path, QString* why) { return SyncPath(path, O_RDONLY, why); }

bool SyncFolder(const QString& path, QString* why) { return SyncPath(path, O_RDONLY | O_DIRECTORY, why); }

bool CopyReplacing(const QString& source, const QString& target, QString* why)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *why = source + QStringLiteral(": ") + in.errorString();
        return false;
    }
    const QFileInfo where(target);
    // Beside the target, because a rename works within one file system. Until the rename succeeds,
    // each early return lets the object delete this file.
    QTemporaryFile out(where.absolutePath() + u'/' + where.fileName() + QStringLiteral(".incoming-XXXXXX"));
    if (!out.open()) {
        *why = target + QStringLiteral(": ") + out.errorString();
        return false;
    }
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0 || (got > 0 && out.write(buffer, got) != got)) {
            *why = target + QStringLiteral(": ошибка копирования");
            return false;
        }
        if (got == 0)
            break;
    }
    // Moves Qt's buffer to the system, which the fsync below then forces to the disk; fsync alone
    // would miss buffered bytes. It also precedes setting the time, as a later write would change
    // that again.
    if (!out.flush()) {
        *why = target + QStringLiteral(": ") + out.errorString();
        return false;
    }
    out.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
    // A temporary file starts out readable by its owner alone. The target ends up with these
    // rights whatever it had before.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                       QFileDevice::ReadOther);
    // The bytes reach the disk before the name does.
    if (::fsync(out.handle()) != 0) {
        *why = target + QStringLiteral(": fsync: ") + ErrnoText();
        return false;
    }
    if (::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        *why = target + QStringLiteral(": не удалось заменить: ") + ErrnoText();
        return false;
    }
    out.setAutoRemove(false);
    return SyncFolder(where.absolutePath(), why);
}

namespace {

// lstat looks at the link itself, where stat would follow it. A missing path gives false.
bool IsLink(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// The caller owns the file and must commit it: until then the content is in a temporary file,
// which is discarded if the object is destroyed first.
std::unique_ptr<QSaveFile> OpenReplacingNoFollow(const QString& path, QString* why)
{
    const QFileInfo where(path);
    if (IsLink(QFile::encodeName(where.absolutePath()))) {
        *why = where.absolutePath() + QStringLiteral(": символическая ссылка");
        return nullptr;
    }
    const QByteArray bytes = QFile::encodeName(path);
    // The link goes, not what it names.
    if (IsLink(bytes) && ::unlink(bytes.constData()) != 0 && errno != ENOENT) {
        *why = path + QStringLiteral(": ") + ErrnoText();
        return nullptr;
    }
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        *why = FileErrorText(*file);
        return nullptr;
    }
    // One planted in between would have been followed by the open.
    if (IsLink(bytes)) {
        file->cancelWriting();
        *why = path + QStringLiteral(": символическая ссылка");
        return nullptr;
    }
    return file;
}

}  // namespace norva
