#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace norva {

// The configuration archive, little-endian:
//   "ZAR\0", int32 versions 1, 0, 0, int64 length of the compressed table,
//   16-byte MD5 of the table as it reads after inflating;
//   the table, one zlib stream: per entry the file name NUL, the stored path
//   NUL, int64 offset of the entry's stream counted from the end of the table,
//   int64 compressed size, 16-byte MD5 of the inflated data;
//   the entries' zlib streams.
// The functions here only read and write bytes; nothing touches a file.

struct TConfigArchiveEntry {
    QString name;
    QString path;            // as stored; "/" is the destination folder itself
    std::int64_t offset = 0; // from the end of the table
    std::int64_t compressedSize = 0;
    QByteArray md5;          // of the inflated data
};

// What a test or the archive tool puts into an archive.
struct TConfigArchiveItem {
    QString path;
    QString name;
    QByteArray data;
};

enum class TConfigArchiveError {
    None,
    Unreadable,      // the file could not be opened or read
    TooLarge,        // the archive, the table or an entry passes the bound
    BadHeader,       // no "ZAR\0" or the header is cut short
    BadVersion,
    Truncated,       // the table or an entry reaches past the end
    BadTable,        // the table does not inflate or does not parse
    TableChecksum,
    BadName,         // an empty name, ".", ".." or a name with "/"
    BadPath,         // a ".." component in the stored path
    BadEntry,        // an entry's stream does not inflate exactly
    EntryChecksum,
    Symlink,         // a symbolic link on the way to an entry's place
    WriteFailed,
};

class TConfigArchive {
public:
    static constexpr std::int64_t kDefaultLimit = 64LL * 1024 * 1024;
    static constexpr int kHeaderSize = 40;

    // The entries in table order, and where the streams begin. Nothing is
    // allocated past `limit` bytes for the table.
    static TConfigArchiveError Parse(const QByteArray& archive, QList<TConfigArchiveEntry>* entries,
                                     std::int64_t* streamsStart, std::int64_t limit = kDefaultLimit);
    // One entry's data, inflated and checked against its MD5.
    static TConfigArchiveError ReadEntry(const QByteArray& archive, std::int64_t streamsStart,
                                         const TConfigArchiveEntry& entry, QByteArray* data,
                                         std::int64_t limit = kDefaultLimit);
    // The folders below the destination and the file name an entry lands at.
    // A stored path is read relative to the destination: empty components and
    // "." are skipped, ".." is refused, and so is a name that is not one plain
    // component.
    static TConfigArchiveError PlaceOf(const TConfigArchiveEntry& entry, QStringList* folders);

    // One zlib stream inflated; the whole input must be the stream, and the
    // output may not pass `limit` bytes.
    static TConfigArchiveError Inflate(const char* input, std::int64_t size, QByteArray* output,
                                       std::int64_t limit);

    static QByteArray Write(const QList<TConfigArchiveItem>& items);

    static QString ErrorText(TConfigArchiveError error);
};

// The first symbolic link among `folder` and the folders and file of
// `relative` that exist; empty when there is none. A link there would carry
// an unpacked file out of the folder it belongs in.
QString ConfigLinkOnTheWay(const QString& folder, const QString& relative);

}  // namespace norva
