// The OPC UA manager on real loopback sockets: listening and its switches,
// connections kept apart, the slots and their deadlines (on a clock the tests
// move), what one client may cost the GUI thread, the log lines a client's
// bytes reach, and the endpoint address a client sees.

#include "core/forms_services.h"
#include "core/log.h"
#include "opcua/opcua_manager.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_tcp_server.h"
#include "support/qt_print.h"
#include "support/wait.h"
#include "ua_socket_client.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace norva {
namespace {

using namespace ua_wire;
using test::WaitUntil;
using TClient = ua_wire::TSocketClient;

class UaManagerTest : public ::testing::Test {
protected:
    void Make()
    {
        TOpcUaSetup setup;
        setup.port = 0;
        setup.version = QStringLiteral("3.10");
        setup.clock = [this] { return now; };
        manager = std::make_unique<TOpcUaManager>(nullptr, &log, setup);
    }
    // Moves the server's clock and lets the tick look at the deadlines.
    void Advance(std::chrono::milliseconds by)
    {
        now = now.addMSecs(by.count());
        manager->OnTimer();
    }
    std::unique_ptr<TClient> Connect()
    {
        auto client = std::make_unique<TClient>(QStringLiteral("127.0.0.1"), manager->Port());
        EXPECT_TRUE(client->Connected());
        return client;
    }
    QStringList Lines() const { return log.EarlyLog(); }
    int Count(const QString& part) const
    {
        int n = 0;
        for (const QString& line : Lines())
            n += line.contains(part) ? 1 : 0;
        return n;
    }

    QDateTime now = QDateTime::currentDateTimeUtc();  // the server's clock, moved by the tests
    TLog log;
    std::unique_ptr<TOpcUaManager> manager;
};

TEST_F(UaManagerTest, CodesOneAndTwoActOnlyAfterInit)
{
    Make();
    manager->HandleMessage(Code(TOpcUaCode::Host), QString());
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
    const quint16 port = manager->Port();

    manager->HandleMessage(Code(TOpcUaCode::DisHost), QString());
    EXPECT_FALSE(manager->Hosted());
    EXPECT_TRUE(Lines().contains(QStringLiteral("DisHosted")));
    EXPECT_EQ(endpoint->FindNode(85), nullptr);  // emptied until the next load
    TClient refused(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(refused.Closed());

    manager->HandleMessage(Code(TOpcUaCode::Host), QString());
    EXPECT_TRUE(manager->Hosted());
    TClient again(QStringLiteral("127.0.0.1"), manager->Port());
    EXPECT_TRUE(again.Connected());
}

TEST_F(UaManagerTest, TenHelloOnlySocketsDoNotKeepAClientFromItsSession)
{
    Make();
    manager->Init();
    std::vector<std::unique_ptr<TClient>> idle;
    for (int i = 0; i < TOpcUaManager::MaxConnections; ++i) {
        idle.push_back(Connect());
        ASSERT_EQ(idle.back()->Exchange(Hello()).size(), 1u);
    }
    ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == TOpcUaManager::MaxConnections; }));

    // Each newcomer closes the oldest connection that has no activated session.
    TClient client(QStringLiteral("127.0.0.1"), manager->Port());
    ASSERT_TRUE(client.Session(1));
    EXPECT_TRUE(idle[0]->Closed());
    TClient second(QStringLiteral("127.0.0.1"), manager->Port());
    ASSERT_TRUE(second.Session(2));
    EXPECT_TRUE(idle[1]->Closed());
    for (size_t i = 2; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->Live()) << "socket " << i;
    EXPECT_EQ(manager->ConnectionCount(), TOpcUaManager::MaxConnections);
    EXPECT_EQ(client.Request(631, 1, ReadOne(5566)).typeId, 634u);
    EXPECT_EQ(Count(QStringLiteral("закрыто самое старое без сеанса 127.0.0.1:")), 1);  // once per episode
}

TEST_F(UaManagerTest, WithEverySlotInAnActivatedSessionANewcomerIsTurnedAway)
{
    Make();
    manager->Init();
    std::vector<std::unique_ptr<TClient>> clients;
    for (int i = 0; i < TOpcUaManager::MaxConnections; ++i) {
        clients.push_back(Connect());
        ASSERT_TRUE(clients.back()->Session(std::uint32_t(i + 1))) << "client " << i;
    }
    // A session is its connection's own: another's token is refused.
    EXPECT_EQ(clients[1]->Request(631, 1, ReadOne(5566)).serviceResult, UA_BadSessionIdInvalid);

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
    ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == TOpcUaManager::MaxConnections - 1; }));
    TClient next(QStringLiteral("127.0.0.1"), manager->Port());
    EXPECT_TRUE(next.Open() != 0);
    EXPECT_EQ(clients[1]->Request(631, 2, ReadOne(5566)).typeId, 634u);
}

TEST_F(UaManagerTest, AConnectionWithoutAnActivatedSessionIsClosedAfterTenSeconds)
{
    Make();
    manager->Init();
    auto silent = Connect();
    auto helloOnly = Connect();
    helloOnly->Exchange(Hello());
    auto channelOnly = Connect();
    ASSERT_NE(channelOnly->Open(), 0u);
    auto created = Connect();
    ASSERT_NE(created->Open(), 0u);
    ASSERT_EQ(created->Request(461, 0, CreateSessionBody()).typeId, 464u);
    auto active = Connect();
    ASSERT_TRUE(active->Session(2));
    ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == 5; }));

    Advance(std::chrono::milliseconds(9999));
    EXPECT_EQ(manager->ConnectionCount(), 5);
    Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(manager->ConnectionCount(), 1);
    for (TClient* gone : {silent.get(), helloOnly.get(), channelOnly.get(), created.get()})
        EXPECT_TRUE(gone->Closed());
    EXPECT_EQ(Count(QStringLiteral("OPC UA: нет активированного сеанса от 127.0.0.1:")), 4);
    EXPECT_EQ(active->Request(631, 2, ReadOne(5566)).typeId, 634u);
}

struct TTimeoutCase {
    const char* what;
    double requested;
    double revised;
};

TEST_F(UaManagerTest, SessionsEndAfterTheirRevisedTimeoutWithoutRequests)
{
    const TTimeoutCase cases[] = {
        {"as asked", 60000, 60000},
        {"none asked", 0, 10000},
        {"below the least", 500, 10000},
        {"a year", 3.2e10, 3600000},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 3600000},
        {"negative infinity", -std::numeric_limits<double>::infinity(), 3600000},
    };
    Make();
    manager->Init();
    std::uint32_t id = 0;
    for (const TTimeoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        TClient client(QStringLiteral("127.0.0.1"), manager->Port());
        ASSERT_NE(client.Open(), 0u);
        const TFrame created = client.Request(461, 0, CreateSessionBody("session", c.requested));
        ASSERT_EQ(created.typeId, 464u);
        ++id;
        // Two two-byte NodeIds (session id and token), then the revised timeout.
        double revised = 0;
        std::memcpy(&revised, created.body.constData() + 4, sizeof revised);
        EXPECT_EQ(revised, c.revised);
        ASSERT_EQ(client.Request(467, id, ActivateAnonymous()).typeId, 470u);

        // A request, a Publish too, starts the timeout again.
        const auto timeout = std::chrono::milliseconds(std::int64_t(c.revised));
        Advance(timeout - std::chrono::milliseconds(1));
        const size_t before = Split(client.received).size();
        client.socket.write(Msg(client.channel, 826, id, TFields().I32(0).b));
        // Answered at a tick (there is no subscription), so it has been taken.
        ASSERT_TRUE(WaitUntil([&] {
            manager->OnTimer();
            return Split(client.received).size() > before;
        }));
        Advance(timeout - std::chrono::milliseconds(1));
        EXPECT_TRUE(client.Live());
        Advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(client.Closed());
        EXPECT_EQ(manager->ConnectionCount(), 0);
    }
    EXPECT_EQ(Count(QStringLiteral("OPC UA: сеанс ")), int(std::size(cases)));
}

// Every Read answers a value of about 30 KB.
class UaFloodTest : public UaManagerTest {
protected:
    void SetUp() override
    {
        Make();
        manager->Init();
        TUA_EndPoint* endpoint = manager->Server()->EndPoints.front().get();
        endpoint->FindNode(5567)->SetAttr(QStringLiteral("Value"), QString(30000, u'x'));
    }
};

TEST_F(UaFloodTest, AClientThatDoesNotReadIsClosedAtItsBoundAndOthersGoOn)
{
    TClient reader(QStringLiteral("127.0.0.1"), manager->Port());
    ASSERT_TRUE(reader.Session(1));
    QTcpSocket deaf;
    // A small receive window, so the answers pile up at the server and not in the kernel.
    deaf.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    deaf.connectToHost(QHostAddress::LocalHost, manager->Port());
    ASSERT_TRUE(deaf.waitForConnected(5000));
    QByteArray flood = Hello() + ua_wire::Open(0);
    deaf.write(flood);
    ASSERT_TRUE(WaitUntil([&] { return deaf.bytesAvailable() > 0; }));
    const std::uint32_t channel = Split(deaf.readAll()).back().channelId;
    deaf.write(Msg(channel, 461, 0, CreateSessionBody()) + Msg(channel, 467, 2, ActivateAnonymous()));
    ASSERT_TRUE(WaitUntil([&] { return Split(deaf.readAll()).size() >= 1; }));
    // From here on it only sends: far more answers than the bound and every kernel buffer hold.
    const QByteArray read = Msg(channel, 631, 2, ReadOne(5567));
    QByteArray requests;
    for (int i = 0; i < 600; ++i)
        requests += read;
    deaf.setReadBufferSize(1);
    deaf.write(requests);
    EXPECT_TRUE(WaitUntil([&] { return deaf.state() == QAbstractSocket::UnconnectedState || Count(QStringLiteral("не читает ответы")) > 0; },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == 1; }));
    EXPECT_EQ(Count(QStringLiteral("OPC UA: клиент 127.0.0.1:")), 1);
    EXPECT_EQ(reader.Request(631, 1, ReadOne(5566)).typeId, 634u);
}

TEST_F(UaFloodTest, ManyRequestsAtOnceAreAllAnsweredInOrderAndTheLogIsBounded)
{
    TClient client(QStringLiteral("127.0.0.1"), manager->Port());
    ASSERT_TRUE(client.Session(1));
    const int before = int(Lines().size());
    QByteArray requests;
    const int n = 200;
    for (int i = 0; i < n; ++i)
        requests += Msg(client.channel, 631, 1, ReadOne(5566), std::uint32_t(100 + i));
    const auto answers = client.Exchange(requests, n);
    ASSERT_EQ(answers.size(), size_t(n));
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(answers[size_t(i)].requestId, std::uint32_t(100 + i));
    // The clock stood still: one second's worth of lines, and the last message begun within it.
    const int written = int(Lines().size()) - before;
    EXPECT_LE(written, TUA_TraceBudget::LinesPerSecond + 200);
    EXPECT_EQ(Count(QStringLiteral("не записано в журнал")), 0);

    now = now.addSecs(1);
    client.Request(631, 1, ReadOne(5566));
    const QStringList report = Lines().filter(QStringLiteral("сообщений не записано в журнал"));
    ASSERT_EQ(report.size(), 1);
    // Every message of the first second that did not make it into the log is counted
    // (Hello, OpenSecureChannel, CreateSession, ActivateSession, the reads; the last read is logged).
    const int logged = int(Lines().filter(QRegularExpression(QStringLiteral("^\\[\\d{4}\\]->"))).size());
    EXPECT_TRUE(report[0].contains(QStringLiteral(": %1 ").arg(4 + n + 1 - logged))) << report[0].toStdString();
}

TEST_F(UaFloodTest, ClientsShareOneBoundOfTheMessageLog)
{
    TClient first(QStringLiteral("127.0.0.1"), manager->Port());
    TClient second(QStringLiteral("127.0.0.1"), manager->Port());
    ASSERT_TRUE(first.Session(1));
    ASSERT_TRUE(second.Session(2));
    const int before = int(Lines().size());
    const int n = 200;
    for (TClient* client : {&first, &second}) {
        QByteArray requests;
        for (int i = 0; i < n; ++i)
            requests += Msg(client->channel, 631, client == &first ? 1 : 2, ReadOne(5566), std::uint32_t(100 + i));
        ASSERT_EQ(client->Exchange(requests, n).size(), size_t(n));
    }
    // The clock stood still: one second's lines for both, and the last message begun within it.
    EXPECT_LE(int(Lines().size()) - before, TUA_TraceBudget::LinesPerSecond + 200);
}

TEST_F(UaManagerTest, AOneByteTrickleStaysWithinTheClientsLogBound)
{
    Make();
    manager->Init();
    TClient client(QStringLiteral("127.0.0.1"), manager->Port());
    ASSERT_TRUE(client.Session(1));
    QByteArray stream;
    int requests = 0;
    while (stream.size() < 1500) {
        stream += Msg(client.channel, 631, 1, ReadOne(5566), std::uint32_t(100 + requests));
        ++requests;
    }
    const size_t before = Split(client.received).size();
    // Each byte goes alone and the server mostly reads it before the next: a read each.
    for (const char byte : std::as_const(stream)) {
        client.socket.write(&byte, 1);
        client.socket.waitForBytesWritten(1000);
        WaitUntil([] { return false; }, std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(WaitUntil([&] { return Split(client.received).size() >= before + size_t(requests); }));
    // The clock stood still: one second's bound of lines for this client, whatever the reads.
    EXPECT_LE(Count(QStringLiteral("{*** client")), TUA_TraceBudget::LinesPerSecond);
    EXPECT_GT(Count(QStringLiteral("{*** client")), 0);
}

// Lines a client causes at will, past their rate: the episode's first line
// says so, the rest are counted, and once they stop one line gives the count.
TEST_F(UaManagerTest, ClientLinesPastTheirRateAreOneEpisodeWithItsCount)
{
    Make();
    manager->Init();
    const int over = 30;
    for (int i = 0; i < TOpcUaManager::ClientLinesPerWindow + over; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, manager->Port());
        ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == 1; }));
        socket.abort();
        ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == 0; }));
    }
    // The clock stood still: the rate's lines and the episode's first.
    EXPECT_EQ(Count(QStringLiteral("Accepted from ")), TOpcUaManager::ClientLinesPerWindow + 1);
    EXPECT_EQ(Count(QStringLiteral("дальше они только считаются")), 1);
    Advance(TOpcUaManager::ClientLinesQuiet);
    const QStringList report = Lines().filter(QStringLiteral("OPC UA: строки о клиентах снова пишутся; не записано в журнал: "));
    ASSERT_EQ(report.size(), 1);
    EXPECT_TRUE(report[0].endsWith(QStringLiteral(": %1").arg(over - 1))) << report[0].toStdString();
}

TEST_F(UaManagerTest, FiveHundredRefusedLoginsAreOneEpisodeWithItsCount)
{
    Make();
    manager->Init();
    TClient client(QStringLiteral("127.0.0.1"), manager->Port());
    ASSERT_TRUE(client.Connected());
    ASSERT_NE(client.Open(), 0u);
    ASSERT_EQ(client.Request(461, 0, CreateSessionBody()).typeId, 464u);
    const int attempts = 500;
    QByteArray requests;
    for (int i = 0; i < attempts; ++i)
        requests += Msg(client.channel, 467, 1, ActivateUser(QStringLiteral("Дежурный"), "wrong"), std::uint32_t(100 + i));
    const auto answers = client.Exchange(requests, attempts);
    ASSERT_EQ(answers.size(), size_t(attempts));
    EXPECT_EQ(answers.back().serviceResult, UA_BadUserAccessDenied);
    const QString refused = QStringLiteral("OPC UA: вход отклонён, пользователь Дежурный, 127.0.0.1:");
    // The clock stood still: within the rate with the connection's line, then the episode's first.
    EXPECT_EQ(Count(refused), TOpcUaManager::ClientLinesPerWindow);
    Advance(TOpcUaManager::ClientLinesQuiet);
    const QStringList report = Lines().filter(QStringLiteral("OPC UA: строки о клиентах снова пишутся; не записано в журнал: "));
    ASSERT_EQ(report.size(), 1);
    // The connection's line and the refusals, less those logged.
    EXPECT_TRUE(report[0].endsWith(QStringLiteral(": %1").arg(1 + attempts - TOpcUaManager::ClientLinesPerWindow - 1)))
        << report[0].toStdString();
    // A later refusal is logged again.
    client.Request(467, 1, ActivateUser(QStringLiteral("Дежурный"), "wrong"));
    EXPECT_EQ(Count(refused), TOpcUaManager::ClientLinesPerWindow + 1);
}

TEST_F(UaManagerTest, LogLinesShowNoControlCharacterAClientSent)
{
    Make();
    manager->Init();
    TClient client(QStringLiteral("127.0.0.1"), manager->Port());
    client.Exchange(Hello());
    // A certificate, a session name and a user name that would break the log into forged lines.
    TFields open;
    open.Raw("OPNF").U32(0).U32(0).Str("http://opcfoundation.org/UA/SecurityPolicy#None")
        .Str("CERT\r\n2026-12-17 Пожар\x1b[2J\x7f").Str({});
    open.U32(1).U32(1);
    RequestHeader(open, 446, 0, 7);
    open.U32(0).U32(0).U32(1).Str({}).U32(600000);
    PatchSize(open.b);
    const auto opened = client.Exchange(open.b);
    ASSERT_FALSE(opened.empty());
    client.channel = opened.back().channelId;
    ASSERT_EQ(client.Request(461, 0, CreateSessionBody("name\r\nforged")).typeId, 464u);
    EXPECT_EQ(client.Request(467, 1, ActivateUser(QStringLiteral("оператор\nforged\u2028"), "x")).serviceResult,
              UA_BadUserAccessDenied);

    const QStringList lines = Lines();
    for (const QString& line : lines) {
        for (const QChar c : line)
            ASSERT_FALSE(c.category() == QChar::Other_Control || c == QChar(0x2028)) << line.toStdString();
    }
    EXPECT_FALSE(lines.filter(QStringLiteral("CERT..2026-12-17 Пожар.[2J.")).isEmpty());
    EXPECT_FALSE(lines.filter(QStringLiteral("пользователь оператор.forged.")).isEmpty());
}

TEST_F(UaManagerTest, EndpointUrlsNameTheAddressConnectedTo)
{
    Make();
    manager->Init();
    TClient client(QStringLiteral("127.0.0.2"), manager->Port());
    ASSERT_NE(client.Open(), 0u);
    const TFrame endpoints = client.Request(428, 0);
    EXPECT_TRUE(endpoints.body.contains(QStringLiteral("opc.tcp://127.0.0.2:%1").arg(manager->Port()).toUtf8()));
    EXPECT_EQ(Count(QStringLiteral("Accepted from 127.0.0.")), 1);
}

}  // namespace
}  // namespace norva
