/*
 * Checks small conversion helpers: spoken phrases for hours and minutes, bit operations, text to
 * integer, a search for characters, and reading a first line. Most tests are tables of input and
 * expected result, where the entries just outside the valid range matter as much as those inside.
 * Refused input gives a neutral result, such as an empty string, zero or the unchanged value, so
 * callers get no exception or error code from these helpers. The phrases are compared character by
 * character, including blanks, capitals and plus signs, and tidying them up makes the tests fail.
 */
#include "core/global_helpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace norva {
namespace {

TEST(SpeechPhrases, HoursMatchTheTableExactly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"00", " Ноль часов "},      {"01", " Один час "},
        {"02", " Два часа "},        {"07", " Семь часов "},
        {"10", " Десять Часов "},    {"11", " Одинадцать Часов "},
        {"12", " Двенадцать часов "}, {"13", " 13 Часов "},
        {"20", " 20 Часов "},        {"21", " 21 Час "},
        {"22", " 22 Часа "},         {"23", " 23 Часа "},
    };
    for (const auto& [hour, phrase] : cases)
        EXPECT_EQ(HoursToSpeech(QString::fromUtf8(hour)), QString::fromUtf8(phrase)) << hour;
}

TEST(SpeechPhrases, HoursOtherThanTwoDigitsHaveNoPhrase)
{
    // The hour has to be exactly two digits from 00 to 23. So "7" and "007" give an empty string
    // although both read as a valid number, and "24" fails on range.
    for (const char* text : {"7", "24", "99", " 7", "07 ", "", "ab", "-1", "007"})
        EXPECT_EQ(HoursToSpeech(QString::fromUtf8(text)), QString()) << text;
}

TEST(SpeechPhrases, MinutesMatchTheTableExactly)
{
    const std::pair<int, const char*> cases[] = {
        {0, " р+овно "},
        {1, " Одн+а Мин+ута "},
        {2, " Дв+е Мин+уты "},
        {5, " 5 Мин+ут "},
        {11, " 11 Мин+ут "},
        {20, " 20 Мин+ут "},
        {21, " дв+адцать одн+а Мин+ута"},
        {22, " дв+адцать дв+е Мин+уты"},
        {30, " Тр+идцать Мин+ут"},
        {32, " Тр+идцать две Мин+уты"},
        {40, " С+орок Мин+ут"},
        // As the speech process has always received them: 41 with "Мин+ут", and
        // the doubled blank of 42 to 49.
        {41, " С+орок одн+а Мин+ут"},
        {42, " С+орок две  Мин+уты"},
        {43, " С+орок 3  Мин+уты"},
        {49, " С+орок 9  Мин+ут"},
        {50, " Пятьдесят Мин+ут"},
        {51, " Пятьдесят одн+а Мин+ута"},
        {59, " Пятьдесят 9 Мин+ут"},
    };
    for (const auto& [minute, phrase] : cases)
        EXPECT_EQ(MinutesToSpeech(minute), QString::fromUtf8(phrase)) << minute;
}

TEST(SpeechPhrases, EveryMinuteHasAPhraseAndNoOtherValueHas)
{
    // The shorter text "Мин+ут" is also the start of the other endings, so one check covers them
    // all. Minute 0 is the exception, as its phrase does not name minutes.
    for (int minute = 0; minute < 60; ++minute) {
        const QString phrase = MinutesToSpeech(minute);
        EXPECT_TRUE(phrase.startsWith(u' ')) << minute;
        EXPECT_TRUE(phrase.contains(QStringLiteral("Мин+ут")) || minute == 0) << minute;
    }
    EXPECT_EQ(MinutesToSpeech(60), QString());
    EXPECT_EQ(MinutesToSpeech(255), QString());
    EXPECT_EQ(MinutesToSpeech(-1), QString());
}

TEST(BitHelpers, SetAndClearWithinTheWidthOnly)
{
    // Bit numbers start at 0, so bit 3 is 1 << 3 = 8. Setting a bit that is already set changes
    // nothing, and a number past the 8-bit width, such as 8 or 200, returns the value as it came.
    EXPECT_EQ(SetBit(3, 0), 8);
    EXPECT_EQ(SetBit(7, 0), 128);
    EXPECT_EQ(SetBit(3, 8), 8);
    EXPECT_EQ(SetBit(8, 5), 5);
    EXPECT_EQ(SetBit(200, 5), 5);
    EXPECT_EQ(ClearBit(0, 255), 254);
    EXPECT_EQ(ClearBit(7, 255), 127);
    EXPECT_EQ(ClearBit(1, 5), 5);
    EXPECT_EQ(ClearBit(8, 255), 255);
    // The 16-bit form accepts bits 0 to 15: bit 8 added to 1 gives 256 + 1 = 257, while bit 16
    // leaves 7 unchanged.
    EXPECT_EQ(SetBit16(15, 0), 32768);
    EXPECT_EQ(SetBit16(8, 1), 257);
    EXPECT_EQ(SetBit16(16, 7), 7);
}

TEST(BitHelpers, ExtractBitsShiftsThenMasks)
{
    // Shifting 0x1000A061 right by 13 gives 0x8005, and the mask 255 keeps 5. With no shift, the
    // mask 0x1F keeps the low five bits of 0x61, which is 1.
    EXPECT_EQ(ExtractBits(0x1000A061, 13, 255), 5u);
    EXPECT_EQ(ExtractBits(0x1000A061, 0, 0x1F), 1u);
    EXPECT_EQ(ExtractBits(0x80000000, 31, 1), 1u);
    // A shift of 32 or more leaves nothing of a 32-bit value, so the result is 0 even with a full
    // mask. C++ leaves such a shift undefined for a 32-bit type, so it cannot simply be passed on
    // to the operator.
    EXPECT_EQ(ExtractBits(0xFFFFFFFF, 32, 0xFFFFFFFF), 0u);
    EXPECT_EQ(ExtractBits(0xFFFFFFFF, 255, 0xFFFFFFFF), 0u);
}

TEST(BoolToSqlText, QuotesForTextColumns)
{
    // The single quotes are part of the result, so the text can stand in a statement as a string
    // literal.
    EXPECT_EQ(BoolToSqlText(true), QStringLiteral("'true'"));
    EXPECT_EQ(BoolToSqlText(false), QStringLiteral("'false'"));
}

// A refused text and a real "0" both convert to 0. The integer flag records what IsInteger must
// answer, which is the way to tell them apart.
struct LooseCase {
    const char* text;
    bool integer;
    int value;
};

class StrToIntLooseTest : public ::testing::TestWithParam<LooseCase> {};

TEST_P(StrToIntLooseTest, ReadsDecimalAndDollarHex)
{
    const LooseCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(IsInteger(text), c.integer);
    EXPECT_EQ(StrToIntLoose(text), c.value);
}

// The limits are those of a signed 32-bit int in both notations: $7FFFFFFF is accepted, while
// $80000000 is refused and does not turn negative. Hex digits need the dollar sign, surrounding
// blanks are refused, and the last case shows that a digit outside ASCII does not count. The
// lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int literal.
INSTANTIATE_TEST_SUITE_P(
    Texts, StrToIntLooseTest,
    ::testing::Values(LooseCase{"12", true, 12}, LooseCase{"0", true, 0},
                      LooseCase{"-7", true, -7}, LooseCase{"+7", true, 7},
                      LooseCase{"007", true, 7}, LooseCase{"$1F", true, 31},
                      LooseCase{"$1f", true, 31}, LooseCase{"$7FFFFFFF", true, 2147483647},
                      LooseCase{"2147483647", true, 2147483647},
                      LooseCase{"-2147483648", true, -2147483647 - 1},
                      LooseCase{"2147483648", false, 0}, LooseCase{"-2147483649", false, 0},
                      LooseCase{"99999999999999999999", false, 0},
                      LooseCase{"$80000000", false, 0}, LooseCase{"12a", false, 0},
                      LooseCase{"1F", false, 0}, LooseCase{"$", false, 0},
                      LooseCase{"$G1", false, 0}, LooseCase{"-", false, 0},
                      LooseCase{"", false, 0}, LooseCase{" 12", false, 0},
                      LooseCase{"12 ", false, 0}, LooseCase{"1.5", false, 0},
                      LooseCase{"٣", false, 0}));

// Positions count from 1, which leaves 0 free to mean not found. In "1,2-5" the comma is at 2 and
// the dash at 4, so a set with both gives 2 in whichever order it lists them.
TEST(PosInCharSet, FindsTheFirstCharacterOfTheSetFromOne)
{
    EXPECT_EQ(PosInCharSet(u",-", u"1,2-5"), 2);
    EXPECT_EQ(PosInCharSet(u"-,", u"1,2-5"), 2);
    EXPECT_EQ(PosInCharSet(u"-", u"1,2-5"), 4);
    EXPECT_EQ(PosInCharSet(u"x", u"x"), 1);
    EXPECT_EQ(PosInCharSet(u",-", u"123"), 0);
    EXPECT_EQ(PosInCharSet(u"", u"123"), 0);
    EXPECT_EQ(PosInCharSet(u",", u""), 0);
}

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
        // Starting from old text shows that an empty first line is written to the output as an
        // empty string.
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

}  // namespace
}  // namespace norva
