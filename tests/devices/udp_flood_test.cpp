// A configured neighbour floods the panel with requests, then sends zone
// events: the zone events all reach the engine, requests give way, and the
// GUI thread gets a hand-over in between. A neighbour that was given this
// panel's name is heard; the panel's own texts coming back are not.

#include "udp_rig.h"

#include "core/gui_hand_over.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QNetworkInterface>

#include <thread>
#include <utility>

namespace norva {
namespace {

using test::S;
using test::TUdpRig;

QString ZoneEventText(const TUdpRig& rig, int zone, const QString& sender = QStringLiteral("ppkp2"))
{
    return rig.Envelope(QStringLiteral("request=zone_event;event_id=60;zonenum=%1;").arg(zone), sender);
}

// A request that leaves a trace: the fake zone manager notes each reset.
QString ResetText(const TUdpRig& rig, int zone, const QString& sender = QStringLiteral("ppkp2"))
{
    return rig.Envelope(QStringLiteral("request=zone_reset;zonenum=%1;").arg(zone), sender);
}

QStringList FloodLog(const TUdpRig& rig, const QString& head)
{
    QStringList out;
    for (const QString& line : rig.global->LogSink.EarlyLog()) {
        if (line.startsWith(head))
            out << line;
    }
    return out;
}

// The number an episode's closing line gives.
int EpisodeCount(const QString& line) { return line.section(QStringLiteral("сбоев подряд: "), 1).chopped(1).toInt(); }

const QString kRequestsFull = QStringLiteral("UDP: очередь входящих сообщений полна");
const QString kRequestsAgain = QStringLiteral("UDP: очередь входящих сообщений снова принимает");
const QString kZonesFull = QStringLiteral("UDP: очередь зональных событий соседних ППКП полна");
const QString kZonesAgain = QStringLiteral("UDP: очередь зональных событий снова принимает");

bool Drained(TUdpRig& rig)
{
    return test::WaitUntil([&] { return rig.udp->QueueSize() == 0; });
}

QStringList ZoneEventCalls(const TUdpRig& rig)
{
    QStringList out;
    for (const QString& call : rig.calls) {
        if (call.startsWith(QStringLiteral("event ")))
            out << call;
    }
    return out;
}

QStringList ExpectedZoneEvents(int first, int count)
{
    QStringList out;
    for (int z = first; z < first + count; ++z)
        out << QStringLiteral("event 60 zonenum=%1 networkSender=ppkp2").arg(z);
    return out;
}

TEST(UdpFlood, TheLatestRequestsGiveWayToZoneEventsAndTheRestKeepTheirOrder)
{
    TUdpRig rig;
    const QHostAddress peer("127.0.0.2");
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(rig.udp->Receive(peer, ResetText(rig, i).toUtf8()));
    // Full: a further request is refused, a zone event is not.
    EXPECT_FALSE(rig.udp->Receive(peer, ResetText(rig, 5000).toUtf8()));
    for (int z = 0; z < 40; ++z)
        EXPECT_TRUE(rig.udp->Receive(peer, ZoneEventText(rig, 100 + z).toUtf8())) << z;
    EXPECT_EQ(rig.udp->QueueSize(), 1000u);
    EXPECT_EQ(rig.udp->ZoneEventsWaiting(), 40u);
    EXPECT_EQ(rig.udp->DroppedInEpisode(), 41);

    ASSERT_TRUE(Drained(rig));
    QStringList expected;
    for (int i = 0; i < 960; ++i)
        expected << QStringLiteral("zone reset %1").arg(i) << QStringLiteral("msg remove zone %1").arg(i);
    expected << ExpectedZoneEvents(100, 40);
    EXPECT_EQ(rig.calls, expected) << "first: " << S(rig.calls.mid(0, 4)) << " last: " << S(rig.calls.mid(rig.calls.size() - 4));
    EXPECT_EQ(FloodLog(rig, kRequestsFull).size(), 1);
    const QStringList again = FloodLog(rig, kRequestsAgain);
    ASSERT_EQ(again.size(), 1) << S(rig.global->LogSink.EarlyLog());
    EXPECT_EQ(EpisodeCount(again[0]), 41);
    EXPECT_TRUE(FloodLog(rig, kZonesFull).isEmpty());
}

TEST(UdpFlood, ZoneEventsPastTheirOwnBoundAreDroppedAndCountedOncePerEpisode)
{
    TUdpRig rig({.queueLimit = 3, .zoneEventLimit = 5});
    const QHostAddress peer("127.0.0.2");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(rig.udp->Receive(peer, ResetText(rig, i).toUtf8()));
    for (int z = 0; z < 8; ++z)
        EXPECT_EQ(rig.udp->Receive(peer, ZoneEventText(rig, 100 + z).toUtf8()), z < 5) << z;
    // Only zone events wait now: a request finds no room and none to take.
    EXPECT_FALSE(rig.udp->Receive(peer, ResetText(rig, 9).toUtf8()));
    EXPECT_EQ(rig.udp->QueueSize(), 5u);
    EXPECT_EQ(rig.udp->ZoneEventsDroppedInEpisode(), 3);

    ASSERT_TRUE(Drained(rig));
    EXPECT_EQ(rig.calls, ExpectedZoneEvents(100, 5));
    ASSERT_EQ(FloodLog(rig, kZonesFull).size(), 1) << S(rig.global->LogSink.EarlyLog());
    const QStringList zonesAgain = FloodLog(rig, kZonesAgain);
    ASSERT_EQ(zonesAgain.size(), 1) << S(rig.global->LogSink.EarlyLog());
    EXPECT_EQ(EpisodeCount(zonesAgain[0]), 3);
    EXPECT_EQ(EpisodeCount(FloodLog(rig, kRequestsAgain).value(0)), 4);

    // A new episode starts afresh.
    for (int z = 0; z < 7; ++z)
        rig.udp->Receive(peer, ZoneEventText(rig, 200 + z).toUtf8());
    ASSERT_TRUE(Drained(rig));
    EXPECT_EQ(FloodLog(rig, kZonesFull).size(), 2);
    EXPECT_EQ(EpisodeCount(FloodLog(rig, kZonesAgain).value(1)), 2);
}

// Through the socket as a neighbour sends them: the panel reads the burst
// while the queue waits, so the requests fill it before the zone events come.
TEST(UdpFlood, AThousandRequestsThenFortyZoneEventsOverTheSocket)
{
    TUdpRig rig({.receiveBuffer = 8 * 1024 * 1024});
    rig.udp->Listener(1).SetReading(false);
    QUdpSocket s;
    ASSERT_TRUE(s.bind(QHostAddress("127.0.0.2"), 0));
    for (int i = 0; i < 1000; ++i)
        ASSERT_GT(s.writeDatagram(ResetText(rig, i).toUtf8(), QHostAddress::LocalHost, rig.options.peerPort), 0);
    for (int z = 0; z < 40; ++z)
        ASSERT_GT(s.writeDatagram(ZoneEventText(rig, 100 + z).toUtf8(), QHostAddress::LocalHost, rig.options.peerPort), 0);
    ASSERT_EQ(rig.udp->Listener(1).KernelDrops(), 0u);
    rig.udp->Listener(1).SetReading(true);

    ASSERT_TRUE(test::WaitUntil([&] { return ZoneEventCalls(rig).size() >= 40 && rig.udp->QueueSize() == 0; }));
    EXPECT_EQ(ZoneEventCalls(rig), ExpectedZoneEvents(100, 40));
    // Every request was either handled or counted as dropped.
    const int resets = int(rig.calls.filter(QStringLiteral("zone reset ")).size());
    const QStringList again = FloodLog(rig, kRequestsAgain);
    const int dropped = again.isEmpty() ? 0 : EpisodeCount(again[0]);
    EXPECT_EQ(resets + dropped, 1000) << resets << " handled";
    EXPECT_LE(again.size(), 1);
    EXPECT_EQ(rig.udp->Listener(1).KernelDrops(), 0u);
}

// A hand-over posted from a worker while the queue is worked off runs after
// the slice it arrived in, not after the whole queue.
TEST(UdpFlood, AHandOverRunsBetweenSlices)
{
    constexpr int kItems = 4;
    TUdpRig rig({.budgetItems = kItems});
    TGuiHandOver handOver;
    bool posted = false;
    rig.onEvent = [&] {
        if (std::exchange(posted, true))
            return;
        std::thread worker([&] { handOver.Post([&] { rig.calls << QStringLiteral("hand-over"); }); });
        worker.join();
    };
    for (int z = 0; z < 40; ++z)
        ASSERT_TRUE(rig.udp->Receive(QHostAddress("127.0.0.2"), ZoneEventText(rig, 100 + z).toUtf8()));
    ASSERT_TRUE(test::WaitUntil([&] { return rig.udp->QueueSize() == 0 && rig.calls.contains(QStringLiteral("hand-over")); }));
    const qsizetype at = rig.calls.indexOf(QStringLiteral("hand-over"));
    EXPECT_GE(at, 1);
    EXPECT_LE(at, kItems) << S(rig.calls);
    QStringList events = rig.calls;
    events.removeAt(at);
    EXPECT_EQ(events, ExpectedZoneEvents(100, 40));
    rig.onEvent = nullptr;
}

// --- this panel's name ---

class TUdpTwinClock : public IClock {
public:
    std::chrono::steady_clock::time_point Now() const override { return now; }
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

TEST(UdpOwnName, TheDefaultRuleKnowsLoopbackAndTheInterfacesAddressesAsOwn)
{
    TUdpRig rig;
    for (const char* own : {"127.0.0.1", "127.0.0.2", "127.9.9.9", "::1"})
        EXPECT_TRUE(rig.udp->OwnAddress(QHostAddress(QString::fromLatin1(own)))) << own;
    for (const QHostAddress& own : QNetworkInterface::allAddresses())
        EXPECT_TRUE(rig.udp->OwnAddress(own)) << own.toString().toStdString();
    // Documentation ranges: never an address of a machine.
    for (const char* other : {"192.0.2.7", "198.51.100.20", "2001:db8::5"})
        EXPECT_FALSE(rig.udp->OwnAddress(QHostAddress(QString::fromLatin1(other)))) << other;
}

// 127.0.0.3 stands for the panel's own address, 127.0.0.2 for a neighbour's.
class UdpOwnNameTwin : public ::testing::Test {
protected:
    void SendFrom(const char* source, const QString& text)
    {
        QUdpSocket s;
        ASSERT_TRUE(s.bind(QHostAddress(QString::fromLatin1(source)), 0));
        ASSERT_GT(s.writeDatagram(text.toUtf8(), QHostAddress::LocalHost, rig.options.peerPort), 0);
    }
    QStringList TwinLines() const
    {
        return FloodLog(rig, QStringLiteral("UDP: соседний ППКП с адресом "));
    }

    TUdpTwinClock clock;
    TUdpRig rig{{.morePeers = {QStringLiteral("127.0.0.3")},
                 .ownAddress = [](const QHostAddress& a) { return a.isEqual(QHostAddress("127.0.0.3"), QHostAddress::TolerantConversion); },
                 .clock = &clock}};
};

TEST_F(UdpOwnNameTwin, OurAddressWithOurNameIsDropped)
{
    const QHostAddress own("127.0.0.3");
    for (const QString& text : {ResetText(rig, 1, "ppkp1"), ZoneEventText(rig, 2, "ppkp1"),
                                rig.Envelope("request=online;", "ppkp1")})
        EXPECT_FALSE(rig.udp->Receive(own, text.toUtf8())) << S(text);
    EXPECT_EQ(rig.udp->QueueSize(), 0u);
    // A neighbour's name from our address is a text like any other.
    EXPECT_TRUE(rig.udp->Receive(own, ResetText(rig, 3).toUtf8()));
    EXPECT_TRUE(TwinLines().isEmpty()) << S(rig.global->LogSink.EarlyLog());
}

TEST_F(UdpOwnNameTwin, AnotherAddressWithOurNameIsHandledAndLoggedOncePerEpisode)
{
    SendFrom("127.0.0.2", ResetText(rig, 7, "ppkp1"));
    SendFrom("127.0.0.2", ResetText(rig, 8, "ppkp1"));
    SendFrom("127.0.0.3", ResetText(rig, 9, "ppkp1"));
    ASSERT_TRUE(test::WaitUntil([&] { return rig.calls.size() >= 4 && rig.udp->QueueSize() == 0; }));
    EXPECT_EQ(S(rig.calls), "zone reset 7 | msg remove zone 7 | zone reset 8 | msg remove zone 8");
    ASSERT_EQ(TwinLines().size(), 1) << S(rig.global->LogSink.EarlyLog());
    EXPECT_EQ(S(TwinLines()[0]),
              "UDP: соседний ППКП с адресом 127.0.0.2 называет себя именем этой панели \"ppkp1\"; его сообщения принимаются");

    // Within the quiet time the episode goes on; after it a new one is logged.
    clock.now += std::chrono::seconds(59);
    EXPECT_TRUE(rig.udp->Receive(QHostAddress("127.0.0.2"), ResetText(rig, 10, "ppkp1").toUtf8()));
    EXPECT_EQ(TwinLines().size(), 1);
    clock.now += std::chrono::seconds(61);
    EXPECT_TRUE(rig.udp->Receive(QHostAddress("127.0.0.2"), ResetText(rig, 11, "ppkp1").toUtf8()));
    EXPECT_EQ(TwinLines().size(), 2);

    // A zone event in this panel's own name raises nothing, from any address.
    EXPECT_TRUE(rig.udp->Receive(QHostAddress("127.0.0.2"), ZoneEventText(rig, 12, "ppkp1").toUtf8()));
    ASSERT_TRUE(Drained(rig));
    EXPECT_TRUE(ZoneEventCalls(rig).isEmpty()) << S(rig.calls);
    EXPECT_TRUE(rig.calls.contains(QStringLiteral("zone reset 11")));
}

}  // namespace
}  // namespace norva
