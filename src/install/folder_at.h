#pragma once

#include "install/swap_intent.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The install's own steps on names within folders held open, never through a
// link; shared by the swap, its recovery and backup retention.
namespace norva::install_at {

QByteArray Bytes(const QString& name);

// The folder of backups beside the working folder, by its name.
QString KeptName();

// A backup on its way out of oldConfs.
QString PrunedSuffix();

int OpenFolder(const QString& path);
// A folder within `folder`, never through a link.
int OpenFolderAt(int folder, const QString& name);
void CloseFd(int* fd);

// What a name in a folder is, the entry itself.
struct TEntry {
    enum class TKind { Absent, Folder, Other, Unknown };
    TKind kind = TKind::Absent;
    TFolderId id;
    int error = 0;  // why an Unknown one could not be looked at
    bool Absent() const { return kind == TKind::Absent; }
    bool Is(const TFolderId& wanted) const { return kind == TKind::Folder && wanted.Valid() && id == wanted; }
};

TEntry EntryAt(int folder, const QString& name);
QStringList NamesIn(int folder);
bool RemoveTreeAt(int folder, const QString& name, QString* why);

// A single name: no separator, no "..", nothing a path could be made of,
// and no longer than a name the file system can hold.
bool PlainName(const QString& name);

}  // namespace norva::install_at
