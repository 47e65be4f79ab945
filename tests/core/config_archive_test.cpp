/*
 * Exercises the configuration archive by writing archives in memory, damaging them and checking
 * which error the reader gives. An archive is a 40-byte header, a packed table of entries and the
 * packed data streams. ReadWhole drives the reader in its required order: Parse yields the entries
 * and the start of the streams, PlaceOf checks each target path, and ReadEntry inflates and
 * verifies the data. WithTable damages the table behind a valid checksum, so that checks after the
 * checksum are reached. Link detection is tested separately, on real folders in a temporary
 * directory.
 */
#include "core/config_archive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

namespace norva {
namespace {

using Error = TConfigArchiveError;

QByteArray Packed(const QByteArray& data)
{
    // compress2 takes the room available in size and returns the bytes used there, so the buffer
    // starts at zlib's worst case and is cut afterwards.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), 6);
    out.truncate(qsizetype(size));
    return out;
}

// An archive from the writer whose inflated table `edit` changes before it is
// packed again; the table MD5 follows the edit unless `keepTableMd5`.
QByteArray WithTable(const QList<TConfigArchiveItem>& items, const std::function<void(QByteArray&)>& edit,
                     bool keepTableMd5 = false)
{
    const QByteArray good = TConfigArchive::Write(items);
    // Header offsets used here: the packed table's size at 16 as a little-endian 64-bit number,
    // the MD5 of the inflated table at 24, the packed table itself at 40.
    const qint64 tableSize = qFromLittleEndian<qint64>(good.constData() + 16);
    QByteArray table;
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(TConfigArchive::Inflate(good.constData() + 40, tableSize, &table, 1 << 20), Error::None);
    edit(table);
    const QByteArray packed = Packed(table);
    QByteArray out = good.left(16);
    char size[8];
    // The edited table may pack to a different length, so the size field has to be written anew or
    // the reader would look for the streams in the wrong place.
    qToLittleEndian<qint64>(packed.size(), size);
    out.append(size, 8);
    out.append(keepTableMd5 ? good.mid(24, 16) : QCryptographicHash::hash(table, QCryptographicHash::Md5));
    out.append(packed);
    // tableSize is still the old packed size, which is where the streams begin in the unedited
    // archive.
    out.append(good.mid(40 + tableSize));
    return out;
}

// The paths cover the spellings with and without outer slashes. The explicit length of 30 keeps
// the bytes behind the inner NUL, where a plain C string would end after 15, and the last entry
// shows that empty data is a valid file.
const QList<TConfigArchiveItem> kGood = {
    {QStringLiteral("/"), QStringLiteral("data.vantor"), QByteArray("SQLite format 3\0 the database", 30)},
    {QStringLiteral("/floors/"), QStringLiteral("plan1.png"), QByteArray(5000, 'p')},
    {QStringLiteral("floors/icons"), QStringLiteral("empty.bin"), QByteArray()},
};

// Everything the installer asks of the reader: the table, every entry's place
// and every entry inflated and checked, in that order; the first refusal.
Error ReadWhole(const QByteArray& archive, std::int64_t limit, QList<QPair<QString, QByteArray>>* files = nullptr)
{
    QList<TConfigArchiveEntry> entries;
    std::int64_t streamsStart = 0;
    if (const Error error = TConfigArchive::Parse(archive, &entries, &streamsStart, limit); error != Error::None)
        return error;
    // All places are settled before the first entry is inflated, so a bad path in the last entry
    // refuses the archive before any data is read.
    QStringList places;
    for (const TConfigArchiveEntry& entry : entries) {
        QStringList folders;
        if (const Error error = TConfigArchive::PlaceOf(entry, &folders); error != Error::None)
            return error;
        places << (folders + QStringList{entry.name}).join(u'/');
    }
    std::int64_t total = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QByteArray data;
        if (const Error error = TConfigArchive::ReadEntry(archive, streamsStart, entries[i], &data, limit);
            error != Error::None)
            return error;
        total += data.size();
        // ReadEntry holds single entries to the limit; this holds their sum to it. With a limit of
        // 10, two entries of 6 bytes each pass alone but are refused together.
        if (total > limit)
            return Error::TooLarge;
        // Entries are handed over as they pass, so after a later refusal the list still holds the
        // earlier ones.
        if (files)
            files->append({places[i], data});
    }
    return Error::None;
}

struct ConfigArchiveTest : ::testing::Test {
    ConfigArchiveTest()
    {
        QDir(root.path()).mkpath(QStringLiteral("app/workingConf"));
        QDir(root.path()).mkpath(QStringLiteral("outside"));
    }
    QString Dest() const { return root.path() + QStringLiteral("/app/workingConf"); }
    // Fails the test if the archive is accepted, and returns the error so that a caller can check
    // the exact reason or ignore it.
    Error StageRefused(const QByteArray& archive, std::int64_t limit = TConfigArchive::kDefaultLimit)
    {
        const Error error = ReadWhole(archive, limit);
        EXPECT_NE(error, Error::None);
        return error;
    }
    QTemporaryDir root;
};

TEST_F(ConfigArchiveTest, AGoodArchiveReadsBackEveryEntryAtItsPlace)
{
    QList<QPair<QString, QByteArray>> files;
    ASSERT_EQ(ReadWhole(TConfigArchive::Write(kGood), TConfigArchive::kDefaultLimit, &files), Error::None);
    ASSERT_EQ(files.size(), kGood.size());
    const QStringList places{"data.vantor", "floors/plan1.png", "floors/icons/empty.bin"};
    for (qsizetype i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].first, places[i]);
        EXPECT_EQ(files[i].second, kGood[i].data);
    }
}
TEST_F(ConfigArchiveTest, ChecksumsAreChecked)
{
    QByteArray archive = TConfigArchive::Write(kGood);
    // One flipped bit is enough; byte 30 lies within the MD5 at 24 to 39.
    archive[30] = char(archive[30] ^ 1);  // inside the table MD5
    EXPECT_EQ(StageRefused(archive), Error::TableChecksum);

    const QByteArray badEntryMd5 = WithTable(kGood, [](QByteArray& table) {
        // A table record starts with two NUL-ended strings, followed by an 8-byte offset, an
        // 8-byte size and the MD5. The two searches step over the strings of the first record and
        // the 16 steps over both numbers.
        const qsizetype md5At = table.indexOf('\0', table.indexOf('\0') + 1) + 1 + 16;
        table[md5At] = char(table[md5At] ^ 0x80);
    });
    EXPECT_EQ(StageRefused(badEntryMd5), Error::EntryChecksum);
}

TEST_F(ConfigArchiveTest, EachRefusedPlaceIsRefusedBeforeAnythingIsWritten)
{
    struct Case {
        const char* path;
        const char* name;
        Error error;
    };
    // A .. in the path is refused wherever it stands, even in /a/.. which would not leave the
    // root. A name must be a single plain component. The writer accepts all of these, which is
    // what lets the test build them.
    const Case cases[] = {
        {"/../", "data.vantor", Error::BadPath},
        {"../outside/", "x", Error::BadPath},
        {"/floors/../../", "x", Error::BadPath},
        {"/a/..", "x", Error::BadPath},
        {"/", "", Error::BadName},
        {"/", "a/b", Error::BadName},
        {"/", "..", Error::BadName},
        {"/", ".", Error::BadName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.name);
        // A good entry first: it must not be written either.
        const QList<TConfigArchiveItem> items = {kGood[0], {QString::fromUtf8(c.path), QString::fromUtf8(c.name), "x"}};
        EXPECT_EQ(StageRefused(TConfigArchive::Write(items)), c.error);
    }
}

// The function returns the path of the link it meets, or an empty string. A part that does not
// exist yet is no link, a link elsewhere in the tree does not matter, and the destination folder
// itself is checked too.
TEST_F(ConfigArchiveTest, ALinkOnTheWayIsNamed)
{
    EXPECT_EQ(ConfigLinkOnTheWay(Dest(), QStringLiteral("floors/plan1.png")), QString());
    ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/outside"), Dest() + QStringLiteral("/floors")));
    EXPECT_EQ(ConfigLinkOnTheWay(Dest(), QStringLiteral("floors/plan1.png")), Dest() + QStringLiteral("/floors"));
    EXPECT_EQ(ConfigLinkOnTheWay(Dest(), QStringLiteral("data.vantor")), QString());
    const QString linkedFolder = root.path() + QStringLiteral("/linked");
    ASSERT_TRUE(QFile::link(Dest(), linkedFolder));
    EXPECT_EQ(ConfigLinkOnTheWay(linkedFolder, QStringLiteral("data.vantor")), linkedFolder);
}

TEST_F(ConfigArchiveTest, EveryCutOfTheArchiveIsRefused)
{
    const QByteArray archive = TConfigArchive::Write(kGood);
    // The cuts fall inside the header, one byte short of its end, right behind it, inside what
    // follows, and one byte before the end of the archive. Any error will do here, as the reason
    // depends on where the cut falls.
    for (qsizetype length : {qsizetype(0), qsizetype(3), qsizetype(39), qsizetype(40), qsizetype(45),
                             archive.size() / 2, archive.size() - 1}) {
        SCOPED_TRACE(length);
        StageRefused(archive.left(length));
    }
    StageRefused(QByteArray("SQLite format 3") + QByteArray(100, '\0'));
}

TEST_F(ConfigArchiveTest, SizesOverTheBoundAreRefused)
{
    const QList<TConfigArchiveItem> big = {{QStringLiteral("/"), QStringLiteral("big"), QByteArray(1 << 20, 'z')}};
    const QByteArray archive = TConfigArchive::Write(big);
    // Makes sure the next check is about inflated size: the archive must be far below the 65536
    // limit while its entry inflates to 1048576 bytes.
    ASSERT_LT(archive.size(), 4096);
    // The entry inflates past the bound, the archive itself stays below it.
    EXPECT_EQ(StageRefused(archive, 64 * 1024), Error::TooLarge);
    // Here the limit is one byte less than the archive itself.
    EXPECT_EQ(StageRefused(archive, archive.size() - 1), Error::TooLarge);

    // An offset or size that points past the end is never read.
    const QByteArray farOffset = WithTable(kGood, [](QByteArray& table) {
        const qsizetype at = table.indexOf('\0', table.indexOf('\0') + 1) + 1;
        // Adding a size of 3 or more to this offset overflows a signed 64-bit number, so a bounds
        // check that simply summed the two could be fooled.
        qToLittleEndian<qint64>(std::numeric_limits<qint64>::max() - 2, table.data() + at);
    });
    EXPECT_EQ(StageRefused(farOffset), Error::Truncated);
    const QByteArray hugeSize = WithTable(kGood, [](QByteArray& table) {
        // The size field follows the 8-byte offset.
        const qsizetype at = table.indexOf('\0', table.indexOf('\0') + 1) + 1 + 8;
        qToLittleEndian<qint64>(std::numeric_limits<qint64>::max(), table.data() + at);
    });
    EXPECT_EQ(StageRefused(hugeSize), Error::Truncated);
    // The table MD5 is recomputed after the cut, so the refusal comes from the incomplete last
    // record and not from the checksum.
    const QByteArray cutTable = WithTable(kGood, [](QByteArray& table) { table.chop(3); });
    EXPECT_EQ(StageRefused(cutTable), Error::BadTable);
}

TEST_F(ConfigArchiveTest, AWrongVersionArchiveIsRefused)
{
    QByteArray archive = TConfigArchive::Write(kGood);
    // Byte 4 holds the version. The table MD5 does not cover the header, so this change upsets no
    // checksum.
    archive[4] = 2;
    EXPECT_EQ(StageRefused(archive), Error::BadVersion);
}

}  // namespace
}  // namespace norva
