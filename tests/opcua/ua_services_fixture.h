/*
 * Lets tests call the OPC UA services directly, without sockets or a secure channel. A test builds
 * a body with TBody, passes it to Send or SendAll, which add a header and dispatch it on a
 * session, and takes the response apart with TAnswer. TServicesFixture owns the clock, server,
 * address space, log and default session that these calls share, and TSubscriptionFixture adds
 * helpers for subscriptions. TAnswer reads in sequence from one position, so fields have to be
 * read in the order in which they were encoded.
 */
#pragma once

// A server endpoint with a small address space, the services on it with a
// clock the test moves, sessions, and the encoders and decoders of the
// request and response bodies.

#include "core/model_services.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_reader.h"
#include "opcua/ua_services.h"
#include "opcua/ua_subscriptions.h"
#include "opcua/ua_tcp_server.h"
#include "opcua/ua_writer.h"
#include "opcua/ua_xml_node.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <vector>

namespace norva::ua_test {

// A panel register whose hardware requests are counted.
class TCountingRegister : public IRegisterValue {
public:
    explicit TCountingRegister(int value = 0) : value_(value) {}
    void Request() override { ++requests; }
    std::int32_t GetValue() const override { return value_; }
    void SetValue(std::int32_t value) override { value_ = value; }

    // Counts the calls of Request, so a test can tell a hardware request from a plain read of the
    // value.
    int requests = 0;

private:
    std::int32_t value_;
};

// A request body, field by field.
class TBody {
public:
    TBody& U32(std::uint64_t v) { WriteUnsigned(ctx_, b_, v, 4); return *this; }
    TBody& I32(std::int64_t v) { WriteInteger(ctx_, b_, v, 4); return *this; }
    TBody& Byte(std::uint64_t v) { WriteUnsigned(ctx_, b_, v, 1); return *this; }
    TBody& Double(double v) { WriteReal(ctx_, b_, 8, {}, v); return *this; }
    TBody& Time(std::int64_t v) { WriteDateTime(ctx_, b_, v); return *this; }
    TBody& Node(std::uint32_t id) { WriteNodeId(ctx_, b_, TUA_NodeId::CreateNumeric(id)); return *this; }
    TBody& String(const QByteArray& s) { WriteString(ctx_, b_, s); return *this; }
    // A string starts with its Int32 length, and -1 stands for null, as distinct from the length 0
    // of an empty one.
    TBody& NullString() { return I32(-1); }
    TBody& Qualified(const QString& name) { WriteQualifiedName(ctx_, b_, name, 0); return *this; }
    TBody& Variant(QString text, std::uint8_t type) { WriteVariantText(ctx_, b_, text, type); return *this; }
    TBody& Raw(const QByteArray& bytes) { b_.append(bytes); return *this; }
    // A null ExtensionObject.
    TBody& NoFilter() { return Node(0).Byte(0); }
    const QByteArray& Bytes() const { return b_; }

private:
    TUA_CodecContext ctx_;
    QByteArray b_;
};

// A response body, field by field.
class TAnswer {
public:
    explicit TAnswer(const QByteArray& b) : b_(b) {}
    std::uint32_t U32() { return std::uint32_t(ReadUnsigned(ctx_, b_, pos_, 4).value); }
    std::int32_t I32() { return std::int32_t(ReadInteger(ctx_, b_, pos_, 4).value); }
    std::uint8_t Byte() { return std::uint8_t(ReadUnsigned(ctx_, b_, pos_, 1).value); }
    double Double() { return ReadReal(ctx_, b_, pos_, 8).value; }
    std::int64_t Time() { return ReadDateTime(ctx_, b_, pos_).value; }
    QString Node()
    {
        const auto n = ReadNodeId(ctx_, b_, pos_);
        // An unreadable id becomes a question mark, so a comparison fails with a visible text
        // instead of reading through an empty value.
        return n.value ? NodeIdToText(*n.value) : QStringLiteral("?");
    }
    QByteArray String() { return ReadString(ctx_, b_, pos_).value; }
    QString Qualified() { return ReadQualifiedName(ctx_, b_, pos_, nullptr).value; }
    QString Localized() { return ReadLocalizedText(ctx_, b_, pos_, nullptr).value; }
    QString Variant(std::uint8_t* type = nullptr) { return ReadVariantText(ctx_, b_, pos_, type).value; }
    bool AtEnd() const { return pos_ == b_.size(); }
    // The read methods hand back only values; a decoding failure is kept in the shared context and
    // asked for here.
    bool Ok() const { return !ctx_.Failed(); }

    // A list of results, each read by `readOne`, and the empty diagnostics list after it.
    template <typename TReadOne>
    auto List(TReadOne readOne)
    {
        std::vector<decltype(readOne())> out;
        const std::int32_t n = I32();
        // A count of zero or less, such as the -1 of a null array, reads no element.
        for (std::int32_t i = 0; i < n; ++i)
            out.push_back(readOne());
        EXPECT_EQ(I32(), 0);
        return out;
    }
    std::vector<std::uint32_t> Statuses()
    {
        return List([this] { return U32(); });
    }

    // One DataValue: its mask, value text, value type, status and timestamps.
    struct TDataValue {
        std::uint8_t mask = 0;
        QString value;
        std::uint8_t type = 0;
        std::uint32_t status = 0;
        std::int64_t source = 0;
        std::int64_t server = 0;
    };
    // The mask tells which fields follow: 1 value, 2 status, 4 source time, 8 server time. A mask
    // of 13 is 1 + 4 + 8, so the value and both times are read and status keeps its 0. The order
    // of the tests is the order of the fields in the body.
    TDataValue DataValue()
    {
        TDataValue v;
        v.mask = Byte();
        if (v.mask & 1)
            v.value = Variant(&v.type);
        if (v.mask & 2)
            v.status = U32();
        if (v.mask & 4)
            v.source = Time();
        if (v.mask & 8)
            v.server = Time();
        return v;
    }

    struct TReference {
        QString referenceType;
        bool forward = false;
        QString target;
        QString browseName;
        std::uint32_t nodeClass = 0;
    };
    struct TBrowseResult {
        std::uint32_t status = 0;
        QByteArray continuation;
        bool nullContinuation = false;
        std::vector<TReference> refs;
    };
    TBrowseResult BrowseResult()
    {
        TBrowseResult r;
        r.status = U32();
        // String gives the same empty array for a null and an empty continuation point, so the
        // length is read first and the position set back for the real read.
        qint64 at = pos_;
        r.nullContinuation = I32() == -1;
        pos_ = at;
        r.continuation = String();
        const std::int32_t n = I32();
        for (std::int32_t i = 0; i < n; ++i) {
            TReference ref;
            ref.referenceType = Node();
            ref.forward = Byte() != 0;
            ref.target = Node();
            ref.browseName = Qualified();
            // The display name, and further down the type definition, are read only to move the
            // position on to the next field.
            Localized();
            ref.nodeClass = U32();
            Node();
            r.refs.push_back(ref);
        }
        return r;
    }

private:
    TUA_CodecContext ctx_;
    QByteArray b_;
    qint64 pos_ = 0;
};

inline std::int64_t Ticks(const QDateTime& t)
{
    // OPC UA time counts steps of 100 ns, so one millisecond is 10000 ticks and one second after
    // the Unix epoch adds 10000000.
    return UA_DateTimeUnixEpoch + t.toMSecsSinceEpoch() * 10000;
}

class TServicesFixture : public ::testing::Test {
protected:
    TServicesFixture()
    {
        // Root 84 > Objects 85 > folder 3048 > variables 5566..5570; 61 is a type node.
        ep->AddNode(0, 84, QStringLiteral("Root"), 1, 35, 0);
        ep->AddNode(84, 85, QStringLiteral("Objects"), 1, 35, 61);
        ep->AddNode(84, 61, QStringLiteral("FolderType"), 8, 45, 0);
        ep->AddNode(85, 3048, QStringLiteral("Norva test data"), 1, 35, 61);
        ep->AddNode(3048, 5566, QStringLiteral("Test integer"), 2, 47, 68)
            ->SetAttr(QStringLiteral("Value"), QStringLiteral("55"))
            ->SetAttr(QStringLiteral("DataType"), QStringLiteral("6"));
        ep->AddNode(3048, 5567, QStringLiteral("Test String"), 2, 47, 68)
            ->SetAttr(QStringLiteral("Value"), QStringLiteral("тестовые данные"))
            ->SetAttr(QStringLiteral("DataType"), QStringLiteral("12"));
        // An AccessLevel of 1 has only the read bit set, which makes this the variable to use for
        // refused writes.
        ep->AddNode(3048, 5568, QStringLiteral("Test Boolean"), 2, 47, 68)
            ->SetAttr(QStringLiteral("Value"), QStringLiteral("0"))
            ->SetAttr(QStringLiteral("DataType"), QStringLiteral("1"))
            ->SetAttr(QStringLiteral("AccessLevel"), QStringLiteral("1"));
        ep->AddNode(3048, 5569, QStringLiteral("Test Metod"), 4, 34, 0);
        // The attribute text 1 differs from the 42 held by the register, so an answer shows which
        // of the two it came from.
        ep->AddNode(3048, 5570, QStringLiteral("Bound"), 2, 47, 68)
            ->SetAttr(QStringLiteral("Value"), QStringLiteral("1"), &bound)
            ->SetAttr(QStringLiteral("DataType"), QStringLiteral("6"));
        // The session is marked active by hand, so tests of other services need no create and
        // activate requests. Peer is the client address that appears in log lines.
        session->SessionId = 1;
        session->Activated = true;
        session->Peer = QStringLiteral("127.0.0.1:50312");
    }

    // A register-bound Int32 variable under the folder.
    tUA_XML_NODE* AddBound(std::uint32_t id, IRegisterValue* reg)
    {
        tUA_XML_NODE* n = ep->AddNode(3048, id, QStringLiteral("R%1").arg(id), 2, 47, 68);
        n->SetAttr(QStringLiteral("Value"), QStringLiteral("1"), reg)->SetAttr(QStringLiteral("DataType"), QStringLiteral("6"));
        return n;
    }

    UA_MSGHdr Header(std::uint32_t typeId)
    {
        UA_MSGHdr h;
        h.RequestTypeId = TUA_NodeId::CreateNumeric(typeId);
        // Ids rise by one for each request and the handle repeats the id, so each answer can be
        // matched to its request.
        h.RequestId = ++requestId;
        h.RequestHandle = std::int32_t(requestId);
        h.Timestamp = std::uint64_t(Ticks(now));
        return h;
    }

    // Returns whatever the dispatch gives back, which need not be one answer: a Publish may wait
    // and get none. A null s means the fixture's own session. The codec context is new for each
    // call, so a decoding failure does not carry over to the next request.
    std::vector<TUaResponse> SendAll(std::uint32_t typeId, const TBody& body, TUaSessionState* s = nullptr)
    {
        TUA_CodecContext ctx(clock);
        return services.Dispatch(ctx, s ? *s : *session, Header(typeId), body.Bytes(), 0);
    }

    TUaResponse Send(std::uint32_t typeId, const TBody& body, TUaSessionState* s = nullptr)
    {
        auto all = SendAll(typeId, body, s);
        EXPECT_EQ(all.size(), 1u);
        // With no answer the expectation above has already failed; an empty response avoids
        // calling front on an empty vector.
        return all.empty() ? TUaResponse{} : all.front();
    }

    std::unique_ptr<TUaSessionState> NewSession(std::uint32_t id, const QString& user = {})
    {
        auto s = services.NewSession();
        s->SessionId = id;
        s->Activated = true;
        s->UserName = user;
        // The port comes from the id, so session 2 gets port 50002 and log lines of different
        // sessions can be told apart.
        s->Peer = QStringLiteral("127.0.0.1:%1").arg(50000 + id);
        return s;
    }

    void Advance(int ms) { now = now.addMSecs(ms); }

    // The order of these members matters, as they are built from top to bottom: the clock reads
    // now, the server takes the clock, ep comes from the server, and services needs ep and the
    // clock before it can make session. They are destroyed in reverse, so the session goes before
    // the services that made it.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // Reads now at each call instead of keeping a copy, so Advance moves the time for the server
    // and the services together.
    UA_Clock clock = [this] { return now; };
    TUA_TCP_Server server{nullptr, clock};
    TUA_EndPoint* ep = server.AddEndPoint(QStringLiteral("opc.tcp://127.0.0.1:4840"));
    TCountingRegister bound{42};
    QStringList log;
    TUaServices services{ep, clock, [this](const QString& line) { log << line; }};
    std::unique_ptr<TUaSessionState> session = services.NewSession();
    std::uint32_t requestId = 0;
};

// A session's subscriptions made and deleted through the services.
class TSubscriptionFixture : public TServicesFixture {
protected:
    struct Created {
        std::uint32_t id = 0;
        double interval = 0;
        std::uint32_t lifetime = 0;
        std::uint32_t keepAlive = 0;
        std::uint32_t fault = 0;
    };
    // Returns the values the server settled on, which may differ from those asked for. A refusal
    // is no test failure here: it comes back with id 0 and its status in fault, for the caller to
    // judge.
    Created Create(double interval = 1000.0, std::uint32_t lifetime = 1200, std::uint32_t keepAlive = 50,
                   TUaSessionState* s = nullptr)
    {
        const TUaResponse r = Send(UA_CreateSubscriptionRequest,
                                   TBody().Double(interval).U32(lifetime).U32(keepAlive).U32(0).Byte(1).Byte(0), s);
        if (r.IsFault())
            return {0, 0, 0, 0, r.Result};
        EXPECT_EQ(r.TypeId, 790u);
        TAnswer a(r.Body);
        Created c;
        c.id = a.U32();
        c.interval = a.Double();
        c.lifetime = a.U32();
        c.keepAlive = a.U32();
        EXPECT_TRUE(a.AtEnd());
        return c;
    }

    std::vector<std::uint32_t> Statuses(const TUaResponse& r)
    {
        TAnswer a(r.Body);
        const std::vector<std::uint32_t> out = a.Statuses();
        EXPECT_TRUE(a.AtEnd());
        return out;
    }

    // Ids are sent just as given, so a test can include unknown or repeated ones and read a status
    // for each through Statuses.
    TUaResponse Delete(const std::vector<std::uint32_t>& ids, TUaSessionState* s = nullptr)
    {
        TBody b;
        b.I32(std::int32_t(ids.size()));
        for (std::uint32_t id : ids)
            b.U32(id);
        return Send(UA_DeleteSubscriptionsRequest, b, s);
    }
};

}  // namespace norva::ua_test
