/*
 * Checks the UDP manager from set-up to flood: which ports it binds, the envelope it puts on
 * texts, the answer and side effect of each request, and which datagrams it takes in. Request
 * tests pass text through TUdpRig::Answers, which calls the manager directly, while the receive
 * tests send real datagrams or call Receive and let the queue be worked off. Effects are read from
 * rig.calls, a single list shared by the fakes, so the order between managers is checked too. The
 * share tests fill part of the remote send share beforehand and must give it back before they
 * expect it to be empty.
 */
#include "udp_rig.h"

#include "support/qt_print.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

using test::S;
using test::TUdpRig;

// Fits only answers to a request whose sender is ppkp2, because the address field repeats the
// requester. The names test therefore spells out its whole reply, with address=ppkp7.
const QString kReplyHead = QStringLiteral("project=Демо-объект;adress=All;sender=ppkp1;address=ppkp2;");

// Two loops: loop 1 with a data register 7, commands 3, 4 and 7, and device 5
// (data 2, commands 4, 5, 9) with sub-channel type 1 (data 8, command 6);
// loop 2 without registers.
void BuildLoops(TUdpRig& rig)
{
    auto loop1 = std::make_unique<test::TFakeLoop>(1, &rig.calls);
    loop1->colors = "clGreen,clRed";
    loop1->status = "Норма";
    loop1->statusColor = "clGreen";
    loop1->AddData(7, 42);
    // Code 4 is listed on purpose: the row cmdLoopFourIsNoSwitch expects no call even though the
    // loop has that command.
    loop1->commands = {3, 4, 7};
    auto device = std::make_unique<test::TFakeDevice>("dev5", &rig.calls);
    device->AddData(2, 17);
    // Code 3 is left out, so the row cmdDeviceThreeWithoutRegister shows that the device's
    // messages are removed although nothing is executed.
    device->commands = {4, 5, 9};
    auto sub = std::make_unique<test::TFakeObject<IPeerObject>>("sub1", &rig.calls);
    sub->AddData(8, 3);
    sub->commands = {6};
    device->subs[1] = std::move(sub);
    loop1->devices[5] = std::move(device);
    auto loop2 = std::make_unique<test::TFakeLoop>(2, &rig.calls);
    loop2->status = "Нет связи";
    loop2->statusColor = "clGray";
    // The position in this vector is the index the manager asks for, so index 0 is loop 1 and
    // index 1 is loop 2.
    rig.loops->loops.push_back(std::move(loop1));
    rig.loops->loops.push_back(std::move(loop2));
}

TEST(UdpManagerSetUp, PeersProjectAndNodeFromTheInstallation)
{
    // The rig writes a second line into the hostname file, so the node name ppkp1 also shows that
    // only the first line counts.
    TUdpRig rig;
    EXPECT_EQ(S(rig.udp->Peers()), "127.0.0.2");
    EXPECT_EQ(S(rig.udp->ProjectName()), "Демо-объект");
    EXPECT_EQ(S(rig.udp->NodeName()), "ppkp1");
    EXPECT_TRUE(rig.udp->ListenerBound(0));
    EXPECT_TRUE(rig.udp->ListenerBound(1));
}

TEST(UdpManagerSetUp, WithoutHostnameFileTheNodeIsTestNorva)
{
    TUdpRig rig({.hostnameFile = false});
    rig.udp->Broadcast("request_a=x;");
    // Accepts any text as the last one, so the wait ends with the first datagram.
    const QStringList got = rig.PeerReceivedUntil([](const QString&) { return true; });
    EXPECT_EQ(S(got), "project=Демо-объект;adress=All;sender=TestNorva;request_a=x;");
}

TEST(UdpManagerSetUp, PortThatCannotBeBoundIsAnErrorInTheLog)
{
    QUdpSocket holder;
    // The holder refuses to share its address, which is what makes the manager's bind to the same
    // port fail.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal global(root.Options(&runner));
    TManagerDispatcher registry(&global.LogSink);
    TUdpOptions options;
    options.localPort = holder.localPort();
    // The second listener gets a port of the kernel's choice and must still be bound: one refused
    // port does not stop the other.
    options.peerPort = 0;
    options.linkWatcher = false;
    TUDPManager udp(global, registry, options);
    EXPECT_FALSE(udp.ListenerBound(0));
    EXPECT_TRUE(udp.ListenerBound(1));
    // Only the part up to the colon is compared, since the reason after it comes from the system.
    EXPECT_TRUE(global.LogSink.EarlyLog().join('\n').contains(QStringLiteral("Порт UDP %1 занят: ").arg(holder.localPort())))
        << S(global.LogSink.EarlyLog());
}

TEST(UdpManagerSend, EveryFormGoesToThePeerWithTheEnvelope)
{
    TUdpRig rig;
    // The name given to SendTo does not show up in the text, which still says adress=All. With
    // BroadcastAddressed the name becomes the adress field.
    rig.udp->SendTo("TopLevel", "request_a=a;");
    rig.udp->BroadcastAddressed("TopLevel", "request_a=b;");
    rig.udp->Send("request_a=c;");
    // The wait ends at the third text, and the comparison then covers all three in the order they
    // were sent.
    const QStringList got = rig.PeerReceivedUntil([](const QString& t) { return t.endsWith("c;"); });
    EXPECT_EQ(S(got),
              "project=Демо-объект;adress=All;sender=ppkp1;request_a=a; | "
              "project=Демо-объект;adress=TopLevel;sender=ppkp1;request_a=b; | "
              "project=Демо-объект;adress=All;sender=ppkp1;request_a=c;");
    EXPECT_EQ(S(rig.udp->LastSent()), "project=Демо-объект;adress=All;sender=ppkp1;request_a=c;");
}

// One row of the request table. An empty replies or calls string is an expectation too: the
// request must send nothing or touch no fake.
struct TRequestCase {
    const char* name;
    const char* payload;
    const char* sender;
    const char* replies;  // the payloads after the reply head, " | " between them
    const char* calls;
};

class UdpRequests : public ::testing::TestWithParam<TRequestCase> {};

TEST_P(UdpRequests, ExactRepliesAndEffects)
{
    const TRequestCase& c = GetParam();
    TUdpRig rig;
    BuildLoops(rig);
    // Answers removes the reply to its own closing request, so an ignored payload gives an empty
    // list here.
    const QStringList replies = rig.Answers(rig.Envelope(QString::fromUtf8(c.payload), QString::fromUtf8(c.sender)));
    QStringList payloads;
    for (const QString& reply : replies) {
        EXPECT_TRUE(reply.startsWith(kReplyHead)) << S(reply);
        // Cutting off the common head lets the table hold only the part that differs between
        // requests.
        payloads << reply.mid(kReplyHead.size());
    }
    EXPECT_EQ(S(payloads), c.replies);
    EXPECT_EQ(S(rig.calls), c.calls);
}

// Some rows rest on details of BuildLoops. In getDataSubLow8Bits, sub=257 has the low eight bits
// 257 - 256 = 1 and so reaches sub-channel 1, while the reply repeats 257 as it was sent. The
// status of loop 2 contains a space and comes back in quotes together with its key, unlike the
// one-word status of loop 1. In the last row the sender inside the payload loses to the one in the
// envelope; if it won, the event would be dropped as an echo, as in zoneEventEcho.
const TRequestCase kRequests[] = {
    {"online", "request=online;", "ppkp2", "request_a=online;", ""},
    {"syncSh", "request=syncSh;shNum=1;", "ppkp2", "request_a=syncSh;shNum=1;value=clGreen,clRed;", ""},
    {"syncShMissingLoop", "request=syncSh;shNum=3;", "ppkp2", "", ""},
    {"shStatusLoop2", "request=sh_status;shNum=2;", "ppkp2",
     "request_a=sh_status;shNum=2;\"sh_status=Нет связи\";sh_status_color=clGray;", ""},
    {"shStatusLoop9", "request=sh_status;shNum=9;", "ppkp2", "", ""},
    {"shStatusNotANumber", "request=sh_status;shNum=x;", "ppkp2", "", ""},
    {"syncAll", "request=syncAll;", "ppkp2",
     "request_a=syncAll;shNum=1;value=clGreen,clRed;sh_status=Норма;sh_status_color=clGreen; | "
     "request_a=syncAll;shNum=2;value=;\"sh_status=Нет связи\";sh_status_color=clGray;",
     "msg resend TopLevel"},
    {"getDataLoop", "request=getData;shNum=1;reg=7;", "ppkp2",
     "request_a=getData;shNum=1;adr=;sub=;reg=7;value=42;", "loop1 reg7 request"},
    {"getDataDevice", "request=getData;shNum=1;adr=5;reg=2;", "ppkp2",
     "request_a=getData;shNum=1;adr=5;sub=;reg=2;value=17;", "dev5 reg2 request"},
    {"getDataSubLow8Bits", "request=getData;shNum=1;adr=5;sub=257;reg=8;", "ppkp2",
     "request_a=getData;shNum=1;adr=5;sub=257;reg=8;value=3;", "sub1 reg8 request"},
    {"getDataNoRegister", "request=getData;shNum=1;reg=99;", "ppkp2", "", ""},
    {"getDataNoDevice", "request=getData;shNum=1;adr=6;reg=2;", "ppkp2", "", ""},
    {"cmdLoopExecutes", "request=cmd;shNum=1;reg=7;", "ppkp2", "", "loop1 exec 7"},
    {"cmdLoopFourIsNoSwitch", "request=cmd;shNum=1;reg=4;", "ppkp2", "", ""},
    {"cmdLoopThreeRemovesTiles", "request=cmd;shNum=1;reg=3;", "ppkp2", "", "msg remove loop 1 | loop1 exec 3"},
    {"cmdDeviceThreeWithoutRegister", "request=cmd;shNum=1;adr=5;reg=3;", "ppkp2", "", "msg remove device 1.5"},
    {"cmdDeviceDisable", "request=cmd;shNum=1;adr=5;reg=4;", "ppkp2", "", "dev5 disable"},
    {"cmdDeviceEnable", "request=cmd;shNum=1;adr=5;reg=5;", "ppkp2", "", "dev5 enable"},
    {"cmdDeviceExecutes", "request=cmd;shNum=1;adr=5;reg=9;", "ppkp2", "", "dev5 exec 9"},
    {"cmdDeviceNoCommand", "request=cmd;shNum=1;adr=5;reg=7;", "ppkp2", "", ""},
    {"cmdSub", "request=cmd;shNum=1;adr=5;sub=1;reg=6;", "ppkp2", "", "sub1 exec 6"},
    {"cmdSubThreeRemovesNothing", "request=cmd;shNum=1;adr=5;sub=1;reg=3;", "ppkp2", "", ""},
    {"zoneReset", "request=zone_reset;zonenum=2;", "ppkp2", "", "zone reset 2 | msg remove zone 2"},
    {"zoneResetWithoutZone", "request=zone_reset;", "ppkp2", "", ""},
    {"zoneEvent", "request=zone_event;event_id=60;zonenum=3;", "ppkp2", "", "event 60 zonenum=3 networkSender=ppkp2"},
    {"zoneEventEcho", "request=zone_event;event_id=60;zonenum=3;", "ppkp1", "", ""},
    {"fifiCmd", "request=fifiCmd;shNum=1;", "ppkp2", "", ""},
    {"requestCaseCounts", "request=Online;", "ppkp2", "", ""},
    {"payloadCannotOverrideTheEnvelope", "request=zone_event;event_id=60;zonenum=1;sender=ppkp1;", "ppkp2", "",
     "event 60 zonenum=1 networkSender=ppkp2"},
};

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, UdpRequests, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// A neighbour's command is a line or two for the co-processor: past the send
// queue's share for remote commands the datagram is dropped whole and counted.
TEST(UdpManagerCommands, PastTheSendQueueShareACommandIsDroppedWholeAndCounted)
{
    TUdpRig rig;
    BuildLoops(rig);
    TRemoteSendShare& share = rig.global->RemoteSend;
    // The neighbour's own backlog: only its own requests are refused past it.
    const QString peer = QStringLiteral("UDP 127.0.0.2");
    // Leaves room for exactly one line: the two-line request to switch off the device must be
    // refused, and the one-line loop command after it must fit.
    ASSERT_TRUE(share.Reserve(peer, share.Share() - 1));
    // Switching a device off is two lines; a plain command one.
    rig.Answers(rig.Envelope(QStringLiteral("request=cmd;shNum=1;adr=5;reg=4;"), QStringLiteral("ppkp2")));
    rig.Answers(rig.Envelope(QStringLiteral("request=cmd;shNum=1;reg=3;"), QStringLiteral("ppkp2")));
    // No trace of dev5 may appear here, which shows that the refused command was not carried out
    // in part.
    EXPECT_EQ(S(rig.calls), "msg remove loop 1 | loop1 exec 3");
    EXPECT_EQ(share.TakeRefused(), 1);
    // What the command reserved and the stand-in loops did not queue is back.
    EXPECT_EQ(share.Held(), share.Share() - 1);
    // With the backlog gone, the request refused before goes through unchanged.
    share.Release(peer, share.Share() - 1);
    rig.calls.clear();
    rig.Answers(rig.Envelope(QStringLiteral("request=cmd;shNum=1;adr=5;reg=4;"), QStringLiteral("ppkp2")));
    EXPECT_EQ(S(rig.calls), "dev5 disable");
    EXPECT_EQ(share.Held(), 0);
}

// Every kind of request the dispatch table names, with a request that acts:
// what it does is charged to the neighbour, and a neighbour whose part of the
// send queue is taken has the requests that queue lines dropped whole. A kind
// added to the table without a row here fails.
TEST(UdpManagerOrigins, EveryRequestKindIsTheNeighboursAndRefusedPastItsPart)
{
    // The loop below walks the manager's kinds and not this map, so a kind without a row fails,
    // but a row whose kind has gone from the manager is simply not used.
    const std::map<QString, std::pair<const char*, bool>> samples{
        // kind: a request of it, and whether it queues lines to the co-processor
        {"zone_reset", {"request=zone_reset;zonenum=2;", true}},
        {"zone_event", {"request=zone_event;event_id=60;zonenum=3;", false}},
        {"syncSh", {"request=syncSh;shNum=1;", false}},
        {"sh_status", {"request=sh_status;shNum=1;", false}},
        {"syncAll", {"request=syncAll;", false}},
        {"online", {"request=online;", false}},
        {"getData", {"request=getData;shNum=1;adr=5;reg=2;", true}},
        {"cmd", {"request=cmd;shNum=1;adr=5;sub=1;reg=6;", true}},
    };
    const QString peer = QStringLiteral("UDP 127.0.0.2");
    for (const QString& kind : TUDPManager::RequestKinds()) {
        SCOPED_TRACE(kind.toStdString());
        const auto sample = samples.find(kind);
        ASSERT_NE(sample, samples.end()) << "no request of this kind in the test";
        const QString request = QString::fromUtf8(sample->second.first);
        const bool queues = sample->second.second;
        for (const bool full : {false, true}) {
            // Each kind runs twice, first with an empty share and then with a full one, on a fresh
            // rig so that no reservation or recorded call carries over.
            TUdpRig rig;
            BuildLoops(rig);
            // The list of origins is shared by the whole process and outlives the rig, so entries
            // of earlier runs must go first.
            test::ActionOrigins().clear();
            TRemoteSendShare& share = rig.global->RemoteSend;
            if (full) {
                ASSERT_TRUE(share.Reserve(peer, share.Share()));
            }
            rig.Answers(rig.Envelope(request, QStringLiteral("ppkp2")));
            // Work done outside a remote request is noted as "own", and a single such entry means
            // an action was not charged to the neighbour.
            const QStringList origins = test::ActionOrigins().filter(QStringLiteral("own"));
            EXPECT_TRUE(origins.isEmpty()) << S(test::ActionOrigins());
            for (const QString& origin : test::ActionOrigins())
                EXPECT_EQ(origin, peer);
            // For a kind that queues lines, actions must be missing exactly when the share is
            // full. The other kinds are only checked for whom they are charged to.
            if (queues) {
                EXPECT_EQ(test::ActionOrigins().isEmpty(), full) << S(rig.calls);
            }
            // Gives back only what the test took. Held can then be zero only if the request
            // returned its own reservation as well.
            if (full)
                share.Release(peer, share.Share());
            EXPECT_EQ(share.Held(), 0);
        }
    }
}

TEST(UdpManagerFilters, ProjectAndAddressTestsButNamesIsAnsweredForAnyone)
{
    TUdpRig rig;
    // A foreign project, a foreign node name and "all" in lower case each get silence; the node's
    // own name is accepted just as "All" is. The bare text "names" is answered although both its
    // project and its adress are foreign.
    EXPECT_EQ(S(rig.Answers(rig.Envelope("request=online;", "ppkp2", "Чужой"))), "");
    EXPECT_EQ(S(rig.Answers(rig.Envelope("request=online;", "ppkp2", "Демо-объект", "ppkp9"))), "");
    EXPECT_EQ(S(rig.Answers(rig.Envelope("request=online;", "ppkp2", "Демо-объект", "all"))), "");
    EXPECT_EQ(S(rig.Answers(rig.Envelope("request=online;", "ppkp2", "Демо-объект", "ppkp1"))),
              "project=Демо-объект;adress=All;sender=ppkp1;address=ppkp2;request_a=online;");
    EXPECT_EQ(S(rig.Answers(rig.Envelope("names", "ppkp7", "Чужой", "ppkp9"))),
              "project=Демо-объект;adress=All;sender=ppkp1;address=ppkp7;myName=ppkp1");
}

// Datagrams through the listeners: the source test, the echo rule and the queue.
class UdpManagerReceive : public ::testing::Test {
protected:
    // Binding to the given loopback address sets the source the manager sees. Port 0 stands for
    // the peer port, so a test names a port only to reach the other listener.
    void SendFrom(const char* source, const QString& text, std::uint16_t port = 0)
    {
        QUdpSocket s;
        ASSERT_TRUE(s.bind(QHostAddress(QString::fromLatin1(source)), 0));
        ASSERT_GT(s.writeDatagram(text.toUtf8(), QHostAddress::LocalHost, port ? port : rig.options.peerPort), 0);
    }
    void WaitQueued(std::size_t n)
    {
        EXPECT_TRUE(test::WaitUntil([&] { return rig.udp->QueueSize() >= n; }));
    }

    TUdpRig rig;
};

TEST_F(UdpManagerReceive, OnlyListedPeersAreHeardOnBothPorts)
{
    // Receive tells by its result whether the text was taken. The second address is the IPv4 peer
    // written in its IPv6-mapped form and must count as the same peer.
    EXPECT_FALSE(rig.udp->Receive(QHostAddress("127.0.0.3"), "x"));
    EXPECT_TRUE(rig.udp->Receive(QHostAddress("::ffff:127.0.0.2"), "y"));
    // Sent first so that, if it were heard, zonenum=9 would show up in the calls compared at the
    // end.
    SendFrom("127.0.0.3", rig.Envelope("request=zone_event;event_id=60;zonenum=9;"));
    SendFrom("127.0.0.2", rig.Envelope("request=zone_event;event_id=60;zonenum=4;"), rig.options.localPort);
    SendFrom("127.0.0.2", rig.Envelope("request=zone_event;event_id=60;zonenum=5;"));
    EXPECT_TRUE(test::WaitUntil([&] { return rig.calls.size() >= 2; }));
    EXPECT_EQ(S(rig.calls), "event 60 zonenum=4 networkSender=ppkp2 | event 60 zonenum=5 networkSender=ppkp2");
}

TEST_F(UdpManagerReceive, OwnTextsComingBackAreDroppedTheLastAndEarlierOnes)
{
    rig.udp->Broadcast("request=zone_event;event_id=60;zonenum=1;");
    // Copied because the next Broadcast replaces LastSent, and the test needs the older text to
    // check more than the latest one.
    const QString first = rig.udp->LastSent();
    rig.udp->Broadcast("request=online;");
    EXPECT_FALSE(rig.udp->Receive(QHostAddress("127.0.0.2"), rig.udp->LastSent().toUtf8()));
    EXPECT_FALSE(rig.udp->Receive(QHostAddress("127.0.0.2"), first.toUtf8()));
    EXPECT_EQ(rig.udp->QueueSize(), 0u);
}

TEST_F(UdpManagerReceive, IdenticalTextsWaitingAreProcessedOnceLaterAgain)
{
    const QString text = rig.Envelope("request=zone_event;event_id=60;zonenum=7;");
    for (int i = 0; i < 3; ++i)
        SendFrom("127.0.0.2", text);
    WaitQueued(1);
    // An empty queue alone is not enough, so the wait also asks for a recorded call, which proves
    // the text was processed and not just absent.
    EXPECT_TRUE(test::WaitUntil([&] { return rig.udp->QueueSize() == 0 && !rig.calls.isEmpty(); }));
    SendFrom("127.0.0.2", text);
    EXPECT_TRUE(test::WaitUntil([&] { return rig.calls.size() >= 2; }));
    // Two events for four datagrams: the three that waited together gave one, and the text sent
    // after the queue emptied gave another.
    EXPECT_EQ(S(rig.calls), "event 60 zonenum=7 networkSender=ppkp2 | event 60 zonenum=7 networkSender=ppkp2");
}

TEST(UdpManagerFlood, QueueIsBoundedAndTheDropsAreLoggedOnce)
{
    TUdpRig rig({.queueLimit = 5});
    // The number n makes the texts differ, as identical waiting texts would be merged. No events
    // are processed inside the loop, so nothing drains: of 12 texts 5 are kept and 7 dropped.
    for (int i = 0; i < 12; ++i)
        rig.udp->Receive(QHostAddress("127.0.0.2"), rig.Envelope(QStringLiteral("request=x;n=%1;").arg(i)).toUtf8());
    EXPECT_EQ(rig.udp->QueueSize(), 5u);
    EXPECT_EQ(rig.udp->DroppedInEpisode(), 7);
    // The panel goes on: the queue drains, the episode ends with its count, new texts are taken.
    EXPECT_TRUE(test::WaitUntil([&] { return rig.udp->QueueSize() == 0; }));
    // The counter belongs to one episode and goes back to zero once the queue has drained.
    EXPECT_EQ(rig.udp->DroppedInEpisode(), 0);
    EXPECT_TRUE(rig.udp->Receive(QHostAddress("127.0.0.2"), rig.Envelope("request=zone_event;event_id=60;zonenum=1;").toUtf8()));
    EXPECT_TRUE(test::WaitUntil([&] { return !rig.calls.isEmpty(); }));
    QStringList floodLines;
    for (const QString& line : rig.global->LogSink.EarlyLog()) {
        if (line.startsWith(QStringLiteral("UDP: очередь")))
            floodLines << line;
    }
    // Seven drops may leave just two lines in the log, one for the start of the episode and one
    // for its end, the latter with the count.
    ASSERT_EQ(floodLines.size(), 2) << S(floodLines);
    EXPECT_TRUE(floodLines[1].contains(u'7')) << S(floodLines[1]);
}

}  // namespace
}  // namespace norva
