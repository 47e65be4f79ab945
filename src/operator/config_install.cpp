/*
 * Replaces the working database, alone or with the other files of an archive, through a staging
 * folder, so that a failed swap can be undone. Prepare stages the new files, checks and syncs them
 * and backs up the current ones while the working files stay in place. Commit then closes the
 * database, clears the loaded installation and swaps files by renames; when a step fails it calls
 * Rollback, which reverses them. Both work from targets_, filled during staging and marked as each
 * rename succeeds. After a successful Commit the replaced files stay in staging until
 * RemoveStaging, and loading the new installation is left to the caller.
 */
#include "operator/config_install.h"

#include "core/config_archive_extract.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "model/shleyf_manager.h"
#include "operator/update_po_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace norva {

using namespace update_po;

namespace {

QString Errno() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Syncing a file makes its contents last through a power loss; syncing a folder does so for the
// names in it, which is what a rename changes. The flags choose which of the two is opened.
bool SyncPath(const QString& path, int flags, QString* why)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0) {
        *why = path + QStringLiteral(": ") + Errno();
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced)
        *why = path + QStringLiteral(": fsync: ") + Errno();
    ::close(fd);
    return synced;
}

}  // namespace

// ---------------------------------------------------------------------------

bool TInstallSeam::ReadFile(const QString& path, std::int64_t limit, QByteArray* data, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // Checked before reading, so an oversized file is never held in memory; a file of exactly the
    // limit passes.
    if (file.size() > limit) {
        *why = path + QStringLiteral(": больше %1 байт").arg(limit);
        return false;
    }
    *data = file.readAll();
    if (data->size() != file.size()) {
        *why = path + QStringLiteral(": прочитан не весь файл");
        return false;
    }
    return true;
}

bool TInstallSeam::WriteFile(const QString& path, const QByteArray& data, QString* why)
{
    QFile file(path);
    // The flush brings out write errors that buffering would delay until the close, where nobody
    // looks. It only hands the data to the system; reaching the disk is the work of SyncFile.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() || !file.flush()) {
        *why = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

bool TInstallSeam::CopyFile(const QString& from, const QString& to, QString* why)
{
    return CopyReplacing(from, to, why);
}

bool TInstallSeam::SyncFile(const QString& path, QString* why) { return SyncPath(path, O_RDONLY, why); }

bool TInstallSeam::SyncFolder(const QString& path, QString* why) { return SyncPath(path, O_RDONLY | O_DIRECTORY, why); }

bool TInstallSeam::MakeFolder(const QString& path, QString* why)
{
    if (QDir().mkpath(path) && QFileInfo(path).isDir())
        return true;
    *why = path + QStringLiteral(": папка не создана");
    return false;
}

bool TInstallSeam::Rename(const QString& from, const QString& to, QString* why)
{
    // The system call replaces an existing target file in one step, where QFile::rename would
    // refuse. It fails between file systems, which is why staging lies beside the working folder.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *why = from + QStringLiteral(" -> ") + to + QStringLiteral(": ") + Errno();
    return false;
}

bool TInstallSeam::CheckDatabase(const QString& path, QString* why)
{
    if (!ConfigFileIsSound(path, why))
        return false;
    // A fresh connection name keeps this check apart from other connections open in the process.
    const QString name = QStringLiteral("norva_tables_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QStringList missing;
    bool opened = false;
    {
        // The inner scope destroys the query and the connection object before removeDatabase,
        // which needs the connection to be out of use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Read-only mode keeps SQLite from creating a missing file and from changing the bytes
        // about to be installed.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        opened = db.open();
        if (opened) {
            QSqlQuery query(db);
            for (const QString& table : RequiredConfigTables()) {
                query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=? "
                                             "COLLATE NOCASE;"));
                query.addBindValue(table);
                // A query that fails counts its table as missing, so an unreadable schema is
                // refused too. The name is compared without case: a table called ppkp satisfies
                // PPKP.
                if (!query.exec() || !query.next() || query.value(0).toInt() == 0)
                    missing << table;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!opened) {
        *why = QStringLiteral("база не открывается");
        return false;
    }
    if (!missing.isEmpty()) {
        *why = QStringLiteral("нет таблиц: ") + missing.join(QStringLiteral(", "));
        return false;
    }
    return true;
}

bool TInstallSeam::CloseDatabase(QString*)
{
    // With no database object there is nothing to close, and the step succeeds.
    if (global_.ConfigDB)
        global_.ConfigDB->Close();
    return true;
}

void TInstallSeam::ClearInstallation()
{
    // The answer is not looked at here, unlike in LoadInstallation, so clearing cannot stop an
    // install or a rollback.
    if (global_.ManagerDispatcher)
        global_.ManagerDispatcher->SendByName(QStringLiteral("Shleyf_manager"), Code(TShleyfCode::Clear), QString());
    if (global_.SystemTest)
        global_.SystemTest->FreeAllLoopPages();
}

bool TInstallSeam::OpenDatabase(QString* why)
{
    if (!global_.ConfigDB)
        return true;
    if (!global_.ConfigDB->Open()) {
        *why = global_.ConfigDB->FileName() + QStringLiteral(": база не открывается");
        return false;
    }
    // The file behind the same name may have been swapped since the last open, so cached data must
    // not outlive it.
    global_.ConfigDB->ClearCache();
    return true;
}

bool TInstallSeam::LoadInstallation(QString* why)
{
    if (!global_.ManagerDispatcher)
        return true;
    if (global_.ManagerDispatcher->SendByName(QStringLiteral("Shleyf_manager"), Code(TShleyfCode::Load), QString()))
        return true;
    *why = QStringLiteral("код 99 не выполнен");
    return false;
}

const QStringList& RequiredConfigTables()
{
    static const QStringList tables{QStringLiteral("PPKP"), QStringLiteral("shleyfs"), QStringLiteral("devices"),
                                    QStringLiteral("base_au_types"), QStringLiteral("zones")};
    return tables;
}

// ---------------------------------------------------------------------------

TConfigInstall::TConfigInstall(TInstallSeam& seam, TInstallRequest request)
    : seam_(seam), request_(std::move(request))
{
    // Removes trailing and doubled slashes. Prepare appends a suffix to this path: with /w/conf/
    // the staging folder would land inside the working folder instead of beside it. BackUp also
    // compares target paths with workingDb as plain text.
    request_.workingFolder = QDir::cleanPath(request_.workingFolder);
    request_.workingDb = QDir::cleanPath(request_.workingDb);
}

TConfigInstall::~TConfigInstall() { RemoveStaging(); }

void TConfigInstall::RemoveStaging()
{
    // An empty path would make QDir mean the current directory and delete that instead.
    if (!staging_.isEmpty())
        QDir(staging_).removeRecursively();
    staging_.clear();
}

bool TConfigInstall::Fail(const QString& step, const QString& why, bool refused)
{
    // The result is always false, so callers can return the call directly. A later Fail replaces
    // the earlier step and reason, while Rollback only appends to the reason. The refused flag is
    // set where the source itself is turned down.
    step_ = step;
    why_ = why;
    refused_ = refused;
    return false;
}

QStringList TConfigInstall::Files() const
{
    QStringList files;
    for (const TTarget& t : targets_)
        if (!t.staged.isEmpty())
            files << t.relative;
    return files;
}

bool TConfigInstall::Prepare()
{
    if (request_.workingDb.isEmpty() || request_.workingFolder.isEmpty())
        return Fail(QStringLiteral("проверка"), QStringLiteral("нет рабочей базы"));
    QString why;
    if (!seam_.MakeFolder(request_.workingFolder, &why))
        return Fail(QStringLiteral("подготовка"), why);
    // Beside workingConf, so every swap is a rename on one file system.
    QTemporaryDir dir(request_.workingFolder + QStringLiteral(".incoming-XXXXXX"));
    if (!dir.isValid())
        return Fail(QStringLiteral("подготовка"), request_.workingFolder + QStringLiteral(": ") + dir.errorString());
    // The folder must outlive this local object; from here on RemoveStaging deletes it.
    dir.setAutoRemove(false);
    staging_ = dir.path();
    const bool staged = request_.kind == TInstallRequest::TKind::Archive ? StageArchive() : StageDatabase();
    // The order matters: files are synced only once staged and checked, and the backup comes last,
    // so a refused source leaves no copies in keptFolder. On failure the staging path is cleared,
    // and a later Commit refuses to run.
    if (!staged || !SyncStaged() || !BackUp()) {
        RemoveStaging();
        return false;
    }
    return true;
}

bool TConfigInstall::StageDatabase()
{
    const QString step = QStringLiteral("копирование");
    QString why;
    stagedDb_ = staging_ + QStringLiteral("/new/") + QFileInfo(request_.workingDb).fileName();
    // The new folder holds what will be installed; the old one receives the replaced files during
    // Commit.
    if (!seam_.MakeFolder(staging_ + QStringLiteral("/new"), &why) ||
        !seam_.MakeFolder(staging_ + QStringLiteral("/old"), &why))
        return Fail(step, why);
    if (!seam_.CopyFile(request_.source, stagedDb_, &why))
        return Fail(step, why);
    // The bytes checked are the bytes installed.
    if (!seam_.CheckDatabase(stagedDb_, &why))
        return Fail(QStringLiteral("проверка"), request_.source + QStringLiteral(": ") + why, true);
    // For a working database /w/conf/a.db the relative name is a.db, the staged file is new/a.db
    // and the replaced one goes to old/a.db.
    targets_ << TTarget{QFileInfo(request_.workingDb).fileName(), request_.workingDb, stagedDb_,
                        staging_ + QStringLiteral("/old/") + QFileInfo(request_.workingDb).fileName()};
    return true;
}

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
        // Collects each parent folder of a place: a/b/c gives a and a/b.
        for (int i = 1; i < parts.size(); ++i)
            folders.insert(parts.mid(0, i).join(u'/'));
    }
    // A second pass is needed because a folder may be implied by a later entry: a followed by a/b
    // is only caught once all folders are known.
    for (const QString& place : places) {
        if (folders.contains(place))
            return Fail(step, place + QStringLiteral(": запись и папка архива с одним именем"), true);
        const QString target = request_.workingFolder + u'/' + place;
        // A link on the way would let the renames in Commit act outside the working folder.
        if (const QString link = ConfigLinkOnTheWay(request_.workingFolder, place); !link.isEmpty())
            return Fail(step, link + QStringLiteral(": символическая ссылка на пути"), true);
        // Commit would otherwise move the whole folder aside, along with files the archive does
        // not carry.
        if (QFileInfo(target).isDir())
            return Fail(step, place + QStringLiteral(": на этом месте папка"), true);
        const QStringList parts = place.split(u'/');
        QString way = request_.workingFolder;
        // Stops before the last part, which is the file itself. A plain file where a folder is
        // needed would make MakeFolder fail in the middle of Commit, so it is refused while
        // nothing has been touched.
        for (int i = 0; i + 1 < parts.size(); ++i) {
            way += u'/' + parts[i];
            const QFileInfo info(way);
            if (info.exists() && !info.isDir())
                return Fail(step, parts.mid(0, i + 1).join(u'/') + QStringLiteral(": на месте папки файл"), true);
        }
    }
    return true;
}

bool TConfigInstall::StageArchive()
{
    const QString check = QStringLiteral("проверка");
    const QString stage = QStringLiteral("распаковка");
    QString why;
    QByteArray archive;
    // The same limit bounds the archive file, each unpacked entry and the sum of all entries.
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
        places << (folders + QStringList{entry.name}).join(u'/');
    }
    // For the folder /w/conf, a database at /w/conf/db/a.db gives db/a.db. One at /w/a.db gives
    // ../a.db, which lies outside, so the bare name a.db is looked for.
    QString dbPlace = QDir(request_.workingFolder).relativeFilePath(request_.workingDb);
    if (dbPlace.startsWith(QStringLiteral("..")) || QDir::isAbsolutePath(dbPlace))
        dbPlace = QFileInfo(request_.workingDb).fileName();
    // Names are settled before anything is unpacked, so an archive without the database costs no
    // writes.
    if (!places.contains(dbPlace))
        return Fail(check, request_.source + QStringLiteral(": в архиве нет базы ") + dbPlace, true);
    if (!CheckPlaces(places))
        return false;

    std::int64_t total = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Declared inside the loop, so only one unpacked entry is in memory at a time.
        QByteArray data;
        // Inflated and checked against its MD5 here, on the worker.
        if (const auto error = TConfigArchive::ReadEntry(archive, streamsStart, entries[i], &data, request_.limit);
            error != TConfigArchiveError::None)
            return Fail(check, places[i] + QStringLiteral(": ") + TConfigArchive::ErrorText(error), true);
        // Entries that pass singly can still be too much together: with a limit of 100, two
        // entries of 60 each unpack, but the second brings the sum to 120 and the archive is
        // refused.
        total += data.size();
        if (total > request_.limit)
            return Fail(check, places[i] + QStringLiteral(": ") + TConfigArchive::ErrorText(TConfigArchiveError::TooLarge),
                        true);
        const QString staged = staging_ + QStringLiteral("/new/") + places[i];
        const QString aside = staging_ + QStringLiteral("/old/") + places[i];
        if (!seam_.MakeFolder(QFileInfo(staged).absolutePath(), &why) ||
            !seam_.MakeFolder(QFileInfo(aside).absolutePath(), &why) || !seam_.WriteFile(staged, data, &why))
            return Fail(stage, why);
        targets_ << TTarget{places[i], request_.workingFolder + u'/' + places[i], staged, aside};
        if (places[i] == dbPlace)
            stagedDb_ = staged;
    }
    // The packed bytes are no longer needed, so their memory is released before the database
    // check.
    archive.clear();
    if (!seam_.CheckDatabase(stagedDb_, &why))
        return Fail(check, dbPlace + QStringLiteral(": ") + why, true);
    // The loop manager's cached state of the old installation goes with it.
    for (const QString& stale : {QStringLiteral("data1"), QStringLiteral("data0")}) {
        // The empty staged path tells Commit to move the file aside and put nothing in its place;
        // Rollback can still bring it back. A file of that name in the archive is an ordinary
        // target instead.
        if (!places.contains(stale) && QFileInfo(request_.workingFolder + u'/' + stale).isFile())
            targets_ << TTarget{stale, request_.workingFolder + u'/' + stale, QString(),
                                staging_ + QStringLiteral("/old/") + stale};
    }
    return true;
}

bool TConfigInstall::SyncStaged()
{
    const QString step = QStringLiteral("fsync");
    QString why;
    QSet<QString> folders;
    for (const TTarget& t : targets_) {
        if (t.staged.isEmpty())
            continue;
        if (!seam_.SyncFile(t.staged, &why))
            return Fail(step, why);
        // Walks from the file's folder up to and including staging: for new/db/a.db it collects
        // new/db, new and the staging folder itself, and stops at its parent.
        for (QString f = QFileInfo(t.staged).absolutePath(); f.startsWith(staging_); f = QFileInfo(f).absolutePath())
            folders.insert(f);
    }
    for (const QString& folder : folders)
        if (!seam_.SyncFolder(folder, &why))
            return Fail(step, why);
    // The parent holds the name of the staging folder, so it is synced as well.
    if (!seam_.SyncFolder(QFileInfo(staging_).absolutePath(), &why))
        return Fail(step, why);
    return true;
}

bool TConfigInstall::BackUp()
{
    const QString step = QStringLiteral("резервная копия");
    QString why;
    const QString kept = request_.keptFolder;
    if (!seam_.MakeFolder(kept, &why))
        return Fail(step, why);
    QStringList copies;
    // A copy counts only after its contents are synced; its path is then noted so that the folders
    // above it can be synced once all copies are made.
    const auto keep = [&](const QString& from, const QString& to) {
        if (!seam_.MakeFolder(QFileInfo(to).absolutePath(), &why) || !seam_.CopyFile(from, to, &why) ||
            !seam_.SyncFile(to, &why))
            return false;
        copies << to;
        return true;
    };
    // With no working database yet there is nothing to keep, and the install goes on.
    if (QFileInfo(request_.workingDb).isFile() &&
        !keep(request_.workingDb, kept + u'/' + KeptName(QFileInfo(request_.workingDb).fileName(), request_.moment)))
        return Fail(step, why);
    if (request_.kind == TInstallRequest::TKind::Archive) {
        if (!keep(request_.source, kept + u'/' + KeptName(QFileInfo(request_.source).fileName(), request_.moment)))
            return Fail(step, why);
        // Every other file the archive replaces, under its place in workingConf.
        const QString folder = kept + QStringLiteral("/workingConf_") + DateText(request_.moment) + u'_' +
                               TimeText(request_.moment);
        for (const TTarget& t : targets_) {
            // The database was copied above, and a target with no file in place has nothing to
            // save.
            if (t.target == request_.workingDb || !QFileInfo(t.target).isFile())
                continue;
            if (!keep(t.target, folder + u'/' + t.relative))
                return Fail(step, why);
        }
    }
    QSet<QString> folders;
    for (const QString& copy : copies)
        for (QString f = QFileInfo(copy).absolutePath(); f.startsWith(kept); f = QFileInfo(f).absolutePath())
            folders.insert(f);
    for (const QString& f : folders)
        if (!seam_.SyncFolder(f, &why))
            return Fail(step, why);
    return true;
}

bool TConfigInstall::Commit()
{
    QString why;
    // Empty when Prepare has not succeeded or when a rollback has already removed the folder.
    if (staging_.isEmpty())
        return Fail(QStringLiteral("замена"), QStringLiteral("ничего не подготовлено"));
    // The database is closed before its file is renamed, since an open connection would go on
    // using the file moved away. If closing fails nothing has been moved, and Rollback only opens
    // the database again.
    if (!seam_.CloseDatabase(&why)) {
        Fail(QStringLiteral("закрытие базы"), why);
        Rollback();
        return false;
    }
    seam_.ClearInstallation();
    // Tells Rollback that the old installation must be loaded again, not merely its files
    // restored.
    cleared_ = true;
    QSet<QString> touched;
    for (TTarget& t : targets_) {
        const QString step = QStringLiteral("замена ") + t.relative;
        const QFileInfo info(t.target);
        // QFileInfo::exists follows links and is false for a dangling one, so the link itself is
        // tested too.
        if (info.exists() || info.isSymLink()) {
            if (!seam_.Rename(t.target, t.aside, &why)) {
                Fail(step, why);
                Rollback();
                return false;
            }
            // Set only after the rename has succeeded, as placed is below, so Rollback undoes
            // exactly the moves that took place.
            t.movedAside = true;
        }
        if (!t.staged.isEmpty()) {
            // Missing folders must be noted before MakeFolder creates them, as afterwards they
            // look like old ones. For a/b/c with neither folder present the loop notes a/b and
            // then a, and stops at the working folder.
            for (QString f = info.absolutePath(); !QFileInfo::exists(f) && f.startsWith(request_.workingFolder + u'/');
                 f = QFileInfo(f).absolutePath())
                createdFolders_.prepend(f);
            if (!seam_.MakeFolder(info.absolutePath(), &why) || !seam_.Rename(t.staged, t.target, &why)) {
                Fail(step, why);
                Rollback();
                return false;
            }
            t.placed = true;
        }
        touched.insert(info.absolutePath());
    }
    // Until the folders are synced a power loss could undo some of the renames, so a failed sync
    // counts as a failed install.
    for (const QString& folder : touched) {
        if (!seam_.SyncFolder(folder, &why)) {
            Fail(QStringLiteral("fsync ") + folder, why);
            Rollback();
            return false;
        }
    }
    // Only an archive install opens the database here; after a database install Commit returns
    // with it still closed.
    if (request_.kind == TInstallRequest::TKind::Archive && !seam_.OpenDatabase(&why)) {
        Fail(QStringLiteral("открытие базы"), why);
        Rollback();
        return false;
    }
    return true;
}

void TConfigInstall::Rollback()
{
    QString why;
    QSet<QString> touched;
    // Targets are undone in reverse, and within each the new file leaves before the old one
    // returns. A failed rename does not end the loop: its reason is added to why_, restoredAll_
    // becomes false and the remaining files are still restored.
    for (auto it = targets_.rbegin(); it != targets_.rend(); ++it) {
        TTarget& t = *it;
        if (t.placed) {
            // The new file goes back where it was staged.
            if (!seam_.Rename(t.target, t.staged, &why)) {
                restoredAll_ = false;
                why_ += QStringLiteral("; не убран ") + t.relative + QStringLiteral(": ") + why;
            }
            t.placed = false;
        }
        if (t.movedAside) {
            if (seam_.Rename(t.aside, t.target, &why)) {
                // Prepending against the reversed walk leaves the names in the order of targets_.
                restored_.prepend(t.relative);
            } else {
                restoredAll_ = false;
                why_ += QStringLiteral("; не восстановлен ") + t.relative + QStringLiteral(": ") + why;
            }
            t.movedAside = false;
        }
        touched.insert(QFileInfo(t.target).absolutePath());
    }
    // Folders made for new files go when empty again, deepest first.
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it)
        QDir().rmdir(*it);
    // A folder just removed is skipped. A failed sync is reported in why_ but leaves restoredAll_
    // as it is, since the files themselves are back.
    for (const QString& folder : touched)
        if (QFileInfo(folder).isDir() && !seam_.SyncFolder(folder, &why))
            why_ += QStringLiteral("; ") + why;
    // A step that failed once is tried once more before the panel is left without its installation.
    if (!seam_.OpenDatabase(&why) && !seam_.OpenDatabase(&why)) {
        restoredAll_ = false;
        why_ += QStringLiteral("; база не открыта: ") + why;
    }
    if (cleared_) {
        // Clearing before the second attempt drops whatever the failed load left behind, so the
        // retry starts from an empty installation.
        if (!seam_.LoadInstallation(&why)) {
            seam_.ClearInstallation();
            if (!seam_.LoadInstallation(&why)) {
                restoredAll_ = false;
                why_ += QStringLiteral("; установка не загружена: ") + why;
            }
        }
        cleared_ = false;
    }
    // Comes last because the files set aside were in this folder until the loop above moved them
    // back.
    RemoveStaging();
}

}  // namespace norva
