/*
 * Checks the text and value helpers under the OPC UA types: node ids, integers, delimited fields,
 * argument descriptors, timestamps and floating-point text. Most tests are tables of input and
 * expected result, with the edge of each rule next to its normal case. Bad input is expected to
 * give an empty optional, 0 or an empty string, depending on the helper, and never an exception.
 * The tests share no state.
 */
#include "opcua/ua_types.h"
#include "support/qt_print.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace norva {
namespace {

struct TNodeTextCase {
    const char* text;
    TUA_NodeId::Kind kind;
    std::uint16_t ns;
    std::uint32_t numeric;
    QByteArray identifier;
    // Can differ from the input, since printing uses one fixed form: "0:1" comes back as "1".
    const char* backText;  // NodeIdToText of the result
};

class NodeIdTextTest : public ::testing::TestWithParam<TNodeTextCase> {};

TEST_P(NodeIdTextTest, ParsesAndPrints)
{
    const TNodeTextCase& c = GetParam();
    const std::optional<TUA_NodeId> id = TUA_NodeId::CreateFromText(QString::fromUtf8(c.text));
    // The id is dereferenced below, so a refused text must end the test here.
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->IdKind(), c.kind);
    EXPECT_EQ(id->Namespace(), c.ns);
    EXPECT_EQ(id->NumericId(), c.numeric);
    EXPECT_EQ(id->TextId(), c.identifier);
    EXPECT_EQ(NodeIdToText(*id), QString::fromUtf8(c.backText));
}

// A number before the colon is the namespace and is cut to 16 bits: 65537 - 65536 = 1. With
// nothing after the colon, "5:" stays a String id as a whole. Text between backslashes is read as
// hexadecimal bytes, and a single digit such as 4 becomes the byte 04.
INSTANTIATE_TEST_SUITE_P(
    Texts, NodeIdTextTest,
    ::testing::Values(TNodeTextCase{"85", TUA_NodeId::Numeric, 0, 85, {}, "85"},
                      TNodeTextCase{"2:5566", TUA_NodeId::Numeric, 2, 5566, {}, "2:5566"},
                      TNodeTextCase{"0:1", TUA_NodeId::Numeric, 0, 1, {}, "1"},
                      TNodeTextCase{"abc", TUA_NodeId::String, 0, 0, "abc", "\\abc\\"},
                      TNodeTextCase{"5:", TUA_NodeId::String, 0, 0, "5:", "\\5:\\"},
                      TNodeTextCase{"65537:7", TUA_NodeId::Numeric, 1, 7, {}, "1:7"},
                      TNodeTextCase{"\\41FF\\", TUA_NodeId::Opaque, 0, 0, QByteArray("\x41\xFF", 2), "\\41FF\\"},
                      TNodeTextCase{"\\4\\", TUA_NodeId::Opaque, 0, 0, QByteArray("\x04", 1), "\\04\\"},
                      // The text of a String id 41 reads back as a ByteString.
                      TNodeTextCase{"\\41\\", TUA_NodeId::Opaque, 0, 0, QByteArray("A"), "\\41\\"},
                      TNodeTextCase{"3:Шлейф", TUA_NodeId::String, 3, 0, QByteArray("Шлейф"), "3:\\Шлейф\\"}),
    test::TTextCase{});

TEST(NodeIdText, RefusedTextsGiveNothing)
{
    // 2147483648 is one more than a signed 32-bit integer holds. Such numbers are refused, not
    // turned into String ids.
    for (const char* text : {"", "x:5", "4000000000", "2147483648", "1:99999999999"})
        EXPECT_FALSE(TUA_NodeId::CreateFromText(QString::fromUtf8(text)).has_value()) << text;
    // Printing covers the full unsigned range, so this id has a text that CreateFromText does not
    // accept.
    EXPECT_EQ(NodeIdToText(TUA_NodeId::CreateNumeric(4000000000u)), "4000000000");
}

TEST(NodeIdText, GuidBothWays)
{
    const QString text = QStringLiteral("{03020100-0504-0706-0908-0A0B0C0D0E0F}");
    const std::optional<TUA_NodeId> id = TUA_NodeId::CreateFromText(text);
    ASSERT_TRUE(id.has_value());
    ASSERT_EQ(id->IdKind(), TUA_NodeId::Guid);
    // The bytes must count up from 0 to 15. The first group, 03020100, is thus stored low byte
    // first as 00 01 02 03, while the last group keeps its written order.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(id->GuidId().bytes[size_t(i)], i);
    EXPECT_EQ(GuidToText(id->GuidId()), text);
    EXPECT_EQ(NodeIdToText(TUA_NodeId::CreateGuid(id->GuidId(), 4)), "4:" + text);
    // A group that is not hexadecimal reads as 0.
    const std::optional<TUA_NodeId> bad = TUA_NodeId::CreateFromText(QStringLiteral("{0302010Z-0504-0706-0908-0A0B0C0D0E0F}"));
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->GuidId().Data1(), 0u);
}

TEST(NodeIdKey, NullAndEquality)
{
    // A numeric 0 is null in any namespace.
    EXPECT_TRUE(TUA_NodeId::CreateNumeric(0, 3).IsNull());
    EXPECT_FALSE(TUA_NodeId::CreateString("", 0).IsNull());
    // The kind is part of the identity: equal characters or bytes in ids of different kinds do not
    // make them equal.
    EXPECT_NE(TUA_NodeId::CreateString("85"), TUA_NodeId::CreateNumeric(85));
    EXPECT_NE(TUA_NodeId::CreateString("ab"), TUA_NodeId::CreateOpaque("ab"));
    // Equal ids must hash alike, or a lookup in a QHash would miss them.
    EXPECT_EQ(qHash(TUA_NodeId::CreateNumeric(85, 1)), qHash(TUA_NodeId::CreateNumeric(85, 1)));
}

TEST(StrToIntOrZero, ReadsWhatThePlatformConversionReads)
{
    // Leading spaces, a sign and the hexadecimal prefixes $ and 0x are accepted, so $1F gives 16 +
    // 15 = 31. A trailing letter or a value outside 32 bits gives 0, which a caller cannot tell
    // from a real 0. The lowest value is written as a subtraction because 2147483648 is not an int
    // literal.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"42", 42}, {"  -7", -7}, {"+5", 5}, {"$1F", 31}, {"0x1f", 31}, {"-$10", -16},
                 {"", 0}, {"  ", 0}, {"12a", 0}, {"2147483648", 0}, {"-2147483648", -2147483647 - 1}, {"0x", 0},
                 {"--1", 0}, {"fault", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(StrToIntOrZero(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(ExtractField, WalksAndIndexes)
{
    // Positions count from 1. Each call moves pos past the field it returned, so index 0 means the
    // next field; at the end of the text the result stays empty.
    int pos = 1;
    const QString t = QStringLiteral("ab\\c");
    EXPECT_EQ(ExtractField(t, 0, u"\\", &pos), "ab");
    EXPECT_EQ(ExtractField(t, 0, u"\\", &pos), "c");
    EXPECT_EQ(ExtractField(t, 0, u"\\", &pos), "");

    // With the last argument true, a run of delimiters counts as one when indexing, so b is field
    // 1. Without it, field 1 is the empty text between the first two commas.
    EXPECT_EQ(ExtractField(u"a,,,b", 1, u",", nullptr, true), "b");
    EXPECT_EQ(ExtractField(u"a,,,b", 1, u","), "");
    EXPECT_EQ(ExtractField(u"a,b,c", 2, u","), "c");
    EXPECT_EQ(ExtractField(u"a,b", 5, u","), "");
    EXPECT_EQ(ExtractField(u"a,b", 0, u""), "");

    // A walk returns each empty field between two delimiters.
    pos = 1;
    QStringList walked;
    for (int i = 0; i < 4; ++i)
        walked << ExtractField(u"x,,y", 0, u",", &pos, true);
    // The second entry is a real empty field; the fourth comes from reading past the end. The text
    // alone does not tell them apart.
    EXPECT_EQ(walked, (QStringList{"x", "", "y", ""}));
}

TEST(Descriptors, OutputAndInputArguments)
{
    // The fields are type id, encoding, name, data type, default, value rank, array dimensions and
    // description.
    auto out = TUA_ExtensionObject::Create(QStringLiteral("298\\1\\Result\\1\\  \\-1\\0\\this is description"));
    ASSERT_TRUE(out && out->Argument);
    EXPECT_EQ(out->TypeId, TUA_NodeId::CreateNumeric(298));
    EXPECT_EQ(out->Encoding, 1);
    EXPECT_EQ(out->Argument->Name, "Result");
    EXPECT_EQ(out->Argument->DataType, TUA_NodeId::CreateNumeric(1));
    // A blank default still counts as given and reads as 0.
    EXPECT_TRUE(out->Argument->HasDefault);
    EXPECT_EQ(out->Argument->DefaultInt, 0);
    EXPECT_EQ(out->Argument->ValueRank, -1);
    EXPECT_EQ(out->Argument->ArrayDimensions, 0);
    EXPECT_EQ(out->Argument->Description, "this is description");

    auto in = TUA_ExtensionObject::Create(QStringLiteral("298\\1\\Argument1\\6\\0\\-1\\0\\this is description"));
    ASSERT_TRUE(in && in->Argument);
    EXPECT_EQ(in->Argument->Name, "Argument1");
    EXPECT_EQ(in->Argument->DataType, TUA_NodeId::CreateNumeric(6));

    auto other = TUA_ExtensionObject::Create(QStringLiteral("297\\1\\whatever"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->TypeId, TUA_NodeId::CreateNumeric(297));
    // Only type 298 is parsed as an argument; another type keeps its id and leaves Argument empty.
    EXPECT_FALSE(other->Argument);

    // This parser starts at the name, without type id and encoding. Dimensions that are not a
    // number read as 0, and the description takes the rest of the text, backslashes included.
    auto text = TUA_ArgumentBinary::Create(QStringLiteral("Name\\12\\hello\\-1\\x\\d\\with\\slashes"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->DefaultText, "hello");
    EXPECT_EQ(text->ArrayDimensions, 0);
    EXPECT_EQ(text->Description, "d\\with\\slashes");

    auto real = TUA_ArgumentBinary::Create(QStringLiteral("R\\11\\2.5\\-1\\0\\"));
    ASSERT_TRUE(real);
    EXPECT_DOUBLE_EQ(real->DefaultReal, 2.5);
}

TEST(Descriptors, FailuresAreValues)
{
    // In order: the fields after the type id are missing, the type id is unreadable, the data type
    // is empty, and the default of a type 11 argument is not a number.
    for (const char* d : {"298", "x:1\\1\\", "298\\1\\A\\\\0\\-1\\0\\d", "298\\1\\A\\11\\abc\\-1\\0\\d"})
        EXPECT_FALSE(TUA_ExtensionObject::Create(QString::fromUtf8(d))) << d;
}

TEST(DateTimeNow, CountsTicksSince1601InUtc)
{
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    // A tick is 100 ns. From 1601 to 1970 there are 11644473600 seconds, times 10000000 ticks.
    EXPECT_EQ(UA_DateTimeNow([&] { return epoch; }), 116444736000000000);
    // One millisecond adds 10000 ticks.
    EXPECT_EQ(UA_DateTimeNow([&] { return epoch.addMSecs(1); }), 116444736000010000);
    // The same moment given in another zone is the same instant.
    const QDateTime moscow = epoch.toTimeZone(QTimeZone(3 * 3600));
    EXPECT_EQ(UA_DateTimeNow([&] { return moscow; }), 116444736000000000);
    const std::int64_t now = UA_DateTimeNow();
    // The real clock is read in whole milliseconds, so the last four digits are zero.
    EXPECT_EQ(now % 10000, 0);
    EXPECT_GT(now, 116444736000000000 + 1600000000000LL * 10000);
}

TEST(FloatText, ShowsFifteenDigitsAndPascalExponents)
{
    EXPECT_EQ(UA_FloatToText(1.5), "1.5");
    EXPECT_EQ(UA_FloatToText(100), "100");
    // Widening the float exposes its rounding error, 1.1000000238418579, which is then rounded to
    // fifteen significant digits.
    EXPECT_EQ(UA_FloatToText(double(1.1f)), "1.10000002384186");
    // The exponent has no plus sign and no leading zeros.
    EXPECT_EQ(UA_FloatToText(1e20), "1E20");
    EXPECT_EQ(UA_FloatToText(-1e-5), "-1E-5");
}

}  // namespace
}  // namespace norva
