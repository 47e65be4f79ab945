// The configuration archive from a removable medium. Whatever the reader takes
// must keep every entry inside the destination, match its MD5, stay within
// the bound, and write back through the writer to the same entries.

#include "core/config_archive.h"
#include "fuzz_check.h"

#include <QCryptographicHash>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace norva {
namespace {

constexpr std::int64_t kLimit = 1 << 20;

void Check(const QByteArray& archive)
{
    QList<TConfigArchiveEntry> entries;
    std::int64_t start = 0;
    if (TConfigArchive::Parse(archive, &entries, &start, kLimit) != TConfigArchiveError::None)
        return;
    NORVA_FUZZ_CHECK(start >= TConfigArchive::kHeaderSize && start <= archive.size());

    QList<TConfigArchiveItem> items;
    for (const TConfigArchiveEntry& entry : entries) {
        NORVA_FUZZ_CHECK(entry.offset >= 0 && entry.compressedSize >= 0);
        NORVA_FUZZ_CHECK(entry.offset + entry.compressedSize <= archive.size() - start);
        QStringList folders;
        if (TConfigArchive::PlaceOf(entry, &folders) == TConfigArchiveError::None) {
            NORVA_FUZZ_CHECK(!entry.name.isEmpty() && !entry.name.contains(u'/'));
            NORVA_FUZZ_CHECK(entry.name != u"." && entry.name != u"..");
            for (const QString& folder : folders)
                NORVA_FUZZ_CHECK(!folder.isEmpty() && folder != u".." && folder != u"." && !folder.contains(u'/'));
        }
        QByteArray data;
        if (TConfigArchive::ReadEntry(archive, start, entry, &data, kLimit) != TConfigArchiveError::None) {
            NORVA_FUZZ_CHECK(data.isEmpty());
            return;
        }
        NORVA_FUZZ_CHECK(data.size() <= kLimit);
        NORVA_FUZZ_CHECK(QCryptographicHash::hash(data, QCryptographicHash::Md5) == entry.md5);
        items.append({entry.path, entry.name, data});
    }

    // Names that were not UTF-8 read back as they were decoded the first time.
    const QByteArray again = TConfigArchive::Write(items);
    QList<TConfigArchiveEntry> reread;
    NORVA_FUZZ_CHECK(TConfigArchive::Parse(again, &reread, &start, std::numeric_limits<std::int64_t>::max()) ==
                     TConfigArchiveError::None);
    NORVA_FUZZ_CHECK(reread.size() == items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QByteArray data;
        NORVA_FUZZ_CHECK(TConfigArchive::ReadEntry(again, start, reread[i], &data, kLimit) ==
                         TConfigArchiveError::None);
        NORVA_FUZZ_CHECK(data == items[i].data);
        NORVA_FUZZ_CHECK(reread[i].name == items[i].name);
        NORVA_FUZZ_CHECK(reread[i].path == items[i].path);
    }
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    norva::Check(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
