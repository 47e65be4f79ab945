/*
 * Feeds hand-written hex bytes to the OPC UA binary readers and compares the value, the position
 * afterwards, the trace lines and the status. Most tests are tables: a row holds input and
 * expected results, and one body runs them all. A rule running through the rows is that a
 * truncated fixed-width field still moves the position by its full width, so it may end beyond the
 * buffer and later reads fail too. The context carries tracing, status and nesting depth, so the
 * tests start from a fresh one for each independent decode.
 */
#include "opcua/ua_reader.h"
#include "opcua/ua_xml_node.h"
#include "support/qt_print.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

QByteArray ReaderHex(const char* hex) { return QByteArray::fromHex(hex); }

// Tracing is off in a default context, and the readers then add no lines; tests that compare trace
// lines must start from this one.
TUA_CodecContext ReadTracing()
{
    TUA_CodecContext ctx;
    ctx.ReadTraceOn = true;
    return ctx;
}

// One case of a scalar reader: bytes in, text of the value, position after, trace line.
struct TScalarCase {
    // Serves both as the field name handed to the reader, which opens the trace line, and as the
    // source of the generated test name.
    const char* label;
    const char* bytes;
    qint64 start;
    // Width in bytes for the number readers; 0 in rows whose reader takes no width.
    int size;
    const char* value;
    // May lie beyond the end of the bytes when the field is cut short.
    qint64 end;
    const char* line;
    bool ok;
};

enum class TReader { Unsigned, Integer, Real, String, DateTime, Guid };

struct TReaderCase {
    TReader reader;
    TScalarCase c;
};

class ScalarReaderTest : public ::testing::TestWithParam<TReaderCase> {};

TEST_P(ScalarReaderTest, ValuePositionAndTrace)
{
    const auto& [reader, c] = GetParam();
    TUA_CodecContext ctx = ReadTracing();
    const QByteArray buf = ReaderHex(c.bytes);
    qint64 pos = c.start;
    // Results are turned into text so that one string column can hold the expectation for every
    // reader kind.
    QString value;
    UA_StatusCode status = 0;
    switch (reader) {
    case TReader::Unsigned: {
        const auto r = ReadUnsigned(ctx, buf, pos, c.size, QString::fromUtf8(c.label));
        value = QString::number(r.value);
        status = r.status;
        break;
    }
    case TReader::Integer: {
        const auto r = ReadInteger(ctx, buf, pos, c.size, QString::fromUtf8(c.label));
        value = QString::number(r.value);
        status = r.status;
        break;
    }
    case TReader::Real: {
        const auto r = ReadReal(ctx, buf, pos, c.size, QString::fromUtf8(c.label));
        value = UA_FloatToText(r.value);
        status = r.status;
        break;
    }
    case TReader::String: {
        const auto r = ReadString(ctx, buf, pos, QString::fromUtf8(c.label));
        value = QString::fromUtf8(r.value);
        status = r.status;
        break;
    }
    case TReader::DateTime: {
        const auto r = ReadDateTime(ctx, buf, pos, QString::fromUtf8(c.label));
        value = QString::number(r.value);
        status = r.status;
        break;
    }
    case TReader::Guid: {
        // This reader fills an output argument and returns the bare status, unlike the others,
        // which return value and status together.
        UA_Guid g;
        status = ReadGuid(ctx, buf, pos, g, QString::fromUtf8(c.label));
        value = GuidToText(g);
        break;
    }
    }
    EXPECT_EQ(value, QString::fromUtf8(c.value));
    EXPECT_EQ(pos, c.end);
    // Compares the whole list: one named read gives exactly one line, whether it succeeds or
    // fails.
    EXPECT_EQ(ctx.ReadTraceLines, QStringList{QString::fromUtf8(c.line)});
    EXPECT_EQ(status == UA_STATUSCODE_GOOD, c.ok);
    // The failure must be recorded in the context too, not only in the returned status.
    EXPECT_EQ(ctx.Status == UA_STATUSCODE_GOOD, c.ok);
}

// Four bytes wanted at position 6 of 8 give value 0 and position 10. A string's position moves by
// prefix plus declared length even if the text is missing: length 5 with 2 bytes there ends at 4 +
// 5 = 9. Length FFFFFFFF is a null string, read as empty without error and traced as length 0. A
// cut DateTime differs from the other readers in its trace: it prints value 0 with empty brackets
// instead of an error text. Labels repeat, so the index goes into the name builder as well; gtest
// needs unique names.
INSTANTIATE_TEST_SUITE_P(
    Fields, ScalarReaderTest,
    ::testing::Values(
        TReaderCase{TReader::Unsigned, {"ProtocolVersion", "05000000", 0, 4, "5", 4, "ProtocolVersion = 5 [ 05 00 00 00 ]", true}},
        TReaderCase{TReader::Unsigned, {"X", "0000000000000000", 6, 4, "0", 10, "X = Error reading UNSIGNED", false}},
        TReaderCase{TReader::Unsigned, {"B", "FF", 0, 1, "255", 1, "B = 255 [ FF ]", true}},
        TReaderCase{TReader::Integer, {"I", "FEFF", 0, 2, "-2", 2, "I = -2 [ FE FF ]", true}},
        TReaderCase{TReader::Integer, {"I", "C0BDF0FF", 0, 4, "-1000000", 4, "I = -1000000 [ C0 BD F0 FF ]", true}},
        TReaderCase{TReader::Integer, {"I", "01", 0, 2, "0", 2, "I = Error reading INTEGER", false}},
        TReaderCase{TReader::Real, {"F", "0000C03F", 0, 4, "1.5", 4, "F = 1.5 [ 00 00 C0 3F ]", true}},
        TReaderCase{TReader::Real, {"D", "000000000000F83F", 0, 8, "1.5", 8, "D = 1.5 [ 00 00 00 00 00 00 F8 3F ]", true}},
        TReaderCase{TReader::Real, {"D", "0000", 0, 8, "0", 8, "D = Error reading REAL", false}},
        TReaderCase{TReader::String, {"EndpointUrl", "020000006162", 0, 0, "ab", 6, "EndpointUrl = \"ab\" [ 02 00 00 00 - 61 62 ]", true}},
        TReaderCase{TReader::String, {"S", "FFFFFFFF", 0, 0, "", 4, "S = \"\" [ 00 00 00 00 - ]", true}},
        TReaderCase{TReader::String, {"S", "050000006162", 0, 0, "", 9, "S = Error reading STRING", false}},
        // A length near the Int32 limit with 10 bytes left: refused, the position does not wrap.
        TReaderCase{TReader::String, {"S", "FFFFFF7F00000000000000000000", 0, 0, "", 4 + 2147483647LL, "S = Error reading STRING", false}},
        TReaderCase{TReader::String, {"S", "0100", 0, 0, "", 4, "S = Error reading STRING", false}},
        TReaderCase{TReader::DateTime, {"T", "00803ED5DEB19D01", 0, 0, "116444736000000000", 8, "T = 116444736000000000 [ 00 80 3E D5 DE B1 9D 01 ]", true}},
        TReaderCase{TReader::DateTime, {"T", "0080", 0, 0, "0", 8, "T = 0 [ ]", false}},
        TReaderCase{TReader::Guid, {"G", "000102030405060708090A0B0C0D0E0F", 0, 0, "{03020100-0504-0706-0908-0A0B0C0D0E0F}", 16,
                                    "G = {03020100-0504-0706-0908-0A0B0C0D0E0F} [ 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ]", true}},
        TReaderCase{TReader::Guid, {"G", "0001", 0, 0, "{00000000-0000-0000-0000-000000000000}", 16, "G = Error reading GUID", false}}),
    [](const auto& info) { return test::CaseName(std::string_view(info.param.c.label), info.index, true); });

TEST(ReadUnsigned, AfterAMissingFieldEveryNextOneIsMissing)
{
    TUA_CodecContext ctx = ReadTracing();
    const QByteArray buf(8, '\0');
    // The first read wants bytes 6 to 9 and moves to 10. Had it stayed at 6, the one-byte read
    // after it would find a zero there and wrongly succeed.
    qint64 pos = 6;
    ReadUnsigned(ctx, buf, pos, 4, u"a");
    ReadUnsigned(ctx, buf, pos, 1, u"b");
    EXPECT_EQ(ctx.ReadTraceLines, (QStringList{"a = Error reading UNSIGNED", "b = Error reading UNSIGNED"}));
    // Without a name, or with tracing off, no line at all.
    TUA_CodecContext quiet;
    pos = 0;
    ReadUnsigned(quiet, buf, pos, 4, u"a");
    // Reads bytes 4 to 7, which exist, so it is the missing name and not a failure that keeps the
    // list at two lines.
    ReadUnsigned(ctx, buf, pos, 4);
    EXPECT_TRUE(quiet.ReadTraceLines.isEmpty());
    EXPECT_EQ(ctx.ReadTraceLines.size(), 2);
}

// present and ok are separate because a cut identifier still yields a NodeId while its status is
// bad.
struct TNodeIdCase {
    const char* bytes;
    bool present;
    const char* text;
    qint64 end;
    const char* line;  // empty: no line
    bool ok;
};

class NodeIdReaderTest : public ::testing::TestWithParam<TNodeIdCase> {};

TEST_P(NodeIdReaderTest, Encodings)
{
    const TNodeIdCase& c = GetParam();
    TUA_CodecContext ctx = ReadTracing();
    const QByteArray buf = ReaderHex(c.bytes);
    qint64 pos = 0;
    const auto r = ReadNodeId(ctx, buf, pos, u"N");
    // Must stop the test on a mismatch, as the value is dereferenced next.
    ASSERT_EQ(r.value.has_value(), c.present);
    if (c.present) {
        EXPECT_EQ(NodeIdToText(*r.value), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(pos, c.end);
    EXPECT_EQ(ctx.ReadTraceLines, *c.line ? QStringList{QString::fromUtf8(c.line)} : QStringList());
    EXPECT_EQ(r.Ok(), c.ok);
}

// The first byte selects the form. 01 02 E803 is the four-byte form: namespace 2, then 0x03E8 =
// 1000. 02 has a two-byte namespace and a four-byte number, 7 bytes in all. 03 and 05 carry a
// length prefix, and 04 takes 1 + 2 + 16 = 19 bytes. Only the numeric forms trace their bytes. An
// encoding that is not accepted ends at position 1, just past the encoding byte, with no value and
// no line; empty input behaves the same.
INSTANTIATE_TEST_SUITE_P(
    Encodings, NodeIdReaderTest,
    ::testing::Values(TNodeIdCase{"0055", true, "85", 2, "N = 85 [ 00 55 ]", true},
                      TNodeIdCase{"0102E803", true, "2:1000", 4, "N = 2:1000 [ 01 02 E8 03 ]", true},
                      TNodeIdCase{"0200008C0A0000", true, "2700", 7, "N = 2700 [ 02 00 00 8C 0A 00 00 ]", true},
                      TNodeIdCase{"030100020000006162", true, "1:\\ab\\", 9, "N = 1:\\ab\\", true},
                      TNodeIdCase{"040000000102030405060708090A0B0C0D0E0F", true, "{03020100-0504-0706-0908-0A0B0C0D0E0F}", 19,
                                  "N = {03020100-0504-0706-0908-0A0B0C0D0E0F}", true},
                      TNodeIdCase{"0500000200000041FF", true, "\\41FF\\", 9, "N = \\41FF\\", true},
                      // A truncated identifier reads as 0; the line shows the bytes there are.
                      TNodeIdCase{"0102E8", true, "2:0", 4, "N = 2:0 [ 01 02 E8 ]", false},
                      // Unknown encodings and ExpandedNodeId flags end the decode.
                      TNodeIdCase{"41000000", false, "", 1, "", false},
                      TNodeIdCase{"06", false, "", 1, "", false},
                      TNodeIdCase{"", false, "", 1, "", false}),
    [](const auto& info) { return "Bytes" + test::CaseName(std::string_view(info.param.bytes), info.index, true); });

// Mask bit 1 announces a locale and bit 2 a text, in that order on the wire, so mask 3 has both. A
// part whose bit is clear takes no bytes and reads as empty. The closing line shows the text bare
// when there is one and as a quoted empty string otherwise.
TEST(ReadLocalizedText, MaskSelectsLocaleAndText)
{
    const struct {
        const char* bytes;
        const char* text;
        const char* locale;
        QStringList lines;
    } cases[] = {
        {"0102000000656E", "", "en", {"L-locale = \"en\" [ 02 00 00 00 - 65 6E ]", "L = \"\""}},
        {"0302000000656E03000000616263", "abc", "en",
         {"L-locale = \"en\" [ 02 00 00 00 - 65 6E ]", "L-string = \"abc\" [ 03 00 00 00 - 61 62 63 ]", "L = abc"}},
        {"00", "", "", {"L = \"\""}},
    };
    for (const auto& c : cases) {
        TUA_CodecContext ctx = ReadTracing();
        qint64 pos = 0;
        // Must be overwritten even in the row with mask 0, where no locale is on the wire.
        QString locale = QStringLiteral("stale");
        const auto r = ReadLocalizedText(ctx, ReaderHex(c.bytes), pos, &locale, u"L");
        EXPECT_EQ(r.value, QString::fromUtf8(c.text));
        EXPECT_EQ(locale, QString::fromUtf8(c.locale));
        EXPECT_EQ(ctx.ReadTraceLines, c.lines);
    }
}

TEST(ReadQualifiedName, HandsBackTheNamespace)
{
    TUA_CodecContext ctx = ReadTracing();
    qint64 pos = 0;
    std::uint16_t ns = 0;
    const auto r = ReadQualifiedName(ctx, ReaderHex("020003000000616263"), pos, &ns, u"Q");
    EXPECT_EQ(r.value, "abc");
    EXPECT_EQ(ns, 2);
    // Two bytes of namespace, four of length and three of text. The trace line gives the name
    // alone, so the namespace is visible only through the output argument.
    EXPECT_EQ(pos, 9);
    EXPECT_EQ(ctx.ReadTraceLines, QStringList{"Q = abc"});
}

struct TVariantCase {
    const char* bytes;
    const char* text;
    // The raw encoding byte, array and dimension bits included: 0x86 is the array bit 0x80 plus
    // type 6, Int32.
    std::uint8_t type;
    qint64 end;
    bool ok;
};

class VariantReaderTest : public ::testing::TestWithParam<TVariantCase> {};

TEST_P(VariantReaderTest, TextTypeAndPosition)
{
    const TVariantCase& c = GetParam();
    TUA_CodecContext ctx;
    const QByteArray buf = ReaderHex(c.bytes);
    qint64 pos = 0;
    std::uint8_t type = 0;
    const auto r = ReadVariantText(ctx, buf, pos, &type, u"v");
    EXPECT_EQ(r.value, QString::fromUtf8(c.text));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(pos, c.end);
    EXPECT_EQ(r.Ok(), c.ok);
}

// Array elements are joined by a backslash and the letter n, two characters, not a line break. The
// first row takes 1 + 4 + 3 * 4 = 17 bytes. 0xC6 adds the dimension bit 0x40: after two elements
// come a dimension count of 1 and the dimension 2, ending at 21. Refused counts stop at 5, right
// after the count: -2, 65537 (01000100), and 16 elements with only 4 bytes left. Type 26 is not a
// built-in type and stops after its own byte.
INSTANTIATE_TEST_SUITE_P(
    Values, VariantReaderTest,
    ::testing::Values(
        TVariantCase{"8603000000010000000200000003000000", "1\\n2\\n3", 0x86, 17, true},
        TVariantCase{"95 02000000 03 02000000 656E 02000000 6162 00", "en:ab\\n:", 0x95, 19, true},
        TVariantCase{"0101", "1", 1, 2, true},
        TVariantCase{"03C8", "200", 3, 2, true},
        TVariantCase{"0BFFFFFFFFFFFFEFFF", "-1.79769313486232E308", 11, 9, true},
        TVariantCase{"0C020000006162", "ab", 12, 7, true},
        TVariantCase{"1100 55", "85", 17, 3, true},
        TVariantCase{"1300000780", "0x80070000", 19, 5, true},
        TVariantCase{"14020003000000616263", "2:abc", 20, 10, true},
        TVariantCase{"00", "", 0, 1, true},
        // Types without a text form are consumed whole: DateTime, Guid, a nested
        // Variant, an ExtensionObject with a body, a DataValue, a DiagnosticInfo.
        TVariantCase{"0D00803ED5DEB19D01", "", 13, 9, true},
        TVariantCase{"0E000102030405060708090A0B0C0D0E0F", "", 14, 17, true},
        TVariantCase{"180605000000", "", 24, 6, true},
        TVariantCase{"1601002A01 01 03000000 AABBCC", "", 22, 13, true},
        TVariantCase{"1701060700000000000000", "", 23, 7, true},
        TVariantCase{"19 41 05000000 01 0C000000", "", 25, 11, true},
        TVariantCase{"12 C1 05 0A00 04000000 75726E3A 09000000", "", 18, 17, true},
        // Array dimensions after the elements are consumed too.
        TVariantCase{"C602000000 01000000 02000000 01000000 02000000", "1\\n2", 0xC6, 21, true},
        // A null array reads as empty; other negative counts and counts beyond the
        // limit or the bytes left are refused at once.
        TVariantCase{"86FFFFFFFF", "", 0x86, 5, true},
        TVariantCase{"86FEFFFFFF", "", 0x86, 5, false},
        TVariantCase{"8601000100", "", 0x86, 5, false},
        TVariantCase{"8610000000 01000000", "", 0x86, 5, false},
        TVariantCase{"1A00", "", 26, 1, false}),
    [](const auto& info) { return "Bytes" + test::CaseName(std::string_view(info.param.bytes), info.index, true); });

// Each leading byte opens another Variant inside the one before, so the decoder goes one level
// deeper per byte. Without a limit the input's length alone would decide how deep the recursion
// runs.
TEST(ReadVariantText, DeepNestingIsRefusedAtOnce)
{
    QByteArray buf;
    for (int i = 0; i < 40; ++i)
        buf.append(char(UA_TYPE_VARIANT));
    buf.append(char(UA_TYPE_INT32)).append(4, '\0');
    TUA_CodecContext ctx;
    qint64 pos = 0;
    const auto r = ReadVariantText(ctx, buf, pos, nullptr);
    EXPECT_EQ(r.status, UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_LE(pos, 33);
    // The depth must be back at zero after a refusal as well, or a later read with the same
    // context would start with part of its limit used up.
    EXPECT_EQ(ctx.Depth, 0);

    // Within the limit the nesting reads through.
    TUA_CodecContext ok;
    // Drops ten of the forty wrappers, leaving thirty and the 5-byte Int32, 35 bytes in all.
    const QByteArray shallow = buf.mid(40 - 30);
    pos = 0;
    EXPECT_TRUE(ReadVariantText(ok, shallow, pos, nullptr).Ok());
    EXPECT_EQ(pos, shallow.size());
}

TEST(ReadVariantText, TraceOfAnArray)
{
    TUA_CodecContext ctx = ReadTracing();
    qint64 pos = 0;
    ReadVariantText(ctx, ReaderHex("860200000001000000FFFFFFFF"), pos, nullptr, u"v");
    // The type line shows the raw encoding byte, 0x86 = 134, and the count comes before the
    // elements. The elements all repeat the name passed in, without an index.
    EXPECT_EQ(ctx.ReadTraceLines, (QStringList{"iVariant Type = 134 [ 86 ]", "iVariantArayCnt = 2 [ 02 00 00 00 ]",
                                               "v = 1 [ 01 00 00 00 ]", "v = -1 [ FF FF FF FF ]"}));
}

TEST(ReadDataValueToNode, FillsValueStatusAndTimestamps)
{
    tUA_XML_NODE node;
    TUA_CodecContext ctx;
    qint64 pos = 0;
    // Mask 0x09 is value (0x01) plus server timestamp (0x08). The value is an Int32 Variant, 0x2A
    // = 42, and the total is 1 + 5 + 8 = 14 bytes.
    const QByteArray buf = ReaderHex("09 06 2A000000 00803ED5DEB19D01");
    EXPECT_EQ(ReadDataValueToNode(ctx, buf, pos, node), UA_STATUSCODE_GOOD);
    EXPECT_EQ(pos, buf.size());
    EXPECT_EQ(node.GetText(), "42");
    EXPECT_EQ(node.GetAttr(QStringLiteral("VarTp")), "6");
    // The mask has no status bit, so the attribute stays empty.
    EXPECT_EQ(node.GetAttr(QStringLiteral("Status")), "");
    EXPECT_EQ(node.GetAttr(QStringLiteral("ServerTimeStamp")), "116444736000000000");

    tUA_XML_NODE all;
    pos = 0;
    // Mask 0x3F sets all six parts. Their wire order is not the order of the mask bits: the source
    // picoseconds (0x10) come before the server timestamp (0x08). The distinct values 1, 5, 2 and
    // 7 would expose a swap.
    const QByteArray full = ReaderHex("3F 01 01 00000780 0100000000000000 0500 0200000000000000 0700");
    EXPECT_EQ(ReadDataValueToNode(ctx, full, pos, all), UA_STATUSCODE_GOOD);
    EXPECT_EQ(pos, full.size());
    EXPECT_EQ(all.GetAttr(QStringLiteral("Status")), "0x80070000");
    EXPECT_EQ(all.GetAttr(QStringLiteral("SourceTimeStamp")), "1");
    EXPECT_EQ(all.GetAttr(QStringLiteral("SourcePicoseconds")), "5");
    EXPECT_EQ(all.GetAttr(QStringLiteral("ServerTimeStamp")), "2");
    EXPECT_EQ(all.GetAttr(QStringLiteral("ServerPicoseconds")), "7");
}

}  // namespace
}  // namespace norva
