// The OPC UA manager across its life: the endpoint listed again after it
// stopped and was initialised anew, and the two front-panel LEDs it drives.

#include "core/log.h"
#include "opcua/opcua_manager.h"
#include "support/qt_print.h"
#include "support/wait.h"
#include "ua_server_wire.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

namespace norva {
namespace {

using namespace ua_wire;
using test::WaitUntil;

// Talks to a real manager over TCP on the local host. The LED calls are recorded as text such as
// "13 on", so their order can be compared as well.
class UaManagerLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TOpcUaSetup setup;
        // Port 0 lets the system choose a free port; Connect() asks the manager which one it got.
        setup.port = 0;
        setup.version = QStringLiteral("3.10");
        setup.leds = [this](int led, bool on) { leds << QStringLiteral("%1 %2").arg(led).arg(on ? "on" : "off"); };
        manager = std::make_unique<TOpcUaManager>(nullptr, &log, setup);
    }

    struct TClient {
        QTcpSocket socket;
        QByteArray received;
    };
    std::unique_ptr<TClient> Connect()
    {
        auto c = std::make_unique<TClient>();
        TClient* raw = c.get();
        // The handler holds the plain pointer to the heap object, which stays valid when the
        // unique_ptr is returned to the caller.
        QObject::connect(&c->socket, &QTcpSocket::readyRead, [raw] { raw->received += raw->socket.readAll(); });
        c->socket.connectToHost(QHostAddress::LocalHost, manager->Port());
        EXPECT_TRUE(WaitUntil([raw] { return raw->socket.state() == QAbstractSocket::ConnectedState; }));
        return c;
    }
    std::vector<TFrame> Exchange(TClient& c, const QByteArray& bytes)
    {
        // Everything received is kept and split again, so frames from earlier exchanges are
        // counted first and skipped in the result. If no answer comes in time the result is empty,
        // which callers have to check.
        const size_t before = Split(c.received).size();
        c.socket.write(bytes);
        WaitUntil([&] { return Split(c.received).size() > before; });
        auto all = Split(c.received);
        return std::vector<TFrame>(all.begin() + qsizetype(std::min(before, all.size())), all.end());
    }
    // The number of endpoints GetEndpoints lists to a new client.
    int Endpoints()
    {
        auto c = Connect();
        Exchange(*c, Hello());
        const auto opened = Exchange(*c, Open(0));
        if (opened.empty())
            return -1;
        // GetEndpoints needs an open channel but no session, hence token 0. A failed exchange
        // gives -1, so it cannot pass for an empty list.
        const auto answer = Exchange(*c, Msg(opened[0].channelId, 428, 0, {}));
        if (answer.empty() || answer[0].typeId != 431)
            return -1;
        TUA_CodecContext ctx;
        qint64 pos = 0;
        return int(ReadInteger(ctx, answer[0].body, pos, 4).value);
    }

    // The log and the LED list are declared before the manager, which uses both, so they are still
    // there while it is destroyed.
    TLog log;
    QStringList leds;
    std::unique_ptr<TOpcUaManager> manager;
};

TEST_F(UaManagerLifecycleTest, GetEndpointsListsTheEndpointAgainAfterAStopAndANewInit)
{
    manager->Init();
    EXPECT_EQ(Endpoints(), 1);
    // Stopped: the address space is emptied until the next load.
    manager->HandleMessage(Code(TOpcUaCode::DisHost), QString());
    manager->HandleMessage(Code(TOpcUaCode::Host), QString());
    // The port is open again and the service answers, but hosting alone does not refill the
    // address space: 0, not -1.
    EXPECT_EQ(Endpoints(), 0);
    // The next load: stopped first, or cleared and stopped.
    manager->HandleMessage(Code(TOpcUaCode::DisHost), QString());
    // Init must bring the endpoint back both straight after a stop and, further down, after a stop
    // followed by Shutdown.
    manager->Init();
    EXPECT_EQ(Endpoints(), 1);
    manager->HandleMessage(Code(TOpcUaCode::DisHost), QString());
    manager->Shutdown();
    manager->Init();
    EXPECT_EQ(Endpoints(), 1);
}

TEST_F(UaManagerLifecycleTest, LedThirteenLightsAtTheFirstClientAndFourteenWhileOneIsConnected)
{
    manager->Init();
    EXPECT_TRUE(leds.isEmpty());
    auto first = Connect();
    ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == 1; }));
    EXPECT_EQ(leds, (QStringList{"13 on", "14 on"}));
    auto second = Connect();
    ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == 2; }));
    leds.clear();
    first->socket.disconnectFromHost();
    ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == 1; }));
    // One client is still connected, so neither LED may change.
    EXPECT_TRUE(leds.isEmpty()) << leds.join(u',').toStdString();
    second->socket.disconnectFromHost();
    ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == 0; }));
    // Nothing switches 13 off.
    EXPECT_EQ(leds, QStringList{"14 off"});
    leds.clear();
    auto third = Connect();
    ASSERT_TRUE(WaitUntil([&] { return manager->ConnectionCount() == 1; }));
    manager->HandleMessage(Code(TOpcUaCode::DisHost), QString());
    // LED 13 is switched on again although it was not off. Stopping drops the connected client,
    // and 14 goes off before HandleMessage returns, as nothing waits here.
    EXPECT_EQ(leds, (QStringList{"13 on", "14 on", "14 off"}));
}

}  // namespace
}  // namespace norva
