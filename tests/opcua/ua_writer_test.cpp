/*
 * Checks the bytes, trace lines and status codes produced by the UA binary writers. Most cases sit
 * in one table, whose entries write into an empty buffer that is then compared with a hex string.
 * The tests after it cover overwriting in place, the trace, extension objects, refusal of bad text
 * and reading back. Each writer takes a context and a buffer: the bytes go to the buffer, while
 * the context gathers the trace lines and supplies the time, so a context with a fixed clock makes
 * timestamps predictable.
 */
#include "opcua/ua_reader.h"
#include "opcua/ua_writer.h"
#include "support/qt_print.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

#include <functional>

namespace norva {
namespace {

// QByteArray::fromHex skips characters that are not hex digits, so expected strings can carry
// spaces between fields.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// Counted in 100 ns steps since 1601 this instant is 116444736000000000, or 0x019DB1DED53E8000,
// which low byte first is the 00803ED5DEB19D01 in the expected bytes.
const QDateTime kEpoch(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);

// The fixed clock makes a server timestamp, and a source timestamp passed as 0, come out the same
// on each run.
TUA_CodecContext WriteTracing()
{
    TUA_CodecContext ctx([] { return kEpoch; });
    ctx.WriteTraceOn = true;
    return ctx;
}

struct TWriteCase {
    const char* label;
    std::function<void(TUA_CodecContext&, QByteArray&)> write;
    const char* bytes;
};

class WriterBytesTest : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(WriterBytesTest, WritesTheStandardEncoding)
{
    TUA_CodecContext ctx = WriteTracing();
    QByteArray out;
    GetParam().write(ctx, out);
    // Both sides are turned into spaced upper-case hex, so a mismatch prints readable bytes and
    // the spacing used in the table does not matter.
    EXPECT_EQ(out.toHex(' ').toUpper(), Hex(GetParam().bytes).toHex(' ').toUpper()) << GetParam().label;
}

TUA_NodeId N(std::uint32_t id, std::uint16_t ns = 0) { return TUA_NodeId::CreateNumeric(id, ns); }

// The node id form depends on the value: 85 fits the two byte form, 1000 in namespace 2 takes four
// bytes, while 70000 or namespace 300 needs the full numeric one. Arrays are texts separated by
// the two characters backslash and n, and set 0x80 in the type byte, so type 6 becomes 86. Codes
// 62 and 63 take the type from the value: 200 goes out as 3, 300 as 5, -5 as 2 and -40000 as 6.
// Mask 0x3D is written as 0D, without the bits 0x30.
INSTANTIATE_TEST_SUITE_P(
    Values, WriterBytesTest,
    ::testing::Values(
        TWriteCase{"empty string", [](auto& c, auto& o) { WriteString(c, o, {}); }, "FFFFFFFF"},
        TWriteCase{"ab", [](auto& c, auto& o) { WriteString(c, o, "ab"); }, "020000006162"},
        TWriteCase{"float", [](auto& c, auto& o) { WriteReal(c, o, 4, {}, 1.5); }, "0000C03F"},
        TWriteCase{"double", [](auto& c, auto& o) { WriteReal(c, o, 8, {}, 1.5); }, "000000000000F83F"},
        TWriteCase{"two byte", [](auto& c, auto& o) { WriteNodeId(c, o, N(85)); }, "0055"},
        TWriteCase{"four byte", [](auto& c, auto& o) { WriteNodeId(c, o, N(1000, 2)); }, "0102E803"},
        TWriteCase{"numeric", [](auto& c, auto& o) { WriteNodeId(c, o, N(70000)); }, "02000070110100"},
        TWriteCase{"numeric ns 300", [](auto& c, auto& o) { WriteNodeId(c, o, N(5, 300)); }, "022C0105000000"},
        TWriteCase{"string id", [](auto& c, auto& o) { WriteNodeId(c, o, TUA_NodeId::CreateString("ab", 1)); }, "030100020000006162"},
        TWriteCase{"localized", [](auto& c, auto& o) { WriteLocalizedText(c, o, "abc", {}); }, "0203000000616263"},
        TWriteCase{"localized empty", [](auto& c, auto& o) { WriteLocalizedText(c, o, {}, {}); }, "00"},
        TWriteCase{"qualified", [](auto& c, auto& o) { WriteQualifiedName(c, o, "abc", 2); }, "020003000000616263"},
        TWriteCase{"variant array", [](auto& c, auto& o) { QString t = "1\\n2"; WriteVariantText(c, o, t, 6); },
                   "86020000000100000002000000"},
        TWriteCase{"variant empty", [](auto& c, auto& o) { QString t; WriteVariantText(c, o, t, 6); }, "00"},
        TWriteCase{"variant status", [](auto& c, auto& o) { QString t = "0x80070000"; WriteVariantText(c, o, t, 19); },
                   "1300000780"},
        TWriteCase{"variant qualified", [](auto& c, auto& o) { QString t = "2:abc"; WriteVariantText(c, o, t, 20); },
                   "14020003000000616263"},
        TWriteCase{"variant localized", [](auto& c, auto& o) { QString t = "en:ab"; WriteVariantText(c, o, t, 21); },
                   "1503 02000000 656E 02000000 6162"},
        TWriteCase{"dv auto 300", [](auto& c, auto& o) { WriteDataValue(c, o, 1, "300", 0, 63, 0); }, "01052C01"},
        TWriteCase{"dv auto 200", [](auto& c, auto& o) { WriteDataValue(c, o, 1, "200", 0, 63, 0); }, "0103C8"},
        TWriteCase{"dv auto -40000", [](auto& c, auto& o) { WriteDataValue(c, o, 1, "-40000", 0, 62, 0); }, "0106C063FFFF"},
        TWriteCase{"dv unsigned code, negative value", [](auto& c, auto& o) { WriteDataValue(c, o, 1, "-5", 0, 63, 0); }, "0102FB"},
        TWriteCase{"dv timestamps", [](auto& c, auto& o) { WriteDataValue(c, o, 0x3D, "7", 0, 6, 0); },
                   "0D0607000000 00803ED5DEB19D01 00803ED5DEB19D01"},
        TWriteCase{"dv source timestamp", [](auto& c, auto& o) { WriteDataValue(c, o, 0x07, "", 0x80070000, 6, 5); },
                   "07 00 00000780 0500000000000000"},
        TWriteCase{"dv array", [](auto& c, auto& o) { WriteDataValue(c, o, 1, "a\\nb", 0, 0x8C, 0); },
                   "018C02000000 0100000061 0100000062"},
        TWriteCase{"reference mask 0", [](auto& c, auto& o) { WriteReferenceDescription(c, o, 0, N(2253), N(35), true, "Server", 1, N(2004)); },
                   "0000 00 0100CD08 0000FFFFFFFF 00 00000000 0000"},
        TWriteCase{"reference all", [](auto& c, auto& o) { WriteReferenceDescription(c, o, 63, N(85), N(35), true, "Objects", 1, N(61)); },
                   "0023 01 0055 0000 07000000 4F626A65637473 03 02000000 656E 07000000 4F626A65637473 01000000 003D"}),
    test::TNamedCase{});

TEST(WriteUnsigned, OverwritesInPlaceOnlyWhenTheFieldFits)
{
    TUA_CodecContext ctx;
    QByteArray out(8, '\0');
    // Offset 4 plus width 4 ends exactly at the buffer's size of 8, so bytes 4 to 7 are replaced;
    // 28 is 0x1C, low byte first.
    WriteUnsigned(ctx, out, 28, 4, 4);
    EXPECT_EQ(out, Hex("000000001C000000"));
    // Offset 6 would end at 10, past the 8 bytes present, so the value is appended whole and the
    // buffer grows to 12.
    WriteUnsigned(ctx, out, 28, 4, 6);
    EXPECT_EQ(out, Hex("000000001C0000001C000000"));
}

TEST(WriteNodeId, TraceLinesCarryTheEncodingAndIdentifier)
{
    TUA_CodecContext ctx = WriteTracing();
    QByteArray out;
    // One context gathers the lines of all three calls in order. The call without a name still
    // leaves a line, which then begins with the bare equals sign.
    WriteNodeId(ctx, out, N(85), u"A");
    WriteNodeId(ctx, out, N(1000, 2));
    WriteString(ctx, out, "ab", u"S");
    EXPECT_EQ(ctx.WriteTraceLines, (QStringList{"A = 85 [ 00 55 ", " = 2:1000 [ 01 02  = 1000 [ E8 03 ]",
                                                "S = \"ab\" [ 02 00 00 00 - 61 62 ]"}));
}

TEST(WriteExtensionObject, ArgumentDescriptors)
{
    TUA_CodecContext ctx = WriteTracing();
    // The descriptor is split at backslashes. 298 is 0x012A and becomes the type id 01002A01; the
    // 1 after it is the encoding that calls for a body.
    auto input = TUA_ExtensionObject::Create(QStringLiteral("298\\1\\Argument1\\6\\0\\-1\\0\\this is description"));
    ASSERT_TRUE(input);
    QByteArray out;
    ASSERT_EQ(WriteExtensionObject(ctx, out, *input, u"arg"), UA_STATUSCODE_GOOD);
    // The body adds up to 47 bytes: 4 + 9 for the name, 2 for the type id, 4 for the -1, 4 for the
    // zero, 1 for the text mask and 4 + 19 for the description.
    const QByteArray argument = Hex("09000000") + "Argument1" + Hex("0006 FFFFFFFF 00000000 02 13000000") + "this is description";
    EXPECT_EQ(out, Hex("01002A01 01") + Hex("2F000000") + argument);
    EXPECT_EQ(argument.size(), 0x2F);
    EXPECT_TRUE(ctx.WriteTraceLines.last().startsWith("arg_BodySize = 47"));

    // Without a body encoding there is neither length nor body.
    auto bare = TUA_ExtensionObject::Create(QStringLiteral("298\\0\\A\\6\\0\\-1\\0\\d"));
    out.clear();
    ASSERT_EQ(WriteExtensionObject(ctx, out, *bare), UA_STATUSCODE_GOOD);
    EXPECT_EQ(out, Hex("01002A0100"));

    TUA_ExtensionObject qualified;
    qualified.TypeId = N(20);
    qualified.Encoding = 1;
    qualified.TextValue = QStringLiteral("x");
    // Content already in the buffer makes a failure visible: a refused object must leave both the
    // buffer and the trace as they were.
    out = "keep";
    const qsizetype lines = ctx.WriteTraceLines.size();
    EXPECT_EQ(WriteExtensionObject(ctx, out, qualified, u"q"), UA_STATUSCODE_BADENCODINGERROR);
    EXPECT_EQ(out, "keep");
    EXPECT_EQ(ctx.WriteTraceLines.size(), lines);
}

TEST(WriteVariantAndDataValue, AnUnconvertibleTextFailsThatValueAlone)
{
    // The text with "1" and "fault" fails on its second element, after the first has converted, so
    // nothing of that first element may stay behind. Code 63 refuses 1.5 because it takes whole
    // numbers only.
    const struct {
        const char* text;
        std::uint8_t type;
        bool dataValue;
    } cases[] = {{"fault", 6, false}, {"1\\nfault", 6, false}, {"x", 11, false}, {"a:b", 20, false},
                 {"x:1", 17, false}, {"abc", 13, false}, {"fault", 6, true}, {"fault", 62, true},
                 {"1.5", 63, true}, {"abc", 14, true}};
    for (const auto& c : cases) {
        TUA_CodecContext ctx = WriteTracing();
        QByteArray out = "head";
        QString text = QString::fromUtf8(c.text);
        // Mask 0x0D also asks for both timestamps, and neither may be written once the value has
        // failed.
        const UA_StatusCode s = c.dataValue ? WriteDataValue(ctx, out, 0x0D, text, 0, c.type, 0, u"v")
                                            : WriteVariantText(ctx, out, text, c.type, u"v");
        EXPECT_EQ(s, UA_STATUSCODE_BADENCODINGERROR) << c.text;
        EXPECT_EQ(out, "head") << c.text;
        EXPECT_TRUE(ctx.WriteTraceLines.isEmpty()) << c.text;
        // On failure the text stays with the caller, whereas a successful write empties it, as the
        // read-back test checks.
        EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
}

// Every value written is read back as the same text by the readers.
TEST(WriteVariantText, ReadsBackAsWritten)
{
    const struct {
        const char* text;
        std::uint8_t type;
    } cases[] = {{"1", 1}, {"-5", 2}, {"200", 3}, {"-300", 4}, {"60000", 5}, {"-7", 6}, {"4000000", 7}, {"-9", 8},
                 {"9", 9}, {"1.5", 10}, {"-2.25", 11}, {"Шлейф 1", 12}, {"2:5566", 17}, {"0x80070000", 19},
                 {"1:name", 20}, {"ru:Зона", 21}, {"1\\n2\\n3", 6}, {"a\\nb", 12}};
    for (const auto& c : cases) {
        TUA_CodecContext ctx;
        QByteArray out;
        QString text = QString::fromUtf8(c.text);
        ASSERT_EQ(WriteVariantText(ctx, out, text, c.type), UA_STATUSCODE_GOOD) << c.text;
        EXPECT_TRUE(text.isEmpty());
        qint64 pos = 0;
        const auto r = ReadVariantText(ctx, out, pos, nullptr);
        EXPECT_EQ(r.value, QString::fromUtf8(c.text));
        // The reader must stop exactly at the end, so that neither leftover bytes nor a short read
        // goes unnoticed.
        EXPECT_EQ(pos, out.size());
        EXPECT_TRUE(r.Ok());
    }
}

TEST(WriteDataValue, TraceNamesShowTypeAndCount)
{
    TUA_CodecContext ctx = WriteTracing();
    QByteArray out;
    // Mask 0x0B selects value, status and server timestamp. The type byte 86 and the count of 2
    // are repeated on each element's trace line.
    WriteDataValue(ctx, out, 0x0B, "1\\n2", 0, 0x86, 0, u"dv");
    EXPECT_EQ(ctx.WriteTraceLines, (QStringList{"dv = (86)02 00 00 00  = 1 [ 01 00 00 00 ]",
                                                "dv = (86)02 00 00 00  = 2 [ 02 00 00 00 ]",
                                                "oDataValue status = 0 [ 00 00 00 00 ]",
                                                "oDataValue srvTimestamp = 116444736000000000 [ 00 80 3E D5 DE B1 9D 01 ]"}));
}

}  // namespace
}  // namespace norva
