// Requests sent in several chunks: put together up to the message size and
// chunk count the Acknowledge advertised; beyond them answered with a fault,
// the connection kept. Responses sent in as many chunks as the client's Hello
// allows; beyond that a fault, and a Write whose value the client could not
// read back is refused.

#include "opcua/ua_endpoint.h"
#include "opcua/ua_services_session.h"
#include "opcua/ua_tcp_server.h"
#include "opcua/ua_xml_node.h"
#include "support/qt_print.h"
#include "ua_server_wire.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <memory>

namespace norva {
namespace {

using namespace ua_wire;

constexpr std::uint32_t kTextNode = 5567;

// A Write of `text` to the String node.
QByteArray WriteBody(const QByteArray& text)
{
    // One item to write: the node, attribute 13 (Value), an index range, a DataValue mask of 1 (a
    // value follows, no status or timestamps) and a Variant of type 12 (String). The text is the
    // last field, so the rest of the body keeps its size whatever the text, which Overhead()
    // relies on.
    TFields f;
    f.I32(1).Node(kTextNode).U32(13).Str({}).Byte(1).Byte(12).Str(text);
    return f.b;
}

// Runs the server side without a socket: bytes go into Receive() and the answer is what it
// returns. The address space, services and hub are shared by the fixture's own connection and
// those LogIn() makes, so a value written through one connection is visible to Stored() and to the
// others.
class UaChunkTest : public ::testing::Test {
protected:
    UaChunkTest()
    {
        endpoint = server.AddEndPoint(QStringLiteral("opc.tcp://127.0.0.1:4840"));
        // Must come before AddNode: the test node hangs under Objects (85), and a node with an
        // unknown parent is refused with a null pointer, on which the chained SetAttr calls would
        // run.
        endpoint->BuildStandardAddressSpace(true);
        endpoint->Policies << UA_PolicyNoneUri;
        endpoint->AddNode(85, kTextNode, QStringLiteral("Test String"), 2, 47, 68)
            ->SetAttr(QStringLiteral("Value"), QStringLiteral("before"))
            ->SetAttr(QStringLiteral("DataType"), QStringLiteral("12"));
        services = std::make_unique<TUaServices>(endpoint, clock, [](const QString&) {});
        // The connection member was constructed before this body runs, with the hub still
        // unfilled, so the hub has to be complete before LogInOn sends the first bytes.
        hub.Server = &server;
        hub.Services = services.get();
        hub.Log = [this](const QString& l) { log << l; };
        hub.Clock = clock;
        // The usual client: 64 KiB buffers, so chunks of 32 KiB and five of them to a message.
        LogInOn(connection, Hello(65536, 65536), &channel, &session);
    }

    // Hello, OpenSecureChannel, CreateSession and ActivateSession, anonymous.
    static void LogInOn(TUA_Connection& c, const QByteArray& hello, std::uint32_t* channelOut,
                        std::uint32_t* sessionOut)
    {
        // The channel id the server hands out is needed in the header of each later message. at(0)
        // throws when nothing was answered, which ends the test instead of reading past the end.
        EXPECT_EQ(Split(c.Receive(hello)).at(0).type, "ACKF");
        *channelOut = Split(c.Receive(Open(0))).at(0).channelId;
        // Token 0, as there is no session yet. The new session's id is then taken from the
        // connection object rather than decoded from the answer, and ActivateSession names it.
        c.Receive(Msg(*channelOut, 461, 0, CreateSessionBody(), 2));
        *sessionOut = c.Session()->SessionId;
        c.Receive(Msg(*channelOut, 467, *sessionOut, ActivateAnonymous(), 3));
    }

    // A connection with `hello` as its Hello, logged in anonymously.
    struct TLoggedIn {
        std::unique_ptr<TUA_Connection> c;
        std::uint32_t channel = 0;
        std::uint32_t session = 0;
    };
    // Limits are agreed in the Hello, so a test of other limits needs a connection of its own. The
    // connection is held by pointer, so it stays at one address when the result is returned.
    TLoggedIn LogIn(const QByteArray& hello)
    {
        TLoggedIn in;
        in.c = std::make_unique<TUA_Connection>(hub, QStringLiteral("127.0.0.1:50313"), QStringLiteral("127.0.0.1"));
        LogInOn(*in.c, hello, &in.channel, &in.session);
        EXPECT_TRUE(in.c->Session()->Activated);
        return in;
    }

    // The request cut into `count` chunks of equal body size, the last one
    // final; `last` replaces the last chunk's letter.
    QByteArray Chunked(const QByteArray& body, std::uint32_t requestId, int count, char last = 'F')
    {
        return ChunkedOn(channel, session, body, requestId, count, last);
    }
    QByteArray ChunkedOn(std::uint32_t channel, std::uint32_t session, const QByteArray& body, std::uint32_t requestId,
                         int count, char last = 'F')
    {
        // Built first as an ordinary single-chunk message, then stripped of its 24 header bytes: 4
        // of type and letter, then size, channel, token, sequence number and request id at 4 bytes
        // each. What is left is the type id, request header and body, which the chunks share out.
        const QByteArray whole = Msg(channel, 673, session, body, requestId);
        const QByteArray rest = whole.mid(24);
        // Rounded up, so `count` pieces cover everything: 10 bytes in 3 chunks give pieces of 4, 4
        // and 2. mid() cuts the last one short at the end of the data.
        const qsizetype piece = (rest.size() + count - 1) / count;
        QByteArray out;
        for (int i = 0; i < count; ++i) {
            TFields f;
            const char letter = i + 1 < count ? 'C' : last;
            // The size is written as 0 and filled in by PatchSize once the piece is appended. The
            // request id is the same in all chunks of a request, while the sequence number rises
            // with each chunk.
            f.Raw("MSG").Raw(QByteArray(1, letter)).U32(0).U32(channel).U32(11).U32(++sequence).U32(requestId);
            f.Raw(rest.mid(i * piece, piece));
            PatchSize(f.b);
            out += f.b;
        }
        return out;
    }

    // Looks at the address space directly, so a check of what was stored does not depend on the
    // Read service or on the connection under test.
    QString Stored() const { return endpoint->FindNode(kTextNode)->GetAttr(QStringLiteral("Value")); }

    // Time stands still, so no channel or session lifetime can run out in the middle of a test.
    UA_Clock clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()); };
    TUA_TCP_Server server;
    TUA_EndPoint* endpoint = nullptr;
    std::unique_ptr<TUaServices> services;
    TUA_ConnectionHub hub;
    QStringList log;
    // Declared after the server, services, hub and log it works with, so it is destroyed before
    // them.
    TUA_Connection connection{hub, QStringLiteral("127.0.0.1:50312"), QStringLiteral("127.0.0.1")};
    std::uint32_t channel = 0;
    std::uint32_t session = 0;
    // Incremented before use, so the first chunk gets 11. It is shared by all chunked requests of
    // a test, whichever connection they go to.
    std::uint32_t sequence = 10;
};

// The body a Write carries besides its text, with the request header: what
// makes a message of exactly the advertised size.
qsizetype Overhead()
{
    // The 24 bytes of chunk header are taken off because the request limit is measured here on the
    // joined body, from the type id on.
    return Msg(1, 673, 1, WriteBody({})).size() - 24;
}

TEST_F(UaChunkTest, ARequestInChunksIsPutTogetherUpToTheAdvertisedLimits)
{
    // The longest text that still fits: with the overhead added, the joined body is exactly
    // UA_MaxRequestMessageSize bytes.
    const qsizetype atLimit = UA_MaxRequestMessageSize - Overhead();
    // Each refused case breaks one limit: six chunks of a 40 KiB text are far below the size but
    // one over the count of five, and the text of atLimit + 1 goes in five chunks, so only its
    // size is too large.
    const struct {
        const char* name;
        qsizetype textSize;
        int chunks;
        bool fits;
    } cases[] = {
        {"two chunks", 40 * 1024, 2, true},
        {"three chunks", 40 * 1024, 3, true},
        {"the chunk count, the message size", atLimit, int(UA_AcknowledgeFor(UA_rdHello{0, 65536, 65536, 0, 0, {}}).MaxChunkCount), true},
        {"one chunk more than the count", 40 * 1024, 6, false},
        {"one byte over the size", atLimit + 1, 5, false},
    };
    std::uint32_t requestId = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before left "after" in the node. Without the reset, the check that a refused
        // Write changed nothing could not hold.
        endpoint->FindNode(kTextNode)->SetAttr(QStringLiteral("Value"), QStringLiteral("before"));
        const QByteArray text(c.textSize, 'x');
        const QByteArray chunks = Chunked(WriteBody(text), ++requestId, c.chunks);
        const auto frames = Split(connection.Receive(chunks));
        // One answer for the whole request, however many chunks it came in, and it carries the
        // request's id so that the client can match a fault to what it sent.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].requestId, requestId);
        EXPECT_FALSE(connection.Closing());
        if (c.fits) {
            EXPECT_EQ(frames[0].typeId, 676u);
            EXPECT_EQ(frames[0].serviceResult, UA_STATUSCODE_GOOD);
            EXPECT_EQ(Stored().size(), c.textSize);
        } else {
            // A ServiceFault takes the place of the Write response (676): the request is refused
            // as a whole, and none of its text reaches the node.
            EXPECT_EQ(frames[0].typeId, UA_ServiceFaultTypeId);
            EXPECT_EQ(frames[0].serviceResult, UA_BadRequestTooLarge);
            EXPECT_EQ(Stored(), QStringLiteral("before"));
        }
        // The connection goes on: a plain request after it is answered.
        const auto next = Split(connection.Receive(Msg(channel, 673, session, WriteBody("after"), ++requestId)));
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].typeId, 676u);
        EXPECT_EQ(Stored(), QStringLiteral("after"));
    }
}

TEST_F(UaChunkTest, NothingIsAnsweredBeforeTheFinalChunkAndAnAbortDropsTheRequest)
{
    // SizeOf reads the length of the first chunk in the given bytes, so the message can be cut at
    // its chunk borders and fed one chunk at a time.
    const QByteArray three = Chunked(WriteBody(QByteArray(40000, 'y')), 200, 3);
    const qsizetype first = SizeOf(three);
    const qsizetype second = SizeOf(three.mid(first));
    EXPECT_TRUE(connection.Receive(three.left(first)).isEmpty());
    EXPECT_TRUE(connection.Receive(three.mid(first, second)).isEmpty());
    // The first two chunks hold most of the text, yet nothing may be stored until the final one
    // has arrived.
    EXPECT_EQ(Stored(), QStringLiteral("before"));
    EXPECT_EQ(Split(connection.Receive(three.mid(first + second))).size(), 1u);
    EXPECT_EQ(Stored().size(), 40000);

    const QByteArray aborted = Chunked(WriteBody(QByteArray(40000, 'z')), 201, 3, 'A');
    // An abort is not answered and does not close the connection. The node still holds the 40000
    // 'y' from the request before.
    EXPECT_TRUE(connection.Receive(aborted).isEmpty());
    EXPECT_FALSE(connection.Closing());
    EXPECT_FALSE(Stored().startsWith(u'z'));
    // An ordinary request straight after the abort shows that the collected chunks are gone and do
    // not get mixed into it.
    const auto next = Split(connection.Receive(Msg(channel, 673, session, WriteBody("after"), 202)));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].serviceResult, UA_STATUSCODE_GOOD);
    EXPECT_EQ(Stored(), QStringLiteral("after"));
}

TEST_F(UaChunkTest, ChunksOfTwoRequestsInterleavedCloseTheConnection)
{
    const QByteArray a = Chunked(WriteBody(QByteArray(100, 'a')), 300, 2);
    const QByteArray b = Chunked(WriteBody(QByteArray(100, 'b')), 301, 2);
    // Just the first chunk of each is sent, so request 300 is still open when a chunk of 301 comes
    // in. Unlike a request that is too large, this ends in an ERR message and a closing
    // connection.
    EXPECT_TRUE(connection.Receive(a.left(SizeOf(a))).isEmpty());
    const auto frames = Split(connection.Receive(b.left(SizeOf(b))));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, "ERRF");
    EXPECT_TRUE(connection.Closing());
}

// The status of a Write answer's one result.
std::uint32_t WriteStatus(const TFrame& f)
{
    TUA_CodecContext quiet;
    qint64 pos = 0;
    // The body starts with the Int32 count of results, followed by one 4-byte status each. Reading
    // moves `pos` on, so the count has to be read first even where only the status matters.
    EXPECT_EQ(ReadInteger(quiet, f.body, pos, 4).value, 1);
    return std::uint32_t(ReadUnsigned(quiet, f.body, pos, 4).value);
}

// The chunks of one answer: letters "C...CF", each within the client's
// buffer, sequence numbers one after another from `firstSequence`.
void ExpectChunks(const TFrame& f, std::uint32_t chunkSize, std::uint64_t chunks, std::uint32_t firstSequence)
{
    // A failed ASSERT leaves this helper, not the test that called it. For three chunks the
    // letters must be "CCF".
    ASSERT_EQ(std::uint64_t(f.letters.size()), chunks);
    EXPECT_EQ(f.letters, QByteArray(qsizetype(chunks - 1), 'C') + 'F');
    for (size_t i = 0; i < f.sequences.size(); ++i) {
        EXPECT_LE(f.chunkSizes[i], chunkSize);
        EXPECT_EQ(f.sequences[i], firstSequence + std::uint32_t(i));
    }
}

TEST_F(UaChunkTest, AResponseGoesInAsManyChunksAsTheHelloAllowsAndBeyondThemIsRefused)
{
    constexpr std::uint32_t kChunk = 8192;
    // What an 8192-byte chunk can carry after its header: 8168 bytes.
    constexpr std::uint32_t kPerChunk = kChunk - 24;
    // The payload (TypeId, response header, body) of each answer, and the
    // whole message it makes: a header of 24 bytes in front of every chunk.
    const std::uint64_t payload = 40 * 1024;
    // Rounded up: 40960 bytes need 6 chunks, as five carry only 40840. The whole message is then
    // 40960 + 6 * 24 = 41104 bytes.
    const std::uint64_t chunks = (payload + kPerChunk - 1) / kPerChunk;
    const std::uint64_t size = payload + 24 * chunks;
    // Each limit is tried at the exact value and one below what is needed: 41104 and 41103 bytes,
    // 6 and 5 chunks. The response size counts the chunk headers, so in the last row the payload
    // alone already reaches the panel's bound.
    const struct {
        const char* name;
        std::uint32_t maxMessage, maxChunks;
        std::uint64_t payload;
        bool fits;
    } cases[] = {
        {"no limits (0)", 0, 0, payload, true},
        {"one chunk exactly", 0, 1, kPerChunk, true},
        {"one byte more than one chunk, one chunk allowed", 0, 1, kPerChunk + 1, false},
        {"the message size just fits", std::uint32_t(size), 0, payload, true},
        {"one byte over the message size", std::uint32_t(size - 1), 0, payload, false},
        {"the chunk count just fits", 0, std::uint32_t(chunks), payload, true},
        {"one chunk over the count", 0, std::uint32_t(chunks - 1), payload, false},
        {"both just fit", std::uint32_t(size), std::uint32_t(chunks), payload, true},
        {"beyond the panel's own bound, the client taking anything", 0, 0, UA_MaxResponseMessageSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoggedIn in = LogIn(HelloLimits(kChunk, c.maxMessage, c.maxChunks));
        // Put together by hand and given straight to Frame(), as no service would return a payload
        // of exactly the wanted size.
        TUaResponse big;
        big.TypeId = 634;
        big.Request.RequestId = 9;
        big.Request.TokenId = 11;
        const std::uint64_t head = UA_ServicePayloadSize(634, 0);
        // The type id and response header are part of the payload, so the body gets what remains.
        // The running alphabet makes a lost or swapped chunk visible: 8168 is not a multiple of
        // 26, so neighbouring chunks start at different letters.
        for (qsizetype i = 0; i < qsizetype(c.payload - head); ++i)
            big.Body += char('a' + i % 26);
        TUA_CodecContext ctx;
        // Hello, OpenSecureChannel, CreateSession and ActivateSession took the numbers up to 4.
        const QByteArray bytes = in.c->Frame(ctx, big);
        // Split joins the chunks of one answer into a single frame and keeps their letters, sizes
        // and sequence numbers for ExpectChunks.
        const auto frames = Split(bytes);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].requestId, 9u);
        EXPECT_EQ(frames[0].channelId, in.channel);
        if (c.fits) {
            EXPECT_EQ(frames[0].typeId, 634u);
            EXPECT_EQ(frames[0].body, big.Body);
            EXPECT_EQ(std::uint64_t(bytes.size()), c.payload + 24 * ((c.payload + kPerChunk - 1) / kPerChunk));
            ExpectChunks(frames[0], kChunk, (c.payload + kPerChunk - 1) / kPerChunk, 5);
        } else {
            EXPECT_EQ(frames[0].typeId, UA_ServiceFaultTypeId);
            EXPECT_EQ(frames[0].serviceResult, UA_BadResponseTooLarge);
            ExpectChunks(frames[0], kChunk, 1, 5);  // no number lost to the refused answer
        }
        // The channel goes on numbering from there.
        const auto next = Split(in.c->Receive(Msg(in.channel, 631, in.session, ReadOne(kTextNode), 10)));
        ASSERT_EQ(next.size(), 1u);
        // After six chunks numbered 5 to 10 the next answer starts at 11; after a refused one,
        // whose fault took 5, it starts at 6.
        EXPECT_EQ(next[0].sequences.front(), frames[0].sequences.back() + 1);
    }
}

TEST_F(UaChunkTest, AValueWrittenInChunksIsReadBackInChunksOrItsWriteIsRefused)
{
    // What the Read of a text of `length` bytes takes, all its chunks
    // together, on a client that takes anything in 8 KiB chunks.
    TLoggedIn open = LogIn(HelloLimits(8192, 0, 0));
    std::uint32_t requestId = 100;
    // Writes a text and reads it back, then returns the length of the raw answer, chunk headers
    // included, which is how the client's message size is counted.
    auto readSize = [&](qsizetype length) {
        const auto written = Split(
            open.c->Receive(ChunkedOn(open.channel, open.session, WriteBody(QByteArray(length, 'r')), ++requestId, 3)));
        EXPECT_EQ(WriteStatus(written.at(0)), UA_STATUSCODE_GOOD);
        const QByteArray answer = open.c->Receive(Msg(open.channel, 631, open.session, ReadOne(kTextNode), ++requestId));
        return std::uint32_t(answer.size());
    };
    const qsizetype length = 40 * 1024;
    // Measured rather than calculated, so the limits below follow the real encoding of a Read
    // answer.
    const std::uint32_t exact = readSize(length);
    const struct {
        const char* name;
        std::uint32_t maxMessage, maxChunks;
        qsizetype length;
        bool readable;
    } cases[] = {
        {"no limits", 0, 0, length, true},
        {"the read back just fits the message size", exact, 0, length, true},
        {"one byte more than the read back could carry", exact, 0, length + 1, false},
        {"too few chunks", 0, 2, length, false},
        {"a small value under small limits", 20000, 3, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Done before each case, so that "before" after a refused Write means this Write stored
        // nothing.
        endpoint->FindNode(kTextNode)->SetAttr(QStringLiteral("Value"), QStringLiteral("before"));
        TLoggedIn in = LogIn(HelloLimits(8192, c.maxMessage, c.maxChunks));
        QByteArray text;
        for (qsizetype i = 0; i < c.length; ++i)
            text += char('a' + i % 26);
        const auto written =
            Split(in.c->Receive(ChunkedOn(in.channel, in.session, WriteBody(text), ++requestId, 3)));
        ASSERT_EQ(written.size(), 1u);
        ASSERT_EQ(written[0].typeId, 676u);  // the request itself is fine
        const std::uint32_t status = WriteStatus(written[0]);
        // The refusal is the status of the one item inside a normal Write response, not a fault,
        // and the old value stays. There is nothing new to read back, so the case ends here.
        if (!c.readable) {
            EXPECT_EQ(status, UA_BadEncodingLimitsExceeded);
            EXPECT_EQ(Stored(), QStringLiteral("before"));
            continue;
        }
        EXPECT_EQ(status, UA_STATUSCODE_GOOD);
        const auto read = Split(in.c->Receive(Msg(in.channel, 631, in.session, ReadOne(kTextNode), ++requestId)));
        ASSERT_EQ(read.size(), 1u);
        ASSERT_EQ(read[0].typeId, 634u);
        // 40960 bytes of text do not fit in five chunks of 8168, so the answer takes six; 100
        // bytes fit in one.
        EXPECT_EQ(read[0].letters.size(), (c.length > 8000 ? 6 : 1));
        // The text is searched for because the body also holds the result count and the encoding
        // around the value.
        EXPECT_TRUE(read[0].body.contains(text));
    }
}

}  // namespace
}  // namespace norva
