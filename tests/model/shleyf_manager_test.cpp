// The loop manager: the commands of codes 4, 5 and 6 and the requests of
// peer panels reaching the loaded objects. Its parts have their own tests:
// installation_loader_test, event_namer_test, controller_discovery_test and
// configuration_writer_test.

#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "devices/udp_manager.h"
#include "model/a_device.h"
#include "model/frame_builder.h"
#include "model/model_fixture.h"
#include "model/new_shleyf.h"
#include "model/shleyf_fixture.h"
#include "model/sub_channel.h"
#include "support/qt_print.h"

#include <QDir>
#include <QUdpSocket>

namespace norva::test {
namespace {

// ---------------------------------------------------------------------------
// Codes 4, 5 and 6

TEST_F(ShleyfTest, CommandsReachTheirObjects)
{
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    // Drops what the load itself sent, so that the comparison below sees the frames of the three
    // commands alone.
    TakeFrames();
    // The context says where a command goes, and the text says what to do. System 1 and channel 0
    // come from sysid and shnum; the sub-channel command takes address 4 from subid and 140 from
    // SubType in its text.
    SetContext({{"eventSender", "2"}, {"sysid", "1"}, {"shnum", "0"}, {"subid", "4"}});
    EXPECT_TRUE(Send(TShleyfCode::LoopCommand, QStringLiteral("Cmd=reset")));
    EXPECT_TRUE(Send(TShleyfCode::DeviceCommand, QStringLiteral("SubType=2;Cmd=block")));
    EXPECT_TRUE(Send(TShleyfCode::SubChannelCommand, QStringLiteral("SubType=140;Cmd=on")));
    // A loop command goes to address 0 with the command's code as its data, here 3 for reset. A
    // sub-channel command puts the sub-channel number before the code: 140, then 1 for on.
    EXPECT_EQ(TakeFrames(), (QStringList{Frame(128, 0, 1, 0, {3}), Frame(128, 2, 1, 0, {2}),
                                         Frame(128, 4, 1, 0, {0, 140, 1})}));
    // Without an object nothing is sent.
    SetContext({{"sysid", "1"}, {"shnum", "0"}});
    // eventSender and subid are gone from the context. The handler still answers true, so its
    // result does not tell whether a command went out; the empty frame list does.
    for (TShleyfCode code : {TShleyfCode::LoopCommand, TShleyfCode::DeviceCommand, TShleyfCode::SubChannelCommand,
                             TShleyfCode::CheckDisabledDevices, TShleyfCode::CheckDevices})
        EXPECT_TRUE(Send(code, QStringLiteral("SubType=2;Cmd=reset")));
    EXPECT_EQ(TakeFrames(), QStringList{});
    EXPECT_EQ(events->events, QStringList{});
}

// ---------------------------------------------------------------------------
// Requests of peer panels through the real UDP link reach the loaded objects

struct TPeerCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* request;
    QStringList frames;
    const char* reply;  // the end of the reply datagram; empty: no reply
};

// Each case gets its own panel, so frames and register values of one request cannot reach the
// next.
class PeerRequestTest : public ShleyfTest, public ::testing::WithParamInterface<TPeerCase> {};

TEST_P(PeerRequestTest, ReachesTheLoadedObjects)
{
    const TPeerCase& c = GetParam();
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    TakeFrames();
    // The demo's peers are loopback addresses; this socket holds the port they are sent to.
    QUdpSocket sink;
    // Port 0 lets the system pick a free port, and sendPort is then read from the socket. A fixed
    // number could collide with another program or a parallel run.
    ASSERT_TRUE(sink.bind(QHostAddress::AnyIPv4, 0));
    TUdpOptions options;
    options.localPort = 0;
    options.peerPort = 0;
    options.sendPort = sink.localPort();
    options.linkWatcher = false;
    TUDPManager udp(*global, *global->ManagerDispatcher, options);
    // The request and the expected reply spell this name out, so a changed demo configuration
    // stops here, not in a puzzling comparison below.
    ASSERT_EQ(udp.ProjectName(), QStringLiteral("Демо-объект"));

    // Handed in directly, without a datagram, so the request is handled before the call returns
    // and the results can be checked at once.
    udp.ProcessIncoming(QStringLiteral("project=Демо-объект;adress=All;sender=ppkp2;") + QLatin1String(c.request));
    EXPECT_EQ(TakeFrames(), c.frames);
    // An empty string starts with its terminating zero, which marks a case without a reply.
    if (*c.reply) {
        EXPECT_TRUE(udp.LastSent().startsWith(QStringLiteral("project=Демо-объект;adress=All;sender=TestNorva;address=ppkp2;")))
            << udp.LastSent().toStdString();
        EXPECT_TRUE(udp.LastSent().endsWith(QLatin1String(c.reply))) << udp.LastSent().toStdString();
    } else {
        EXPECT_EQ(udp.LastSent(), QString());
    }
}

// shNum counts loops from 1 while the frame carries the channel from 0: shNum=2 ends as channel 1.
// A command uses frame 128 and a data request 130, with reg as the last number. The data reply
// already says value=0, although the recorder standing in for the line never answers frame 130. An
// unknown loop, device, sub-channel or command gives neither frame nor reply.
INSTANTIATE_TEST_SUITE_P(
    Demo, PeerRequestTest,
    ::testing::Values(
        TPeerCase{"SubChannelCommand", "request=cmd;shNum=1;adr=4;sub=140;reg=1", {Frame(128, 4, 1, 0, {0, 140, 1})}, ""},
        TPeerCase{"DeviceCommand", "request=cmd;shNum=1;adr=1;reg=1", {Frame(128, 1, 1, 0, {1})}, ""},
        TPeerCase{"LoopCommand", "request=cmd;shNum=2;reg=3", {Frame(128, 0, 1, 1, {3})}, ""},
        TPeerCase{"DeviceBlock", "request=cmd;shNum=1;adr=2;reg=2", {Frame(128, 2, 1, 0, {2})}, ""},
        TPeerCase{"DeviceWithoutThatCommand", "request=cmd;shNum=1;adr=1;reg=9", {}, ""},
        TPeerCase{"NoSuchDevice", "request=cmd;shNum=1;adr=9;reg=1", {}, ""},
        TPeerCase{"NoSuchLoop", "request=cmd;shNum=3;reg=3", {}, ""},
        TPeerCase{"NoSuchSubChannel", "request=getData;shNum=1;adr=1;sub=77;reg=1", {}, ""},
        TPeerCase{"SubChannelData", "request=getData;shNum=1;adr=1;sub=1;reg=1", {Frame(130, 1, 1, 0, {0, 1, 1})},
                  "request_a=getData;shNum=1;adr=1;sub=1;reg=1;value=0;"},
        TPeerCase{"LoopStatus", "request=sh_status;shNum=2", {}, ";sh_status_color=clBlue;"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norva::test
