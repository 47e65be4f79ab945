/*
 * Feeds text straight into TIniFile and checks how values are read and which writes are refused.
 * No file is loaded, so the name given to the constructor plays no part. Reads fall back to the
 * caller's default, and a refused write must leave the text exactly as it was.
 */
#include "core/ini_file.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

TEST(TIniFile, BooleanTexts)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // The default passed below is true, so "yes" giving false shows that unknown text does not
    // fall back to it, while an empty value does.
    const Case cases[] = {{"1", true}, {"0", false}, {"true", true}, {"TRUE", true}, {"false", false},
                          {"", true} /* empty: the default */, {"yes", false}, {"10", true}};
    for (const Case& c : cases) {
        TIniFile ini("unused");
        ini.FromText(QStringLiteral("[s]\nk=%1\n").arg(c.text));
        EXPECT_EQ(ini.ReadBool("s", "k", true), c.expected) << c.text;
    }
}

TEST(TIniFile, ParsesWindowsLineEndsAndValuesWithEquals)
{
    TIniFile ini("unused");
    // The first equals sign ends the key, so "k=a=b" gives the value "a=b". Blanks around key and
    // value are dropped.
    ini.FromText("[s]\r\nk=a=b\r\n k2 =  v  \r\n");
    EXPECT_EQ(ini.ReadString("s", "k", ""), "a=b");
    EXPECT_EQ(ini.ReadString("s", "k2", ""), "v");
    EXPECT_EQ(ini.ReadString("s", "missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("other", "k", "d"), "d");
}

TEST(TIniFile, ALineBreakInANameOrValueIsRefusedAndChangesNothing)
{
    // Written as it stands, the first value would end the Port line and open a [SoundMute] section
    // of its own. A lone carriage return, an empty key and an equals sign in the key are refused
    // too.
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"ModbusTcp", "Port", "1503\n[SoundMute]\nenabled=1"},
        {"ModbusTcp", "Port", "1503\r\n[SoundMute]"},
        {"ModbusTcp", "Port", "1503\r"},
        {"ModbusTcp", "Port\nenabled", "1"},
        {"ModbusTcp\n[SoundMute]", "enabled", "1"},
        {"New\rSection", "k", "1"},
        {"ModbusTcp", "", "1"},
        {"ModbusTcp", "a=b", "1"},
    };
    for (const auto& c : cases) {
        TIniFile ini("unused");
        ini.FromText("[ModbusTcp]\nPort=1502\n");
        EXPECT_FALSE(TIniFile::Refusal(c.section, c.key, c.value).isEmpty()) << c.key << " " << c.value;
        EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.key << " " << c.value;
        EXPECT_EQ(ini.ToText(), "[ModbusTcp]\nPort=1502\n") << c.key << " " << c.value;
    }
    TIniFile ini("unused");
    // An equals sign or semicolon inside a value and a colon in a section name are allowed, and
    // the value reads back unchanged.
    EXPECT_TRUE(ini.WriteString("ШС:1", "enabled", "значение с = и ; внутри"));
    EXPECT_EQ(ini.ReadString("ШС:1", "enabled", ""), "значение с = и ; внутри");
}

}  // namespace
}  // namespace norva
