// The OPC UA manager on real loopback sockets: listening and its switches,
// connections kept apart, the connection limit, the Hello deadline and the
// endpoint address a client sees.

#include "core/forms_services.h"
#include "core/log.h"
#include "integration/opcua_manager.h"
#include "integration/ua_endpoint.h"
#include "integration/ua_tcp_server.h"
#include "support/qt_print.h"
#include "support/wait.h"
#include "ua_server_wire.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace norva {
namespace {

using namespace ua_wire;
using test::WaitUntil;

// A client socket and what the server sent it.
class TClient {
public:
    // The handler is connected before connectToHost so that no bytes are missed. It captures this,
    // so the client must stay at one address for as long as its socket lives.
    TClient(const QString& address, quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress(address), port);
    }
    bool Connected() { return WaitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }); }
    // Also true for a connection that was never established: a refused attempt falls back to
    // UnconnectedState just as a dropped one does.
    bool Closed()
    {
        return WaitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }
    // Sends and waits for `frames` more whole frames.
    std::vector<TFrame> Exchange(const QByteArray& bytes, size_t frames = 1)
    {
        // Frames already received are counted first, so the result holds only what came after this
        // call. With 2 frames before and frames = 1, the wait ends at 3 and the third is returned.
        // The wait's result is ignored: on a timeout the vector is short or empty, and callers
        // must allow for that.
        const size_t before = Split(received).size();
        socket.write(bytes);
        WaitUntil([&] { return Split(received).size() >= before + frames; });
        auto all = Split(received);
        return std::vector<TFrame>(all.begin() + qsizetype(std::min(before, all.size())), all.end());
    }
    // Uses the channel number stored by Open(), so Open() has to come first. No answer gives a
    // default TFrame, which then fails the caller's check of its type or result.
    TFrame Request(std::uint32_t type, std::uint32_t token, const QByteArray& body = {})
    {
        const auto f = Exchange(Msg(channel, type, token, body));
        return f.empty() ? TFrame() : f.back();
    }
    std::uint32_t Open()
    {
        Exchange(Hello());
        // Qualified because the member Open() hides the ua_wire function of the same name.
        const auto f = Exchange(ua_wire::Open(0));
        channel = f.empty() ? 0 : f.back().channelId;
        return channel;
    }

    QTcpSocket socket;
    // Grows for the client's whole life and is never cleared; Exchange() relies on that to tell
    // new frames from old ones.
    QByteArray received;
    std::uint32_t channel = 0;
};

// A Read of one node's Value.
QByteArray ReadOne(std::uint32_t node)
{
    return TFields().Double(0).U32(2).I32(1).Node(node).U32(13).I32(-1).Raw(QByteArray(2, '\0')).I32(-1).b;
}

class UaManagerTest : public ::testing::Test {
protected:
    // Only builds the manager; each test calls Init() itself, which lets one of them act before
    // it.
    void Make(std::chrono::milliseconds helloDeadline = std::chrono::seconds(10))
    {
        TOpcUaSetup setup;
        // Port 0 lets the system pick a free port, so tests must ask manager->Port() for the real
        // one.
        setup.port = 0;
        setup.version = QStringLiteral("3.10");
        setup.helloDeadline = helloDeadline;
        manager = std::make_unique<TOpcUaManager>(nullptr, &log, setup);
    }
    QStringList Lines() const { return log.EarlyLog(); }
    // Counts lines, not occurrences: a line holding the text twice adds one.
    int Count(const QString& part) const
    {
        int n = 0;
        for (const QString& line : Lines())
            n += line.contains(part) ? 1 : 0;
        return n;
    }

    // Declared before the manager, which is given its address, so that it is destroyed after it.
    TLog log;
    std::unique_ptr<TOpcUaManager> manager;
};

TEST_F(UaManagerTest, CodesOneAndTwoActOnlyAfterInit)
{
    Make();
    manager->HandleMessage(1, QString());
    EXPECT_FALSE(manager->Hosted());
    EXPECT_EQ(manager->Server(), nullptr);

    manager->Init();
    ASSERT_TRUE(manager->Hosted());
    EXPECT_TRUE(Lines().contains(QStringLiteral("OPCUA SERVER Hosted")));
    TUA_EndPoint* endpoint = manager->Server()->EndPoints.front().get();
    ASSERT_NE(endpoint->FindNode(5566), nullptr);
    EXPECT_EQ(endpoint->FindNode(5566)->GetAttr(QStringLiteral("Value")), QStringLiteral("55"));
    EXPECT_EQ(endpoint->FindNode(60000)->GetAttr(QStringLiteral("BrowseName")), QStringLiteral("Шлейфы"));
    EXPECT_EQ(endpoint->FindNode(60001)->GetAttr(QStringLiteral("BrowseName")), QStringLiteral("Зоны"));
    // Kept from before the stop, to show that the old port no longer accepts. After the restart
    // the port is asked for again, since it may differ.
    const quint16 port = manager->Port();

    manager->HandleMessage(2, QString());
    EXPECT_FALSE(manager->Hosted());
    EXPECT_TRUE(Lines().contains(QStringLiteral("DisHosted")));
    EXPECT_EQ(endpoint->FindNode(85), nullptr);  // emptied until the next load
    TClient refused(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(refused.Closed());

    manager->HandleMessage(1, QString());
    EXPECT_TRUE(manager->Hosted());
    TClient again(QStringLiteral("127.0.0.1"), manager->Port());
    EXPECT_TRUE(again.Connected());
}

TEST_F(UaManagerTest, TenConnectionsAreServedAndTheEleventhIsTurnedAway)
{
    Make();
    manager->Init();
    std::vector<std::unique_ptr<TClient>> clients;
    for (int i = 0; i < TOpcUaManager::MaxConnections; ++i) {
        // Held by pointer because the vector moves its elements as it grows, while each socket's
        // handler keeps its client's address.
        clients.push_back(std::make_unique<TClient>(QStringLiteral("127.0.0.1"), manager->Port()));
        ASSERT_TRUE(clients.back()->Connected());
    }
    // A client can see itself connected before the server has accepted it, so the server's own
    // count is awaited too.
    ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == TOpcUaManager::MaxConnections; }));
    // Two of them each with a session: neither sees the other's.
    clients[0]->Open();
    clients[1]->Open();
    EXPECT_EQ(clients[0]->Request(461, 0, CreateSessionBody()).typeId, 464u);
    EXPECT_EQ(clients[1]->Request(461, 0, CreateSessionBody()).typeId, 464u);
    EXPECT_EQ(clients[0]->Request(467, 1, ActivateAnonymous()).typeId, 470u);
    // Token 1 belongs to the first client's session and is refused on the second connection, whose
    // own session answers to token 2.
    EXPECT_EQ(clients[1]->Request(467, 1, ActivateAnonymous()).serviceResult, UA_BadSessionIdInvalid);
    EXPECT_EQ(clients[1]->Request(467, 2, ActivateAnonymous()).typeId, 470u);

    // Two extra clients, so that the single log line checked below proves the message is not
    // repeated for each refusal.
    for (int extra = 0; extra < 2; ++extra) {
        TClient turned(QStringLiteral("127.0.0.1"), manager->Port());
        ASSERT_TRUE(WaitUntil([&] { return !Split(turned.received).empty(); }));
        EXPECT_EQ(Split(turned.received)[0].type, "ERRF");
        EXPECT_EQ(Split(turned.received)[0].serviceResult, UA_BadTcpServerTooBusy);
        EXPECT_TRUE(turned.Closed());
    }
    EXPECT_EQ(Count(QStringLiteral("OPC UA: уже 10 подключений")), 1);  // once per episode
    EXPECT_EQ(manager->ConnectionCount(), TOpcUaManager::MaxConnections);

    // A closed connection frees its slot and its session.
    clients[0]->socket.disconnectFromHost();
    // The slot must be free before the next client connects, or that one would be turned away as
    // well.
    ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == TOpcUaManager::MaxConnections - 1; }));
    TClient next(QStringLiteral("127.0.0.1"), manager->Port());
    EXPECT_TRUE(next.Open() != 0);
    // The second client's session still answers after the first client has gone.
    EXPECT_EQ(clients[1]->Request(631, 2, ReadOne(5566)).typeId, 634u);
}

TEST_F(UaManagerTest, ASocketWithoutHelloIsClosedAtTheDeadline)
{
    Make(std::chrono::milliseconds(50));
    manager->Init();
    TClient silent(QStringLiteral("127.0.0.1"), manager->Port());
    ASSERT_TRUE(silent.Connected());
    EXPECT_TRUE(silent.Closed());
    EXPECT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == 0; }));
    // The text stops at the colon because the client's port changes from run to run.
    EXPECT_EQ(Count(QStringLiteral("OPC UA: нет Hello от 127.0.0.1:")), 1);

    TClient talking(QStringLiteral("127.0.0.1"), manager->Port());
    // The Hello has to arrive within the same 50 ms deadline; the 200 ms watch that follows is
    // four times as long.
    ASSERT_NE(talking.Open(), 0u);
    // Well past the deadline the connection that said Hello still answers.
    EXPECT_FALSE(WaitUntil([&] { return talking.socket.state() != QAbstractSocket::ConnectedState; },
                           std::chrono::milliseconds(200)));
}

TEST_F(UaManagerTest, EndpointUrlsNameTheAddressConnectedTo)
{
    Make();
    manager->Init();
    TClient client(QStringLiteral("127.0.0.2"), manager->Port());
    ASSERT_NE(client.Open(), 0u);
    const TFrame endpoints = client.Request(428, 0);
    EXPECT_TRUE(endpoints.body.contains(QStringLiteral("opc.tcp://127.0.0.2:%1").arg(manager->Port()).toUtf8()));
    // The last number is left open, so the check does not depend on which loopback address the
    // connection came from.
    EXPECT_EQ(Count(QStringLiteral("Accepted from 127.0.0.")), 1);
}

}  // namespace
}  // namespace norva
