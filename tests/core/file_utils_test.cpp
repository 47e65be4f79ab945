#include "core/file_utils.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace norva {
namespace {

class ReadFirstLineTest : public ::testing::Test {
protected:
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
    EXPECT_TRUE(ReadFirstLine(dir_.path(), &line));
    EXPECT_EQ(line, QString());
}

TEST(ErrnoTextTest, AFullDiskIsSaidInThePanelsWords)
{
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
    EXPECT_EQ(ErrnoText(ENOENT), QString::fromLocal8Bit(std::strerror(ENOENT)));

    QFile full(QStringLiteral("/dev/full"));
    if (!full.open(QIODevice::WriteOnly)) {
        // The full disk is played by /dev/full; a machine without it cannot show Qt's wording.
        GTEST_SKIP() << "no /dev/full on this machine";
    }
    const QByteArray bytes(1 << 20, 'x');
    const bool written = full.write(bytes) == bytes.size() && full.flush();
    ASSERT_FALSE(written);
    EXPECT_EQ(FileErrorText(full), QStringLiteral("нет места на диске"));
}

}  // namespace
}  // namespace norva
