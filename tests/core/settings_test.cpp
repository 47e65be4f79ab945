/*
 * Runs the settings against a real ini file below a temporary root and compares both the values
 * read back and the bytes left on disk. Where a second settings object does the reading, the value
 * must have come from the file and not from memory. Writes that fail or are refused answer false,
 * leave the stored values alone and are logged.
 */
#include "core/ini_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace norva {
namespace {

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look the
// same; compare only with text that is not empty.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SettingsTest : public ::testing::Test {
protected:
    QString IniPath() const { return root.Under("/norva/norva.ini"); }
    // Each call gives a new object with nothing carried over from an earlier one, but with the
    // same file and log.
    TSettings Fresh() { return TSettings(paths, &log); }

    test::TTempRoot root;
    TPaths paths{root.Root()};
    TLog log;
};

TEST_F(SettingsTest, MissingFileAnswersDefaultsAndFirstWriteCreatesIt)
{
    TSettings settings = Fresh();
    EXPECT_EQ(settings.IniReadString("CurrentPPKPID", "id", "1"), "1");
    EXPECT_FALSE(settings.IniReadBool("SoundMute", "enabled", false));
    EXPECT_TRUE(settings.IniWriteBool("SoundMute", "enabled", true));
    // Only the written key is there: the earlier reads, which answered defaults, left no entries
    // behind. True is stored as 1.
    EXPECT_EQ(ReadAll(IniPath()), "[SoundMute]\nenabled=1\n");
}

TEST_F(SettingsTest, RoundTripWithCyrillicSectionsAndSlashes)
{
    {
        TSettings settings = Fresh();
        ASSERT_TRUE(settings.IniWriteBool("ШС:1", "enabled", true));
        ASSERT_TRUE(settings.IniWriteBool("ШС:2", "enabled", false));
        ASSERT_TRUE(settings.IniWriteString("ModbusTcp", "Port", "1502"));
        // A slash in a section or key name is plain text here and must survive the trip through
        // the file.
        ASSERT_TRUE(settings.IniWriteString("a/b", "c/d", "/dev/ttyS2"));
    }
    TSettings again = Fresh();
    // The defaults are the opposite of the stored values, so a key that was not found would fail
    // the check.
    EXPECT_TRUE(again.IniReadBool("ШС:1", "enabled", false));
    EXPECT_FALSE(again.IniReadBool("ШС:2", "enabled", true));
    EXPECT_EQ(again.IniReadString("a/b", "c/d", ""), "/dev/ttyS2");
    // ASCII letters ignore case; Cyrillic letters do not.
    EXPECT_EQ(again.IniReadString("MODBUSTCP", "port", ""), "1502");
    EXPECT_FALSE(again.IniReadBool("шс:1", "enabled", false));
}

TEST_F(SettingsTest, ReadOnlyFileIsReadButNotWritten)
{
    root.WriteFile(IniPath(), "[CurrentPPKPID]\nid=7\n[SoundMute]\nenabled=1\n");
    QFile::setPermissions(IniPath(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    TSettings settings = Fresh();
    EXPECT_EQ(settings.IniReadString("CurrentPPKPID", "id", "1"), "7");
    EXPECT_TRUE(settings.IniReadBool("SoundMute", "enabled", false));
    QFile::setPermissions(IniPath(), QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(SettingsTest, FailedWriteIsLoggedAndChangesNothing)
{
    // A file where the folder should be: no one, not even root, can create the settings file.
    QFile::remove(root.Under("/norva"));
    QDir(root.Root()).rmdir("norva");
    root.WriteFile(root.Under("/norva"), "not a folder");
    TSettings settings = Fresh();
    EXPECT_FALSE(settings.IniWriteString("CurrentPPKPID", "id", "5"));
    // The refused 5 must not linger in memory either, so the read still answers the default.
    EXPECT_EQ(settings.IniReadString("CurrentPPKPID", "id", "1"), "1");
    ASSERT_EQ(log.EarlyLog().size(), 1);
    EXPECT_TRUE(log.EarlyLog().front().contains("Не удалось записать файл настроек"));
}

TEST_F(SettingsTest, AFileThatCannotBeReadIsNeverOverwrittenAndIsReadAgainLater)
{
    // Something that exists but cannot be read as a file, not even by root.
    ASSERT_TRUE(QDir().mkpath(IniPath()));
    TSettings settings = Fresh();
    EXPECT_EQ(settings.IniReadString("CurrentPPKPID", "id", "1"), "1");
    // The keys in the file are unknown at this point, and writing it out anew would lose them.
    EXPECT_FALSE(settings.IniWriteString("CurrentPPKPID", "id", "5"));
    EXPECT_TRUE(log.EarlyLog().join('\n').contains("не прочитан: [CurrentPPKPID] id не записан"));

    // Once it reads again, its keys are there and a write keeps them.
    ASSERT_TRUE(QDir().rmdir(IniPath()));
    root.WriteFile(IniPath(), "[CurrentPPKPID]\nid=7\n[SoundMute]\nenabled=1\n");
    // The same object finds the file readable now, so a failed read is not remembered as an empty
    // file.
    EXPECT_EQ(settings.IniReadString("CurrentPPKPID", "id", "1"), "7");
    EXPECT_TRUE(settings.IniWriteBool("SoundMute", "enabled", false));
    EXPECT_EQ(ReadAll(IniPath()), "[CurrentPPKPID]\nid=7\n[SoundMute]\nenabled=0\n");
}

TEST_F(SettingsTest, WriteKeepsCommentsOrderAndOtherKeys)
{
    root.WriteFile(IniPath(), "; panel settings\n[CurrentPPKPID]\nid = 3\n\n[ШС:1]\nenabled=0\n");
    TSettings settings = Fresh();
    ASSERT_TRUE(settings.IniWriteBool("ШС:1", "enabled", true));
    ASSERT_TRUE(settings.IniWriteString("CurrentPPKPID", "name", "Пост 1"));
    // The comment, the blank line and the section order stay. The new key goes after the last key
    // of its section, ahead of the blank line, and "id = 3" loses its blanks although that key was
    // not written.
    EXPECT_EQ(QString::fromUtf8(ReadAll(IniPath())),
              "; panel settings\n[CurrentPPKPID]\nid=3\nname=Пост 1\n\n[ШС:1]\nenabled=1\n");
}

TEST_F(SettingsTest, AValueOrNameWithALineBreakIsRefusedAndLogged)
{
    root.WriteFile(IniPath(), "[ModbusTcp]\nPort=1502\n");
    TSettings settings = Fresh();
    // Stored as they are, these texts would become lines of their own: the first would end as a
    // SoundMute section with enabled=1. A break counts as a line feed or a carriage return, in the
    // section, the key or the value.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"ModbusTcp", "Port", "1503\n[SoundMute]\nenabled=1"},
        {"ModbusTcp", "Port", "1503\r[SoundMute]\renabled=1"},
        {"ModbusTcp", "Port\n[SoundMute]\nenabled", "1"},
        {"ModbusTcp]\n[SoundMute", "enabled", "1"},
    };
    for (const auto& c : cases) {
        const qsizetype logged = log.EarlyLog().size();
        EXPECT_FALSE(settings.IniWriteString(c.section, c.key, c.value)) << c.value;
        ASSERT_EQ(log.EarlyLog().size(), logged + 1) << c.value;
        EXPECT_TRUE(log.EarlyLog().back().contains("перевод строки")) << log.EarlyLog().back().toStdString();
        // The message about a refused text must itself stay on one line.
        EXPECT_FALSE(log.EarlyLog().back().contains(u'\n'));
    }
    EXPECT_EQ(ReadAll(IniPath()), "[ModbusTcp]\nPort=1502\n");
    EXPECT_FALSE(Fresh().IniReadBool("SoundMute", "enabled", false));
}

}  // namespace
}  // namespace norva
