// The real norva program on the demo installation with the test playing the
// co-processor, under hostile integration clients: sockets that only say
// Hello, a client that floods requests and never reads the answers, more
// Modbus clients than there are slots. The alarm path goes on and a
// well-behaved client is still served.

#include "archive_reader.h"
#include "demo_run.h"
#include "opcua/ua_raw_client.h"
#include "model/model_env.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace norva {
namespace {

using namespace ua_wire;

using test::S;

// Hang guards, not figures: an ASan build beside a loaded machine's other
// work took over 30 s to fill a non-reading client's answers.
constexpr int kServerBoundMs = 120000;
constexpr quint16 kUaPort = 4840;
const QString kArchivedFireText = QStringLiteral("Пожар: адрес 1, контроллер 1, канал 0. ИП-1 склад у ворот");

class ServerBoundsE2eTest : public test::TDemoRunTest {
protected:
    void SetUp() override
    {
        if (OpcUaDisabled)
            GTEST_SKIP() << "the program is built with the OPC UA server switched off (NORVA_OPCUA=OFF)";
        ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        modbusPort_ = probe.serverPort();
        probe.close();
        ASSERT_NO_FATAL_FAILURE(StartProgram(kServerBoundMs, {QStringLiteral("--modbus-port=%1").arg(modbusPort_)}));
        ASSERT_TRUE(run_.WaitForLine(QStringLiteral("OPCUA SERVER Hosted"), kServerBoundMs)) << S(run_.Log());
    }
    void TearDown() override
    {
        if (run_.ProcessId() > 0) {
            EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
        }
    }
    QStringList ArchiveTexts() const
    {
        return test::ArchiveColumn(root_.AppDir(), QStringLiteral("SELECT event_text FROM event_msg ORDER BY event_id"));
    }

    quint16 modbusPort_ = 0;
};

TEST_F(ServerBoundsE2eTest, TenHelloOnlySocketsLeaveAClientItsSession)
{
    std::vector<std::unique_ptr<TRawSocket>> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<TRawSocket>(kUaPort));
        ASSERT_TRUE(idle.back()->Send(Hello())) << "socket " << i;
        ASSERT_EQ(idle.back()->Frames(1).size(), 1u) << "socket " << i;
    }
    TRawSocket client(kUaPort);
    ASSERT_TRUE(client.Connected());
    EXPECT_NE(Session(client), 0u) << S(run_.Log());
    EXPECT_TRUE(run_.WaitUntil([&] { return run_.Log().contains(QStringLiteral("закрыто самое старое без сеанса")); },
                               kServerBoundMs))
        << S(run_.Log());
}

TEST_F(ServerBoundsE2eTest, ThirtyThreeModbusClientsTheLastIsAnswered)
{
    const QByteArray read = QByteArray::fromHex("000100000006010300010001");
    std::vector<std::unique_ptr<TRawSocket>> clients;
    for (int i = 0; i < 33; ++i) {
        clients.push_back(std::make_unique<TRawSocket>(modbusPort_));
        ASSERT_TRUE(clients.back()->Connected()) << "client " << i;
        ASSERT_TRUE(clients.back()->Send(read)) << "client " << i;
        EXPECT_EQ(clients.back()->ModBusAnswer().size(), 11) << "client " << i;
    }
    EXPECT_TRUE(run_.WaitUntil([&] { return run_.Log().contains(QStringLiteral("простаивавшее дольше всех")); },
                               kServerBoundMs))
        << S(run_.Log());
}

TEST_F(ServerBoundsE2eTest, DuringANonReadingFloodFireLinesReachTheArchive)
{
    const qint64 pid = run_.ProcessId();
    const long startKiB = test::ResidentKiB(pid);
    std::atomic<bool> stop{false};
    std::atomic<int> sessions{0};
    // Opens a session and then only sends; closed at its bound, it comes back.
    std::thread flood([&] {
        const QByteArray request = [] {
            TFields f;
            f.Double(0).U32(2).I32(10);
            for (int i = 0; i < 10; ++i)
                f.Node(5566 + std::uint32_t(i % 3)).U32(13).I32(-1).Raw(QByteArray(2, '\0')).I32(-1);
            return f.b;
        }();
        while (!stop) {
            TRawSocket s(kUaPort, 4096);
            std::uint32_t channel = 0;
            const std::uint32_t id = Session(s, &channel);
            if (id == 0)
                break;
            ++sessions;
            QByteArray burst;
            for (int i = 0; i < 100; ++i)
                burst += Msg(channel, 631, id, request, std::uint32_t(10 + i));
            while (!stop && s.Send(burst)) {
            }
        }
    });
    long peakKiB = startKiB;
    const auto sample = [&] { peakKiB = std::max(peakKiB, test::ResidentKiB(pid)); };
    // The flood is at its bound before the fire.
    const bool closedOnce = run_.WaitUntil([&] {
        sample();
        return run_.Log().contains(QStringLiteral("не читает ответы"));
    }, kServerBoundMs);

    QElapsedTimer sent;
    sent.start();
    SendToPanel(test::DemoFireLine());
    const bool archived = run_.WaitUntil([&] {
        sample();
        return ArchiveTexts().contains(kArchivedFireText);
    }, kServerBoundMs);
    const qint64 latencyMs = sent.elapsed();
    // The flood goes on a while longer, for the memory.
    run_.WaitUntil([&] {
        sample();
        return false;
    }, 3000);
    stop = true;
    flood.join();

    EXPECT_TRUE(closedOnce) << S(run_.Log().right(3000));
    EXPECT_TRUE(archived) << S(ArchiveTexts().join(u'|'));
    EXPECT_GE(sessions.load(), 1);
    std::printf("[ measured ] during the flood: fire line to archive row %lld ms, memory %ld KiB at start, "
                "%ld KiB at most (+%ld KiB), flooding sessions %d\n",
                static_cast<long long>(latencyMs), startKiB, peakKiB, peakKiB - startKiB, sessions.load());
    // A client that reads still gets its answers.
    TRawSocket reader(kUaPort);
    EXPECT_NE(Session(reader), 0u);
}

}  // namespace
}  // namespace norva
