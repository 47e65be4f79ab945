/*
 * Checks three text helpers on fixed inputs: the quoted SQL form of a bool, the lenient integer
 * reader, and the search for a character of a set.
 */
#include "core/text_utils.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

TEST(BoolToSqlText, QuotesForTextColumns)
{
    EXPECT_EQ(BoolToSqlText(true), QStringLiteral("'true'"));
    EXPECT_EQ(BoolToSqlText(false), QStringLiteral("'false'"));
}

// For texts that are not integers, value is 0, the result StrToIntLoose gives instead of failing.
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

// Covers both ends of the int range and one step past each: "$7FFFFFFF" is 2147483647, but
// "$80000000" is refused rather than wrapped to a negative. Blanks, fractions and non-Latin digits
// are refused too. The minimum is written as a subtraction because 2147483648 does not fit an int.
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
                      LooseCase{"٣", false, 0}),
    test::TTextCase{});

// Positions count from 1, and 0 means none. In "1,2-5" the comma is at 2 and the dash at 4, so
// either order of the set gives 2.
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

}  // namespace
}  // namespace norva
