// A configured neighbour floods the panel with requests, then sends zone
// events: the zone events all reach the engine, requests give way, and the
// GUI thread gets a hand-over in between.

#include "udp_rig.h"

#include "core/gui_hand_over.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace norva
