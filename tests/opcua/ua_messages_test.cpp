/*
 * Builds OPC UA messages byte by byte and checks how the header and body readers take them apart,
 * and what the Acknowledge writer and its size negotiation put out. Test bodies come from the
 * codec's own writers, so a change in a writer can also show up here as a reader failure. Zero
 * bytes stand where the message header would be, 8 for Hello and Error, 12 for MSG and OPN, and
 * reading starts just past them. One position variable runs through the readers; where it ends is
 * checked as well as the values.
 */
#include "opcua/ua_messages.h"
#include "opcua/ua_writer.h"
#include "support/qt_print.h"
#include "support/case_name.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

QByteArray MessageHex(const char* hex) { return QByteArray::fromHex(hex); }

// type and chunk are what the header must hold after the call, on refusal too, where a field not
// reached keeps the preset of the test body. body and channel are compared only when error is
// None.
struct THeaderCase {
    const char* label;
    QByteArray bytes;
    UA_HeaderError error;
    uaPacketType type;
    uaChunkType chunk;
    std::uint32_t body;
    std::uint32_t channel;
};

// size is the length the header declares, have the number of bytes present, so the two can
// disagree: Message("HELF", 32, 28) promises 32 bytes and holds 28. The result never has fewer
// than 8 bytes, so a shorter input must be built by hand. The 0x07 filler makes a channel id taken
// from it 0x07070707.
QByteArray Message(const char* head, std::uint32_t size, qsizetype have)
{
    QByteArray m(head, 4);
    m.append(char(size)).append(char(size >> 8)).append(char(size >> 16)).append(char(size >> 24));
    m.append(QByteArray(std::max<qsizetype>(have - 8, 0), '\x07'));
    return m;
}

class HeaderTest : public ::testing::TestWithParam<THeaderCase> {};

TEST_P(HeaderTest, NamesWhatItRefuses)
{
    const THeaderCase& c = GetParam();
    TUA_CodecContext ctx;
    UA_PacketHeader h;
    // No row's bytes spell CLO or an abort chunk or declare a size of 999, so finding these values
    // afterwards shows that the reader left the field alone.
    h.type = uptCLO;
    h.chunk = uctAbort;
    h.messageSize = 999;
    EXPECT_EQ(ReadMessageHeader(ctx, c.bytes, h), c.error) << c.label;
    EXPECT_EQ(h.type, c.type) << c.label;
    EXPECT_EQ(h.chunk, c.chunk) << c.label;
    if (c.error == UA_HeaderError::None) {
        EXPECT_EQ(h.bodyLength, c.body);
        EXPECT_EQ(h.secureChannelId, c.channel);
    } else {
        EXPECT_EQ(h.messageSize, 999u) << c.label;
    }
}

// The rows pin how far a refused header gets: a bad type leaves the chunk at its preset, a bad
// chunk already has its type, and too small a size has both. The body length is the declared size
// less the header, 12 bytes for MSG and OPN (24 - 12 = 12, 40 - 12 = 28) but 8 for ERR (20 - 8 =
// 12). Size 10 passes the common 8 bytes and is still refused for OPN.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderTest,
    ::testing::Values(THeaderCase{"truncated hello", Message("HELF", 32, 28), UA_HeaderError::Incomplete, uptCLO, uctAbort, 0, 0},
                      THeaderCase{"below 8 bytes", QByteArray("HELF"), UA_HeaderError::Incomplete, uptCLO, uctAbort, 0, 0},
                      THeaderCase{"publish letter", Message("MSGQ", 24, 24), UA_HeaderError::None, uptMSG, uctPublish, 12, 0x07070707},
                      THeaderCase{"bad chunk", Message("MSGX", 24, 24), UA_HeaderError::BadChunk, uptMSG, uctInvalid, 0, 0},
                      THeaderCase{"bad type", Message("XYZF", 24, 24), UA_HeaderError::BadType, uptINV, uctAbort, 0, 0},
                      THeaderCase{"error", Message("ERRF", 20, 20), UA_HeaderError::None, uptERR, uctSingle, 12, 0},
                      THeaderCase{"open", Message("OPNF", 40, 40), UA_HeaderError::None, uptOPN, uctSingle, 28, 0x07070707},
                      THeaderCase{"size below secure header", Message("OPNF", 10, 12), UA_HeaderError::SizeBelowHeader, uptOPN, uctSingle, 0, 0},
                      THeaderCase{"size zero", Message("HELF", 0, 8), UA_HeaderError::SizeBelowHeader, uptHEL, uctSingle, 0, 0}),
    test::TNamedCase{});

TEST(Acknowledge, TwentyEightBytesWithTheRecordsValues)
{
    TUA_CodecContext ctx;
    ctx.WriteTraceOn = true;
    // Earlier content shows that the writer replaces the buffer instead of appending to it.
    QByteArray out = "old";
    WriteAcknowledge(ctx, out, UA_rdAcknowledge{0, 32768, 8192, 131072, 5});
    // An 8-byte header and five 4-byte fields make 28, or 0x1C. Numbers are little-endian, so
    // 32768 (0x8000) becomes 00 80 00 00. fromHex skips the spaces.
    EXPECT_EQ(out, "ACKF" + MessageHex("1C000000 00000000 00800000 00200000 00000200 05000000"));
    EXPECT_EQ(ctx.WriteTraceLines.first(), "message size  = 28 [ 1C 00 00 00 ]");
    EXPECT_EQ(ctx.WriteTraceLines.last(), "chunkMax     = 5 [ 05 00 00 00 ]");
}

// Whatever a Hello offers, "0" (no limit) and absurd sizes among it, the
// Acknowledge names sizes a chunk can have and a finite message size and
// chunk count that together let a whole message of that size through.
TEST(Acknowledge, LimitsAreRealAndFiniteWhateverTheHelloSays)
{
    struct Case {
        const char* name;
        std::uint32_t receive, send, maxMessage, maxChunks;
        std::uint32_t ackReceive, ackSend;
    };
    // The directions cross over: what the client sends is what the server receives, so ackReceive
    // follows send and ackSend follows receive. In "between", send 20000 gives ackReceive 20000
    // and receive 16384 gives ackSend 16384. Offers outside 8192 to 32768 are pulled to the nearer
    // end, and 0 counts as small here, not as unlimited.
    const Case cases[] = {
        {"zeros", 0, 0, 0, 0, 8192, 8192},
        {"ones", 1, 1, 1, 1, 8192, 8192},
        {"all bits", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 32768, 32768},
        {"usual", 65536, 65536, 0, 0, 32768, 32768},
        {"small send buffer", 65536, 8192, 0, 5, 8192, 32768},
        {"between", 16384, 20000, 16777216, 5000, 20000, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UA_rdHello hello;
        hello.ReceiveBufferSize = c.receive;
        hello.SendBufferSize = c.send;
        hello.MaxMessageSize = c.maxMessage;
        hello.MaxChunkCount = c.maxChunks;
        const UA_rdAcknowledge ack = UA_AcknowledgeFor(hello);
        EXPECT_EQ(ack.ProtocolVersion, 0u);
        EXPECT_EQ(ack.ReceiveBufferSize, c.ackReceive);
        EXPECT_EQ(ack.SendBufferSize, c.ackSend);
        EXPECT_EQ(ack.MaxMessageSize, UA_MaxRequestMessageSize);
        // Must stop the test, since the check further down subtracts one from this count.
        ASSERT_GT(ack.MaxChunkCount, 0u);
        // The chunk count is the least that carries a message of the full size.
        const std::uint32_t perChunk = ack.ReceiveBufferSize - UA_ChunkHeaderSize;
        // Multiplied in 64 bits so that the product cannot wrap. Together the two checks fix the
        // count at the message size divided by the payload per chunk, rounded up.
        EXPECT_GE(std::uint64_t(ack.MaxChunkCount) * perChunk, ack.MaxMessageSize);
        EXPECT_LT(std::uint64_t(ack.MaxChunkCount - 1) * perChunk, ack.MaxMessageSize);
    }
}

// Without the URL the buffer ends right after the fifth number, at byte 28, so the string's length
// prefix is already missing.
QByteArray HelloBody(bool withUrl)
{
    TUA_CodecContext ctx;
    QByteArray out = QByteArray(8, '\0');
    for (std::uint32_t v : {0u, 65536u, 65536u, 0u, 0u})
        WriteUnsigned(ctx, out, v, 4);
    if (withUrl)
        WriteString(ctx, out, "opc.tcp://127.0.0.1:4840");
    return out;
}

TEST(Hello, ReadsTheFieldsAndAMissingUrlIsAStatus)
{
    TUA_CodecContext ctx;
    ctx.ReadTraceOn = true;
    UA_rdHello hello;
    qint64 pos = 8;
    EXPECT_EQ(ReadHello(ctx, HelloBody(true), hello, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(hello.ReceiveBufferSize, 65536u);
    EXPECT_EQ(hello.EndpointUrl, "opc.tcp://127.0.0.1:4840");

    TUA_CodecContext cut;
    cut.ReadTraceOn = true;
    pos = 8;
    // A leftover value proves that a failed read clears the field rather than leaving the old text
    // in it.
    hello.EndpointUrl = QStringLiteral("stale");
    EXPECT_EQ(ReadHello(cut, HelloBody(false), hello, pos), UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(hello.EndpointUrl, "");
    EXPECT_EQ(cut.ReadTraceLines.last(), "EndpointUrl = Error reading STRING");
}

TEST(ErrorBody, ReadsCodeAndReason)
{
    TUA_CodecContext ctx;
    QByteArray out(8, '\0');
    WriteUnsigned(ctx, out, 0x80070000, 4);
    WriteString(ctx, out, "bad");
    UA_rdError error;
    qint64 pos = 8;
    EXPECT_EQ(ReadError(ctx, out, error, pos), UA_STATUSCODE_GOOD);
    // The code is held as a signed 32-bit value, so the expected constant needs the cast; the text
    // form below still prints it as unsigned hex.
    EXPECT_EQ(error.Error, std::int32_t(0x80070000));
    EXPECT_EQ(error.Reason, "bad");
    pos = 8;
    EXPECT_EQ(ReadErrorText(out, pos), "0x80070000:bad");
}

// A MSG request header with the given request TypeId and additional header.
QByteArray MsgHeaders(const TUA_NodeId& type, const QByteArray& additional)
{
    TUA_CodecContext ctx;
    QByteArray out = QByteArray(12, '\0');
    // These three numbers fill bytes 12 to 23, which puts the encoding byte of the request TypeId
    // at offset 24. A test below patches that offset, so adding or widening a field here moves it.
    for (std::uint32_t v : {11u, 51u, 7u})
        WriteUnsigned(ctx, out, v, 4);
    WriteNodeId(ctx, out, type);
    WriteNodeId(ctx, out, TUA_NodeId::CreateNumeric(9, 1));
    WriteDateTime(ctx, out, UA_DateTimeUnixEpoch);
    WriteInteger(ctx, out, 5, 4);
    WriteUnsigned(ctx, out, 0, 4);
    WriteString(ctx, out, {});
    WriteUnsigned(ctx, out, 10000, 4);
    out.append(additional);
    out.append("BODY");
    return out;
}

TEST(MsgHeaders, ServiceLabelsAndBodyPosition)
{
    const struct {
        std::uint32_t type;
        const char* line;
    } cases[] = {{631, "TypeRequestId = 631 [ 01 00 77 02 ] Read"}, {712, "TypeRequestId = 712 [ 01 00 C8 02 ]"},
                 {826, "TypeRequestId = 826 [ 01 00 3A 03 ] Publish"}};
    for (const auto& c : cases) {
        TUA_CodecContext ctx;
        ctx.ReadTraceOn = true;
        // The three zero bytes are an empty additional header: a two-byte null NodeId and an
        // encoding byte saying that no body follows.
        const QByteArray m = MsgHeaders(TUA_NodeId::CreateNumeric(c.type), MessageHex("000000"));
        UA_MSGHdr h;
        qint64 pos = 12;
        EXPECT_EQ(ReadMsgHeaders(ctx, m, h, pos), UA_STATUSCODE_GOOD);
        EXPECT_EQ(ctx.ReadTraceLines.at(3), QString::fromUtf8(c.line));
        EXPECT_EQ(m.mid(pos), "BODY");
        EXPECT_EQ(h.TokenId, 11u);
        EXPECT_EQ(h.RequestHandle, 5);
        EXPECT_EQ(h.TimeoutHint, 10000u);
        EXPECT_EQ(*h.AuthenticationToken, TUA_NodeId::CreateNumeric(9, 1));
    }
}

TEST(MsgHeaders, AnAdditionalHeaderWithABodyIsConsumed)
{
    TUA_CodecContext ctx;
    // A four-byte NodeId, encoding byte 1 for a binary body, a length of 3 and the 3 bytes: 12
    // bytes to step over before BODY.
    const QByteArray m = MsgHeaders(TUA_NodeId::CreateNumeric(631), MessageHex("01002A01 01 03000000 AABBCC"));
    UA_MSGHdr h;
    qint64 pos = 12;
    EXPECT_EQ(ReadMsgHeaders(ctx, m, h, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(h.AdditionalHeaderEncoding, 1);
    EXPECT_EQ(m.mid(pos), "BODY");
}

TEST(MsgHeaders, AnUnknownNodeIdEncodingEndsTheDecode)
{
    TUA_CodecContext ctx;
    ctx.ReadTraceOn = true;
    QByteArray m = MsgHeaders(TUA_NodeId::CreateNumeric(631), MessageHex("000000"));
    m[24] = '\x41';  // the request TypeId's encoding byte
    UA_MSGHdr h;
    qint64 pos = 12;
    EXPECT_EQ(ReadMsgHeaders(ctx, m, h, pos), UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_FALSE(h.RequestTypeId.has_value());
    // Only the encoding byte at 24 was consumed. With an unknown form the identifier's length is
    // unknown too, so nothing after it can be located.
    EXPECT_EQ(pos, 25);
    EXPECT_EQ(ctx.ReadTraceLines.size(), 3);
}

TEST(OpnRequest, AsymmetricHeaderAndParameters)
{
    TUA_CodecContext ctx;
    QByteArray m(12, '\0');
    WriteString(ctx, m, "http://opcfoundation.org/UA/SecurityPolicy#None");
    WriteString(ctx, m, "certificate");
    WriteString(ctx, m, {});
    for (std::uint32_t v : {1u, 1u})
        WriteUnsigned(ctx, m, v, 4);
    WriteNodeId(ctx, m, TUA_NodeId::CreateNumeric(446));
    WriteNodeId(ctx, m, TUA_NodeId());
    WriteDateTime(ctx, m, 0);
    WriteInteger(ctx, m, 1, 4);
    WriteUnsigned(ctx, m, 0, 4);
    WriteString(ctx, m, {});
    WriteUnsigned(ctx, m, 0, 4);
    m.append(MessageHex("000000"));
    // Protocol version, request type and security mode, in wire order; only the last one is 1,
    // which is the value checked for SecurityMode.
    for (std::uint32_t v : {0u, 0u, 1u})
        WriteUnsigned(ctx, m, v, 4);
    WriteString(ctx, m, "nonce");
    WriteUnsigned(ctx, m, 600000, 4);

    UA_AsymmAlgHeader aah;
    UA_OPNHdr opn;
    qint64 pos = 12;
    EXPECT_EQ(ReadAsymmetricHeader(ctx, m, aah, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(aah.SecurityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_TRUE(aah.SenderCertificate.isEmpty());
    EXPECT_EQ(ReadOpnRequest(ctx, m, opn, pos), UA_STATUSCODE_GOOD);
    // Reaching the exact end shows that the two readers between them consumed every field, with no
    // gap or overlap where one hands over to the other.
    EXPECT_EQ(pos, m.size());
    EXPECT_EQ(*opn.RequestTypeId, TUA_NodeId::CreateNumeric(446));
    EXPECT_EQ(opn.SecurityMode, 1u);
    EXPECT_EQ(opn.ClientNonce, "nonce");
    EXPECT_EQ(opn.RequestedLifetime, 600000);
}

}  // namespace
}  // namespace norva
