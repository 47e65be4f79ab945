/*
 * Trims the folder of kept backups to a limit. It reads the folder once, sorts entries whose names
 * fit an install into old trees and archives, then prunes each list beyond its newest entries. The
 * work goes through one descriptor of that folder, while the seam does the renames, removals and
 * flushes. Results gather in removed and failed, which become one log line at the end.
 */
#include "install/backup_retention.h"

#include "install/folder_at.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {

using namespace install_at;

QString PruneConfigBackups(TSwapSeam& seam, const QString& workingFolder, int keep, const QStringList& current)
{
    const QString clean = QDir::cleanPath(workingFolder);
    const QString parent = QFileInfo(clean).absolutePath();
    const int parentFd = OpenFolder(parent);
    if (parentFd < 0)
        return {};
    const int kept = OpenFolderAt(parentFd, KeptName());
    ::close(parentFd);
    if (kept < 0)
        return {};
    // Fits a moment such as _5-3-24_09-15-00, with an optional counter such as _2, which
    // TConfigInstall::FreeName adds to a taken name.
    const QString moment = QStringLiteral("_\\d{1,2}-\\d{1,2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(_\\d+)?");
    // An old tree: "<working folder>_<date>_<time>"; a kept archive: its own
    // name with the date and time before the extension it repeats.
    const QRegularExpression tree(QStringLiteral("^") + QRegularExpression::escape(QFileInfo(clean).fileName()) +
                                  moment + u'$');
    // Either the extension returns after the moment, as in a.zip_5-3-24_09-15-00.zip, where \1
    // must equal the first one, or the name has no dot at all.
    const QRegularExpression archive(QStringLiteral("^(?:.+\\.([^./]+)") + moment + QStringLiteral("\\.\\1|[^.]+") +
                                     moment + QStringLiteral(")$"));
    struct TBackup {
        QString name;
        std::int64_t entered = 0;  // when it came into the folder (a rename or a creation sets it)
    };
    QList<TBackup> trees;
    QList<TBackup> archives;
    for (const QString& name : NamesIn(kept)) {
        struct stat st {};
        if (current.contains(name) || ::fstatat(kept, Bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Nanoseconds are kept so that backups entered within the same second still sort by
        // arrival.
        const TBackup backup{name, std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
        if (S_ISDIR(st.st_mode) && tree.match(name).hasMatch())
            trees << backup;
        else if (S_ISREG(st.st_mode) && archive.match(name).hasMatch())
            archives << backup;
    }
    QStringList removed;
    QStringList failed;
    QString why;
    const auto prune = [&](QList<TBackup>& list, qsizetype currentOfKind) {
        std::sort(list.begin(), list.end(), [](const TBackup& a, const TBackup& b) {
            return a.entered != b.entered ? a.entered > b.entered : a.name > b.name;
        });
        // With keep 10 and one current tree, nine older trees stay. The floor of 0 keeps the index
        // valid when there are more current names than keep.
        const qsizetype room = std::max<qsizetype>(0, keep - currentOfKind);
        for (qsizetype i = room; i < list.size(); ++i) {
            // Under a name no reader takes for a backup first: a cut during the
            // removal leaves no half backup under a valid name.
            const QString doomed = list[i].name + PrunedSuffix();
            // A leftover under the doomed name is removed first to free the target. The flush then
            // puts the new name on the disk before any content goes.
            if ((EntryAt(kept, doomed).Absent() || seam.RemoveAt(kept, doomed, &why)) &&
                seam.RenameAt(kept, list[i].name, kept, doomed, &why) &&
                seam.SyncFolder(parent + u'/' + KeptName(), &why)) {
                seam.Reached(TInstallStep::BackupPruning);
                if (seam.RemoveAt(kept, doomed, &why))
                    removed << list[i].name;
                else
                    failed << why;
            } else {
                failed << why;
            }
        }
    };
    // A current name that does not fit the tree pattern is counted as an archive below.
    qsizetype currentTrees = 0;
    for (const QString& name : current)
        currentTrees += tree.match(name).hasMatch() ? 1 : 0;
    prune(trees, currentTrees);
    prune(archives, current.size() - currentTrees);
    ::close(kept);
    if (removed.isEmpty() && failed.isEmpty())
        return {};
    QString line = QStringLiteral("Резервные копии конфигурации: хранятся %1 последних, удалены старые: ").arg(keep) +
                   (removed.isEmpty() ? QStringLiteral("нет") : removed.join(QStringLiteral(", ")));
    // With no failure, one flush here covers all the removals; if it fails, the reason is added to
    // the line.
    if (!failed.isEmpty())
        line += QStringLiteral("; не удалены: ") + failed.join(QStringLiteral(", "));
    else if (!seam.SyncFolder(parent + u'/' + KeptName(), &why))
        line += QStringLiteral("; ") + why;
    return line;
}


}  // namespace norva
