/*
 * Encodes OPC UA request bodies field by field and checks what the session and subscription
 * readers take from them. TBody appends each field to one byte array, and ActivateHead and
 * CreateSession build the parts that several cases share. A test hands the bytes to a reader with
 * a position starting at 0, then compares the decoded fields and, for good session requests, that
 * the position stopped at the last byte. Fields carry no tags, so the order of the chained calls
 * is the wire order.
 */
#include "opcua/ua_request_bodies.h"
#include "opcua/ua_writer.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

// Builds request bodies with the writers, as a client would send them.
class TBody {
public:
    TBody& Str(const QByteArray& s)
    {
        WriteString(ctx_, out, s);
        return *this;
    }
    TBody& U32(std::uint32_t v)
    {
        WriteUnsigned(ctx_, out, v, 4);
        return *this;
    }
    TBody& Byte(std::uint8_t v)
    {
        WriteUnsigned(ctx_, out, v, 1);
        return *this;
    }
    TBody& Node(std::uint32_t id)
    {
        WriteNodeId(ctx_, out, TUA_NodeId::CreateNumeric(id));
        return *this;
    }
    // Adds no length prefix, so the bytes must already be in their encoded form.
    TBody& Raw(const QByteArray& bytes)
    {
        out.append(bytes);
        return *this;
    }
    // An identity token: TypeId, encoding 1, its body with its length.
    TBody& Token(std::uint32_t type, const TBody& body)
    {
        // The length comes from the finished body, so the body must be complete before it is
        // passed in.
        Node(type).Byte(1).U32(std::uint32_t(body.out.size()));
        return Raw(body.out);
    }

    // Public because WriteReal appends to it directly; TBody has no method of its own for doubles.
    QByteArray out;

private:
    TUA_CodecContext ctx_;
};

// The signature's two strings are empty, and the certificate count 0xFFFFFFFF is -1, a null array.
// Locale ids alternate, so 2 gives "en", "ru". A full request still needs a token and the two
// strings of its signature after this.
TBody ActivateHead(std::int32_t locales = 0)
{
    TBody b;
    b.Str({}).Str({}).U32(0xFFFFFFFF).U32(std::uint32_t(locales));
    for (int i = 0; i < locales; ++i)
        b.Str(i % 2 ? "ru" : "en");
    return b;
}

TEST(ActivateSession, UserNameThenAnonymousLeavesNothingBehind)
{
    TUA_CodecContext first;
    first.ReadTraceOn = true;
    TBody user = ActivateHead(2);
    user.Token(UA_UserNameIdentityToken, TBody().Str("username").Str("operator").Str("s3cret-pass").Str({}))
        .Str({}).Str({});
    // One result object serves all three reads, so a field the reader failed to reset would show
    // the previous user's data.
    UA_ClientAlgSignature r;
    qint64 pos = 0;
    ASSERT_EQ(ReadActivateSessionRequest(first, user.out, r, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(pos, user.out.size());
    EXPECT_EQ(r.userName, "operator");
    EXPECT_EQ(r.userPassword, "s3cret-pass");
    EXPECT_EQ(r.localeIds, (QStringList{"en", "ru"}));
    EXPECT_TRUE(first.ReadTraceLines.filter("localeId1").size() == 1);
    // The trace may name the user but must not hold the password.
    EXPECT_TRUE(first.ReadTraceLines.filter("s3cret").isEmpty()) << test::S(first.ReadTraceLines);
    EXPECT_EQ(first.ReadTraceLines.filter("userName").size(), 1);

    TUA_CodecContext second;
    TBody anon = ActivateHead();
    anon.Token(UA_AnonymousIdentityToken, TBody().Str("anonymous")).Str({}).Str({});
    pos = 0;
    ASSERT_EQ(ReadActivateSessionRequest(second, anon.out, r, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(r.userPolicyId, "anonymous");
    EXPECT_EQ(r.userName, "");
    EXPECT_EQ(r.userPassword, "");
    EXPECT_TRUE(r.localeIds.isEmpty());

    // An unknown token kind: its body is passed over and its fields stay empty.
    TBody issued = ActivateHead();
    issued.Token(940, TBody().Str("issued").Str("tokendata").Str({})).Str("alg").Str({});
    pos = 0;
    TUA_CodecContext third;
    ASSERT_EQ(ReadActivateSessionRequest(third, issued.out, r, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(r.userPolicyId, "");
    EXPECT_EQ(r.userTokenAlgorithm, "alg");
    // The token's length lets the reader step over the unknown body; "alg" and this end position
    // show that it landed on the next field.
    EXPECT_EQ(pos, issued.out.size());
}

TEST(ActivateSession, CountsBeyondTheLimitsAreRefusedAtOnce)
{
    // Each body breaks one bound. In the last one the token claims 2 bytes, while its string needs
    // 4 for the length and 9 for the text, so the bytes exist but lie outside the token.
    const struct {
        const char* label;
        QByteArray bytes;
    } cases[] = {
        {"101 locale ids", ActivateHead(101).out},
        {"locale count past the bytes", TBody().Str({}).Str({}).U32(0).U32(50).out},
        {"certificate count 0x7FFFFFFF", TBody().Str({}).Str({}).U32(0x7FFFFFFF).out},
        {"certificate count -2", TBody().Str({}).Str({}).U32(0xFFFFFFFE).out},
        {"token longer than the message", ActivateHead().Node(UA_AnonymousIdentityToken).Byte(1).U32(1000).out},
        {"token fields past its length", ActivateHead().Node(UA_AnonymousIdentityToken).Byte(1).U32(2).Str("anonymous").out},
    };
    for (const auto& c : cases) {
        TUA_CodecContext ctx;
        UA_ClientAlgSignature r;
        qint64 pos = 0;
        EXPECT_EQ(ReadActivateSessionRequest(ctx, c.bytes, r, pos), UA_STATUSCODE_BADDECODINGERROR) << c.label;
        // A refused request must not leave an oversized list behind either.
        EXPECT_LE(r.localeIds.size(), UA_MaxLocaleIds);
    }
}

TBody CreateSession(const QList<QByteArray>& urls, bool nullArray)
{
    TBody b;
    // The raw bytes are an already encoded application name, which the test reads back as
    // "Client".
    b.Str("urn:client").Str("urn:product").Raw(QByteArray::fromHex("0206000000436C69656E74")).U32(1).Str({}).Str({});
    // A null array is the count -1 with no elements, which differs on the wire from an empty list
    // with count 0.
    if (nullArray) {
        b.U32(0xFFFFFFFF);
    } else {
        b.U32(std::uint32_t(urls.size()));
        for (const QByteArray& u : urls)
            b.Str(u);
    }
    b.Str("urn:server").Str("opc.tcp://127.0.0.1:4840").Str("session 1").Str(QByteArray(32, 'n')).Str({});
    TUA_CodecContext ctx;
    WriteReal(ctx, b.out, 8, {}, 1200000);
    b.U32(0);
    return b;
}

TEST(CreateSession, DiscoveryUrlsNullOrListed)
{
    for (const auto& [urls, nullArray] : {std::pair{QList<QByteArray>{}, true},
                                          std::pair{QList<QByteArray>{"opc.tcp://a:1", "opc.tcp://b:2"}, false}}) {
        TUA_CodecContext ctx;
        const QByteArray body = CreateSession(urls, nullArray).out;
        UA_ClientDescription d;
        qint64 pos = 0;
        ASSERT_EQ(ReadCreateSessionRequest(ctx, body, d, pos), UA_STATUSCODE_GOOD);
        EXPECT_EQ(pos, body.size());
        EXPECT_EQ(d.applicationName, "Client");
        // The URLs are joined by a backslash and the letter n, two characters, not by a line
        // break.
        EXPECT_EQ(d.discoveryUrls, nullArray ? QString() : QStringLiteral("opc.tcp://a:1\\nopc.tcp://b:2"));
        EXPECT_EQ(d.serverUri, "urn:server");
        EXPECT_EQ(d.endpointUrl, "opc.tcp://127.0.0.1:4840");
        EXPECT_EQ(d.sessionName, "session 1");
        EXPECT_EQ(d.requestedSessionTimeout, 1200000);
    }
}

TEST(CreateSubscription, Parameters)
{
    TBody b;
    TUA_CodecContext w;
    WriteReal(w, b.out, 8, {}, 500);
    // PublishingEnabled is sent as 2, so the check below shows that a non-zero byte other than 1
    // also reads as true.
    b.U32(1200).U32(50).U32(0).Byte(2).Byte(9);
    UA_CreateSubscribeParameters p;
    TUA_CodecContext ctx;
    qint64 pos = 0;
    ASSERT_EQ(ReadCreateSubscriptionParameters(ctx, b.out, p, pos), UA_STATUSCODE_GOOD);
    EXPECT_EQ(p.RequestedPublishingInterval, 500);
    EXPECT_EQ(p.RequestedLifetimeCount, 1200u);
    EXPECT_TRUE(p.PublishingEnabled);
    EXPECT_EQ(p.Priority, 9);
    pos = 0;
    // The interval takes 8 bytes, so 10 bytes end in the middle of the lifetime count.
    EXPECT_EQ(ReadCreateSubscriptionParameters(ctx, b.out.left(10), p, pos), UA_STATUSCODE_BADDECODINGERROR);
}

}  // namespace
}  // namespace norva
