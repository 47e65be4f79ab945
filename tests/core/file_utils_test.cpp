/*
 * Checks helpers that read the first line of a file, put system errors into words and open a file
 * for replacement without following links. The tests work on real files and links in temporary
 * folders, since the results depend on how the file system treats them. Output arguments are
 * filled with old text beforehand where it matters whether a call overwrites them or leaves them
 * alone. The error tests share the process-wide errno, which has to be set right before the call
 * that reads it.
 */
#include "core/file_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cerrno>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace norva {
namespace {

class ReadFirstLineTest : public ::testing::Test {
protected:
    // The local QFile closes when the method returns, which flushes its buffer, so the bytes are
    // on file before a test reads them back.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir_;
};

TEST_F(ReadFirstLineTest, GivesTheFirstLineWithoutItsEnd)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"panel-3\nother\n", "panel-3"},
        {"panel-3\r\nother\r\n", "panel-3"},
        {"panel-3", "panel-3"},
        {"\nsecond\n", ""},
        {"", ""},
        {"Щит 1\n", "Щит 1"},
    };
    for (const auto& [bytes, expected] : cases) {
        const QString path = Write(QStringLiteral("hostname"), bytes);
        // The old text proves that an empty file or an empty first line really clears the output
        // and does not just leave it unset.
        QString line = QStringLiteral("stale");
        EXPECT_TRUE(ReadFirstLine(path, &line)) << bytes.toStdString();
        EXPECT_EQ(line, expected) << bytes.toStdString();
    }
}

TEST_F(ReadFirstLineTest, MissingFileLeavesTheLineAlone)
{
    QString line = QStringLiteral("stale");
    EXPECT_FALSE(ReadFirstLine(dir_.filePath(QStringLiteral("absent")), &line));
    EXPECT_EQ(line, QStringLiteral("stale"));
}

TEST_F(ReadFirstLineTest, UnreadableEntryCountsAsFoundWithAnEmptyLine)
{
    QString line = QStringLiteral("stale");
    // The path is a folder: it exists, but QFile cannot open it for reading. That counts as found,
    // so the result is true and the old text is cleared, unlike the missing file above.
    EXPECT_TRUE(ReadFirstLine(dir_.path(), &line));
    EXPECT_EQ(line, QString());
}

TEST(ErrnoTextTest, AFullDiskIsSaidInThePanelsWords)
{
    // Without an argument the text comes from the current errno. Any library call placed between
    // the assignment and the check could change it.
    errno = ENOSPC;
    EXPECT_EQ(ErrnoText(), QStringLiteral("нет места на диске"));
    errno = ENOENT;
    EXPECT_FALSE(ErrnoText().isEmpty());
    EXPECT_NE(ErrnoText(), QStringLiteral("нет места на диске"));
}

// A full disk is told in the operator's words, also where Qt has no words
// for it: a buffered write that fails says "Unknown error".
TEST(ErrnoTextTest, AFullDiskIsSaidAsSuch)
{
    EXPECT_EQ(ErrnoText(ENOSPC), QStringLiteral("нет места на диске"));
    EXPECT_EQ(ErrnoText(EDQUOT), QStringLiteral("нет места на диске"));
    // A code without wording of its own falls back to the system's text, so the expected value is
    // taken from strerror and does not depend on the machine's language.
    EXPECT_EQ(ErrnoText(ENOENT), QString::fromLocal8Bit(std::strerror(ENOENT)));

    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly)) {
        // The full disk is played by /dev/full; a machine without it cannot show Qt's wording.
        GTEST_SKIP() << "no /dev/full on this machine";
    }
    // One mebibyte is more than QFile buffers, so the failure may already show in write. If write
    // accepts all the bytes, flush has to report it, and either way written is false.
    const QByteArray bytes(1 << 20, 'x');
    const bool written = full.write(bytes) == bytes.size() && full.flush();
    ASSERT_FALSE(written);
    EXPECT_EQ(FileErrorText(full), QStringLiteral("нет места на диске"));
}

// An upload named like a link planted in its folder replaces the link and
// leaves what it named alone; a folder that is itself a link is refused.
TEST(OpenReplacingNoFollowTest, ALinkIsReplacedNeverWrittenThrough)
{
    QTemporaryDir dir;
    const QString outside = dir.path() + QStringLiteral("/outside");
    const QString folder = dir.path() + QStringLiteral("/rworkingConf");
    ASSERT_TRUE(QDir().mkpath(outside) && QDir().mkpath(folder));
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(outside + QStringLiteral("/victim"), "outside"));
    // Each target would reveal a followed link differently: the victim's content would change, the
    // file "made" would appear, or a new entry would turn up in the outside folder.
    const struct {
        const char* name;
        QString target;  // what the planted link names
    } rows[] = {
        {"a link to an outside file", outside + QStringLiteral("/victim")},
        {"a dangling link", outside + QStringLiteral("/made")},
        {"a link to an outside folder", outside},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder + QStringLiteral("/file.bin");
        // This clears what the previous round left, as QFile::link does not replace an existing
        // name. On the first round there is nothing to remove and the result is not needed.
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(row.target, path));
        QString why;
        std::unique_ptr<QSaveFile> file = OpenReplacingNoFollow(path, &why);
        ASSERT_NE(file, nullptr) << why.toStdString();
        ASSERT_EQ(file->write("upload"), 6);
        // QSaveFile writes to a temporary file and moves it to the final name on commit, so the
        // link is still in place until this call succeeds.
        ASSERT_TRUE(file->commit());
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        QFile back(path);
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        EXPECT_EQ(back.readAll(), QByteArray("upload"));
        QFile victim(outside + QStringLiteral("/victim"));
        ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
        EXPECT_EQ(victim.readAll(), QByteArray("outside"));
        EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/made")));
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("victim")});
    }

    // Here the link is the folder in the path, not the last name. Replacing the file would then
    // change the outside folder, so the call returns null and gives the reason in why.
    const QString linked = dir.path() + QStringLiteral("/linked");
    ASSERT_TRUE(QFile::link(outside, linked));
    QString why;
    EXPECT_EQ(OpenReplacingNoFollow(linked + QStringLiteral("/file.bin"), &why), nullptr);
    EXPECT_TRUE(why.contains(QStringLiteral("символическая ссылка"))) << why.toStdString();
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("victim")});
}

}  // namespace
}  // namespace norva
