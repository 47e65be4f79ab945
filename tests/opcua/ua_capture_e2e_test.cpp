// A conversation composed with the writers goes through the real capture tools:
// text2pcap makes a capture of it, tshark's OPC UA dissector decodes it, and
// editcap's text dump of it is read back by LoadPacketDump.

#include "opcua/tcp_debug.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_messages.h"
#include "opcua/ua_reader.h"
#include "opcua/ua_request_bodies.h"
#include "opcua/ua_services.h"
#include "opcua/ua_services_session.h"
#include "opcua/ua_tcp_server.h"
#include "opcua/ua_writer.h"
#include "opcua/ua_xml_node.h"
#include "support/qt_print.h"
#include "ua_server_wire.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace norva {
namespace {

// The clock is frozen so that composed timestamps are known in advance; one test compares tshark's
// printed time with this moment down to the millisecond.
const QDateTime kNow(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
const QString kEndpointUrl = QStringLiteral("opc.tcp://127.0.0.1:4840");
const QString kPolicyNone = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#None");
// Frame writes this channel into each secure header and OpenResponse grants the same number, so
// both must come from this constant. The token below is shared by OpenResponse and Msg in the same
// way.
constexpr std::uint32_t kChannel = 1;
constexpr std::uint32_t kToken = 11;

// The exit code stays -1 unless the program ran to a normal end, so a missing program, a timeout
// and a crash all fail a comparison with 0, and err is what the tests print as the reason.
struct TToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Looks the program up on the PATH, runs it to its end and collects both output streams. It
// reports trouble through the result and asserts nothing itself, so each caller has to check
// exitCode before it trusts an empty output.
TToolRun RunTool(const QString& program, const QStringList& args)
{
    TToolRun run;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        run.err = program.toUtf8() + " not found: scripts/setup.sh installs it";
        return run;
    }
    QProcess p;
    p.start(path, args);
    // The bound only keeps a broken tool from hanging the suite.
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Waits for the killed process to be gone, since a QProcess should not be destroyed while
        // its child is still running.
        p.waitForFinished();
        run.err = "timed out";
        return run;
    }
    // QProcess gives a meaningful exit code just for a normal exit, so a crash is mapped to -1
    // here.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// One message of the conversation and how it crosses the wire.
struct TWireMessage {
    bool fromClient;
    QByteArray bytes;
    // The number of TCP segments HexDump cuts the bytes into. It is used as a divisor there and
    // must be at least 1.
    int segments = 1;
};

// Composes the messages both sides send, with the server's writers and the
// panel's standard address space.
class TConversation {
public:
    // ReadResponse looks up standard nodes and uses the pointers it gets at once, so the address
    // space has to be built before any message is composed.
    TConversation()
    {
        endpoint_->BuildStandardAddressSpace(true);
    }

    void Add(bool fromClient, const QByteArray& bytes, int segments = 1) { messages.push_back({fromClient, bytes, segments}); }

    // Puts the message header in front of an already encoded rest. The size field counts the
    // header too: 4 bytes of kind and 4 of size, plus 4 of channel id when secure. Hello's rest is
    // five 4-byte numbers and a 24-character URL with its 4-byte length, 48 bytes, so its size
    // field says 56.
    static QByteArray Frame(const char* kind, const QByteArray& rest, bool secure)
    {
        TUA_CodecContext ctx;
        // Exactly four characters are taken: the three-letter message type and the chunk letter,
        // which is F (final) in the messages composed by this class.
        QByteArray m(kind, 4);
        WriteUnsigned(ctx, m, std::uint32_t(rest.size() + (secure ? 12 : 8)), 4);
        if (secure)
            WriteUnsigned(ctx, m, kChannel, 4);
        return m + rest;
    }

    // The fields stand in wire order: authentication token, timestamp, handle, diagnostics mask,
    // audit id, timeout and additional header. The token is a null NodeId in each request, as no
    // server processes this composed conversation. The last three zero bytes are a null type id of
    // two bytes and an encoding byte that says no body follows.
    QByteArray RequestHeader(std::uint32_t handle)
    {
        QByteArray o;
        WriteNodeId(ctx_, o, TUA_NodeId());
        WriteDateTime(ctx_, o, UA_DateTimeNow(ctx_.Clock));
        WriteUnsigned(ctx_, o, handle, 4);
        WriteUnsigned(ctx_, o, 0, 4);
        WriteString(ctx_, o, {});
        WriteUnsigned(ctx_, o, 10000, 4);
        o.append(QByteArray::fromHex("000000"));
        return o;
    }

    // SkipToResponseBody steps over these same fields in the same order, so a field added or
    // resized here has to be changed there as well.
    QByteArray ResponseHeader(std::uint32_t handle)
    {
        QByteArray o;
        WriteDateTime(ctx_, o, UA_DateTimeNow(ctx_.Clock));
        WriteUnsigned(ctx_, o, handle, 4);
        WriteUnsigned(ctx_, o, 0, 4);
        o.append(char(0));                       // no diagnostics
        WriteInteger(ctx_, o, -1, 4);            // no string table
        o.append(QByteArray::fromHex("000000"));  // no additional header
        return o;
    }

    // A MSG with its symmetric and sequence headers.
    QByteArray Msg(std::uint32_t type, const QByteArray& headerAndBody)
    {
        QByteArray o;
        WriteUnsigned(ctx_, o, kToken, 4);
        // Both counters move on with each message, whichever side sends it. OpenRequest takes 1
        // from each, so the first Msg carries 2; messages must therefore be composed in the order
        // in which they are sent.
        WriteUnsigned(ctx_, o, ++sequence_, 4);
        WriteUnsigned(ctx_, o, ++requestId_, 4);
        WriteNodeId(ctx_, o, TUA_NodeId::CreateNumeric(type));
        return Frame("MSGF", o + headerAndBody, true);
    }

    QByteArray Hello()
    {
        QByteArray o;
        // Protocol version 0, then receive and send buffers of 65536 bytes, then 0 twice for no
        // limit on message size and chunk count.
        for (std::uint32_t v : {0u, 65536u, 65536u, 0u, 0u})
            WriteUnsigned(ctx_, o, v, 4);
        WriteString(ctx_, o, kEndpointUrl.toUtf8());
        return Frame("HELF", o, false);
    }

    // An OPN carries an asymmetric header where a MSG has its token id: the policy URI, then the
    // sender's certificate and the receiver's thumbprint, both left out because policy None has no
    // keys. The sequence header and the type id follow it.
    QByteArray OpenRequest()
    {
        QByteArray o;
        WriteString(ctx_, o, kPolicyNone.toUtf8());
        WriteString(ctx_, o, {});
        WriteString(ctx_, o, {});
        WriteUnsigned(ctx_, o, ++sequence_, 4);
        WriteUnsigned(ctx_, o, ++requestId_, 4);
        WriteNodeId(ctx_, o, TUA_NodeId::CreateNumeric(446));
        o += RequestHeader(1);
        for (std::uint32_t v : {0u, 0u, 1u})
            WriteUnsigned(ctx_, o, v, 4);
        WriteString(ctx_, o, {});
        WriteUnsigned(ctx_, o, 600000, 4);
        return Frame("OPNF", o, true);
    }

    QByteArray OpenResponse()
    {
        QByteArray o;
        WriteString(ctx_, o, kPolicyNone.toUtf8());
        WriteString(ctx_, o, {});
        WriteString(ctx_, o, {});
        // The sequence number and request id are literal ones and do not touch the shared
        // counters. The request id repeats the 1 that OpenRequest got as the first to draw from
        // the counter, which ties this answer to it.
        WriteUnsigned(ctx_, o, 1, 4);
        WriteUnsigned(ctx_, o, 1, 4);
        WriteNodeId(ctx_, o, TUA_NodeId::CreateNumeric(449));
        o += ResponseHeader(1);
        WriteUnsigned(ctx_, o, 0, 4);
        WriteUnsigned(ctx_, o, kChannel, 4);
        WriteUnsigned(ctx_, o, kToken, 4);
        WriteDateTime(ctx_, o, UA_DateTimeNow(ctx_.Clock));
        WriteUnsigned(ctx_, o, 3600000, 4);
        WriteString(ctx_, o, {});
        return Frame("OPNF", o, true);
    }

    QByteArray CreateSession()
    {
        QByteArray o = RequestHeader(2);
        WriteString(ctx_, o, "urn:test:client");
        WriteString(ctx_, o, "urn:test:product");
        WriteLocalizedText(ctx_, o, QStringLiteral("Test client"), QString());
        WriteUnsigned(ctx_, o, 1, 4);
        WriteString(ctx_, o, {});
        WriteString(ctx_, o, {});
        WriteUnsigned(ctx_, o, 1, 4);
        WriteString(ctx_, o, "opc.tcp://client:4841");
        WriteString(ctx_, o, {});
        WriteString(ctx_, o, kEndpointUrl.toUtf8());
        // The Cyrillic part makes the test cover multi-byte text. The length prefix counts UTF-8
        // bytes, so these 13 characters are written as 18 bytes, and both tshark and
        // ReadCreateSessionRequest must give back the same name.
        WriteString(ctx_, o, "Session Шлейф");
        WriteString(ctx_, o, QByteArray(32, 'n'));
        WriteString(ctx_, o, {});
        WriteReal(ctx_, o, 8, {}, 1200000);
        WriteUnsigned(ctx_, o, 0, 4);
        return Msg(461, o);
    }

    // Composes ActivateSession for one of two identity tokens. The handle is 4 for the user name
    // and 3 for the anonymous token, following the order in which SetUp adds them.
    QByteArray Activate(bool userName)
    {
        QByteArray o = RequestHeader(userName ? 4 : 3);
        WriteString(ctx_, o, {});
        WriteString(ctx_, o, {});
        WriteInteger(ctx_, o, -1, 4);  // no software certificates
        WriteUnsigned(ctx_, o, 1, 4);
        WriteString(ctx_, o, "ru");
        // The token is encoded into its own buffer because its byte length has to be written
        // before it. The anonymous token is a 4-byte length and 9 characters, so 13 is written as
        // its size.
        QByteArray token;
        if (userName) {
            WriteString(ctx_, token, "username");
            WriteString(ctx_, token, "operator");
            WriteString(ctx_, token, "s3cret");
            WriteString(ctx_, token, {});
        } else {
            WriteString(ctx_, token, "anonymous");
        }
        WriteNodeId(ctx_, o, TUA_NodeId::CreateNumeric(userName ? UA_UserNameIdentityToken : UA_AnonymousIdentityToken));
        // Encoding byte 1 says that the extension object has a binary body, so a length and that
        // many bytes must follow.
        o.append(char(1));
        WriteUnsigned(ctx_, o, std::uint32_t(token.size()), 4);
        o += token;
        WriteString(ctx_, o, {});
        WriteString(ctx_, o, {});
        return Msg(467, o);
    }

    QByteArray CreateSubscription()
    {
        QByteArray o = RequestHeader(5);
        WriteReal(ctx_, o, 8, {}, 500);
        for (std::uint32_t v : {1200u, 50u, 0u})
            WriteUnsigned(ctx_, o, v, 4);
        o.append(char(1)).append(char(0));
        return Msg(787, o);
    }

    // Values of standard nodes as the address space holds them, the last with
    // both timestamps, then an Argument structure.
    QByteArray ReadResponse()
    {
        QByteArray o = ResponseHeader(6);
        // Four nodes and the hand-written Argument value make five results. The field test reads
        // exactly five and then expects the end of the message, so both places change together.
        WriteInteger(ctx_, o, qsizetype(std::size(kReadNodes)) + 1, 4);
        for (std::uint32_t id : kReadNodes) {
            tUA_XML_NODE* node = endpoint_->FindNode(id);
            // The mask says which parts of a DataValue are present: 0x01 is the value, 0x04 the
            // source timestamp and 0x08 the server timestamp. 0x0D is all three together, used for
            // the last node alone, which is why tshark shows a single server timestamp for this
            // message.
            const std::uint8_t mask = id == 2259 ? 0x0D : 0x01;
            EXPECT_EQ(WriteDataValue(ctx_, o, mask, node->GetAttr(QStringLiteral("Value")), 0,
                                     std::uint8_t(node->GetAttr(QStringLiteral("DataType")).toInt()), 0),
                      UA_STATUSCODE_GOOD);
        }
        // The fifth DataValue is built by hand: a mask for the value alone, then a variant type
        // byte whose 0x80 bit marks an array. That bit makes an element count necessary, hence the
        // 1 that follows.
        o.append(char(0x01)).append(char(0x80 | UA_TYPE_EXTENSIONOBJECT));
        WriteUnsigned(ctx_, o, 1, 4);
        // The fields of the structure are separated by backslashes. tshark must later show the
        // third one as the argument's name and the last one as its description text.
        auto argument = TUA_ExtensionObject::Create(QStringLiteral("298\\1\\Argument1\\6\\0\\-1\\0\\this is description"));
        EXPECT_EQ(WriteExtensionObject(ctx_, o, *argument), UA_STATUSCODE_GOOD);
        WriteInteger(ctx_, o, -1, 4);
        return Msg(634, o);
    }

    QByteArray BrowseResponse()
    {
        QByteArray o = ResponseHeader(7);
        WriteInteger(ctx_, o, 1, 4);
        WriteUnsigned(ctx_, o, 0, 4);
        WriteString(ctx_, o, {});
        WriteInteger(ctx_, o, 1, 4);
        // 63 sets the six low mask bits, so each optional part of the reference is written. The
        // field test reads them back in turn: reference type, direction, target, browse name,
        // display name, node class and type definition.
        WriteReferenceDescription(ctx_, o, 63, TUA_NodeId::CreateNumeric(2253), TUA_NodeId::CreateNumeric(35), true,
                                  QStringLiteral("Server"), 1, TUA_NodeId::CreateNumeric(2004));
        WriteInteger(ctx_, o, -1, 4);
        return Msg(530, o);
    }

    // The field test depends on this order: strings at positions 0 and 2, a UInt32 at 1 and an
    // Int32 at 3. ReadResponse also tests for 2259 by its id to add the timestamps.
    static constexpr std::uint32_t kReadNodes[] = {2261, 11702, 2256, 2259};
    std::vector<TWireMessage> messages;

private:
    TUA_CodecContext ctx_{[] { return kNow; }};
    TUA_TCP_Server server_;
    // Initialised from server_, so server_ has to stay declared above it; members are constructed
    // in order of declaration.
    TUA_EndPoint* endpoint_ = server_.AddEndPoint(kEndpointUrl);
    std::uint32_t sequence_ = 0;
    std::uint32_t requestId_ = 0;
};

// text2pcap's input: each segment as an offset-numbered hex dump, "I" for the
// client's side, "O" for the server's.
QByteArray HexDump(const std::vector<TWireMessage>& messages)
{
    QByteArray dump;
    for (const TWireMessage& m : messages) {
        // Division rounded up, so that the last segment takes what is left: 100 bytes in 3
        // segments become 34, 34 and 32. An empty message gives a part of 0, but the loop below
        // then does not run at all.
        const qsizetype part = (m.bytes.size() + m.segments - 1) / m.segments;
        for (qsizetype start = 0; start < m.bytes.size(); start += part) {
            const QByteArray segment = m.bytes.mid(start, part);
            dump += m.fromClient ? "I\n" : "O\n";
            // Offsets start again at 000000 for each segment and go on with 000010, 000020 and so
            // on. The return to zero is what tells text2pcap that a new packet begins.
            for (qsizetype i = 0; i < segment.size(); i += 16)
                dump += QByteArray::number(i, 16).rightJustified(6, '0') + ' ' + segment.mid(i, 16).toHex(' ') + '\n';
        }
    }
    return dump;
}

// Composes the conversation and turns it into a capture file afresh for each test. The temporary
// directory holds both the text and the capture and is removed with the fixture.
class CaptureE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The order of these calls is the order on the wire, and the tests address messages by it:
        // 0 is the Hello, 1 the Acknowledge, 2 and 3 the channel opening, 4 to 7 the client's
        // requests, 8 the ReadResponse and 9 the BrowseResponse.
        conv.Add(true, conv.Hello());
        TUA_CodecContext ctx;
        QByteArray ack;
        WriteAcknowledge(ctx, ack, UA_AcknowledgeFor(UA_rdHello{0, 65536, 65536, 0, 0, {}}));
        conv.Add(false, ack);
        conv.Add(true, conv.OpenRequest());
        conv.Add(false, conv.OpenResponse());
        conv.Add(true, conv.CreateSession());
        conv.Add(true, conv.Activate(false));
        conv.Add(true, conv.Activate(true));
        conv.Add(true, conv.CreateSubscription());
        // Three segments force tshark and LoadPacketDump to put a message together from several
        // packets; the other messages travel in one packet each.
        conv.Add(false, conv.ReadResponse(), 3);
        conv.Add(false, conv.BrowseResponse());

        QFile text(Path("conversation.txt"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write(HexDump(conv.messages));
        text.close();
        const TToolRun made = RunTool(QStringLiteral("text2pcap"),
                                      {"-q", "-D", "-4", "127.0.0.1,127.0.0.2", "-T", "51000,4840", Path("conversation.txt"),
                                       Path("conversation.pcap")});
        // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on
        // with a capture that was not made.
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }

    QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    // One line per OPC UA message, the fields separated by "|".
    QList<QStringList> Fields(const QStringList& fields)
    {
        // The aggregator joins a field that occurs several times in one message, so two strings
        // arrive as "a;b" in a single column. The columns come in the order of the requested
        // names.
        QStringList args{"-r", Path("conversation.pcap"), "-Y", "opcua", "-T", "fields", "-E", "separator=|",
                         "-E", "aggregator=;"};
        for (const QString& f : fields)
            args << "-e" << f;
        const TToolRun run = RunTool(QStringLiteral("tshark"), args);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        QList<QStringList> rows;
        // Empty lines are dropped here, above all the piece after the final newline. Empty columns
        // within a line are kept by the second split, so an index still means the same field when
        // a message lacks some of the others.
        for (const QString& line : QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts))
            rows << line.split(u'|');
        return rows;
    }

    QTemporaryDir dir;
    TConversation conv;
};

TEST_F(CaptureE2eTest, TsharkDecodesEveryMessageWithoutComplaint)
{
    // The filter passes just malformed packets and expert remarks from that severity up, so no
    // output means no complaint. The exit code is checked first because a run that failed could
    // print nothing as well.
    const TToolRun bad = RunTool(QStringLiteral("tshark"),
                                 {"-r", Path("conversation.pcap"), "-Y", "_ws.malformed || _ws.expert.severity >= 8388608"});
    ASSERT_EQ(bad.exitCode, 0) << bad.err.toStdString();
    EXPECT_TRUE(bad.out.trimmed().isEmpty()) << bad.out.toStdString();

    const QList<QStringList> rows = Fields({"opcua.transport.type", "opcua.servicenodeid.numeric"});
    QStringList seen;
    for (const QStringList& r : rows)
        seen << r.join(u' ');
    // Hello and Acknowledge have no service id; the empty second column leaves the space at the
    // end of "HEL " and "ACK ".
    EXPECT_EQ(seen, (QStringList{"HEL ", "ACK ", "OPN 446", "OPN 449", "MSG 461", "MSG 467", "MSG 467", "MSG 787",
                                 "MSG 634", "MSG 530"}));
}

// The position of a service response's body: past the MSG headers, the
// response TypeId and the response header.
qint64 SkipToResponseBody(TUA_CodecContext& ctx, const QByteArray& m)
{
    // The first 12 bytes are kind, size and channel id, the second 12 are token id, sequence
    // number and request id.
    qint64 pos = 12 + 12;
    ReadNodeId(ctx, m, pos);
    ReadDateTime(ctx, m, pos);
    // These 8 bytes are the request handle and the service result.
    SkipBytes(m, pos, 8);
    SkipBuiltin(ctx, m, pos, UA_TYPE_DIAGNOSTICINFO);
    // Steps over the count of the string table alone. That is enough because ResponseHeader writes
    // -1; a table with entries would leave pos in the middle of them.
    SkipBytes(m, pos, 4);
    SkipBuiltin(ctx, m, pos, UA_TYPE_EXTENSIONOBJECT);
    return pos;
}

// The fields tshark shows are those written, and those our readers decode.
TEST_F(CaptureE2eTest, TsharkFieldsMatchWhatWasWrittenAndWhatOurReadersDecode)
{
    const QList<QStringList> rows = Fields({"opcua.transport.endpoint", "opcua.transport.rbs", "opcua.security.spu",
                                            "opcua.SessionName", "opcua.PolicyId", "opcua.UserName",
                                            "opcua.RequestedPublishingInterval", "opcua.String", "opcua.UInt32",
                                            "opcua.Int32", "opcua.datavalue.ServerTimestamp", "opcua.Name",
                                            "opcua.loctext.Text", "opcua.qualname.Name", "opcua.IsForward",
                                            "opcua.LocaleIds"});
    // One row per message, even for the ReadResponse sent in three segments, is what lets rows[i]
    // and m[i] be compared by the same index below.
    ASSERT_EQ(rows.size(), qsizetype(conv.messages.size()));
    // Names the columns of rows, so the order must match the field list passed to Fields above. A
    // field added to one has to be added to the other at the same place.
    enum { Endpoint, Rbs, Policy, Session, PolicyId, User, Interval, String, UInt32, Int32, ServerTs, ArgName,
           Text, QName, Forward, Locales };
    const auto& m = conv.messages;

    TUA_CodecContext ctx;
    // Plain messages are read from 8, past kind and size. The secure ones below start at 12, past
    // the channel id too.
    qint64 pos = 8;
    UA_rdHello hello;
    ASSERT_EQ(ReadHello(ctx, m[0].bytes, hello, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(rows[0][Endpoint], kEndpointUrl);
    EXPECT_EQ(hello.EndpointUrl, kEndpointUrl);
    EXPECT_EQ(rows[0][Rbs], QString::number(hello.ReceiveBufferSize));

    UA_rdAcknowledge ack;
    pos = 8;
    ASSERT_EQ(ReadAcknowledge(ctx, m[1].bytes, ack, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(rows[1][Rbs], "32768");
    EXPECT_EQ(ack.ReceiveBufferSize, 32768u);

    UA_AsymmAlgHeader aah;
    UA_OPNHdr opn;
    pos = 12;
    // Each reader moves pos to the end of what it has read, so the request reader below starts
    // where the asymmetric header ended; swapping the two calls would misread both.
    ASSERT_EQ(ReadAsymmetricHeader(ctx, m[2].bytes, aah, pos), UA_STATUSCODE_GOOD);
    ASSERT_EQ(ReadOpnRequest(ctx, m[2].bytes, opn, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(rows[2][Policy], kPolicyNone);
    EXPECT_EQ(aah.SecurityPolicyUri, kPolicyNone);
    EXPECT_EQ(opn.RequestedLifetime, 600000);

    UA_MSGHdr header;
    UA_ClientDescription session;
    pos = 12;
    ASSERT_EQ(ReadMsgHeaders(ctx, m[4].bytes, header, pos), UA_STATUSCODE_GOOD);
    ASSERT_EQ(ReadCreateSessionRequest(ctx, m[4].bytes, session, pos), UA_STATUSCODE_GOOD);
    // Landing exactly on the end shows that the reader consumed each field and left no byte over.
    // The other requests and responses that check pos do so for the same reason.
    EXPECT_EQ(pos, m[4].bytes.size());
    EXPECT_EQ(rows[4][Session], "Session Шлейф");
    EXPECT_EQ(session.sessionName, "Session Шлейф");
    EXPECT_EQ(rows[4][Text], session.applicationName);
    EXPECT_EQ(session.discoveryUrls, "opc.tcp://client:4841");

    for (int i : {5, 6}) {
        TUA_CodecContext each;
        UA_ClientAlgSignature activate;
        pos = 12;
        ASSERT_EQ(ReadMsgHeaders(each, m[size_t(i)].bytes, header, pos), UA_STATUSCODE_GOOD);
        ASSERT_EQ(ReadActivateSessionRequest(each, m[size_t(i)].bytes, activate, pos), UA_STATUSCODE_GOOD);
        EXPECT_EQ(pos, m[size_t(i)].bytes.size());
        EXPECT_EQ(rows[i][PolicyId], activate.userPolicyId);
        EXPECT_EQ(rows[i][User], activate.userName);
        EXPECT_EQ(rows[i][Locales], activate.localeIds.join(u';'));
    }
    EXPECT_EQ(rows[5][PolicyId], "anonymous");
    EXPECT_EQ(rows[6][User], "operator");

    UA_CreateSubscribeParameters subscription;
    pos = 12;
    ASSERT_EQ(ReadMsgHeaders(ctx, m[7].bytes, header, pos), UA_STATUSCODE_GOOD);
    ASSERT_EQ(ReadCreateSubscriptionParameters(ctx, m[7].bytes, subscription, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(rows[7][Interval], UA_FloatToText(subscription.RequestedPublishingInterval));
    EXPECT_EQ(rows[7][Interval], "500");

    // The ReadResponse: past the response header, each DataValue into a node.
    const QByteArray& read = m[8].bytes;
    pos = SkipToResponseBody(ctx, read);
    const auto count = ReadInteger(ctx, read, pos, 4);
    ASSERT_EQ(count.value, 5);
    QStringList strings, texts;
    std::vector<std::unique_ptr<tUA_XML_NODE>> values;
    for (int i = 0; i < 5; ++i) {
        values.push_back(std::make_unique<tUA_XML_NODE>());
        ASSERT_EQ(ReadDataValueToNode(ctx, read, pos, *values.back()), UA_STATUSCODE_GOOD);
        texts << values.back()->GetText();
    }
    EXPECT_EQ(ReadInteger(ctx, read, pos, 4).value, -1);
    EXPECT_EQ(pos, read.size());
    // tshark gathers the strings of all five values into one column, so the first and third values
    // are joined with the aggregator character. The numbers at positions 1 and 3 appear in columns
    // of their own.
    EXPECT_EQ(rows[8][String], texts[0] + u';' + texts[2]);
    EXPECT_EQ(rows[8][String], "Krenal_OPS_UA_Server;Running");
    EXPECT_EQ(rows[8][UInt32], texts[1]);
    EXPECT_EQ(rows[8][Int32], texts[3]);
    EXPECT_EQ(rows[8][Int32], "0");
    // The fourth value is the one written with timestamps. Its ticks must equal the frozen clock,
    // and tshark must print the same moment from the same bytes.
    const std::int64_t ticks = values[3]->GetAttr(QStringLiteral("ServerTimeStamp")).toLongLong();
    EXPECT_EQ(ticks, UA_DateTimeNow([] { return kNow; }));
    EXPECT_EQ(rows[8][ServerTs], QStringLiteral("Jan  2, 2026 03:04:05.678000000 UTC"));
    EXPECT_EQ(rows[8][ArgName], "Argument1");
    EXPECT_EQ(rows[8][Text], "this is description");

    // The BrowseResponse's one reference.
    const QByteArray& browse = m[9].bytes;
    // From here the reads mirror BrowseResponse field by field: result count, status, continuation
    // point, reference count, the reference itself and the missing diagnostics. The order cannot
    // be changed, as each read starts where the previous one stopped.
    pos = SkipToResponseBody(ctx, browse);
    EXPECT_EQ(ReadInteger(ctx, browse, pos, 4).value, 1);
    EXPECT_EQ(ReadUnsigned(ctx, browse, pos, 4).value, 0u);
    EXPECT_EQ(ReadString(ctx, browse, pos).value, "");
    EXPECT_EQ(ReadInteger(ctx, browse, pos, 4).value, 1);
    const auto type = ReadNodeId(ctx, browse, pos);
    const auto forward = ReadUnsigned(ctx, browse, pos, 1);
    const auto target = ReadNodeId(ctx, browse, pos);
    std::uint16_t ns = 9;
    const auto name = ReadQualifiedName(ctx, browse, pos, &ns);
    QString locale;
    const auto display = ReadLocalizedText(ctx, browse, pos, &locale);
    EXPECT_EQ(*type.value, TUA_NodeId::CreateNumeric(35));
    EXPECT_EQ(*target.value, TUA_NodeId::CreateNumeric(2253));
    EXPECT_EQ(rows[9][QName], name.value);
    EXPECT_EQ(rows[9][Text], display.value);
    EXPECT_EQ(rows[9][Forward], QString::number(forward.value));
    EXPECT_EQ(rows[9][QName], "Server");
    EXPECT_EQ(locale, "en");
    EXPECT_EQ(ReadUnsigned(ctx, browse, pos, 4).value, 1u);
    EXPECT_EQ(*ReadNodeId(ctx, browse, pos).value, TUA_NodeId::CreateNumeric(2004));
    EXPECT_EQ(ReadInteger(ctx, browse, pos, 4).value, -1);
    EXPECT_EQ(pos, browse.size());
    // The same context served all reads in this test but those of the two activations, so this one
    // check covers them together.
    EXPECT_FALSE(ctx.Failed());
}

TEST_F(CaptureE2eTest, TextDumpReadsBackAsTheSameMessages)
{
    // Converts the binary capture into the text dump format that LoadPacketDump parses, which
    // closes the circle from composed bytes back to bytes.
    const TToolRun dumped = RunTool(QStringLiteral("editcap"), {"-F", "k12text", Path("conversation.pcap"), Path("conversation.k12")});
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err.toStdString();
    QList<TTCP_Message> messages;
    const std::optional<int> count = LoadPacketDump(Path("conversation.k12"), messages);
    ASSERT_TRUE(count.has_value());
    ASSERT_EQ(*count, int(conv.messages.size()));
    for (size_t i = 0; i < conv.messages.size(); ++i) {
        const TTCP_Message& got = messages[qsizetype(i)];
        EXPECT_TRUE(got.Valid());
        // Compared byte for byte, so the ReadResponse passes only if its three segments were
        // joined in order with nothing lost.
        EXPECT_EQ(got.Payload(), conv.messages[i].bytes) << i;
        EXPECT_EQ(got.SourcePort(), conv.messages[i].fromClient ? 51000 : 4840);
        TUA_CodecContext ctx;
        UA_PacketHeader header;
        EXPECT_EQ(ReadMessageHeader(ctx, got.Payload(), header), UA_HeaderError::None);
        EXPECT_EQ(header.messageSize, std::uint32_t(got.Payload().size()));
    }
    // An Acknowledge is 28 bytes: 8 of header and five 4-byte numbers. After the four letters the
    // other 24 bytes are not printable, so each one shows as a dot.
    EXPECT_EQ(messages[1].ToText(), "TCP 4840->51000 = ACKF........................");
}

// The server's own answers, through a real connection, to a subscription's
// whole life and to a Write sent in three chunks: tshark reassembles the
// request and knows every response by its encoding id.
TEST(CaptureServerE2eTest, TsharkKnowsEveryAnswerOfTheRealServerAndTheChunkedRequest)
{
    using namespace ua_wire;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UA_Clock clock = [] { return kNow; };
    TUA_TCP_Server server(nullptr, clock);
    TUA_EndPoint* endpoint = server.AddEndPoint(kEndpointUrl);
    endpoint->BuildStandardAddressSpace(true);
    endpoint->Policies << kPolicyNone;
    // This node is the target of the monitored item and of the chunked Write further down. Its
    // data type 12 is the same type number that the Write puts before its value.
    endpoint->AddNode(85, 5567, QStringLiteral("Test String"), 2, 47, 68)
        ->SetAttr(QStringLiteral("Value"), QStringLiteral("x"))
        ->SetAttr(QStringLiteral("DataType"), QStringLiteral("12"));
    TUaServices services(endpoint, clock, [](const QString&) {});
    TUA_ConnectionHub hub;
    hub.Server = &server;
    hub.Services = &services;
    hub.Clock = clock;
    // Declared after the server, services and hub it works with, so it is destroyed before them.
    TUA_Connection connection(hub, QStringLiteral("127.0.0.1:51000"), QStringLiteral("127.0.0.1"));

    std::vector<TWireMessage> messages;
    std::uint32_t requestId = 1;
    // Records the request, hands it to the connection and records what comes back. One answer may
    // hold several messages in a row, so it is cut by the size in each header; fewer than 8 bytes
    // cannot hold a header and end the loop. An empty answer records nothing.
    const auto exchange = [&](const QByteArray& request) {
        messages.push_back({true, request});
        QByteArray answer = connection.Receive(request);
        while (answer.size() >= 8) {
            const qsizetype size = SizeOf(answer);
            messages.push_back({false, answer.left(size)});
            answer.remove(0, size);
        }
    };
    exchange(Hello());
    exchange(Open(0));
    // The channel id exists only once the Open request has been answered, and the session id below
    // only after CreateSession. Both are read from the connection because later requests have to
    // carry them.
    const std::uint32_t channel = connection.Channel().ChannelId;
    exchange(Msg(channel, 461, 0, CreateSessionBody(), ++requestId));
    const std::uint32_t session = connection.Session()->SessionId;
    exchange(Msg(channel, 467, session, ActivateAnonymous(), ++requestId));
    const auto service = [&](std::uint32_t type, const TFields& body) { exchange(Msg(channel, type, session, body.b, ++requestId)); };
    // The calls below build on each other: the later ones name subscription 1 and item 1, the
    // first of each that this connection creates. The item is deleted before its subscription.
    service(787, TFields().Double(1000).U32(60).U32(5).U32(0).Byte(1).Byte(0));
    service(751, TFields().U32(1).U32(2).I32(1).Node(5567).U32(13).I32(-1).Raw(QByteArray(2, '\0')).I32(-1).U32(2)
                     .U32(7).Double(1000).Node(0).Byte(0).U32(10).Byte(1));
    service(793, TFields().U32(1).Double(2000).U32(60).U32(5).U32(0).Byte(1));
    service(799, TFields().Byte(0).I32(1).U32(1));
    service(769, TFields().U32(1).U32(1).I32(1).U32(1));
    service(781, TFields().U32(1).I32(1).U32(1));
    service(847, TFields().I32(1).U32(1));

    // A 40 KB Write in three chunks.
    const QByteArray whole = Msg(channel, 673, session,
                                 TFields().I32(1).Node(5567).U32(13).I32(-1).Byte(1).Byte(12).Str(QByteArray(40 * 1024, 'w')).b,
                                 ++requestId);
    // Drops the 24 bytes of message, security and sequence headers. What remains, from the type id
    // on, is the content the chunks share out, while each chunk gets headers of its own.
    const QByteArray rest = whole.mid(24);
    // Rounded up so that three pieces cover everything: 41000 bytes would give 13667, 13667 and
    // 13666.
    const qsizetype piece = (rest.size() + 2) / 3;
    for (int i = 0; i < 3; ++i) {
        TFields f;
        // C marks a chunk with more to come and F the last. All three carry the same request id,
        // which makes them one request, while the sequence numbers run from 100 to 102.
        f.Raw("MSG").Raw(QByteArray(1, i < 2 ? 'C' : 'F')).U32(0).U32(channel).U32(11).U32(100 + i).U32(requestId);
        f.Raw(rest.mid(i * piece, piece));
        // The size was written as 0 above because it is known only when the piece has been added;
        // it is filled in here, before the chunk is sent.
        PatchSize(f.b);
        exchange(f.b);
    }
    // 40960 characters in the node show that the server joined all three chunks, before tshark is
    // asked to do the same from the capture.
    EXPECT_EQ(endpoint->FindNode(5567)->GetAttr(QStringLiteral("Value")).size(), 40 * 1024);

    QFile text(dir.filePath(QStringLiteral("server.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(HexDump(messages));
    text.close();
    const QString pcap = dir.filePath(QStringLiteral("server.pcap"));
    const TToolRun made = RunTool(QStringLiteral("text2pcap"),
                                  {"-q", "-D", "-4", "127.0.0.1,127.0.0.2", "-T", "51000,4840", text.fileName(), pcap});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const TToolRun bad = RunTool(QStringLiteral("tshark"),
                                 {"-r", pcap, "-Y", "_ws.malformed || _ws.expert.severity >= 8388608"});
    ASSERT_EQ(bad.exitCode, 0) << bad.err.toStdString();
    EXPECT_TRUE(bad.out.trimmed().isEmpty()) << bad.out.toStdString();
    // The filter leaves out packets without a service id, so Hello and Acknowledge give no line.
    const TToolRun ids = RunTool(QStringLiteral("tshark"), {"-r", pcap, "-Y", "opcua.servicenodeid.numeric", "-T", "fields",
                                                             "-e", "opcua.servicenodeid.numeric"});
    ASSERT_EQ(ids.exitCode, 0) << ids.err.toStdString();
    const QStringList seen = QString::fromUtf8(ids.out).split(u'\n', Qt::SkipEmptyParts);
    // Each request id is followed by its answer's, which is 3 higher, such as 461 and 464. The
    // chunked Write shows up as a single 673 with a single 676.
    EXPECT_EQ(seen, (QStringList{"446", "449", "461", "464", "467", "470", "787", "790", "751", "754", "793", "796",
                                 "799", "802", "769", "772", "781", "784", "847", "850", "673", "676"}));
}

}  // namespace
}  // namespace norva
