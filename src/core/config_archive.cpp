/*
 * Reads and builds configuration archives held in memory. A reader starts with Parse, which checks
 * the header, inflates the table and yields the entries and the position where their streams
 * begin. That position and one entry then go to ReadEntry for the data, while PlaceOf turns the
 * same entry into folders. Inflate unpacks both the table and the entries, so its output bound and
 * whole-input rule hold for both. Write is the reverse of Parse, and the two must agree on field
 * order and widths. No state is kept between calls.
 */
#include "core/config_archive.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace norva {

namespace {

// The fourth byte is a NUL, so the length 4 is passed wherever this becomes a QByteArray; without
// it the text would end after three bytes.
constexpr char kMagic[4] = {'Z', 'A', 'R', '\0'};
constexpr int kMd5Size = 16;

QByteArray Md5(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

// The width written is that of T, so callers name the type explicitly: Append<qint64> on a plain
// int still writes 8 bytes.
template <typename T>
void Append(QByteArray* out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out->append(bytes, sizeof(T));
}

// Reads byte by byte order rather than through a cast pointer, so `at` need not be aligned; table
// rows follow texts of varying length. The caller checks that sizeof(T) bytes are there.
template <typename T>
T ReadAt(const char* at)
{
    return qFromLittleEndian<T>(at);
}

QByteArray Deflate(const QByteArray& data)
{
    // compressBound gives the worst-case size, which can exceed the input. `size` goes into
    // compress2 as the room available and comes back as the length used, hence the truncate.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), Z_BEST_COMPRESSION);
    out.truncate(qsizetype(size));
    return out;
}

// A NUL-terminated text of the table from `pos`; false when no NUL follows.
bool TakeText(const QByteArray& table, qsizetype* pos, QString* text)
{
    // On success `pos` lands just past the NUL, ready for the next field. When no NUL is found,
    // both `pos` and `text` stay as they were.
    const qsizetype end = table.indexOf('\0', *pos);
    if (end < 0)
        return false;
    *text = QString::fromUtf8(table.constData() + *pos, end - *pos);
    *pos = end + 1;
    return true;
}

}  // namespace

TConfigArchiveError TConfigArchive::Inflate(const char* input, std::int64_t size, QByteArray* output,
                                            std::int64_t limit)
{
    output->clear();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return TConfigArchiveError::BadEntry;
    // Output is produced in pieces of at most 64 KiB, so a small input that expands enormously is
    // stopped near the limit instead of being allocated in full.
    constexpr std::int64_t kChunk = 64 * 1024;
    std::int64_t consumed = 0;
    int rc = Z_OK;
    char buffer[kChunk];
    while (rc != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            // avail_in is a uInt, narrower than the 64-bit size, so larger inputs are fed in
            // several portions. An empty input gives 0 here at once and ends as BadEntry.
            const std::int64_t take = std::min<std::int64_t>(size - consumed, std::numeric_limits<uInt>::max());
            if (take <= 0)
                break;  // the input ended before the stream did
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input + consumed));
            stream.avail_in = uInt(take);
            consumed += take;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = uInt(kChunk);
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const std::int64_t produced = kChunk - stream.avail_out;
        // Tested before the append, so the output never grows past `limit`; exactly `limit` bytes
        // are still accepted.
        if (output->size() + produced > limit) {
            inflateEnd(&stream);
            output->clear();
            return TConfigArchiveError::TooLarge;
        }
        output->append(buffer, qsizetype(produced));
    }
    // The stream must end exactly where the input does. Bytes left in avail_in, or not yet handed
    // over, mean trailing data and fail the call just as a cut stream does.
    const bool whole = rc == Z_STREAM_END && stream.avail_in == 0 && consumed == size;
    inflateEnd(&stream);
    if (!whole) {
        output->clear();
        return TConfigArchiveError::BadEntry;
    }
    return TConfigArchiveError::None;
}

TConfigArchiveError TConfigArchive::Parse(const QByteArray& archive, QList<TConfigArchiveEntry>* entries,
                                          std::int64_t* streamsStart, std::int64_t limit)
{
    entries->clear();
    if (archive.size() > limit)
        return TConfigArchiveError::TooLarge;
    // The size test comes first because the fixed offsets below read up to byte 40: versions at 4,
    // 8 and 12, table length at 16, MD5 at 24.
    if (archive.size() < kHeaderSize || !archive.startsWith(QByteArray(kMagic, 4)))
        return TConfigArchiveError::BadHeader;
    const char* p = archive.constData();
    if (ReadAt<qint32>(p + 4) != 1 || ReadAt<qint32>(p + 8) != 0 || ReadAt<qint32>(p + 12) != 0)
        return TConfigArchiveError::BadVersion;
    const std::int64_t tableSize = ReadAt<qint64>(p + 16);
    const QByteArray tableMd5(p + 24, kMd5Size);
    // The header size is subtracted from the archive rather than added to tableSize, since a huge
    // stored length could overflow the sum.
    if (tableSize < 0 || tableSize > archive.size() - kHeaderSize)
        return TConfigArchiveError::Truncated;

    QByteArray table;
    const TConfigArchiveError inflated = Inflate(p + kHeaderSize, tableSize, &table, limit);
    // TooLarge is passed on as it is, so the caller can tell a bound from damage; other inflate
    // failures become BadTable.
    if (inflated == TConfigArchiveError::TooLarge)
        return inflated;
    if (inflated != TConfigArchiveError::None)
        return TConfigArchiveError::BadTable;
    if (Md5(table) != tableMd5)
        return TConfigArchiveError::TableChecksum;

    const std::int64_t start = kHeaderSize + tableSize;
    const std::int64_t streamsSize = archive.size() - start;
    // Rows gather in a local list, so a bad row halfway leaves `entries` empty and `streamsStart`
    // unset.
    QList<TConfigArchiveEntry> read;
    qsizetype pos = 0;
    while (pos < table.size()) {
        TConfigArchiveEntry entry;
        if (!TakeText(table, &pos, &entry.name) || !TakeText(table, &pos, &entry.path))
            return TConfigArchiveError::BadTable;
        // After the two texts a row has 32 fixed bytes: offset 8, compressed size 8, MD5 16. A row
        // named "a.xml" with path "/" takes 6 + 2 + 32 = 40 bytes.
        if (table.size() - pos < 16 + kMd5Size)
            return TConfigArchiveError::BadTable;
        entry.offset = ReadAt<qint64>(table.constData() + pos);
        entry.compressedSize = ReadAt<qint64>(table.constData() + pos + 8);
        entry.md5 = table.mid(pos + 16, kMd5Size);
        pos += 16 + kMd5Size;
        // The offset is compared first, so the subtraction cannot go negative. With 100 bytes of
        // streams, offset 90 and size 20 fail, as 20 is more than the 10 left; offset 100 with
        // size 0 passes here.
        if (entry.offset < 0 || entry.compressedSize < 0 || entry.offset > streamsSize ||
            entry.compressedSize > streamsSize - entry.offset)
            return TConfigArchiveError::Truncated;
        read.append(entry);
    }
    *entries = read;
    *streamsStart = start;
    return TConfigArchiveError::None;
}

TConfigArchiveError TConfigArchive::ReadEntry(const QByteArray& archive, std::int64_t streamsStart,
                                              const TConfigArchiveEntry& entry, QByteArray* data,
                                              std::int64_t limit)
{
    data->clear();
    // Repeats the range checks of Parse because the entry and `streamsStart` come from the caller
    // and may not belong to this archive. Each subtraction relies on the comparison before it.
    if (streamsStart < 0 || entry.offset < 0 || entry.compressedSize < 0 || streamsStart > archive.size() ||
        entry.offset > archive.size() - streamsStart ||
        entry.compressedSize > archive.size() - streamsStart - entry.offset)
        return TConfigArchiveError::Truncated;
    const TConfigArchiveError inflated =
        Inflate(archive.constData() + streamsStart + entry.offset, entry.compressedSize, data, limit);
    if (inflated != TConfigArchiveError::None)
        return inflated;
    // The checksum covers the inflated bytes, so it can only be tested now; on a mismatch the data
    // is dropped and the caller gets none of it.
    if (Md5(*data) != entry.md5) {
        data->clear();
        return TConfigArchiveError::EntryChecksum;
    }
    return TConfigArchiveError::None;
}

TConfigArchiveError TConfigArchive::PlaceOf(const TConfigArchiveEntry& entry, QStringList* folders)
{
    folders->clear();
    const QString& name = entry.name;
    // TakeText stops at a NUL, so a name from Parse cannot hold one; that test matters for entries
    // built in another way.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)))
        return TConfigArchiveError::BadName;
    QStringList parts;
    // The stored path "/nets//./lan/" gives the folders "nets" and "lan", and "/" gives an empty
    // list. The name is not added; the caller joins it on.
    for (const QString& part : entry.path.split(u'/')) {
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..")
            return TConfigArchiveError::BadPath;
        parts.append(part);
    }
    *folders = parts;
    return TConfigArchiveError::None;
}

QByteArray TConfigArchive::Write(const QList<TConfigArchiveItem>& items)
{
    QByteArray table;
    QByteArray streams;
    for (const TConfigArchiveItem& item : items) {
        const QByteArray packed = Deflate(item.data);
        table.append(item.name.toUtf8()).append('\0');
        table.append(item.path.toUtf8()).append('\0');
        // The offset is the length of the streams so far, so it must be taken before `packed` is
        // appended. Packed sizes 30 and 50 give offsets 0 and 30.
        Append<qint64>(&table, streams.size());
        Append<qint64>(&table, packed.size());
        table.append(Md5(item.data));
        streams.append(packed);
    }
    // Offsets count from the end of the table, so the table can be compressed without knowing its
    // own packed size. The header needs that size and is therefore built last. With no items the
    // table is empty but still a valid stream, and Parse returns no entries.
    const QByteArray packedTable = Deflate(table);
    QByteArray out(kMagic, 4);
    Append<qint32>(&out, 1);
    Append<qint32>(&out, 0);
    Append<qint32>(&out, 0);
    Append<qint64>(&out, packedTable.size());
    out.append(Md5(table));
    out.append(packedTable);
    out.append(streams);
    return out;
}

QString TConfigArchive::ErrorText(TConfigArchiveError error)
{
    // There is no default case, so a compiler that checks enum switches can point out an error
    // added without a text.
    switch (error) {
    case TConfigArchiveError::None: return QStringLiteral("нет ошибки");
    case TConfigArchiveError::Unreadable: return QStringLiteral("файл не читается");
    case TConfigArchiveError::TooLarge: return QStringLiteral("размер больше допустимого");
    case TConfigArchiveError::BadHeader: return QStringLiteral("не архив конфигурации");
    case TConfigArchiveError::BadVersion: return QStringLiteral("неизвестная версия архива");
    case TConfigArchiveError::Truncated: return QStringLiteral("архив обрезан");
    case TConfigArchiveError::BadTable: return QStringLiteral("оглавление повреждено");
    case TConfigArchiveError::TableChecksum: return QStringLiteral("MD5 оглавления не совпадает");
    case TConfigArchiveError::BadName: return QStringLiteral("недопустимое имя файла");
    case TConfigArchiveError::BadPath: return QStringLiteral("недопустимый путь файла");
    case TConfigArchiveError::BadEntry: return QStringLiteral("данные файла повреждены");
    case TConfigArchiveError::EntryChecksum: return QStringLiteral("MD5 файла не совпадает");
    case TConfigArchiveError::Symlink: return QStringLiteral("символическая ссылка на пути");
    case TConfigArchiveError::WriteFailed: return QStringLiteral("ошибка записи");
    }
    return {};
}

QString ConfigLinkOnTheWay(const QString& folder, const QString& relative)
{
    QString path = folder;
    if (QFileInfo(path).isSymLink())
        return path;
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        const QFileInfo info(path);
        if (info.isSymLink())
            return path;
        if (!info.exists())
            break;
    }
    return {};
}

}  // namespace norva
