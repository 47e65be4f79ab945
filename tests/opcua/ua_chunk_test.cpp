// Requests sent in several chunks: put together up to the message size and
// chunk count the Acknowledge advertised; beyond them answered with a fault,
// the connection kept.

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
    TFields f;
    f.I32(1).Node(kTextNode).U32(13).Str({}).Byte(1).Byte(12).Str(text);
    return f.b;
}

class UaChunkTest : public ::testing::Test {
protected:
    UaChunkTest()
    {
        endpoint = server.AddEndPoint(QStringLiteral("opc.tcp://127.0.0.1:4840"));
        endpoint->BuildStandardAddressSpace(true);
        endpoint->Policies << UA_PolicyNoneUri;
        endpoint->AddNode(85, kTextNode, QStringLiteral("Test String"), 2, 47, 68)
            ->SetAttr(QStringLiteral("Value"), QStringLiteral("before"))
            ->SetAttr(QStringLiteral("DataType"), QStringLiteral("12"));
        services = std::make_unique<TUaServices>(endpoint, clock, [](const QString&) {});
        hub.Server = &server;
        hub.Services = services.get();
        hub.Log = [this](const QString& l) { log << l; };
        hub.Clock = clock;
        // The usual client: 64 KiB buffers, so chunks of 32 KiB and five of them to a message.
        EXPECT_EQ(Split(connection.Receive(Hello(65536, 65536))).at(0).type, "ACKF");
        const auto opn = Split(connection.Receive(Open(0)));
        channel = opn.at(0).channelId;
        connection.Receive(Msg(channel, 461, 0, CreateSessionBody(), 2));
        session = connection.Session()->SessionId;
        connection.Receive(Msg(channel, 467, session, ActivateAnonymous(), 3));
    }

    // The request cut into `count` chunks of equal body size, the last one
    // final; `last` replaces the last chunk's letter.
    QByteArray Chunked(const QByteArray& body, std::uint32_t requestId, int count, char last = 'F')
    {
        const QByteArray whole = Msg(channel, 673, session, body, requestId);
        const QByteArray rest = whole.mid(24);
        const qsizetype piece = (rest.size() + count - 1) / count;
        QByteArray out;
        for (int i = 0; i < count; ++i) {
            TFields f;
            const char letter = i + 1 < count ? 'C' : last;
            f.Raw("MSG").Raw(QByteArray(1, letter)).U32(0).U32(channel).U32(11).U32(++sequence).U32(requestId);
            f.Raw(rest.mid(i * piece, piece));
            PatchSize(f.b);
            out += f.b;
        }
        return out;
    }

    QString Stored() const { return endpoint->FindNode(kTextNode)->GetAttr(QStringLiteral("Value")); }

    UA_Clock clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()); };
    TUA_TCP_Server server;
    TUA_EndPoint* endpoint = nullptr;
    std::unique_ptr<TUaServices> services;
    TUA_ConnectionHub hub;
    QStringList log;
    TUA_Connection connection{hub, QStringLiteral("127.0.0.1:50312"), QStringLiteral("127.0.0.1")};
    std::uint32_t channel = 0;
    std::uint32_t session = 0;
    std::uint32_t sequence = 10;
};

// The body a Write carries besides its text, with the request header: what
// makes a message of exactly the advertised size.
qsizetype Overhead()
{
    return Msg(1, 673, 1, WriteBody({})).size() - 24;
}

TEST_F(UaChunkTest, ARequestInChunksIsPutTogetherUpToTheAdvertisedLimits)
{
    const qsizetype atLimit = UA_MaxRequestMessageSize - Overhead();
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
        endpoint->FindNode(kTextNode)->SetAttr(QStringLiteral("Value"), QStringLiteral("before"));
        const QByteArray text(c.textSize, 'x');
        const QByteArray chunks = Chunked(WriteBody(text), ++requestId, c.chunks);
        const auto frames = Split(connection.Receive(chunks));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].requestId, requestId);
        EXPECT_FALSE(connection.Closing());
        if (c.fits) {
            EXPECT_EQ(frames[0].typeId, 676u);
            EXPECT_EQ(frames[0].serviceResult, UA_STATUSCODE_GOOD);
            EXPECT_EQ(Stored().size(), c.textSize);
        } else {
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
    const QByteArray three = Chunked(WriteBody(QByteArray(40000, 'y')), 200, 3);
    const qsizetype first = SizeOf(three);
    const qsizetype second = SizeOf(three.mid(first));
    EXPECT_TRUE(connection.Receive(three.left(first)).isEmpty());
    EXPECT_TRUE(connection.Receive(three.mid(first, second)).isEmpty());
    EXPECT_EQ(Stored(), QStringLiteral("before"));
    EXPECT_EQ(Split(connection.Receive(three.mid(first + second))).size(), 1u);
    EXPECT_EQ(Stored().size(), 40000);

    const QByteArray aborted = Chunked(WriteBody(QByteArray(40000, 'z')), 201, 3, 'A');
    EXPECT_TRUE(connection.Receive(aborted).isEmpty());
    EXPECT_FALSE(connection.Closing());
    EXPECT_FALSE(Stored().startsWith(u'z'));
    const auto next = Split(connection.Receive(Msg(channel, 673, session, WriteBody("after"), 202)));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].serviceResult, UA_STATUSCODE_GOOD);
    EXPECT_EQ(Stored(), QStringLiteral("after"));
}

TEST_F(UaChunkTest, ChunksOfTwoRequestsInterleavedCloseTheConnection)
{
    const QByteArray a = Chunked(WriteBody(QByteArray(100, 'a')), 300, 2);
    const QByteArray b = Chunked(WriteBody(QByteArray(100, 'b')), 301, 2);
    EXPECT_TRUE(connection.Receive(a.left(SizeOf(a))).isEmpty());
    const auto frames = Split(connection.Receive(b.left(SizeOf(b))));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, "ERRF");
    EXPECT_TRUE(connection.Closing());
}

}  // namespace
}  // namespace norva
