/*
 * Checks the text and colour helpers: cutting marked pieces out of a text, sorting names without
 * regard to ASCII case, expanding number ranges, choosing a readable text colour and converting
 * colours to and from text. The helpers are called directly, mostly over small tables of input and
 * expected result. Search functions report success through their return value and deliver through
 * a pointer, so the tests also check what the target holds after a failed search.
 */
#include "core/color_helper.h"

#include "core/log.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

struct EnclosedCase {
    char16_t marker;
    const char* text;
    bool found;
    QStringList items;
};

class ExtractEnclosedItemsTest : public ::testing::TestWithParam<EnclosedCase> {};

// The list starts with one entry, which proves that items are appended and that a failed search
// leaves the list as it was.
TEST_P(ExtractEnclosedItemsTest, AppendsEveryEnclosedPiece)
{
    const EnclosedCase& c = GetParam();
    QStringList list{QStringLiteral("kept")};
    EXPECT_EQ(ExtractEnclosedItems(QChar(c.marker), QString::fromUtf8(c.text), &list), c.found);
    EXPECT_EQ(list, QStringList{QStringLiteral("kept")} + c.items);
}

// Markers are used up in pairs: in a#b#c#d#e the first two enclose b and the next two d, while c
// lies between pairs and is skipped. A marker without a partner encloses nothing, but two adjacent
// ones enclose an empty item and count as found.
INSTANTIATE_TEST_SUITE_P(
    Texts, ExtractEnclosedItemsTest,
    ::testing::Values(EnclosedCase{u'#', "a#b#c#d#e", true, {"b", "d"}},
                      EnclosedCase{u'#', "a#b", false, {}},
                      EnclosedCase{u'#', "#b#", true, {"b"}},
                      EnclosedCase{u'#', "#a##b#", true, {"a", "b"}},
                      EnclosedCase{u'#', "##", true, {""}},
                      EnclosedCase{u'#', "no marker", false, {}},
                      EnclosedCase{u'#', "", false, {}},
                      EnclosedCase{u'^', "Зона ^zonenum^ в ^state^", true, {"zonenum", "state"}},
                      EnclosedCase{u'@', "#a#@b@", true, {"b"}}),
    test::TTextCase{});

// A default QChar equals U+0000, so a plain search for it would find the x here; it has to be
// treated as no marker at all.
TEST(ExtractEnclosedItems, EmptyMarkerFindsNothingEvenAroundNulCharacters)
{
    QStringList list;
    const QString text = QString(QChar()) + QStringLiteral("x") + QString(QChar());
    EXPECT_FALSE(ExtractEnclosedItems(QChar(), text, &list));
    EXPECT_TRUE(list.isEmpty());
}

// Of several spellings the one that comes first in the input stays: zonenum wins over the later
// ZoneNum, Event over event. Only ASCII letters are folded, so two Cyrillic spellings that differ
// in case both remain.
TEST(SortedUniqueCaseless, SortsIgnoringAsciiCaseAndKeepsTheFirstSpelling)
{
    EXPECT_EQ(SortedUniqueCaseless({"zonenum", "Event", "ZoneNum", "a", "event", "zonenum"}),
              (QStringList{"a", "Event", "zonenum"}));
    EXPECT_EQ(SortedUniqueCaseless({"b", "B", "a_", "A"}), (QStringList{"A", "a_", "b"}));
    // Cyrillic letters compare exactly, as in the panel's lists.
    EXPECT_EQ(SortedUniqueCaseless({"Зона", "зона", "Зона"}), (QStringList{"Зона", "зона"}));
    EXPECT_EQ(SortedUniqueCaseless({}), QStringList());
}

// The middle byte counts twice and the low byte once, and black starts at a sum of 382. Pure
// 0x00FF00 gives 510 and so black text, pure 0x0000FF only 255 and so white.
TEST(ContrastColor, WhiteBelowTheThresholdBlackFromIt)
{
    struct Case {
        TColor background;
        TColor expected;
    };
    const Case cases[] = {
        {0x000000, 0xFFFFFF}, {0xFFFFFF, 0},        {0xFF0000, 0xFFFFFF}, {0x00FF00, 0},
        {0x0000FF, 0xFFFFFF}, {0x808080, 0},        {0x00007F, 0xFFFFFF},
        // 2 x 0x7F + 0x7F = 381 and 2 x 0x7F + 0x80 = 382
        {0x007F7F, 0xFFFFFF}, {0x007F80, 0},
        // the top byte is not looked at
        {0xFF000000, 0xFFFFFF}, {0x1FFFFFFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContrastColor(c.background), c.expected) << std::hex << c.background;
}

// The result is sorted as text, not by value, which puts 10 before 3. Bounds may be given in
// either order or in $ hex, and blanks separate items just as commas do unless quoted. A range
// with a missing or non-numeric bound yields nothing, and whatever follows a second bound is
// ignored: 1-2-9 gives 1,2.
TEST(ParseRangeList, ExpandsRangesAndKeepsItemsOnceInTextOrder)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"1,3-5,10", "1,10,3,4,5"}, {"5-3", "3,4,5"},   {"2,2", "2"},       {"x", "x"},
        {"-3", ""},                 {"3-", ""},         {"", ""},           {"1 2,,3", "1,2,3"},
        {"$A-$C", "10,11,12"},      {"a-3", ""},        {"\"7 8\",x", "7 8,x"}, {"X,x", "X"},
        {"1-2-9", "1,2"},           {"-2147483648-0", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseRangeList(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
}

// The refused range would hold 2147483648 numbers, one more than a 32-bit int can count. It is
// dropped alone: the 1 before it survives.
TEST(ParseRangeList, RefusesAHugeRangeWithALogLine)
{
    TLog log;
    EXPECT_EQ(ParseRangeList(QStringLiteral("1,0-2147483647"), &log), QStringLiteral("1"));
    ASSERT_EQ(log.EarlyLog().size(), 1);
    EXPECT_TRUE(log.EarlyLog().first().contains(QStringLiteral("0-2147483647")));
    // The limit is inclusive: a range of exactly 65536 numbers is still expanded in full.
    EXPECT_EQ(ParseRangeList(QStringLiteral("1-65536")).count(u',') + 1, kMaxRangeSpan);
}

// The end marker is looked for only behind the start marker, so ab]cd[ef finds nothing, and one
// character can serve as both. On failure the result keeps its old value.
TEST(ExtractBetween, TextBetweenTheFirstStartAndTheNextEnd)
{
    struct Case {
        char16_t start;
        char16_t end;
        const char* text;
        bool found;
        const char* result;  // "untouched" when not found
    };
    const Case cases[] = {
        {u'[', u']', "ab[cd]ef", true, "cd"},       {u'[', u']', "ab]cd[ef", false, "untouched"},
        {u'!', u'!', "x!yz!w", true, "yz"},         {u'!', u'!', "x!!w", true, ""},
        {u'[', u']', "a[b]c[d]", true, "b"},        {u'[', u']', "no markers", false, "untouched"},
        {0, u']', "a]b", false, "untouched"},
    };
    for (const Case& c : cases) {
        QString result = QStringLiteral("untouched");
        EXPECT_EQ(ExtractBetween(QChar(c.start), QChar(c.end), QString::fromUtf8(c.text), &result), c.found) << c.text;
        EXPECT_EQ(result, QString::fromUtf8(c.result)) << c.text;
    }
}

// The low byte is red, hence $0000FF is clRed. Writing prefers a name when the value has one, so
// 255 also comes back as clRed and the alias clDkGray as clGray; other values become $ and eight
// upper-case digits.
TEST(ColorText, NamesAndNumbersBothWays)
{
    struct Case {
        const char* text;
        TColor color;
        const char* written;
    };
    const Case cases[] = {
        {"clRed", 0x0000FF, "clRed"},      {"$0000FF", 0x0000FF, "clRed"},   {"clGreen", 0x008000, "clGreen"},
        {"$8000", 0x008000, "clGreen"},    {"$0080FF", 0x0080FF, "$000080FF"}, {"255", 0x0000FF, "clRed"},
        {"$123456", 0x123456, "$00123456"}, {"CLYELLOW", 0x00FFFF, "clYellow"}, {"clBlue", 0xFF0000, "clBlue"},
        {"clDkGray", 0x808080, "clGray"},    {"$abcdef", 0xABCDEF, "$00ABCDEF"}, {"-1", 0xFFFFFFFF, "$FFFFFFFF"},
    };
    for (const Case& c : cases) {
        const std::optional<TColor> color = ColorFromText(QString::fromUtf8(c.text));
        ASSERT_TRUE(color.has_value()) << c.text;
        EXPECT_EQ(*color, c.color) << c.text;
        EXPECT_EQ(ColorToText(*color), QString::fromUtf8(c.written)) << c.text;
    }
}

// The whole text must fit: a trailing blank, a sign or 0x after the $, and a ninth hex digit are
// all refused. 2147483648 is one past the largest signed 32-bit number.
TEST(ColorText, TextNamingNoColourIsReported)
{
    for (const char* text : {"clNoSuch", "", " ", "$", "$12345678A", "12x", "$-1", "$0x12", "2147483648", "clRed "})
        EXPECT_FALSE(ColorFromText(QString::fromUtf8(text)).has_value()) << '"' << text << '"';
}

}  // namespace
}  // namespace norva
