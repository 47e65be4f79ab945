/*
 * Keeps the record that lets an interrupted replacement of the configuration folder be settled at
 * the next start. WriteSwapIntent stores the staged tree, the backup place and the identities of
 * both trees; ReadSwapIntent loads and checks them, and RemoveSwapIntent deletes the record.
 * RecoverConfigSwap compares the recorded identities with what now lies at the working, staging
 * and backup paths, and from that finishes the swap, undoes it or leaves the folders alone. It
 * then sweeps leftover staging folders and returns a line for the log.
 */
#include "core/config_swap.h"

#include "core/file_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <sys/stat.h>

namespace norva {

namespace {

// A tree that does not exist is written as "0:0" and reads back as an id that is not Valid().
QString IdText(const TFolderId& id) { return QStringLiteral("%1:%2").arg(id.device).arg(id.inode); }

// toULongLong answers 0 for text that is not a number, so a damaged inode, like a wrong number of
// parts, gives an id that is not Valid().
TFolderId IdFromText(const QString& text)
{
    const QStringList parts = text.split(u':');
    TFolderId id;
    if (parts.size() == 2) {
        id.device = parts[0].toULongLong();
        id.inode = parts[1].toULongLong();
    }
    return id;
}

// Expects a path without a trailing slash: "/srv/conf" gives "/srv", but "/srv/conf/" would give
// "/srv/conf" itself.
QString ParentOf(const QString& workingFolder) { return QFileInfo(workingFolder).absolutePath(); }

bool RenamePath(const QString& from, const QString& to, QString* why)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *why = from + QStringLiteral(" -> ") + to + QStringLiteral(": ") + ErrnoText();
    return false;
}

}  // namespace

// Device and inode stay with a folder when it is renamed within its file system, so recovery can
// recognise a tree under whichever name it now has.
TFolderId FolderIdOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// "/srv/conf" gives "conf.incoming-". A trailing slash would leave the folder name empty, which is
// why RecoverConfigSwap cleans its path first.
QString StagingPrefix(const QString& workingFolder)
{
    return QFileInfo(workingFolder).fileName() + QStringLiteral(".incoming-");
}

QString SwapIntentPath(const QString& workingFolder)
{
    return QDir::cleanPath(workingFolder) + QStringLiteral(".install");
}

bool WriteSwapIntent(const QString& workingFolder, const TSwapIntent& intent, QString* why)
{
    const QString path = SwapIntentPath(workingFolder);
    const QString temporary = path + QStringLiteral(".tmp");
    // One key=value pair per line, with ids as device:inode, for example "old=2049:11". The keys
    // must match those ReadSwapIntent compares.
    const QByteArray text = (QStringLiteral("staging=") + intent.staging + u'\n' + QStringLiteral("backup=") +
                             intent.backup + u'\n' + QStringLiteral("old=") + IdText(intent.oldTree) + u'\n' +
                             QStringLiteral("new=") + IdText(intent.newTree) + u'\n')
                                .toUtf8();
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() || !file.flush()) {
        *why = temporary + QStringLiteral(": ") + file.errorString();
        return false;
    }
    file.close();
    // The order matters: the contents are synced before the rename, so the final name cannot
    // appear after a power cut with its data still unwritten, and the folder is synced last to
    // make the new name itself last. The chain stops at the first failure, whose reason stays in
    // `why`.
    return SyncFile(temporary, why) && RenamePath(temporary, path, why) && SyncFolder(ParentOf(workingFolder), why);
}

// Returns false both for a file that cannot be opened and for contents that fail the checks, and
// leaves `intent` untouched then. The staging name must carry the prefix and no slash, because
// recovery joins it to the parent folder; the new tree needs a valid id, and an old tree needs a
// backup path.
bool ReadSwapIntent(const QString& workingFolder, TSwapIntent* intent)
{
    QFile file(SwapIntentPath(workingFolder));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    TSwapIntent read;
    for (const QString& line : lines) {
        // Only the first "=" separates, so a backup path may contain more of them. Lines without
        // one and unknown keys are skipped, and a repeated key takes its last value.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (key == u"staging")
            read.staging = value;
        else if (key == u"backup")
            read.backup = value;
        else if (key == u"old")
            read.oldTree = IdFromText(value);
        else if (key == u"new")
            read.newTree = IdFromText(value);
    }
    // Only a name beside the working folder that the installer gives.
    if (!read.staging.startsWith(StagingPrefix(workingFolder)) || read.staging.contains(u'/') ||
        !read.newTree.Valid() || (read.oldTree.Valid() && read.backup.isEmpty()))
        return false;
    *intent = read;
    return true;
}

bool RemoveSwapIntent(const QString& workingFolder, QString* why)
{
    const QString path = SwapIntentPath(workingFolder);
    // A file already gone is no error; the folder is still synced, so an earlier removal is made
    // lasting too.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        *why = path + QStringLiteral(": не удалён");
        return false;
    }
    return SyncFolder(ParentOf(workingFolder), why);
}

QString RecoverConfigSwap(const QString& folder)
{
    const QString workingFolder = QDir::cleanPath(folder);
    const QString parent = ParentOf(workingFolder);
    const QString intentPath = SwapIntentPath(workingFolder);
    QString line;
    QString why;
    QString keep;  // a staging folder that holds the old tree and could not be moved
    const bool hasIntent = QFileInfo::exists(intentPath);
    TSwapIntent intent;
    if (hasIntent && !ReadSwapIntent(workingFolder, &intent)) {
        line = QStringLiteral("Конфигурация при запуске: файл намерения установки %1 не читается, удалён; ").arg(intentPath);
    } else if (hasIntent) {
        const QString staging = parent + u'/' + intent.staging;
        // The identities decide how far the swap got. Say the old tree is 2049:11 and the new one
        // 2049:12: 2049:12 at the working path means the swap happened, 2049:11 there means it did
        // not, and nothing there means a cut between two separate renames.
        const TFolderId working = FolderIdOf(workingFolder);
        const TFolderId staged = FolderIdOf(staging);
        if (working.Valid() && working == intent.newTree) {
            line = QStringLiteral("Конфигурация при запуске: установка доведена до конца (новая папка уже на месте");
            if (staged.Valid() && staged == intent.oldTree) {
                // The folder that collects backups may not exist yet, and rename does not create
                // missing parents.
                QDir().mkpath(QFileInfo(intent.backup).absolutePath());
                if (RenamePath(staging, intent.backup, &why) && SyncFolder(QFileInfo(intent.backup).absolutePath(), &why)) {
                    line += QStringLiteral(", прежняя перенесена в ") + intent.backup + u')';
                } else {
                    keep = intent.staging;
                    line += QStringLiteral(", прежняя не перенесена в резервную копию: ") + why + u')';
                }
            } else {
                line += u')';
            }
        } else if (working.Valid() && working == intent.oldTree) {
            // Nothing has to be moved here: the new tree still bears its staging name and is
            // removed by the sweep below.
            line = QStringLiteral("Конфигурация при запуске: установка отменена (папки не успели поменяться местами, "
                                  "работает прежняя)");
        } else if (!working.Valid() && staged.Valid() && staged == intent.newTree) {
            // Cut between the two renames of a file system without the exchange.
            if (RenamePath(staging, workingFolder, &why))
                line = intent.oldTree.Valid()
                           ? QStringLiteral("Конфигурация при запуске: установка доведена до конца (прежняя папка "
                                            "уже в %1, новая поставлена на место)")
                                 .arg(intent.backup)
                           : QStringLiteral("Конфигурация при запуске: установка доведена до конца (прежней папки "
                                            "не было, новая поставлена на место)");
            else
                line = QStringLiteral("Конфигурация при запуске: новая папка не поставлена на место: ") + why;
        } else if (!working.Valid() && FolderIdOf(intent.backup) == intent.oldTree && intent.oldTree.Valid()) {
            // Reached when the working folder is gone and the staged tree is not the new one, but
            // the backup holds the old tree. The Valid() test in the condition is needed because
            // two invalid ids compare equal: a missing backup would otherwise match an old tree
            // that never existed.
            if (RenamePath(intent.backup, workingFolder, &why))
                line = QStringLiteral("Конфигурация при запуске: установка отменена (прежняя папка возвращена из %1)")
                           .arg(intent.backup);
            else
                line = QStringLiteral("Конфигурация при запуске: прежняя папка не возвращена: ") + why;
        } else {
            // The identities fit none of the known stages, for instance when a different folder
            // now stands at the working path, so no folder is renamed and the staged one is
            // spared.
            line = QStringLiteral("Конфигурация при запуске: файл намерения установки не совпадает с папками, "
                                  "ничего не тронуто");
            keep = intent.staging;
        }
        line += QStringLiteral("; ");
    }
    if (hasIntent) {
        QFile::remove(intentPath);
    }
    // Left when WriteSwapIntent was cut short before its rename; such a file never took effect as
    // an intent.
    QFile::remove(intentPath + QStringLiteral(".tmp"));
    QStringList removed;
    // Hidden is included because a working folder whose name begins with a dot has staging folders
    // that do too.
    const QStringList left = QDir(parent).entryList({StagingPrefix(workingFolder) + u'*'},
                                                    QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : left) {
        if (name == keep)
            continue;
        const QString path = parent + u'/' + name;
        // Never through a link: only the installer's own folders go.
        if (QFileInfo(path).isSymLink())
            continue;
        QDir(path).removeRecursively();
        removed << name;
    }
    if (!removed.isEmpty()) {
        // An empty line here means there was no intent file, so the cut came while the new tree
        // was still being prepared.
        if (line.isEmpty())
            line = QStringLiteral("Конфигурация при запуске: установка отменена (не дошла до замены папки, "
                                  "работает прежняя); ");
        line += QStringLiteral("убрана подготовка: ") + removed.join(QStringLiteral(", ")) + QStringLiteral("; ");
    }
    if (line.isEmpty())
        return {};
    // Makes the renames and removals in the parent folder lasting. The outcome does not alter the
    // returned line.
    SyncFolder(parent, &why);
    // Every piece added above ends in "; ", so the last two characters are dropped.
    line.chop(2);
    return line;
}

}  // namespace norva
