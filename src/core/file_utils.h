#pragma once

#include <QString>

#include <memory>

class QFileDevice;
class QSaveFile;

namespace norva {

// True when the file exists. `line` gets its first line without the line end,
// or the empty text when reading fails; it is left alone when the file is missing.
bool ReadFirstLine(const QString& path, QString* line);

// The text of the last system call's error (errno), for a log line; a full
// disk is said in the operator's words.
QString ErrnoText();
QString ErrnoText(int error);
// Why an operation on `file` failed, called right after it while errno still
// tells: Qt words a full disk on a buffered write as "Unknown error".
QString FileErrorText(const QFileDevice& file);

// fsync(2) of a file or of a folder (its entries); `why` names the path.
bool SyncFile(const QString& path, QString* why);
bool SyncFolder(const QString& path, QString* why);

// Copies over `target` through a temporary file beside it that is flushed to
// the disk before it is renamed over the target, and the folder flushed
// after: a power cut leaves the old target or the whole new one. The
// source's modification time is kept; the target stays as it was on failure.
bool CopyReplacing(const QString& source, const QString& target, QString* why);

// A QSaveFile open for writing on `path` that never writes through a link:
// a symbolic link at `path` is removed (the commit's rename puts the file in
// its place) and a folder that is a link refuses the open; QSaveFile alone
// would write to the link's target. Null with the reason on failure.
std::unique_ptr<QSaveFile> OpenReplacingNoFollow(const QString& path, QString* why);

}  // namespace norva
