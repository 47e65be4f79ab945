#include "core/config_archive.h"
#include "core/config_archive_extract.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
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
    const qint64 tableSize = qFromLittleEndian<qint64>(good.constData() + 16);
    QByteArray table;
    EXPECT_EQ(TConfigArchive::Inflate(good.constData() + 40, tableSize, &table, 1 << 20), Error::None);
    edit(table);
    const QByteArray packed = Packed(table);
    QByteArray out = good.left(16);
    char size[8];
    qToLittleEndian<qint64>(packed.size(), size);
    out.append(size, 8);
    out.append(keepTableMd5 ? good.mid(24, 16) : QCryptographicHash::hash(table, QCryptographicHash::Md5));
    out.append(packed);
    out.append(good.mid(40 + tableSize));
    return out;
}

// Every file under a folder with its content; links as their target.
QMap<QString, QByteArray> Snapshot(const QString& root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isSymLink()) {
            files.insert(path, "-> " + info.symLinkTarget().toUtf8());
        } else if (info.isDir()) {
            files.insert(path + u'/', {});
        } else {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            files.insert(path, f.readAll());
        }
    }
    return files;
}

const QList<TConfigArchiveItem> kGood = {
    {QStringLiteral("/"), QStringLiteral("data.vantor"), QByteArray("SQLite format 3\0 the database", 30)},
    {QStringLiteral("/floors/"), QStringLiteral("plan1.png"), QByteArray(5000, 'p')},
    {QStringLiteral("floors/icons"), QStringLiteral("empty.bin"), QByteArray()},
};

struct ConfigArchiveTest : ::testing::Test {
    ConfigArchiveTest()
    {
        QDir(root.path()).mkpath(QStringLiteral("app/workingConf"));
        QDir(root.path()).mkpath(QStringLiteral("outside"));
        WriteFile(Dest() + QStringLiteral("/data.vantor"), "old database");
    }
    QString Dest() const { return root.path() + QStringLiteral("/app/workingConf"); }
    QString ArchivePath() const { return root.path() + QStringLiteral("/stick/conf.zar"); }
    static void WriteFile(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
    // Stages the bytes as an archive; a refusal must leave every file as it was.
    Error StageRefused(const QByteArray& archive, std::int64_t limit = TConfigArchive::kDefaultLimit)
    {
        WriteFile(ArchivePath(), archive);
        const auto before = Snapshot(root.path());
        TConfigArchiveExtraction extraction(Dest(), limit);
        const Error error = extraction.Stage(ArchivePath());
        EXPECT_NE(error, Error::None);
        EXPECT_FALSE(extraction.Detail().isEmpty());
        EXPECT_TRUE(extraction.Files().isEmpty());
        EXPECT_EQ(Snapshot(root.path()), before);
        return error;
    }
    QTemporaryDir root;
};

TEST_F(ConfigArchiveTest, AGoodArchiveLandsInsideTheDestinationOnlyAtCommit)
{
    WriteFile(ArchivePath(), TConfigArchive::Write(kGood));
    TConfigArchiveExtraction extraction(Dest());
    ASSERT_EQ(extraction.Stage(ArchivePath()), Error::None) << extraction.Detail().toStdString();
    EXPECT_EQ(extraction.Files(), (QStringList{"data.vantor", "floors/plan1.png", "floors/icons/empty.bin"}));
    QFile old(Dest() + QStringLiteral("/data.vantor"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "old database");
    old.close();

    ASSERT_EQ(extraction.Commit(), Error::None);
    for (const auto& item : kGood) {
        QFile f(Dest() + u'/' + QStringList(item.path.split(u'/', Qt::SkipEmptyParts)).join(u'/') + u'/' +
                item.name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        EXPECT_EQ(f.readAll(), item.data);
    }
    // Nothing is left beside the destination.
    EXPECT_EQ(QDir(root.path() + QStringLiteral("/app")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"workingConf"});
}

TEST_F(ConfigArchiveTest, ChecksumsAreChecked)
{
    QByteArray archive = TConfigArchive::Write(kGood);
    archive[30] = char(archive[30] ^ 1);  // inside the table MD5
    EXPECT_EQ(StageRefused(archive), Error::TableChecksum);

    const QByteArray badEntryMd5 = WithTable(kGood, [](QByteArray& table) {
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

TEST_F(ConfigArchiveTest, ALinkOnTheWayIsRefusedAtStageAndAtCommit)
{
    ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/outside"), Dest() + QStringLiteral("/floors")));
    EXPECT_EQ(StageRefused(TConfigArchive::Write(kGood)), Error::Symlink);

    QFile::remove(Dest() + QStringLiteral("/floors"));
    WriteFile(ArchivePath(), TConfigArchive::Write(kGood));
    TConfigArchiveExtraction extraction(Dest());
    ASSERT_EQ(extraction.Stage(ArchivePath()), Error::None);
    ASSERT_TRUE(QFile::link(root.path() + QStringLiteral("/outside"), Dest() + QStringLiteral("/floors")));
    EXPECT_EQ(extraction.Commit(), Error::Symlink);
    EXPECT_TRUE(QDir(root.path() + QStringLiteral("/outside")).isEmpty());
}

TEST_F(ConfigArchiveTest, EveryCutOfTheArchiveIsRefused)
{
    const QByteArray archive = TConfigArchive::Write(kGood);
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
    ASSERT_LT(archive.size(), 4096);
    // The entry inflates past the bound, the archive itself stays below it.
    EXPECT_EQ(StageRefused(archive, 64 * 1024), Error::TooLarge);
    EXPECT_EQ(StageRefused(archive, archive.size() - 1), Error::TooLarge);

    // An offset or size that points past the end is never read.
    const QByteArray farOffset = WithTable(kGood, [](QByteArray& table) {
        const qsizetype at = table.indexOf('\0', table.indexOf('\0') + 1) + 1;
        qToLittleEndian<qint64>(std::numeric_limits<qint64>::max() - 2, table.data() + at);
    });
    EXPECT_EQ(StageRefused(farOffset), Error::Truncated);
    const QByteArray hugeSize = WithTable(kGood, [](QByteArray& table) {
        const qsizetype at = table.indexOf('\0', table.indexOf('\0') + 1) + 1 + 8;
        qToLittleEndian<qint64>(std::numeric_limits<qint64>::max(), table.data() + at);
    });
    EXPECT_EQ(StageRefused(hugeSize), Error::Truncated);
    const QByteArray cutTable = WithTable(kGood, [](QByteArray& table) { table.chop(3); });
    EXPECT_EQ(StageRefused(cutTable), Error::BadTable);
}

TEST_F(ConfigArchiveTest, AnUnreadableOrWrongVersionArchiveIsRefused)
{
    TConfigArchiveExtraction extraction(Dest());
    EXPECT_EQ(extraction.Stage(root.path() + QStringLiteral("/missing.zar")), Error::Unreadable);
    QByteArray archive = TConfigArchive::Write(kGood);
    archive[4] = 2;
    EXPECT_EQ(StageRefused(archive), Error::BadVersion);
}

}  // namespace
}  // namespace norva
