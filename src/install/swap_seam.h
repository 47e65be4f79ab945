#pragma once

#include <QString>

namespace norva {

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

}  // namespace norva
