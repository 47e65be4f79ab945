/*
 * Replaces a configuration folder as a whole by building a complete copy beside it and swapping
 * the two. Prepare checks the paths, stages the new files, copies the rest of the old tree and
 * reserves the backup names. Commit closes the database, clears the installation, swaps through
 * TConfigSwap and settles the backups, with Rollback as the way back until the swap is finished.
 * Both share staging_: while it is not empty, the staged tree still belongs to this object and the
 * destructor removes it. Commit is meant to follow a Prepare that returned true, and refuses when
 * staging_ is empty.
 */
#include "install/config_install.h"

#include "core/file_utils.h"
#include "install/backup_retention.h"
#include "operator/update_po_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {

using namespace update_po;

namespace {

QByteArray PathBytes(const QString& name) { return QFile::encodeName(name); }

}  // namespace

// The paths are cleaned because later code compares and joins them as text: /a/conf/ and /a//conf
// both become /a/conf. An empty path stays empty, which Prepare tests for.
TConfigInstall::TConfigInstall(TInstallSeam& seam, TInstallRequest request)
    : seam_(seam), request_(std::move(request))
{
    request_.workingFolder = QDir::cleanPath(request_.workingFolder);
    request_.workingDb = QDir::cleanPath(request_.workingDb);
    request_.keptFolder = QDir::cleanPath(request_.keptFolder);
}

// A successful Commit empties staging_, so both removals are then skipped and the archive's copy
// stays as a backup.
TConfigInstall::~TConfigInstall()
{
    // Prepared and never committed: nothing was installed that the archive's copy would back up.
    if (!staging_.isEmpty())
        RemoveKeptArchive();
    RemoveStaging();
}

// Once a swap exists the removal goes through it, because it knows whether the staging name may
// hold the old tree. Before that, the folder is removed through a descriptor of its parent.
void TConfigInstall::RemoveStaging()
{
    if (staging_.isEmpty())
        return;
    QString why;
    if (swap_) {
        swap_->RemoveStaging(&why);
    } else if (const int parent = ::open(PathBytes(parent_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
               parent >= 0) {
        seam_.RemoveAt(parent, QFileInfo(staging_).fileName(), &why);
        ::close(parent);
    }
    // Forgotten even when the removal failed, so a second call does nothing.
    staging_.clear();
}

void TConfigInstall::RemoveKeptArchive()
{
    if (keptArchive_.isEmpty())
        return;
    // The install did not happen: its copy of the archive would be a backup of nothing.
    QString why;
    // O_NOFOLLOW makes the open fail if the kept folder itself has become a symbolic link, so
    // nothing is removed through one.
    if (const int kept = ::open(PathBytes(request_.keptFolder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        kept >= 0) {
        if (seam_.RemoveAt(kept, keptArchive_, &why))
            seam_.SyncFolder(request_.keptFolder, &why);
        ::close(kept);
    }
    keptArchive_.clear();
}

// Returns false so that a step can end with "return Fail(...)". It overwrites the earlier step and
// reason; Rollback appends to why_ instead, so the first cause stays in the log.
bool TConfigInstall::Fail(const QString& step, const QString& why, bool refused)
{
    step_ = step;
    why_ = why;
    refused_ = refused;
    return false;
}

QString TConfigInstall::TreeBackup() const
{
    return treeBackupName_.isEmpty() ? QString() : request_.keptFolder + u'/' + treeBackupName_;
}

// The name is only reserved, not created. reserved_ covers names that are not on the disk yet,
// such as the old tree's backup, which appears there after the swap.
QString TConfigInstall::FreeName(const QString& folder, const QString& name)
{
    // A second install within the same second, or an archive named like the
    // database: a taken name gets a counter before its extension.
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    QString candidate = name;
    // If a.tar.gz is taken, the next tries are a.tar_2.gz and a.tar_3.gz; conf without an
    // extension becomes conf_2. The separate link test is needed because exists() follows links
    // and reports a dangling one as absent.
    for (int n = 2; reserved_.contains(candidate) || QFileInfo::exists(folder + u'/' + candidate) ||
                    QFileInfo(folder + u'/' + candidate).isSymLink();
         ++n)
        candidate = base + u'_' + QString::number(n) + (suffix.isEmpty() ? QString() : u'.' + suffix);
    reserved_.insert(candidate);
    return candidate;
}

// The path checks come first and create nothing. Once the staging folder exists, a failure has to
// remove it before returning, and after BackUp has begun the archive's copy as well.
bool TConfigInstall::Prepare()
{
    const QString check = QStringLiteral("проверка");
    if (request_.workingFolder.isEmpty() || request_.workingDb.isEmpty())
        return Fail(check, QStringLiteral("нет пути рабочей базы"));
    // /a/conf/db/x with the folder /a/conf gives db/x, while /a/other/x gives ../other/x and is
    // refused. The relative form is what the staged tree and the archive's entries are matched by.
    dbPlace_ = QDir(request_.workingFolder).relativeFilePath(request_.workingDb);
    if (dbPlace_.startsWith(QStringLiteral("..")) || QDir::isAbsolutePath(dbPlace_))
        return Fail(check, request_.workingDb + QStringLiteral(": база вне папки ") + request_.workingFolder);
    const QFileInfo working(request_.workingFolder);
    parent_ = working.absolutePath();
    name_ = working.fileName();
    // A rename would move the link and not the folder it points to.
    if (working.isSymLink())
        return Fail(check, request_.workingFolder + QStringLiteral(": символическая ссылка"), true);
    hadOld_ = working.exists();
    if (hadOld_ && !working.isDir())
        return Fail(check, request_.workingFolder + QStringLiteral(": не папка"));
    // The folder's identity is remembered here and compared again in TConfigSwap::Open, so a
    // folder replaced between Prepare and Commit is noticed.
    if (hadOld_)
        oldTree_ = FolderIdOf(request_.workingFolder);
    // The backups lie where start-up looks for them.
    if (request_.keptFolder != KeptFolderOf(request_.workingFolder))
        return Fail(check,
                    request_.keptFolder + QStringLiteral(": резервные копии не в ") + KeptFolderOf(request_.workingFolder));
    // What an earlier install left for the next start is not overwritten.
    if (const QString intent = SwapIntentPath(request_.workingFolder);
        QFileInfo::exists(intent) || QFileInfo(intent).isSymLink())
        return Fail(check, intent + QStringLiteral(": прежняя установка не завершена, нужен перезапуск"));

    // Beside workingConf, so the swap is a rename within one folder.
    QTemporaryDir dir(parent_ + u'/' + StagingPrefix(request_.workingFolder) + QStringLiteral("XXXXXX"));
    if (!dir.isValid())
        return Fail(QStringLiteral("подготовка"), parent_ + QStringLiteral(": ") + dir.errorString());
    // The tree has to outlive this function, where QTemporaryDir would otherwise delete it. From
    // here RemoveStaging is responsible for it.
    dir.setAutoRemove(false);
    staging_ = dir.path();
    // The staged folder becomes workingConf: it gets the old one's rights, not the private ones of a temporary.
    struct stat st {};
    // The mask keeps the permission bits, with set-id and sticky, and drops the file type. A first
    // install, or a failed stat, gets 0755.
    const mode_t mode = hadOld_ && ::stat(PathBytes(request_.workingFolder).constData(), &st) == 0 ? st.st_mode & 07777 : 0755;
    ::chmod(PathBytes(staging_).constData(), mode);
    // Staging fills places_, which CopyUnchanged needs to know what not to carry over, so the
    // order is fixed.
    const bool staged = request_.kind == TInstallRequest::TKind::Archive ? StageArchive() : StageDatabase();
    if (!staged || !CopyUnchanged()) {
        RemoveStaging();
        return false;
    }
    seam_.Reached(TInstallStep::Staged);
    // BackUp can fail after it has copied the archive, so this branch removes that copy too; the
    // branch above runs before any copy exists.
    if (!SyncStaged() || !BackUp()) {
        RemoveKeptArchive();
        RemoveStaging();
        return false;
    }
    // Taken once the tree is complete; TConfigSwap::Open refuses a staging folder with another
    // identity.
    newTree_ = FolderIdOf(staging_);
    if (!hadOld_)
        notes_ << QStringLiteral("прежней конфигурации нет, резервной копии нет");
    return true;
}

bool TConfigInstall::StageDatabase()
{
    QString why;
    stagedDb_ = staging_ + u'/' + dbPlace_;
    // dbPlace_ may contain folders, as in db/x, so they are made before the copy.
    if (!seam_.MakeFolder(QFileInfo(stagedDb_).absolutePath(), &why) || !seam_.CopyFile(request_.source, stagedDb_, &why))
        return Fail(QStringLiteral("копирование"), why);
    // The bytes checked are the bytes installed.
    if (!seam_.CheckDatabase(stagedDb_, &why))
        return Fail(QStringLiteral("проверка"), request_.source + QStringLiteral(": ") + why, true);
    places_ << dbPlace_;
    return true;
}

// Checks the archive's places against one another and then against the working folder, before
// StageArchive writes anything. A place must be unique, must not also serve as a folder, and must
// not meet a link, a folder in its own spot or a file where a folder is needed.
bool TConfigInstall::CheckPlaces(const QStringList& places)
{
    const QString step = QStringLiteral("проверка");
    QSet<QString> seen;
    QSet<QString> folders;
    for (const QString& place : places) {
        if (seen.contains(place))
            return Fail(step, place + QStringLiteral(": имя записи повторяется"), true);
        seen.insert(place);
        const QStringList parts = place.split(u'/');
        // a/b/c adds the folders a and a/b. The set has to be complete before the second loop,
        // since a file entry a may come before or after a/b/c.
        for (int i = 1; i < parts.size(); ++i)
            folders.insert(parts.mid(0, i).join(u'/'));
    }
    for (const QString& place : places) {
        if (folders.contains(place))
            return Fail(step, place + QStringLiteral(": запись и папка архива с одним именем"), true);
        const QString target = request_.workingFolder + u'/' + place;
        if (const QString link = ConfigLinkOnTheWay(request_.workingFolder, place); !link.isEmpty())
            return Fail(step, link + QStringLiteral(": символическая ссылка на пути"), true);
        if (QFileInfo(target).isDir())
            return Fail(step, place + QStringLiteral(": на этом месте папка"), true);
        const QStringList parts = place.split(u'/');
        QString way = request_.workingFolder;
        // The last part is the file itself and is left out: for a/b/c the folders a and a/b are
        // tested.
        for (int i = 0; i + 1 < parts.size(); ++i) {
            way += u'/' + parts[i];
            const QFileInfo info(way);
            if (info.exists() && !info.isDir())
                return Fail(step, parts.mid(0, i + 1).join(u'/') + QStringLiteral(": на месте папки файл"), true);
        }
    }
    return true;
}

// Works from the whole archive in memory. All entry names are checked before the first one is
// unpacked, and the staged database is checked last; places_ is set only when everything passed.
bool TConfigInstall::StageArchive()
{
    const QString check = QStringLiteral("проверка");
    const QString stage = QStringLiteral("распаковка");
    QString why;
    QByteArray archive;
    if (!seam_.ReadFile(request_.source, request_.limit, &archive, &why))
        return Fail(check, why, true);
    QList<TConfigArchiveEntry> entries;
    std::int64_t streamsStart = 0;
    if (const auto error = TConfigArchive::Parse(archive, &entries, &streamsStart, request_.limit);
        error != TConfigArchiveError::None)
        return Fail(check, request_.source + QStringLiteral(": ") + TConfigArchive::ErrorText(error), true);
    if (entries.isEmpty())
        return Fail(check, request_.source + QStringLiteral(": архив пуст"), true);

    QStringList places;
    for (const TConfigArchiveEntry& entry : entries) {
        QStringList folders;
        if (const auto error = TConfigArchive::PlaceOf(entry, &folders); error != TConfigArchiveError::None)
            return Fail(check, entry.path + entry.name + QStringLiteral(": ") + TConfigArchive::ErrorText(error), true);
        // Folders a and b with the name c give a/b/c. places[i] belongs to entries[i], which the
        // unpacking loop relies on.
        places << (folders + QStringList{entry.name}).join(u'/');
    }
    // Without this test CopyUnchanged would carry the old database into the new tree, mixed with
    // the archive's files.
    if (!places.contains(dbPlace_))
        return Fail(check, request_.source + QStringLiteral(": в архиве нет базы ") + dbPlace_, true);
    if (!CheckPlaces(places))
        return false;

    std::int64_t total = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QByteArray data;
        // Inflated and checked against its MD5 here, on the worker.
        if (const auto error = TConfigArchive::ReadEntry(archive, streamsStart, entries[i], &data, request_.limit);
            error != TConfigArchiveError::None)
            return Fail(check, places[i] + QStringLiteral(": ") + TConfigArchive::ErrorText(error), true);
        total += data.size();
        // The limit also holds for the sum: with a limit of 100, entries of 60 and 50 bytes stop
        // at the second, before it is written.
        if (total > request_.limit)
            return Fail(check, places[i] + QStringLiteral(": ") + TConfigArchive::ErrorText(TConfigArchiveError::TooLarge),
                        true);
        const QString staged = staging_ + u'/' + places[i];
        if (!seam_.MakeFolder(QFileInfo(staged).absolutePath(), &why) || !seam_.WriteFile(staged, data, &why))
            return Fail(stage, why);
        if (places[i] == dbPlace_)
            stagedDb_ = staged;
    }
    // The packed bytes are no longer needed, so their memory is released before the database
    // check.
    archive.clear();
    if (!seam_.CheckDatabase(stagedDb_, &why))
        return Fail(check, dbPlace_ + QStringLiteral(": ") + why, true);
    places_ = places;
    return true;
}

// The swap replaces the whole folder, so what is not staged or copied here disappears from the
// working configuration and remains only in the old tree's backup. Without an old folder there is
// nothing to carry over.
bool TConfigInstall::CopyUnchanged()
{
    if (!hadOld_)
        return true;
    const QString step = QStringLiteral("копирование");
    QString why;
    const QSet<QString> replaced(places_.begin(), places_.end());
    // The loop manager's cached state of the old installation goes with it.
    const bool archive = request_.kind == TInstallRequest::TKind::Archive;
    // Hidden and System bring in dot files and broken links, which the default filter would leave
    // out. Folders behind links are not entered.
    QDirIterator it(request_.workingFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir working(request_.workingFolder);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = working.relativeFilePath(path);
        // The names are compared with the whole relative path, so an entry x/data1 in a subfolder
        // is still copied.
        if (replaced.contains(relative) || (archive && (relative == u"data1" || relative == u"data0")))
            continue;
        // The old database's journal would be played into the new one.
        if (relative == dbPlace_ + QStringLiteral("-journal") || relative == dbPlace_ + QStringLiteral("-wal") ||
            relative == dbPlace_ + QStringLiteral("-shm"))
            continue;
        const QString copy = staging_ + u'/' + relative;
        const QFileInfo info(path);
        // Tested before isDir and isFile, because those follow a link and would answer for its
        // target.
        if (info.isSymLink()) {
            // Kept as the link it is, never followed.
            char buffer[4096];
            // readlink adds no terminating zero; the byte count n limits the QByteArray, which
            // supplies its own terminator for symlink.
            const ssize_t n = ::readlink(PathBytes(path).constData(), buffer, sizeof buffer - 1);
            if (n < 0 || !seam_.MakeFolder(QFileInfo(copy).absolutePath(), &why) ||
                ::symlink(QByteArray(buffer, n).constData(), PathBytes(copy).constData()) != 0)
                return Fail(step, path + QStringLiteral(": ссылка не скопирована"));
            continue;
        }
        if (info.isDir()) {
            if (!seam_.MakeFolder(copy, &why))
                return Fail(step, why);
            continue;
        }
        // What is left here is neither link, folder nor regular file, such as a socket or a pipe,
        // and has no content to copy.
        if (!info.isFile())
            continue;
        if (!seam_.MakeFolder(QFileInfo(copy).absolutePath(), &why) || !seam_.CopyFile(path, copy, &why))
            return Fail(step, why);
    }
    return true;
}

// Flushes file contents first, then the folders that name them, and finally the parent that names
// the staging folder. After a power cut the swap must not expose a tree whose files are not yet on
// the disk.
bool TConfigInstall::SyncStaged()
{
    const QString step = QStringLiteral("fsync");
    QString why;
    // The iterator does not return its own starting folder, so the root is put in by hand.
    QStringList folders{staging_};
    QDirIterator it(staging_, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // A link is stored with its folder, which is flushed below; opening it could reach a file
        // outside the tree.
        if (info.isSymLink())
            continue;
        if (info.isDir())
            folders << path;
        else if (info.isFile() && !seam_.SyncFile(path, &why))
            return Fail(step, why);
    }
    seam_.Reached(TInstallStep::FilesSynced);
    // Deepest first, so each folder's entries are on the disk before its parent's.
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    // A folder's path is longer than its parent's, so order by length is enough: /s/a/b comes
    // before /s/a.
    for (const QString& folder : folders)
        if (!seam_.SyncFolder(folder, &why))
            return Fail(step, why);
    if (!seam_.SyncFolder(parent_, &why))
        return Fail(step, why);
    seam_.Reached(TInstallStep::FoldersSynced);
    return true;
}

bool TConfigInstall::BackUp()
{
    const QString step = QStringLiteral("резервная копия");
    QString why;
    const QString kept = request_.keptFolder;
    if (QFileInfo(kept).isSymLink())
        return Fail(step, kept + QStringLiteral(": символическая ссылка"));
    if (!seam_.MakeFolder(kept, &why))
        return Fail(step, why);
    // The old tree itself is moved there whole after the swap; its name is taken now.
    if (hadOld_)
        treeBackupName_ = FreeName(kept, name_ + u'_' + DateText(request_.moment) + u'_' + TimeText(request_.moment));
    if (request_.kind == TInstallRequest::TKind::Archive) {
        const QString name = FreeName(kept, KeptName(QFileInfo(request_.source).fileName(), request_.moment));
        const QString copy = kept + u'/' + name;
        if (!seam_.CopyFile(request_.source, copy, &why))
            return Fail(step, why);
        // Set before the flush, so that a failed flush still lets RemoveKeptArchive find the copy.
        keptArchive_ = name;
        if (!seam_.SyncFile(copy, &why))
            return Fail(step, why);
        notes_ << QStringLiteral("архив сохранён: ") + copy;
    }
    // The kept folder may have just been made, so its parent is flushed too, or its own name could
    // be lost in a cut.
    if (!seam_.SyncFolder(kept, &why) || !seam_.SyncFolder(QFileInfo(kept).absolutePath(), &why))
        return Fail(step, why);
    return true;
}

// Looks for links again, since time has passed since Prepare. For a database file this is the
// first such look, as StageDatabase does not call CheckPlaces.
bool TConfigInstall::Swap()
{
    QString why;
    const QString step = QStringLiteral("замена");
    for (const QString& place : places_)
        if (const QString link = ConfigLinkOnTheWay(request_.workingFolder, place); !link.isEmpty())
            return Fail(step, link + QStringLiteral(": символическая ссылка на пути, замена отклонена"));
    swap_ = std::make_unique<TConfigSwap>(seam_, request_.workingFolder);
    // Names are passed instead of full paths because the swap works relative to open folders. The
    // backup name is empty when there was no old tree.
    if (!swap_->Open({QFileInfo(staging_).fileName(), treeBackupName_, oldTree_, newTree_}, &why))
        return Fail(step, why);
    if (!swap_->Forward(&why))
        return Fail(QStringLiteral("замена папки ") + name_, why);
    return true;
}

// The database is closed and the installation cleared before the folders move, so neither is in
// use during the swap. Steps that may need a Rollback must come before Finish; after it the
// install counts as done and the result is true.
bool TConfigInstall::Commit()
{
    QString why;
    if (staging_.isEmpty())
        return Fail(QStringLiteral("замена"), QStringLiteral("ничего не подготовлено"));
    if (!seam_.CloseDatabase(&why)) {
        Fail(QStringLiteral("закрытие базы"), why);
        Rollback();
        return false;
    }
    // On refusal cleared_ stays false, so Rollback opens the database again but does not reload an
    // installation that was not cleared.
    if (!seam_.ClearInstallation()) {
        Fail(QStringLiteral("очистка"), QStringLiteral("идёт загрузка или очистка конфигурации, замена отклонена"));
        Rollback();
        return false;
    }
    cleared_ = true;
    if (!Swap()) {
        Rollback();
        return false;
    }
    // A failure to open the new database comes before Finish, while the old tree can still be put
    // back.
    if (request_.kind == TInstallRequest::TKind::Archive && !seam_.OpenDatabase(&why)) {
        Fail(QStringLiteral("открытие базы"), why);
        Rollback();
        return false;
    }
    const bool finished = swap_->Finish(&why);
    if (finished) {
        if (hadOld_)
            notes_ << QStringLiteral("прежняя конфигурация: ") + TreeBackup();
    } else {
        // The intent file stays: the next start finishes the move.
        notes_ << (hadOld_ ? QStringLiteral("перенос прежней конфигурации в ") + TreeBackup() +
                                 QStringLiteral(" не завершён, его доведёт следующий запуск: ")
                           : QStringLiteral("файл намерения не убран, его уберёт следующий запуск: ")) +
                      why;
    }
    // After an exchange whose Finish failed, the staging name may still hold the old tree, so the
    // destructor must not remove it.
    staging_.clear();
    swap_->Close();
    // Only now that the new tree is in place and the old one in its backup,
    // both flushed: a failure before this point needs every older backup.
    if (finished) {
        // Either name may be empty: no old tree, or an install from a database file.
        QStringList current;
        for (const QString& name : {treeBackupName_, keptArchive_})
            if (!name.isEmpty())
                current << name;
        pruned_ = PruneConfigBackups(seam_, request_.workingFolder, request_.keepBackups, current);
        if (!pruned_.isEmpty())
            notes_ << pruned_;
    }
    return true;
}

// Goes back in dependency order: folders first, then the database inside them, then the
// installation. A part that fails is added to why_ and clears restoredAll_, but the later parts
// are still tried.
void TConfigInstall::Rollback()
{
    QString why;
    // Read before the swap's Rollback, which resets the flags behind it. Without a swap nothing
    // was moved, and back is true.
    const bool touched = swap_ && swap_->Touched();
    const bool back = !swap_ || swap_->Rollback(&why);
    if (touched && back) {
        restored_ << (hadOld_ ? name_ : name_ + QStringLiteral(" (убрана, её не было)"));
    } else if (!back) {
        restoredAll_ = false;
        why_ += QStringLiteral("; не восстановлена папка ") + name_ + QStringLiteral(": ") + why +
                QStringLiteral(" (файл намерения оставлен, следующий запуск доведёт)");
        // The staged folder may hold the only copy of the old tree.
        staging_.clear();
    }
    // A step that failed once is tried once more before the panel is left without its installation.
    if (!seam_.OpenDatabase(&why) && !seam_.OpenDatabase(&why)) {
        restoredAll_ = false;
        why_ += QStringLiteral("; база не открыта: ") + why;
    }
    if (cleared_) {
        if (!seam_.LoadInstallation(&why)) {
            // Clears whatever the failed load left behind, so the second try starts from nothing.
            seam_.ClearInstallation();
            if (!seam_.LoadInstallation(&why)) {
                restoredAll_ = false;
                why_ += QStringLiteral("; установка не загружена: ") + why;
            }
        }
        cleared_ = false;
    }
    // If the folders did not go back, the new tree may still be in place, and the copy belongs to
    // it.
    if (back)
        RemoveKeptArchive();
    // Has to come before Close, because it works through the swap's descriptor.
    RemoveStaging();
    if (swap_)
        swap_->Close();
}

}  // namespace norva
