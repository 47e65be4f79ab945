#pragma once

#include <QString>

#include <cstdint>

namespace norva {

// The configuration folder is replaced whole: a complete new tree is staged
// beside it (a folder named after it with ".incoming-" and a suffix), then the
// two folders change places in one rename. Before that rename an intent file
// beside the folder names the staged tree, the old and the new folder by
// their inodes, and where the old tree goes; start-up reads it to finish or
// undo what a power cut interrupted, before anything opens the configuration.

struct TFolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool Valid() const { return inode != 0; }
    bool operator==(const TFolderId&) const = default;
};

// The entry itself, never a link's target; invalid when nothing is there.
TFolderId FolderIdOf(const QString& path);

struct TSwapIntent {
    QString staging;    // file name of the staged tree, beside the working folder
    QString backup;     // where the old tree goes: a folder path in oldConfs
    TFolderId oldTree;  // the working folder before the swap; invalid when there was none
    TFolderId newTree;  // the staged tree
};

QString StagingPrefix(const QString& workingFolder);
QString SwapIntentPath(const QString& workingFolder);
// Written to a temporary file, flushed, renamed into place, folder flushed.
bool WriteSwapIntent(const QString& workingFolder, const TSwapIntent& intent, QString* why);
bool ReadSwapIntent(const QString& workingFolder, TSwapIntent* intent);
// Removed and the folder flushed.
bool RemoveSwapIntent(const QString& workingFolder, QString* why);

// At start-up, before the configuration database is opened: an intent file
// rolls the swap back (the folders had not changed places) or forward (they
// had: the old tree is moved to its backup), and a staging folder without one
// is removed. Answers the one log line saying which and why; empty when
// nothing was left.
QString RecoverConfigSwap(const QString& workingFolder);

}  // namespace norva
