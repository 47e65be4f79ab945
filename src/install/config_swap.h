#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace norva {

// The configuration folder is replaced whole: a complete new tree is staged
// beside it (a folder named after it with ".incoming-" and a suffix), then the
// two folders change places in one rename. Before that rename an intent file
// beside the folder names the staged tree, the old and the new folder by
// their inodes, and the name the old tree takes in oldConfs; start-up reads it
// to finish or undo what a power cut interrupted, before anything opens the
// configuration. Every folder this touches lies in the one parent (or in its
// oldConfs), so an inode alone tells them apart.

struct TFolderId {
    std::uint64_t inode = 0;
    bool Valid() const { return inode != 0; }
    bool operator==(const TFolderId&) const = default;
};

// The entry itself, never a link's target; invalid when nothing is there.
TFolderId FolderIdOf(const QString& path);

// The moments of an install a power cut can fall between, in their order.
enum class TInstallStep {
    Staged,            // the new tree is complete beside workingConf
    FilesSynced,       // its files are on the disk
    FoldersSynced,     // its folders and their parent too
    IntentWritten,     // the intent file is on the disk
    BeforeExchange,
    AfterExchange,     // the two folders changed places
    ParentSynced,      // the exchange is on the disk
    BeforeBackupMove,  // the old tree about to go to oldConfs
    BackupMoved,
    BackupPruning,  // an older backup renamed for removal, not yet removed
};

// The renames, flushes and removals of the swap and of its recovery, one
// virtual each, so a test can make any one fail or end the process there.
class TSwapSeam {
public:
    virtual ~TSwapSeam() = default;
    // Between two folders held open, never over an existing entry, no link
    // on the way followed.
    virtual bool RenameAt(int fromFolder, const QString& from, int toFolder, const QString& to, QString* why);
    // renameat2(2) with RENAME_EXCHANGE: the two entries change places in one
    // step. `unsupported` is set when the file system refuses the exchange itself.
    virtual bool ExchangeAt(int folder, const QString& a, const QString& b, bool* unsupported, QString* why);
    virtual bool SyncFolder(const QString& path, QString* why);
    // A file, or a folder with everything in it, by its name in `folder`;
    // a link is removed itself, never followed.
    virtual bool RemoveAt(int folder, const QString& name, QString* why);
    // Each moment of an install as it is passed; tests end the process here.
    virtual void Reached(TInstallStep) {}
};

struct TSwapIntent {
    QString staging;    // file name of the staged tree, beside the working folder
    QString backup;     // the name the old tree takes in oldConfs; empty when there was none
    TFolderId oldTree;  // the working folder before the swap; invalid when there was none
    TFolderId newTree;  // the staged tree
};

QString StagingPrefix(const QString& workingFolder);
QString SwapIntentPath(const QString& workingFolder);
// The folder of backups beside the working folder.
QString KeptFolderOf(const QString& workingFolder);

// The folder exchange of one install, on the folders as they are when Open
// looks at them again.
class TConfigSwap {
public:
    TConfigSwap(TSwapSeam& seam, const QString& workingFolder);
    ~TConfigSwap();
    TConfigSwap(const TConfigSwap&) = delete;
    TConfigSwap& operator=(const TConfigSwap&) = delete;

    // The working folder is still the old tree (or still absent), the staged
    // tree still the one flushed, oldConfs a folder and no link.
    bool Open(const TSwapIntent& plan, QString* why);
    // The intent file, then the exchange (or, where the file system has none,
    // the old tree to oldConfs and the new one into place), each flushed.
    bool Forward(QString* why);
    // The old tree to its backup and the intent file removed, all flushed.
    // False leaves the intent file for the next start.
    bool Finish(QString* why);
    // The old tree back in place, flushed, and the intent file removed.
    // False leaves the intent file for the next start: the staged folder
    // may then hold the only copy of the old tree.
    bool Rollback(QString* why);
    // The folders were renamed (and not yet put back).
    bool Touched() const { return exchanged_ || movedAside_ || placed_; }
    // The staged folder holds nothing that is needed any more: removed.
    bool RemoveStaging(QString* why);
    void Close();

private:
    bool WriteIntent(QString* why);
    bool RemoveIntent(QString* why);
    bool SyncBoth(QString* why);

    TSwapSeam& seam_;
    QString parent_;
    QString name_;
    TSwapIntent plan_;
    int parentFd_ = -1;
    int keptFd_ = -1;
    bool intent_ = false;      // the intent file is this install's and on the disk
    bool exchanged_ = false;   // the folders changed places
    bool movedAside_ = false;  // the exchange refused: workingConf went to oldConfs first
    bool placed_ = false;      // the new tree is at workingConf
};

// At start-up, before the configuration database is opened: a sound intent
// file rolls the swap back (the folders had not changed places) or forward
// (they had: the old tree is moved to its backup); one that names anything
// but the installer's own folders, or folders that are not where it says, is
// set aside untouched. Staging folders are removed only once no intent
// stands, and leftover temporary copies in oldConfs too. Answers the one log
// line saying what was found and done; empty when nothing was left.
QString RecoverConfigSwap(const QString& workingFolder);
QString RecoverConfigSwap(const QString& workingFolder, TSwapSeam& seam);

// At start-up, after RecoverConfigSwap: a working folder that is a symbolic
// link is refused like a crafted intent file: the link itself is set aside
// (renamed beside it), so nothing reads or writes a configuration through
// it. Answers the log line; empty when the folder is no link.
QString RefuseLinkedConfigFolder(const QString& workingFolder);

// What start-up runs before it opens the configuration database: the two
// above, in that order; their log lines.
QStringList RecoverConfigAtStartUp(const QString& workingFolder);

// oldConfs keeps the newest `keep` old trees and the newest `keep` kept
// archives, newest by when they entered it; run only once the install that
// adds to it is in place and flushed. A backup to go is renamed with
// ".pruned" first (a name no reader takes for a backup; start-up finishes its
// removal after a cut), then removed; `current` (names this install
// put there, or is about to) are never removed and take their places among
// the `keep`. Only the names an install gives are counted: anything else in
// the folder is left alone. Answers the log line of what was removed, empty
// when nothing was.
QString PruneConfigBackups(TSwapSeam& seam, const QString& workingFolder, int keep, const QStringList& current);

}  // namespace norva
