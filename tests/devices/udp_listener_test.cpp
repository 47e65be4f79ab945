/*
 * Runs a UDP listener over real loopback sockets and checks order of delivery, the size of a read
 * pass, resumed reading, drop counting and closing from inside a handler. The fixture binds the
 * listener first and then a peer socket, both on ports the kernel picks. The listener's two
 * callbacks fill got and passes, and the tests wait on those lists while events are processed.
 */
#include "devices/udp_listener.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUdpSocket>

#include <vector>

namespace norva {
namespace {

class UdpListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 leaves the choice to the kernel, so senders must ask listener.Port() after this
        // call.
        ASSERT_TRUE(listener.Bind(QHostAddress::LocalHost, 0, 256 * 1024)) << listener.ErrorString().toStdString();
        listener.SetBatch(4);
        ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
    }

    void Send(int from, int count)
    {
        for (int i = from; i < from + count; ++i)
            ASSERT_GT(peer.writeDatagram(QByteArray::number(i), QHostAddress::LocalHost, listener.Port()), 0);
    }

    bool Got(int count)
    {
        return test::WaitUntil([&] { return int(got.size()) >= count; }, std::chrono::seconds(10));
    }

    std::vector<QByteArray> got;
    std::vector<std::pair<int, bool>> passes;
    // The callbacks write to got and passes through this. Both are declared above the listener so
    // that they are destroyed after it.
    TUdpListener listener{[this](const QHostAddress& source, const QByteArray& datagram) {
                              EXPECT_TRUE(source.isLoopback());
                              got.push_back(datagram);
                          },
                          [this](int read, bool drained) { passes.emplace_back(read, drained); }};
    QUdpSocket peer;
};

TEST_F(UdpListenerTest, ManyBatchesArriveInOrderAndTheLastPassFindsTheSocketEmpty)
{
    Send(0, 50);
    ASSERT_TRUE(Got(50));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(got[std::size_t(i)], QByteArray::number(i));
    ASSERT_FALSE(passes.empty());
    for (const auto& [read, drained] : passes)
        EXPECT_LE(read, 4);
    // Fifty datagrams at no more than four a pass take at least 13 passes. The fiftieth can be in
    // got before a pass has reported the socket empty, hence the extra wait.
    test::WaitUntil([&] { return passes.back().second; }, std::chrono::seconds(5));
    EXPECT_TRUE(passes.back().second);
}

// The fault that left the peer port deaf: a notification whose datagrams were
// already read by another pass found nothing, and reading never resumed.
TEST_F(UdpListenerTest, ReadingResumesAfterANotificationFindsTheSocketEmpty)
{
    for (int round = 0; round < 3; ++round) {
        Send(round * 10, 10);
        // The message loop has not looked yet: read here, as a deferred pass would.
        test::WaitWithoutEvents([&] { return listener.ReadPass() == 0 && got.size() >= std::size_t(round * 10 + 10); },
                                std::chrono::seconds(5));
        ASSERT_EQ(got.size(), std::size_t(round * 10 + 10));
        // Its pending notification now finds nothing.
        QCoreApplication::processEvents();
    }
    Send(30, 10);
    EXPECT_TRUE(Got(40));
}

TEST_F(UdpListenerTest, HeldReadingLetsTheKernelDropAndTheCounterShowsIt)
{
    // Binds again with a 4096 byte buffer, which 200 datagrams of 1000 bytes overrun while reading
    // is held. The baseline is taken after this bind.
    ASSERT_TRUE(listener.Bind(QHostAddress::LocalHost, 0, 4096));
    const std::uint64_t before = listener.KernelDrops();
    listener.SetReading(false);
    const QByteArray big(1000, 'x');
    for (int i = 0; i < 200; ++i)
        peer.writeDatagram(big, QHostAddress::LocalHost, listener.Port());
    EXPECT_GT(listener.KernelDrops(), before);
    // Reading must resume before the sum is taken: if 3 datagrams arrive, the counter has to have
    // grown by 197.
    listener.SetReading(true);
    ASSERT_TRUE(test::WaitUntil([&] { return !got.empty() && passes.back().second; }, std::chrono::seconds(5)));
    // Every datagram sent either arrived or was counted.
    EXPECT_EQ(got.size() + (listener.KernelDrops() - before), 200u);
}

TEST_F(UdpListenerTest, AHandlerThatClosesTheListenerEndsThePass)
{
    TUdpListener* self = nullptr;
    int calls = 0;
    TUdpListener closing([&](const QHostAddress&, const QByteArray&) {
        ++calls;
        self->Close();
    });
    // The handler dereferences self, so it must be set before any datagram is delivered.
    self = &closing;
    ASSERT_TRUE(closing.Bind(QHostAddress::LocalHost, 0, 0));
    const std::uint16_t port = closing.Port();
    for (int i = 0; i < 5; ++i)
        peer.writeDatagram("x", QHostAddress::LocalHost, port);
    test::WaitUntil([&] { return calls > 0; }, std::chrono::seconds(5));
    // Gives the four datagrams still unread a chance to reach the handler, which would raise calls
    // above 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(closing.Bound());
}

TEST(UdpListener, APortInUseIsRefusedWithTheReason)
{
    TUdpListener first([](const QHostAddress&, const QByteArray&) {});
    ASSERT_TRUE(first.Bind(QHostAddress::AnyIPv4, 0, 0));
    TUdpListener second([](const QHostAddress&, const QByteArray&) {});
    EXPECT_FALSE(second.Bind(QHostAddress::AnyIPv4, first.Port(), 0));
    EXPECT_FALSE(second.Bound());
    EXPECT_FALSE(second.ErrorString().isEmpty());
}

}  // namespace
}  // namespace norva
