/*
 * Writes, reads and checks the text that ties a swap of configuration folders to folder names and
 * inodes. IntentText turns a plan into key=value lines; ReadIntentAt takes a bounded file from a
 * folder held open and hands its bytes to ParseIntent, which fills the caller's intent only when
 * all its checks pass. The path helpers derive the staging prefix, the intent path and the backup
 * folder from the working folder, so writer and reader must start from the same one.
 */
#include "install/swap_intent.h"

#include "core/file_utils.h"
#include "install/folder_at.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {

using namespace install_at;

TFolderId FolderIdOf(const QString& path)
{
    struct stat st {};
    // Whatever makes lstat fail, not just a missing entry, gives inode 0, which Valid() takes as
    // no folder.
    if (::lstat(Bytes(path).constData(), &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_ino)};
}

QString StagingPrefix(const QString& workingFolder)
{
    return QFileInfo(workingFolder).fileName() + QStringLiteral(".incoming-");
}

QString SwapIntentPath(const QString& workingFolder)
{
    return QDir::cleanPath(workingFolder) + QStringLiteral(".install");
}

QString KeptFolderOf(const QString& workingFolder)
{
    return QFileInfo(QDir::cleanPath(workingFolder)).absolutePath() + u'/' + KeptName();
}

namespace install_at {
namespace {

QString IdText(const TFolderId& id) { return QString::number(id.inode); }

// "inode", or the "device:inode" of files written before identities were inodes alone.
bool IdFromText(const QString& text, TFolderId* id)
{
    const QStringList parts = text.split(u':');
    if (parts.size() > 2)
        return false;
    bool ok = false;
    // The last part is the inode in both forms: "77" and "5:77" each give 77. A "0" parses too,
    // but the id stays invalid and ParseIntent then treats it as absent.
    id->inode = parts.last().toULongLong(&ok);
    return ok;
}

}  // namespace

QByteArray IntentText(const TSwapIntent& plan)
{
    // The backup and old lines are written together or not at all, because ParseIntent refuses one
    // without the other.
    return (QStringLiteral("staging=") + plan.staging + u'\n' +
            (plan.oldTree.Valid() ? QStringLiteral("backup=") + KeptName() + u'/' + plan.backup + u'\n' : QString()) +
            (plan.oldTree.Valid() ? QStringLiteral("old=") + IdText(plan.oldTree) + u'\n' : QString()) +
            QStringLiteral("new=") + IdText(plan.newTree) + u'\n')
        .toUtf8();
}

bool ParseIntent(const QString& parent, const QString& workingFolder, const QByteArray& text, TSwapIntent* intent,
                 QString* why)
{
    // Filled aside and copied out at the end, so a refused text leaves the caller's intent as it
    // was.
    TSwapIntent read;
    QStringList seen;
    for (const QString& line : QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        const QString key = eq < 0 ? line : line.left(eq);
        const QString value = line.mid(eq + 1);
        // A key may stand only once, so a second line cannot override the first. Only the first
        // '=' splits a line; the value may hold more of them.
        if (eq < 0 || seen.contains(key)) {
            *why = QStringLiteral("строка «%1» не из файла намерения").arg(line.left(80));
            return false;
        }
        seen << key;
        bool ok = true;
        if (key == u"staging")
            read.staging = value;
        else if (key == u"backup")
            read.backup = value;
        else if (key == u"old")
            ok = IdFromText(value, &read.oldTree);
        else if (key == u"new")
            ok = IdFromText(value, &read.newTree);
        else
            ok = false;
        if (!ok) {
            *why = QStringLiteral("строка «%1» не из файла намерения").arg(line.left(80));
            return false;
        }
    }
    // The bare prefix is not enough: for a working folder "conf", "conf.incoming-7" has the right
    // form and "conf.incoming-" is refused.
    if (!PlainName(read.staging) || !read.staging.startsWith(StagingPrefix(workingFolder)) ||
        read.staging.size() == StagingPrefix(workingFolder).size()) {
        *why = QStringLiteral("подготовка «%1» не папка %2*").arg(read.staging.left(200), StagingPrefix(workingFolder));
        return false;
    }
    if (!read.newTree.Valid()) {
        *why = QStringLiteral("нет номера новой папки");
        return false;
    }
    if (read.oldTree.Valid() != !read.backup.isEmpty()) {
        *why = QStringLiteral("прежняя папка и её резервная копия названы не вместе");
        return false;
    }
    if (!read.backup.isEmpty()) {
        // "oldConfs/<name>", or the whole path earlier versions wrote.
        QString name;
        for (const QString& start : {KeptName() + u'/', parent + u'/' + KeptName() + u'/'})
            if (read.backup.startsWith(start))
                name = read.backup.mid(start.size());
        if (!PlainName(name)) {
            *why = QStringLiteral("резервная копия «%1» не в %2/").arg(read.backup.left(200), KeptName());
            return false;
        }
        read.backup = name;
    }
    *intent = read;
    return true;
}

bool ReadIntentAt(int parentFd, const QString& name, const QString& parent, const QString& workingFolder,
                  TSwapIntent* intent, QString* why)
{
    const int fd = ::openat(parentFd, Bytes(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = errno == ELOOP ? QStringLiteral("символическая ссылка") : ErrnoText();
        return false;
    }
    struct stat st {};
    QByteArray text;
    // The open descriptor is examined, not the name, so the checks apply to the very file that is
    // read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kIntentLimit) {
        ::close(fd);
        *why = QStringLiteral("не файл намерения");
        return false;
    }
    // One byte of room beyond the limit: a file that grew after fstat reads as 4097 bytes and is
    // refused instead of being cut short and parsed.
    text.resize(kIntentLimit + 1);
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got < 0 || got > kIntentLimit) {
        *why = QStringLiteral("не читается");
        return false;
    }
    text.resize(got);
    return ParseIntent(parent, workingFolder, text, intent, why);
}

}  // namespace install_at
}  // namespace norva
