#include "core/file_utils.h"

#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace norva
