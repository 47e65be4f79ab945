/*
 * Covers the text form of messages, in which semicolons and blanks separate items and double
 * quotes hold together an item that contains them. Parser and writer are checked against each
 * other, and then ParseParams, which merges the items as name=value entries into the TAliase that
 * serves as event context. The last tests hold TAliase to the same text form, so that a context
 * written as text reads back with the same entries.
 */
#include "core/aliase.h"
#include "core/message_text.h"
#include "core/placeholder_manager.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace norva {
namespace {

struct TextParseCase {
    const char* text;
    QStringList items;
};

class ParseMessageTextTest : public ::testing::TestWithParam<TextParseCase> {};

TEST_P(ParseMessageTextTest, SplitsIntoItems)
{
    EXPECT_EQ(ParseMessageText(QString::fromUtf8(GetParam().text)), GetParam().items);
}

// Empty text gives no items, but a pair of quotes gives one empty item. A semicolon at the end
// opens a further empty item, so "a=1;" gives two, while blanks at the end add nothing. Inside
// quotes a doubled quote stands for one, and a missing closing quote is taken as the end of the
// text.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseMessageTextTest,
    ::testing::Values(
        TextParseCase{"", {}},
        TextParseCase{"   ", {}},
        TextParseCase{"zonenum=3;event_id=15", {"zonenum=3", "event_id=15"}},
        TextParseCase{"a=1;", {"a=1", ""}},
        TextParseCase{";a=1", {"", "a=1"}},
        TextParseCase{"a=1;;b=2", {"a=1", "", "b=2"}},
        TextParseCase{"expr=x=y=z", {"expr=x=y=z"}},
        TextParseCase{"empty=", {"empty="}},
        // Blanks outside quotes end an item; the rest is an item of its own.
        TextParseCase{"name=Зона 1", {"name=Зона", "1"}},
        TextParseCase{"\"name=Зона 1\";b=2", {"name=Зона 1", "b=2"}},
        TextParseCase{"\"t=say \"\"hi\"\"; ok\"", {"t=say \"hi\"; ok"}},
        TextParseCase{"  a=1 ;  b=2  ", {"a=1", "b=2"}},
        TextParseCase{"a=1\tb=2", {"a=1", "b=2"}},
        TextParseCase{"\"unterminated=x y", {"unterminated=x y"}},
        TextParseCase{"\"\"", {""}}),
    test::TTextCase{});

TEST(WriteMessageText, RoundTripsEveryKindOfItem)
{
    // The empty list and the list with one empty item need different texts, or the parser could
    // not tell them apart on the way back.
    const QList<QStringList> cases = {
        {},
        {""},
        {"", ""},
        {"a=1"},
        {"a=1", "", "b=2"},
        {"", "a=1"},
        {"a=1", ""},
        {"text=Пожар в зоне 3", "zonenum=3"},
        {"q=he said \"stop\"", "semi=a;b"},
        {"tab=a\tb", "nl=line1\nline2"},
        {"lead= x", "eq=a=b"},
    };
    for (const QStringList& items : cases) {
        const QString text = WriteMessageText(items);
        EXPECT_EQ(ParseMessageText(text), items) << text.toStdString();
    }
}

TEST(WriteMessageText, QuotesOnlyWhatNeedsIt)
{
    // The second item is quoted for its blank, the third for its own quote marks, which are
    // doubled inside.
    EXPECT_EQ(WriteMessageText({"a=1", "b=x y", "c=\"q\""}), QString("a=1;\"b=x y\";\"c=\"\"q\"\"\""));
}

// The merge of a message into the event context, as every handler sees it.
class ParseParamsTest : public ::testing::Test {
protected:
    // Declared before the manager, which is given its address and writes into it.
    TAliase context;
    TPlaceholderManager manager{3, &context, nullptr};
};

TEST_F(ParseParamsTest, LaterMessageChangesOnlyWhatItNames)
{
    manager.ParseParams("zonenum=3;event_id=15");
    manager.ParseParams("zonenum=4");
    // A message is merged and does not replace the context: zonenum is overwritten, while event_id
    // stays from the first message.
    EXPECT_EQ(context.GetValue(u"zonenum"), "4");
    EXPECT_EQ(context.GetValue(u"event_id"), "15");
    EXPECT_EQ(manager.Param(u"EVENT_ID"), "15");
}

TEST_F(ParseParamsTest, BlankTextChangesNothingButContextBecomesCurrent)
{
    context.SetValue("zonenum", "9");
    manager.ParseParams("   ");
    // No items were parsed, yet the call still switched the manager to the context, which is why
    // Param below finds a value that no message carried.
    EXPECT_TRUE(manager.CurrentIsEventContext());
    EXPECT_EQ(context.Count(), 1);
    EXPECT_EQ(manager.Param(u"zonenum"), "9");
}

TEST_F(ParseParamsTest, RepeatedNameKeepsFirstValue)
{
    // Names are equal without regard to ASCII case. Within one message the first value wins,
    // whereas a later message overwrites an earlier one.
    manager.ParseParams("k=1;K=2");
    EXPECT_EQ(context.GetValue(u"k"), "1");
    EXPECT_EQ(context.Count(), 1);
}

TEST_F(ParseParamsTest, QuotedValueIsStoredWholeUnquotedIsCut)
{
    manager.ParseParams("\"name=Зона 1\"");
    EXPECT_EQ(context.GetValue(u"name"), "Зона 1");
    // Unquoted, this splits into "name=Зона" and "2", so the whole value stored before is replaced
    // by its first word.
    manager.ParseParams("name=Зона 2");
    EXPECT_EQ(context.GetValue(u"name"), "Зона");
    // The cut-off rest carries no value and adds no entry.
    EXPECT_EQ(context.Count(), 1);
}

TEST_F(ParseParamsTest, EmptyValueKeepsTheEntry)
{
    manager.ParseParams("zonenum=5");
    manager.ParseParams("zonenum=");
    // An empty value is stored and does not delete the entry. GetValue answers an empty string for
    // a missing name too, so only Contains shows the difference.
    EXPECT_TRUE(context.Contains(u"zonenum"));
    EXPECT_EQ(context.GetValue(u"zonenum"), "");
}

TEST_F(ParseParamsTest, ValueMayHoldEquals)
{
    // Only the first equals sign divides name from value.
    manager.ParseParams("expr=a=b");
    EXPECT_EQ(context.GetValue(u"expr"), "a=b");
}

TEST(ParseParamsWithoutContext, OwnListBecomesCurrent)
{
    TPlaceholderManager manager(3, nullptr, nullptr);
    // With no context and nothing parsed yet, a lookup answers an empty string.
    EXPECT_EQ(manager.Param(u"a"), "");
    manager.ParseParams("a=1;b=2");
    EXPECT_EQ(manager.Param(u"B"), "2");
    EXPECT_EQ(manager.OwnParams(), QStringList({"a=1", "b=2"}));
}

TEST(TAliase, NamesIgnoreAsciiCaseAndFirstEntryCounts)
{
    TAliase list;
    list.SetValue("event_id", "15");
    EXPECT_EQ(list.GetValue(u"EVENT_ID"), "15");
    list.Put("Event_Id", "16");
    // Put found the entry despite the other spelling: the value changes, but the name stays as
    // first written.
    EXPECT_EQ(list.Entries(), QStringList({"event_id=16"}));
    list.SetDelimitedText(u"a=1;a=2");
    EXPECT_EQ(list.GetValue(u"a"), "1");
    EXPECT_EQ(list.GetValue(u"missing"), "");
    // Cyrillic letters are not folded: these are two names.
    list.SetValue("ШС", "1");
    list.SetValue("шс", "2");
    EXPECT_EQ(list.GetValue(u"ШС"), "1");
}

TEST(TAliase, DelimitedTextRoundTrips)
{
    TAliase list;
    list.SetValue("display_template", "Пожар; зона 3");
    list.SetValue("empty", "");
    TAliase copy;
    copy.SetDelimitedText(list.DelimitedText());
    EXPECT_EQ(copy.Entries(), list.Entries());
}

// The context writes its text in place; it must be the writer's text of its
// entries, character for character, whatever the names and values hold.
TEST(TAliase, DelimitedTextIsTheWritersTextOfTheEntries)
{
    // The later groups put separators, quotes and blanks into names as well as values, add an
    // empty name, and place blanks at the edges of a value, since each of these affects quoting.
    const std::vector<std::vector<std::pair<const char*, const char*>>> contexts = {
        {},
        {{"a", ""}},
        {{"event_id", "15"}, {"zonenum", "3"}},
        {{"display_template", "Пожар; зона 3"}, {"q", "say \"hi\""}, {"tab", "a\tb"}},
        {{"name with blank", "v"}, {"semi;name", "x=y"}, {"\"", "\"\""}, {"", "empty name"}},
        {{"lead", " x"}, {"trail", "x "}, {"eq", "a=b=c"}, {"cyr", "Шлейф"}},
    };
    for (const auto& entries : contexts) {
        TAliase list;
        for (const auto& [name, value] : entries)
            list.SetValue(QString::fromUtf8(name), QString::fromUtf8(value));
        EXPECT_EQ(list.DelimitedText(), WriteMessageText(list.Entries()));
    }
}

}  // namespace
}  // namespace norva
