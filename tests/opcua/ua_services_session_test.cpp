// The protocol side of a server connection without sockets: reassembly, the
// transport errors that close it, the secure channel, the session gate and
// the session services, the message log.

#include "opcua/ua_services_session.h"
#include "support/qt_print.h"
#include "ua_session_fixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <memory>
#include <utility>

namespace norva {
namespace {

using namespace ua_wire;

class UaSessionTest : public ua_test::TSessionFixture {};

// A 32-byte Hello however TCP cuts it, and two messages in one read.
TEST_F(UaSessionTest, MessagesAreReassembledByTheirSize)
{
    // The 32 bytes are the 8-byte header, five 4-byte numbers and the 4-byte length of an empty
    // endpoint address.
    const QByteArray hello = Hello(65536, 65536, {});
    ASSERT_EQ(hello.size(), 32);
    // The cuts fall right after the header, inside the body, and after each single byte; the
    // pieces of each cut add up to 32.
    const std::vector<std::vector<int>> cuts = {{8, 24}, {20, 12}, std::vector<int>(32, 1)};
    for (const auto& cut : cuts) {
        auto c = Connect();
        QByteArray sent;
        int at = 0;
        for (int n : cut) {
            sent += c->Receive(hello.mid(at, n));
            at += n;
            if (at < hello.size()) {
                EXPECT_TRUE(sent.isEmpty()) << "answered after " << at << " bytes";
            }
        }
        const auto frames = Split(sent);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, "ACKF");
    }
    auto c = Connect();
    const auto frames = Split(c->Receive(Hello() + Open(0)));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, "ACKF");
    EXPECT_EQ(frames[1].type, "OPNF");
}

TEST_F(UaSessionTest, TransportFaultsAnswerAnErrorAndClose)
{
    QByteArray huge = Hello();
    // The size is little-endian from byte 4 on: 0x01 + 0x81 * 256 = 1 + 33024. The buffer itself
    // stays short, so the refusal has to come from the header alone, without waiting for the
    // announced bytes.
    huge[4] = char(0x01);  // 33025 bytes: above 32768 before any Acknowledge
    huge[5] = char(0x81);
    QByteArray typo = Hello();
    typo[0] = 'X';
    QByteArray chunk = Hello();
    chunk[3] = 'Q';  // the server's own letter is nothing a client may send
    QByteArray tiny = Open(0).left(12);
    // A size of 10 covers the 8-byte transport header but not the 12 bytes that include the
    // channel id.
    tiny[4] = 10;
    tiny[5] = tiny[6] = tiny[7] = 0;
    // Where second is empty, first itself must bring the error. Otherwise first sets the stage and
    // must leave the connection open, and second is the message at fault.
    const struct {
        const char* name;
        QByteArray first;
        QByteArray second;
        std::uint32_t error;
    } cases[] = {
        {"size above 32768 before the Hello", huge, {}, UA_BadTcpMessageTooLarge},
        {"size above the advertised buffer", Hello(8192, 8192), Msg(1, 631, 1, QByteArray(9000, '\0')),
         UA_BadTcpMessageTooLarge},
        {"message type", typo, {}, UA_BadTcpMessageTypeInvalid},
        {"chunk letter", chunk, {}, UA_BadTcpMessageTypeInvalid},
        {"size below the header", Hello(), tiny, UA_BadTcpMessageTypeInvalid},
        {"no Hello first", Open(0), {}, UA_BadTcpMessageTypeInvalid},
        {"second Hello", Hello(), Hello(), UA_BadTcpMessageTypeInvalid},
        {"policy other than None", Hello(),
         Open(0, 0, 1, "http://opcfoundation.org/UA/SecurityPolicy#Basic256"), UA_BadSecurityPolicyRejected},
        {"MSG before any channel", Hello(), Msg(1, 631, 1, {}), UA_BadSecureChannelIdInvalid},
        {"MSG naming another channel", Hello() + Open(0), Msg(7, 631, 1, {}), UA_BadSecureChannelIdInvalid},
        {"renewal of another channel", Hello() + Open(0), Open(7, 1), UA_BadSecureChannelIdInvalid},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = Connect();
        auto frames = Split(c->Receive(k.first));
        if (!k.second.isEmpty()) {
            EXPECT_FALSE(c->Closing());
            frames = Split(c->Receive(k.second));
        }
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.back().type, "ERRF");
        EXPECT_EQ(frames.back().serviceResult, k.error);
        EXPECT_TRUE(c->Closing());
        // Once closing, the connection ignores input, even a well-formed Hello.
        EXPECT_TRUE(c->Receive(Hello()).isEmpty());
    }
}

TEST_F(UaSessionTest, CloseSecureChannelAndAClientErrorCloseWithoutAnswer)
{
    auto c = Connect();
    const std::uint32_t channel = OpenChannel(*c);
    EXPECT_TRUE(c->Receive(Close(channel)).isEmpty());
    EXPECT_TRUE(c->Closing());

    auto d = Connect();
    OpenChannel(*d);
    QByteArray err = QByteArray::fromHex("4552524610000000000000800000000000");
    // The hex text gives 17 bytes; cut to 16, the buffer matches its size field and no stray byte
    // is left over as the start of another message.
    err = err.left(16);
    err[4] = 16;
    EXPECT_TRUE(d->Receive(err).isEmpty());
    EXPECT_TRUE(d->Closing());
}

TEST_F(UaSessionTest, OpenIssuesAChannelAndRenewKeepsItWithANewToken)
{
    auto c = Connect();
    // The Acknowledge is dropped here, so that the next read returns the channel's answer alone.
    c->Receive(Hello());
    const auto issued = Split(c->Receive(Open(0, 0, 3)));
    ASSERT_EQ(issued.size(), 1u);
    const TFrame& opn = issued[0];
    EXPECT_EQ(opn.channelId, 1u);
    EXPECT_EQ(opn.sequence, 2u);
    EXPECT_EQ(opn.requestId, 3u);
    EXPECT_EQ(opn.typeId, 449u);
    EXPECT_EQ(opn.requestHandle, 7);
    EXPECT_EQ(opn.serviceResult, 0u);
    TUA_CodecContext ctx;
    qint64 pos = 0;
    EXPECT_EQ(ReadUnsigned(ctx, opn.body, pos, 4).value, 0u);   // protocol version
    EXPECT_EQ(ReadUnsigned(ctx, opn.body, pos, 4).value, 1u);   // channel id
    EXPECT_EQ(ReadUnsigned(ctx, opn.body, pos, 4).value, 11u);  // token id
    EXPECT_EQ(ReadDateTime(ctx, opn.body, pos).value, UA_DateTimeNow(clock));
    EXPECT_EQ(ReadUnsigned(ctx, opn.body, pos, 4).value, 3600000u);
    EXPECT_EQ(ReadInteger(ctx, opn.body, pos, 4).value, -1);  // no server nonce
    EXPECT_EQ(pos, opn.body.size());
    // The assignment sets pos back to the size field at byte 4 and passes pos on as the position
    // to read from. The size must equal the length of the whole frame.
    EXPECT_EQ(ReadUnsigned(ctx, opn.bytes, pos = 4, 4).value, std::uint64_t(opn.bytes.size()));

    const auto renewed = Split(c->Receive(Open(1, 1, 4)));
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_EQ(renewed[0].channelId, 1u);
    EXPECT_EQ(renewed[0].sequence, 3u);
    // Skips the protocol version. The channel id is still 1, while the token goes from 11 to 12.
    pos = 4;
    EXPECT_EQ(ReadUnsigned(ctx, renewed[0].body, pos, 4).value, 1u);
    EXPECT_EQ(ReadUnsigned(ctx, renewed[0].body, pos, 4).value, 12u);

    // Another connection gets a channel of its own.
    auto d = Connect();
    // Channel ids are counted across connections, so the second connection does not start again at
    // 1.
    EXPECT_EQ(OpenChannel(*d), 2u);
}

TEST_F(UaSessionTest, EveryGatedServiceNeedsASessionActivatedOnItsConnection)
{
    // The request types that need an active session. Four connections cover the cases: no session,
    // one created but not activated, an active one whose id is used elsewhere, and one using its
    // own id.
    const std::uint32_t gated[] = {527, 533, 554, 631, 673, 712, 751, 763, 769, 781, 787, 793, 799, 826, 847};
    auto none = Connect();
    OpenChannel(*none);
    auto created = Connect();
    const std::uint32_t createdId = Session(*created, false);
    auto other = Connect();
    const std::uint32_t otherId = Session(*other, true);
    auto active = Connect();
    const std::uint32_t activeId = Session(*active, true);
    for (std::uint32_t type : gated) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Request(*none, type, 1).serviceResult, UA_BadSessionIdInvalid);
        EXPECT_EQ(Request(*created, type, createdId).serviceResult, UA_BadSessionNotActivated);
        // The id belongs to a live, active session, but on another connection, so it is refused
        // just like an unknown one.
        EXPECT_EQ(Request(*active, type, otherId).serviceResult, UA_BadSessionIdInvalid);
        // Past the gate the service itself answers (a Publish waits).
        const TFrame passed = Request(*active, type, activeId);
        // The service may still refuse the request for reasons of its own, so only the two errors
        // of the gate are ruled out.
        EXPECT_NE(passed.serviceResult, UA_BadSessionIdInvalid);
        EXPECT_NE(passed.serviceResult, UA_BadSessionNotActivated);
    }
}

TEST_F(UaSessionTest, UnimplementedAndUndecodableRequestsGetAServiceFault)
{
    auto c = Connect();
    const std::uint32_t id = Session(*c, true);
    for (std::uint32_t type : {397u, 560u, 566u, 832u, 841u, 9999u}) {
        SCOPED_TRACE(type);
        const TFrame f = Request(*c, type, id);
        EXPECT_EQ(f.typeId, UA_ServiceFaultTypeId);
        EXPECT_EQ(f.serviceResult, UA_BadServiceUnsupported);
        // The fault repeats the handle of the request, by which a client finds the call that
        // failed.
        EXPECT_EQ(f.requestHandle, 1000);
    }
    // Both types are served, so the error comes from the body: a few bytes of 0x7f, too short for
    // the fields that are expected.
    EXPECT_EQ(Request(*c, 461, 0, QByteArray(5, '\x7f')).serviceResult, UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(Request(*c, 467, id, QByteArray(3, '\x7f')).serviceResult, UA_STATUSCODE_BADDECODINGERROR);
}

TEST_F(UaSessionTest, SessionsBelongToTheirConnection)
{
    auto a = Connect();
    const std::uint32_t first = Session(*a, true);
    auto b = Connect(QStringLiteral("127.0.0.1"), 50313);
    const std::uint32_t second = Session(*b, true);
    EXPECT_NE(first, second);
    ASSERT_NE(a->Session(), nullptr);
    EXPECT_TRUE(a->Session()->Activated);  // the other CreateSession cleared nothing here
    EXPECT_EQ(a->Session()->Peer, QStringLiteral("127.0.0.1:50312"));
    // A token of the other connection activates nothing here.
    EXPECT_EQ(Request(*a, 467, second, ActivateAnonymous()).serviceResult, UA_BadSessionIdInvalid);
    EXPECT_EQ(Request(*a, 467, 5000, ActivateAnonymous()).serviceResult, UA_BadSessionIdInvalid);

    const TFrame closed = Request(*a, 473, first, TFields().Byte(1).b);
    EXPECT_EQ(closed.typeId, 476u);
    EXPECT_EQ(closed.serviceResult, 0u);
    EXPECT_EQ(a->Session(), nullptr);
    // The id is dead once the session is closed, though the connection and its channel stay open
    // and still answer.
    EXPECT_EQ(Request(*a, 631, first).serviceResult, UA_BadSessionIdInvalid);
    EXPECT_TRUE(b->Session()->Activated);
}

TEST_F(UaSessionTest, UserNameLoginsTakeTheExactNameAndPassword)
{
    auto c = Connect();
    const std::uint32_t id = Session(*c, false);
    // The cases share one session, and the good login has to come last: a refused login leaves an
    // active session active, so a refusal after it would not find Activated false. The second name
    // differs only in the case of its first letter, and the third is null.
    const struct {
        QString name;
        QByteArray password;
        std::uint32_t result;
    } cases[] = {
        {QStringLiteral("Дежурный"), "wrong", UA_BadUserAccessDenied},
        {QStringLiteral("дежурный"), "s3cret-Pw", UA_BadUserAccessDenied},
        {QString(), "s3cret-Pw", UA_BadUserAccessDenied},
        {QStringLiteral("Дежурный"), "s3cret-Pw", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name.toStdString() + " " + k.password.toStdString());
        const TFrame f = Request(*c, 467, id, ActivateUser(k.name, k.password));
        EXPECT_EQ(f.serviceResult, k.result);
        EXPECT_EQ(c->Session()->Activated, k.result == 0);
    }
    EXPECT_EQ(c->Session()->UserName, QStringLiteral("Дежурный"));
    // A refused login is logged with the name that was tried and the client's address, but without
    // the password.
    EXPECT_TRUE(log.contains(QStringLiteral("OPC UA: вход отклонён, пользователь Дежурный, 127.0.0.1:50312")));
    // A certificate token is not offered.
    EXPECT_EQ(Request(*c, 467, id, ActivateBody(327, TFields().Str("x").Str("cert").b)).serviceResult,
              UA_BadUserAccessDenied);
}

TEST_F(UaSessionTest, AppliedWritesNameTheUserAndTheClient)
{
    endpoint->AddNode(85, 5566, QStringLiteral("Test integer"), NC_Variable, 47, 68)
        ->SetAttr(QStringLiteral("Value"), QStringLiteral("55"))
        ->SetAttr(QStringLiteral("DataType"), QStringLiteral("6"));
    // One value to write: the node, attribute 13, a null index range, a mask of 1 for a value
    // without status or times, then type 6 and the Int32 7.
    const QByteArray write = TFields().I32(1).Node(5566).U32(13).I32(-1).Byte(1).Byte(6).I32(7).b;
    auto user = Connect();
    const std::uint32_t id = Session(*user, false);
    ASSERT_EQ(Request(*user, 467, id, ActivateUser(QStringLiteral("Дежурный"), "s3cret-Pw")).serviceResult, 0u);
    EXPECT_EQ(Request(*user, 673, id, write).typeId, 676u);
    // Uses another port, so the two log lines differ in their address as well as in the user.
    auto anonymous = Connect(QStringLiteral("127.0.0.1"), 50400);
    const std::uint32_t other = Session(*anonymous, true);
    EXPECT_EQ(Request(*anonymous, 673, other, write).typeId, 676u);
    EXPECT_TRUE(log.contains(QStringLiteral("OPC UA: запись в узел i=5566 значения 7, пользователь Дежурный, 127.0.0.1:50312")))
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("OPC UA: запись в узел i=5566 значения 7, пользователь аноним, 127.0.0.1:50400")))
        << log.join(u'\n').toStdString();
}

TEST_F(UaSessionTest, NoPasswordReachesTheMessageLog)
{
    // The most talkative settings, in which message contents are dumped as text and as hex, so a
    // password that is not masked would show.
    hub.Debug = true;
    hub.HexDump = true;
    auto c = Connect();
    const std::uint32_t id = Session(*c, false);
    Request(*c, 467, id, ActivateUser(QStringLiteral("Дежурный"), "s3cret-Pw"));
    Request(*c, 467, id, ActivateUser(QStringLiteral("Дежурный"), "wrong-Pw"));
    // The wrong password came after the right one and was refused without ending the active
    // session.
    ASSERT_TRUE(c->Session()->Activated);
    const QString all = log.join(u'\n');
    for (const QByteArray& pw : {QByteArray("s3cret-Pw"), QByteArray("wrong-Pw")}) {
        EXPECT_FALSE(all.contains(QString::fromLatin1(pw)));
        // Looks for the first six bytes in hex instead of the whole password, so a match does not
        // depend on all of it standing together in the dump.
        EXPECT_FALSE(all.contains(UA_HexBytes(pw.constData(), 6).trimmed()));
    }
    // Shows that the logins were logged with a mask; without this, an empty log would pass the
    // checks above.
    EXPECT_TRUE(all.contains(QStringLiteral("*********")));
}

TEST_F(UaSessionTest, AppliedWritesGoToTheClientLinesBesideAFullMessageLog)
{
    endpoint->AddNode(85, 5566, QStringLiteral("Test integer"), 2, 47, 68)
        ->SetAttr(QStringLiteral("Value"), QStringLiteral("55"))
        ->SetAttr(QStringLiteral("DataType"), QStringLiteral("6"));
    hub.Debug = true;
    hub.HexDump = true;
    QStringList clientLines;
    hub.ClientLog = [&](const QString& line) { clientLines << line; };
    auto c = Connect();
    const std::uint32_t id = Session(*c, true);
    // The clock stands still: the message log's second is spent within the first few.
    const int writes = TUA_TraceBudget::LinesPerSecond + 50;
    QByteArray requests;
    for (int i = 0; i < writes; ++i) {
        TFields f;
        // The value is the loop index, so the lines differ and the first one can be looked up by
        // its 0.
        f.I32(1).Node(5566).U32(13).Str({}).Byte(1).Byte(6).I32(i);
        requests += Msg(c->Channel().ChannelId, 673, id, f.b, std::uint32_t(100 + i));
    }
    c->Receive(requests);
    // Each one is handed on; the owner of the client lines bounds them.
    EXPECT_EQ(clientLines.filter(QStringLiteral("OPC UA: запись в узел i=5566 значения ")).size(), writes);
    EXPECT_TRUE(clientLines.contains(QStringLiteral("OPC UA: запись в узел i=5566 значения 0, пользователь аноним, 127.0.0.1:50312")));
    // With ClientLog set, write lines go there alone and do not appear in the message log as well.
    EXPECT_TRUE(log.filter(QStringLiteral("OPC UA: запись в узел")).isEmpty());
}

TEST_F(UaSessionTest, AWorkBudgetLeavesTheRestForTheNextCallInOrder)
{
    auto c = Connect();
    const std::uint32_t id = Session(*c, true);
    QByteArray reads;
    for (std::uint32_t i = 0; i < 10; ++i)
        reads += Msg(c->Channel().ChannelId, 631, id, ReadOne(2253), 100 + i);
    std::vector<std::uint32_t> answered;
    QByteArray in = reads;
    while (!in.isEmpty() || c->HasWholeMessage()) {
        // The hour is far more than the test takes, so it is the count of three that ends each
        // turn.
        TWorkBudget three(3, std::chrono::hours(1));
        // The bytes are handed over once and in is left empty, so later turns work only on what
        // the connection has kept. Ten requests are answered in turns of 3, 3, 3 and 1.
        const auto frames = Split(c->Receive(std::exchange(in, QByteArray()), three));
        EXPECT_EQ(frames.size(), answered.size() < 9 ? 3u : 1u);
        for (const TFrame& f : frames)
            answered.push_back(f.requestId);
        // Stops the loop if a request is answered twice.
        ASSERT_LE(answered.size(), 10u);
    }
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 0; i < 10; ++i)
        expected.push_back(100 + i);
    EXPECT_EQ(answered, expected);

    // Out of time: the first message of a turn is still handled, so work never stalls.
    TWorkBudget spent(1000, std::chrono::nanoseconds(0));
    EXPECT_EQ(Split(c->Receive(reads, spent)).size(), 1u);
    EXPECT_TRUE(c->HasWholeMessage());
}

TEST_F(UaSessionTest, AResponseAboveTheClientsBufferGoesInChunks)
{
    auto c = Connect();
    // The client announces a buffer of 8192 bytes, less than the body of 9000 built below, so the
    // answer cannot go out in one piece.
    c->Receive(Hello(8192, 8192));
    c->Receive(Open(0));
    TUaResponse big;
    big.TypeId = 634;
    big.Request.RequestId = 9;
    big.Body = QByteArray(9000, 'x');
    TUA_CodecContext ctx;
    const auto frames = Split(c->Frame(ctx, big));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].typeId, 634u);
    EXPECT_EQ(frames[0].requestId, 9u);
    EXPECT_EQ(frames[0].body, big.Body);
    // C marks a chunk with more to follow and F the last one. Split has joined the two again, so
    // the body can be compared as a whole.
    EXPECT_EQ(frames[0].letters, "CF");
    // Each chunk takes a sequence number of its own; the answer to Open had 2, so these go on with
    // 3 and 4.
    EXPECT_EQ(frames[0].sequences, (std::vector<std::uint32_t>{3, 4}));
}

}  // namespace
}  // namespace norva
