/*
 * Puts a staged folder in the working folder's place, or takes it back, with the plan written to
 * an intent file before the first folder rename. Open checks the folders against the plan and
 * keeps the descriptors the renames use. Forward then places the new tree, after which Finish
 * moves the old one to its backup or Rollback undoes the steps. The flags exchanged_, movedAside_,
 * placed_ and intent_ carry the progress between them. Close comes last.
 */
#include "install/config_swap.h"

#include "core/file_utils.h"
#include "install/folder_at.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {

using namespace install_at;

TConfigSwap::TConfigSwap(TSwapSeam& seam, const QString& workingFolder) : seam_(seam)
{
    // QFileInfo gives an empty fileName for a path ending in a slash, so the path is cleaned
    // first.
    const QFileInfo working(QDir::cleanPath(workingFolder));
    parent_ = working.absolutePath();
    name_ = working.fileName();
}

TConfigSwap::~TConfigSwap() { Close(); }

void TConfigSwap::Close()
{
    CloseFd(&parentFd_);
    CloseFd(&keptFd_);
}

// Changes nothing on the disk. A failure leaves the progress flags as they were, so a Rollback
// right after it has no rename to undo.
bool TConfigSwap::Open(const TSwapIntent& plan, QString* why)
{
    plan_ = plan;
    parentFd_ = OpenFolder(parent_);
    if (parentFd_ < 0) {
        *why = parent_ + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    // Looked at again just before the renames: what the check saw may have changed.
    const TEntry working = EntryAt(parentFd_, name_);
    struct stat st {};
    if (::fstatat(parentFd_, Bytes(name_).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        *why = parent_ + u'/' + name_ + QStringLiteral(": символическая ссылка, замена отклонена");
        return false;
    }
    // With an old tree the working name must still be that same folder; without one the name must
    // still be free.
    if (plan_.oldTree.Valid() ? !working.Is(plan_.oldTree) : !working.Absent()) {
        *why = parent_ + u'/' + name_ + QStringLiteral(": папка изменилась после проверки");
        return false;
    }
    if (!EntryAt(parentFd_, plan_.staging).Is(plan_.newTree)) {
        *why = parent_ + u'/' + plan_.staging + QStringLiteral(": подготовленная папка изменилась");
        return false;
    }
    if (EntryAt(parentFd_, QFileInfo(SwapIntentPath(parent_ + u'/' + name_)).fileName()).kind !=
        TEntry::TKind::Absent) {
        *why = SwapIntentPath(parent_ + u'/' + name_) +
               QStringLiteral(": прежняя установка не завершена, нужен перезапуск, замена отклонена");
        return false;
    }
    // The kept folder is needed only when there is an old tree to move into it.
    if (plan_.oldTree.Valid()) {
        keptFd_ = OpenFolderAt(parentFd_, KeptName());
        if (keptFd_ < 0) {
            // A folder open that does not follow links fails with one of these for a link or a
            // plain file. errno is read at once, before other calls can change it.
            const bool link = errno == ELOOP || errno == ENOTDIR;
            *why = parent_ + u'/' + KeptName() + QStringLiteral(": ") +
                   (link ? QStringLiteral("символическая ссылка или не папка") : ErrnoText()) +
                   QStringLiteral(", замена отклонена");
            return false;
        }
        if (!EntryAt(keptFd_, plan_.backup).Absent()) {
            *why = parent_ + u'/' + KeptName() + u'/' + plan_.backup + QStringLiteral(": уже есть, замена отклонена");
            return false;
        }
    }
    return true;
}

// The text goes to a temporary file, is flushed and then renamed, so the intent's own name does
// not show a half-written plan.
bool TConfigSwap::WriteIntent(QString* why)
{
    const QString path = SwapIntentPath(parent_ + u'/' + name_);
    const QString fileName = QFileInfo(path).fileName();
    const QString temporary = path + QStringLiteral(".tmp");
    const QByteArray text = IntentText(plan_);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() || !file.flush()) {
        *why = temporary + QStringLiteral(": ") + file.errorString();
        return false;
    }
    file.close();
    if (!SyncFile(temporary, why) || !seam_.RenameAt(parentFd_, fileName + QStringLiteral(".tmp"), parentFd_, fileName, why)) {
        QFile::remove(temporary);
        return false;
    }
    // Set before the folder flush: if that fails, the file exists all the same and Rollback has to
    // remove it.
    intent_ = true;
    return seam_.SyncFolder(parent_, why);
}

bool TConfigSwap::RemoveIntent(QString* why)
{
    const QString fileName = QFileInfo(SwapIntentPath(parent_ + u'/' + name_)).fileName();
    if (!seam_.RemoveAt(parentFd_, fileName, why) || !seam_.SyncFolder(parent_, why))
        return false;
    // Stays true when the removal or its flush fails, which also keeps RemoveStaging from acting.
    intent_ = false;
    return true;
}

// A rename between the two folders changes both, so both are flushed.
bool TConfigSwap::SyncBoth(QString* why)
{
    return seam_.SyncFolder(parent_ + u'/' + KeptName(), why) && seam_.SyncFolder(parent_, why);
}

bool TConfigSwap::Forward(QString* why)
{
    if (!WriteIntent(why)) {
        *why = QStringLiteral("запись намерения: ") + *why;
        return false;
    }
    seam_.Reached(TInstallStep::IntentWritten);
    seam_.Reached(TInstallStep::BeforeExchange);
    if (plan_.oldTree.Valid()) {
        bool unsupported = false;
        if (seam_.ExchangeAt(parentFd_, plan_.staging, name_, &unsupported, why)) {
            // From here the staging name holds the old tree and the working name the new one.
            exchanged_ = true;
        } else if (!unsupported) {
            return false;
        } else {
            // No exchange on this file system: two renames, the intent file
            // tells start-up how far they got.
            if (!seam_.RenameAt(parentFd_, name_, keptFd_, plan_.backup, why))
                return false;
            movedAside_ = true;
            // The old tree's move is flushed before the new one takes its name.
            if (!SyncBoth(why) || !seam_.RenameAt(parentFd_, plan_.staging, parentFd_, name_, why))
                return false;
        }
    } else if (!seam_.RenameAt(parentFd_, plan_.staging, parentFd_, name_, why)) {
        return false;
    }
    // Set before the flush, so that a failed flush can still be rolled back.
    placed_ = true;
    seam_.Reached(TInstallStep::AfterExchange);
    if (!seam_.SyncFolder(parent_, why)) {
        *why = QStringLiteral("fsync ") + parent_ + QStringLiteral(": ") + *why;
        return false;
    }
    seam_.Reached(TInstallStep::ParentSynced);
    return true;
}

// After an exchange the old tree lies under the staging name and is moved to its backup here.
// After two renames it is there already, and just the intent file remains to be removed.
bool TConfigSwap::Finish(QString* why)
{
    if (exchanged_) {
        seam_.Reached(TInstallStep::BeforeBackupMove);
        if (!seam_.RenameAt(parentFd_, plan_.staging, keptFd_, plan_.backup, why) || !SyncBoth(why))
            return false;
        exchanged_ = false;
        seam_.Reached(TInstallStep::BackupMoved);
    }
    movedAside_ = placed_ = false;
    return RemoveIntent(why);
}

// Undoes the steps in reverse and stops at the first failure, leaving the intent file. After an
// exchange the first block does it all and clears placed_ too. After two renames the new tree
// returns to the staging name, then the backup to the working name.
bool TConfigSwap::Rollback(QString* why)
{
    if (exchanged_) {
        bool unsupported = false;
        if (!seam_.ExchangeAt(parentFd_, plan_.staging, name_, &unsupported, why))
            return false;
        exchanged_ = placed_ = false;
        if (!seam_.SyncFolder(parent_, why))
            return false;
    }
    // Has to come before the backup's return, which needs the working name free.
    if (placed_) {
        if (!seam_.RenameAt(parentFd_, name_, parentFd_, plan_.staging, why))
            return false;
        placed_ = false;
        if (!seam_.SyncFolder(parent_, why))
            return false;
    }
    if (movedAside_) {
        if (!seam_.RenameAt(keptFd_, plan_.backup, parentFd_, name_, why))
            return false;
        movedAside_ = false;
        if (!SyncBoth(why))
            return false;
    }
    // The intent file goes only once the old tree is back in place on the disk.
    return !intent_ || RemoveIntent(why);
}

// Refuses while the staging name may hold the old tree or an intent file still refers to it.
bool TConfigSwap::RemoveStaging(QString* why)
{
    if (Touched() || intent_ || parentFd_ < 0)
        return false;
    return seam_.RemoveAt(parentFd_, plan_.staging, why);
}

}  // namespace norva
