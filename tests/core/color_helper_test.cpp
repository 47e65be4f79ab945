#include "core/color_helper.h"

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

TEST_P(ExtractEnclosedItemsTest, AppendsEveryEnclosedPiece)
{
    const EnclosedCase& c = GetParam();
    QStringList list{QStringLiteral("kept")};
    EXPECT_EQ(ExtractEnclosedItems(QChar(c.marker), QString::fromUtf8(c.text), &list), c.found);
    EXPECT_EQ(list, QStringList{QStringLiteral("kept")} + c.items);
}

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
                      EnclosedCase{u'@', "#a#@b@", true, {"b"}}));

TEST(ExtractEnclosedItems, EmptyMarkerFindsNothingEvenAroundNulCharacters)
{
    QStringList list;
    const QString text = QString(QChar()) + QStringLiteral("x") + QString(QChar());
    EXPECT_FALSE(ExtractEnclosedItems(QChar(), text, &list));
    EXPECT_TRUE(list.isEmpty());
}

TEST(SortedUniqueCaseless, SortsIgnoringAsciiCaseAndKeepsTheFirstSpelling)
{
    EXPECT_EQ(SortedUniqueCaseless({"zonenum", "Event", "ZoneNum", "a", "event", "zonenum"}),
              (QStringList{"a", "Event", "zonenum"}));
    EXPECT_EQ(SortedUniqueCaseless({"b", "B", "a_", "A"}), (QStringList{"A", "a_", "b"}));
    // Cyrillic letters compare exactly, as in the panel's lists.
    EXPECT_EQ(SortedUniqueCaseless({"Зона", "зона", "Зона"}), (QStringList{"Зона", "зона"}));
    EXPECT_EQ(SortedUniqueCaseless({}), QStringList());
}

}  // namespace
}  // namespace norva
