#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace norva {

// Before the two folders change places, an intent file beside the working
// folder names the staged tree, the old and the new folder by their inodes,
// and the name the old tree takes in oldConfs; start-up reads it to finish or
// undo what a power cut interrupted. Every folder this touches lies in the one
// parent (or in its oldConfs), so an inode alone tells them apart.

struct TFolderId {
    std::uint64_t inode = 0;
    bool Valid() const { return inode != 0; }
    bool operator==(const TFolderId&) const = default;
};

// The entry itself, never a link's target; invalid when nothing is there.
TFolderId FolderIdOf(const QString& path);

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

namespace install_at {

// No intent file the installer writes is longer.
inline constexpr int kIntentLimit = 4096;

// The intent file's text, as the swap writes it.
QByteArray IntentText(const TSwapIntent& plan);
// The intent file as written, or why it is not one.
bool ParseIntent(const QString& parent, const QString& workingFolder, const QByteArray& text, TSwapIntent* intent,
                 QString* why);
// The intent file `name` in the folder held open, read without following a link, and parsed.
bool ReadIntentAt(int parentFd, const QString& name, const QString& parent, const QString& workingFolder,
                  TSwapIntent* intent, QString* why);

}  // namespace install_at
}  // namespace norva
