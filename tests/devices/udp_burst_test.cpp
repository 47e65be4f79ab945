// A neighbour panel under load, scripted on loopback: bursts of every request
// kind at several rates, each followed by zone events that must all arrive.
// The peer port once stopped reading for good after such a burst.

#include "udp_rig.h"

#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace norva {
namespace {

using test::S;
using test::TUdpRig;

const QString kBurstReplyHead = QStringLiteral("project=Демо-объект;adress=All;sender=ppkp1;address=ppkp2;");

void BuildBurstLoops(TUdpRig& rig)
{
    auto loop1 = std::make_unique<test::TFakeLoop>(1, &rig.calls);
    loop1->colors = "clGreen";
    loop1->status = "Норма";
    loop1->statusColor = "clGreen";
    loop1->AddData(7, 42);
    loop1->commands = {7};
    rig.loops->loops.push_back(std::move(loop1));
    rig.loops->loops.push_back(std::make_unique<test::TFakeLoop>(2, &rig.calls));
}

struct TKind {
    const char* name;
    const char* payload;  // "n=<i>;" follows, so that no two requests of a burst are alike
    int repliesEach;
};

const TKind kKinds[] = {
    {"online", "request=online;", 1},
    {"names", "names;", 1},
    {"syncSh", "request=syncSh;shNum=1;", 1},
    {"shStatus", "request=sh_status;shNum=1;", 1},
    {"syncAll", "request=syncAll;", 2},
    {"getData", "request=getData;shNum=1;reg=7;", 1},
    {"cmd", "request=cmd;shNum=1;reg=7;", 0},
    {"zoneReset", "request=zone_reset;zonenum=3;", 0},
};

// The rates a neighbour reached in the field and beyond; a burst lasts half a second.
const int kRates[] = {50, 200, 1000};
constexpr int kSlowRate = 200;
constexpr int kZoneEvents = 20;

class UdpBurst : public ::testing::TestWithParam<std::tuple<TKind, int>> {};

TEST_P(UdpBurst, ZoneEventsAfterTheBurstAllArriveAndSlowBurstsAreAllAnswered)
{
    const auto& [kind, rate] = GetParam();
    // Small read passes: most of them leave datagrams behind for the next.
    TUdpRig rig({.readBatch = 8});
    BuildBurstLoops(rig);
    const int count = rate / 2;
    const std::uint16_t port = rig.options.peerPort;
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts << rig.Envelope(QString::fromUtf8(kind.payload) + QStringLiteral("n=%1;").arg(i));
    for (int z = 0; z < kZoneEvents; ++z)
        texts << rig.Envelope(QStringLiteral("request=zone_event;event_id=60;zonenum=%1;").arg(100 + z));

    std::atomic<bool> sent{false};
    std::thread peer([&] {
        QUdpSocket s;
        s.bind(QHostAddress("127.0.0.2"), 0);
        const auto start = std::chrono::steady_clock::now();
        const auto step = std::chrono::microseconds(1000000 / rate);
        for (int i = 0; i < texts.size(); ++i) {
            std::this_thread::sleep_until(start + step * i);
            s.writeDatagram(texts[i].toUtf8(), QHostAddress::LocalHost, port);
        }
        sent = true;
    });

    int replies = 0;
    auto zoneEvents = [&] {
        QStringList events;
        for (const QString& call : std::as_const(rig.calls)) {
            if (call.startsWith(QStringLiteral("event 60 zonenum=1")))
                events << call;
        }
        return events;
    };
    const bool slow = rate <= kSlowRate;
    const bool done = test::WaitUntil(
        [&] {
            while (rig.peerSocket.hasPendingDatagrams()) {
                if (QString::fromUtf8(rig.peerSocket.receiveDatagram().data()).startsWith(kBurstReplyHead))
                    ++replies;
            }
            return sent && zoneEvents().size() == kZoneEvents && (!slow || replies >= count * kind.repliesEach);
        },
        std::chrono::seconds(30));
    peer.join();
    EXPECT_TRUE(done);
    QStringList expected;
    for (int z = 0; z < kZoneEvents; ++z)
        expected << QStringLiteral("event 60 zonenum=%1 networkSender=ppkp2").arg(100 + z);
    EXPECT_EQ(S(zoneEvents()), S(expected));
    if (slow) {
        EXPECT_EQ(replies, count * kind.repliesEach);
    }
    EXPECT_EQ(rig.udp->KernelDropsInEpisode(1), 0u);
}

INSTANTIATE_TEST_SUITE_P(KindsAndRates, UdpBurst, ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kRates)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "At" +
                                    std::to_string(std::get<1>(info.param)) + "PerSecond";
                         });

QStringList LogLines(const TUdpRig& rig, const QString& part)
{
    QStringList out;
    for (const QString& line : rig.global->LogSink.EarlyLog()) {
        if (line.contains(part))
            out << line;
    }
    return out;
}

// `count` texts of one request from the peer, at once, each with its own number.
void SendBurst(QUdpSocket& s, const TUdpRig& rig, const QString& request, int count)
{
    for (int i = 0; i < count; ++i)
        s.writeDatagram(rig.Envelope(request + QStringLiteral("n=%1;").arg(i)).toUtf8(), QHostAddress::LocalHost,
                        rig.options.peerPort);
}

TEST(UdpOverflow, AfterTheKernelDroppedReadingResumesAndTheDropsAreLoggedOnce)
{
    TUdpRig rig({.queueLimit = 5000, .receiveBuffer = 16 * 1024});
    // The GUI thread looks elsewhere while a peer floods the port.
    rig.udp->Listener(1).SetReading(false);
    QUdpSocket s;
    ASSERT_TRUE(s.bind(QHostAddress("127.0.0.2"), 0));
    const int flood = 2000;
    SendBurst(s, rig, QStringLiteral("request=x;"), flood);
    ASSERT_GT(rig.udp->Listener(1).KernelDrops(), 0u);
    rig.udp->Listener(1).SetReading(true);

    // One at a time: the deliberately small buffer holds only a few.
    for (int z = 0; z < kZoneEvents; ++z) {
        test::WaitUntil([&] { return rig.udp->Listener(1).ReadPass() == 0; }, std::chrono::seconds(5));
        s.writeDatagram(rig.Envelope(QStringLiteral("request=zone_event;event_id=60;zonenum=%1;").arg(100 + z)).toUtf8(),
                        QHostAddress::LocalHost, rig.options.peerPort);
    }
    EXPECT_TRUE(test::WaitUntil([&] { return rig.calls.size() == kZoneEvents; }, std::chrono::seconds(30)))
        << S(rig.calls);
    EXPECT_TRUE(test::WaitUntil([&] { return rig.udp->KernelDropsInEpisode(1) == 0; }, std::chrono::seconds(10)));

    const QString port = QString::number(rig.options.peerPort);
    const QStringList starts = LogLines(rig, QStringLiteral("UDP: порт %1: буфер приёма переполнен").arg(port));
    const QStringList ends = LogLines(rig, QStringLiteral("UDP: порт %1: приём снова без потерь").arg(port));
    ASSERT_EQ(starts.size(), 1) << S(rig.global->LogSink.EarlyLog());
    ASSERT_EQ(ends.size(), 1) << S(rig.global->LogSink.EarlyLog());
    const std::uint64_t logged = ends[0].section(u' ', -1).toULongLong();
    EXPECT_EQ(logged, rig.udp->Listener(1).KernelDrops());
    EXPECT_GT(logged, 0u);
    EXPECT_LT(logged, std::uint64_t(flood));
}

// A pass takes all that waits, however much: a burst does not stay in the
// kernel's buffer, where the next one would overflow it.
TEST(UdpReading, APassTakesEverythingTheSocketHolds)
{
    TUdpRig rig({.queueLimit = 5000});
    TUdpListener& listener = rig.udp->Listener(1);
    listener.SetReading(false);
    QUdpSocket s;
    ASSERT_TRUE(s.bind(QHostAddress("127.0.0.2"), 0));
    constexpr int kBurst = 1500;
    SendBurst(s, rig, QStringLiteral("request=online;"), kBurst);
    ASSERT_EQ(listener.KernelDrops(), 0u) << "the buffer holds a burst of the link";
    EXPECT_EQ(listener.ReadPass(), kBurst);
    EXPECT_EQ(rig.udp->QueueSize(), std::size_t(kBurst));
}

// Each turn of the handling made slow, as on a slower board, while a
// neighbour sends 1,000 distinct requests and then its zone events: the
// reading does not wait for the handling, so nothing is lost in the kernel and
// every zone event is raised, in order.
TEST(UdpReading, WhileTheHandlingIsSlowTheBurstIsReadAndEveryZoneEventIsRaised)
{
    std::atomic<int> turns{0};
    TUdpRig rig({.budgetItems = 8, .turnStarts = [&] {
                     ++turns;
                     std::this_thread::sleep_for(std::chrono::milliseconds(5));
                 }});
    QStringList texts;
    for (int i = 0; i < 1000; ++i)
        texts << rig.Envelope(QStringLiteral("request=online;n=%1;").arg(i));
    constexpr int kBurstZoneEvents = 40;
    for (int z = 0; z < kBurstZoneEvents; ++z)
        texts << rig.Envelope(QStringLiteral("request=zone_event;event_id=60;zonenum=%1;").arg(100 + z));
    const std::uint16_t port = rig.options.peerPort;
    std::atomic<bool> sent{false};
    // Spread over about a second, so that the sending and the slow turns overlap.
    std::thread peer([&] {
        QUdpSocket s;
        s.bind(QHostAddress("127.0.0.2"), 0);
        for (const QString& text : std::as_const(texts)) {
            s.writeDatagram(text.toUtf8(), QHostAddress::LocalHost, port);
            std::this_thread::sleep_for(std::chrono::microseconds(1000));
        }
        sent = true;
    });
    const auto zoneEvents = [&] { return rig.calls.filter(QStringLiteral("event 60 zonenum=")); };
    const bool done = test::WaitUntil([&] { return sent && zoneEvents().size() >= kBurstZoneEvents; },
                                      std::chrono::seconds(60));
    peer.join();
    EXPECT_TRUE(done) << S(zoneEvents());
    QStringList expected;
    for (int z = 0; z < kBurstZoneEvents; ++z)
        expected << QStringLiteral("event 60 zonenum=%1 networkSender=ppkp2").arg(100 + z);
    EXPECT_EQ(S(zoneEvents()), S(expected));
    EXPECT_EQ(rig.udp->Listener(1).KernelDrops(), 0u);
    EXPECT_GT(turns.load(), 1);
}

// A neighbour at 2,000 zone events a second fills the zone events' bound in
// the queue's interval: from half full on, the queue is taken on the next
// turn, not when the interval ends.
TEST(UdpQueue, HalfFullItIsTakenOnTheNextTurnNotWhenTheIntervalEnds)
{
    for (const bool zoneEvents : {true, false}) {
        SCOPED_TRACE(zoneEvents ? "zone events" : "requests");
        TUdpRig rig({.queueLimit = 10, .zoneEventLimit = 10, .queueInterval = std::chrono::hours(1)});
        const auto text = [&](int n) {
            return rig.Envelope(zoneEvents ? QStringLiteral("request=zone_event;event_id=60;zonenum=%1;").arg(n)
                                           : QStringLiteral("request=zone_reset;zonenum=%1;").arg(n));
        };
        for (int n = 1; n <= 5; ++n)
            ASSERT_TRUE(rig.udp->Receive(QHostAddress("127.0.0.2"), text(n).toUtf8()));
        const QString handled = zoneEvents ? QStringLiteral("event 60") : QStringLiteral("zone reset");
        EXPECT_TRUE(test::WaitUntil([&] { return rig.calls.filter(handled).size() == 5; }, std::chrono::seconds(30)))
            << S(rig.calls);
        EXPECT_EQ(rig.udp->QueueSize(), 0u);
    }
}

TEST(UdpOwnDatagrams, TextsWithThePanelsOwnNameAsSenderAreNotQueued)
{
    TUdpRig rig;
    for (const char* payload : {"request=online;", "names", "request=zone_event;event_id=60;zonenum=1;"})
        EXPECT_FALSE(rig.udp->Receive(QHostAddress("127.0.0.2"), rig.Envelope(payload, "ppkp1").toUtf8())) << payload;
    EXPECT_EQ(rig.udp->QueueSize(), 0u);
    EXPECT_TRUE(rig.udp->Receive(QHostAddress("127.0.0.2"), rig.Envelope("request=online;", "ppkp2").toUtf8()));
    EXPECT_EQ(rig.udp->QueueSize(), 1u);
}

}  // namespace
}  // namespace norva
