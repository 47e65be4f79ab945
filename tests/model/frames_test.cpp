// The exact frame texts that loops, devices and sub-channels queue for the
// serial link, and what is refused instead of being sent malformed.

#include "model/a_device.h"
#include "model/model_fixture.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "support/qt_print.h"

#include "core/manager_dispatcher.h"

#include <functional>

namespace norva::test {
namespace {

using FramesTest = ModelTest;

TEST_F(FramesTest, WorkedExamples)
{
    // System id 3 on channel 1 gives the low id bits 3 << 5 | 1 = 0x61. After the id comes one
    // digit for the number of data bytes, here 1, then the byte 05, the code of "reset".
    auto loop = MakeLoop(3, 1);
    loop->SendCommand(QStringLiteral("reset"));
    EXPECT_EQ(TakeLines(), QStringList{"e10000061105"});

    auto loop0 = MakeLoop(3, 0, 2);
    // Address 12 adds 12 << 13 = 0x18000 to the loop's 0x60, hence 10018060 in the frame. The
    // three data bytes are 00, the sub-channel 129 as 81, and 01, the code of "on".
    TADevice* device = loop0->AddDevice(QStringLiteral("7"), 3, 12, 0, 3, 1);
    device->FindSubChannel(129)->SendCommand(QStringLiteral("on"));
    EXPECT_EQ(TakeLines(), QStringList{"e100180603008101"});
}

TEST_F(FramesTest, CommandsRequestsAndWritesOfEachKind)
{
    auto loop = MakeLoop(2, 1);
    TADevice* device = loop->AddDevice(QStringLiteral("7"), 2, 4, 1, 3, 1);
    TSubChannel* sub = device->FindSubChannel(3);
    TRegister* devCnt = loop->DataRegisters().FindByName(QStringLiteral("devCntIn"));
    // The stored 12 shows up as 0C only in the WriteRegister case. The Write case before it sends
    // its own argument 255 and must leave the stored value alone.
    devCnt->SetValue(12);
    // Works the same way for the sub-channel: Write sends 16 as 10, and the later WriteRegister
    // still sends the stored 200 as C8.
    sub->DataRegisters().FindByName(QStringLiteral("level"))->SetValue(200);

    struct TCase {
        const char* what;
        std::function<void()> send;
        const char* frame;
    };
    // Loop 2/1: id of command 128 is 10000041; of 130 10400041; of 1 00200041.
    // Device at address 4 adds 4 << 13 = 0x8000.
    const TCase cases[] = {
        {"loop enable", [&] { loop->SendCommand(QStringLiteral("enable")); }, "e10000041101"},
        {"loop off is disable", [&] { loop->SendCommand(QStringLiteral("off")); }, "e10000041102"},
        {"loop disable", [&] { loop->SendCommand(QStringLiteral("disable")); }, "e10000041102"},
        {"loop request", [&] { loop->Request(QStringLiteral("devCntOut")); }, "e10400041102"},
        {"loop request by number", [&] { loop->RequestByNumber(0x2A); }, "e1040004112A"},
        {"loop write", [&] { loop->Write(QStringLiteral("devCntIn"), 255); }, "e00200041201FF"},
        {"loop write register", [&] { loop->WriteRegister(devCnt); }, "e00200041201" "0C"},
        {"loop group reset", [&] { loop->ResetGroup(2); }, "e100000412" "0502"},
        {"loop enable all", [&] { loop->EnableAll(); }, "e10000041201FF"},
        {"device reset", [&] { device->SendCommand(QStringLiteral("reset")); }, "e10008041101"},
        {"device request", [&] { device->Request(QStringLiteral("online")); }, "e10408041101"},
        {"device request by number", [&] { device->RequestByNumber(13); }, "e1040804110D"},
        {"device write", [&] { device->Write(QStringLiteral("group"), 1); }, "e002080412" "0301"},
        {"device write register",
         [&] { device->WriteRegister(device->DataRegisters().FindByName(QStringLiteral("adr"))); },
         "e002080412" "0204"},
        {"sub reset", [&] { sub->SendCommand(QStringLiteral("reset")); }, "e100080413" "000301"},
        {"sub request", [&] { sub->Request(QStringLiteral("level")); }, "e104080413" "000304"},
        {"sub request by number", [&] { sub->RequestByNumber(9); }, "e104080413" "000309"},
        {"sub write", [&] { sub->Write(QStringLiteral("level"), 16); }, "e002080414" "00030410"},
        {"sub write register",
         [&] { sub->WriteRegister(sub->DataRegisters().FindByName(QStringLiteral("level"))); },
         "e002080414" "000304C8"},
    };
    // TakeLines empties the recorder, so each case is compared with its own frame alone, and a
    // second frame would fail it too.
    for (const TCase& c : cases) {
        c.send();
        EXPECT_EQ(TakeLines(), QStringList{QString::fromLatin1(c.frame)}) << c.what;
    }
}

TEST_F(FramesTest, UnknownNamesAndValuesOutsideAByteAreRefused)
{
    auto loop = MakeLoop(1, 0);
    TADevice* device = loop->AddDevice(QStringLiteral("7"), 1, 4, 0, 3, 1);
    // Sub-channel 129 has no "level" register, which belongs to sub-channel 3. The "sub write
    // name" case relies on that.
    TSubChannel* sub = device->FindSubChannel(129);
    TRegister* state = sub->DataRegisters().FindByName(QStringLiteral("state"));
    // The register itself accepts -1; the refusal comes only when WriteRegister tries to turn the
    // value into a frame byte.
    state->SetValue(-1);

    struct TCase {
        const char* what;
        std::function<void()> send;
        const char* logged;
    };
    // The numeric cases lie outside a byte on both sides, such as 256 just above the top and -1
    // just below zero. None may be cut down to a byte: 256 would otherwise go out as 00.
    const TCase cases[] = {
        {"loop command", [&] { loop->SendCommand(QStringLiteral("explode")); },
         "Шлейф 1: нет команды «explode», кадр не отправлен"},
        {"device register", [&] { device->Request(QStringLiteral("nothing")); },
         "Шлейф 1 адр. 4: нет регистра «nothing», кадр не отправлен"},
        {"sub write name", [&] { sub->Write(QStringLiteral("level"), 1); },
         "Шлейф 1 адр. 4 подканал 129: нет регистра «level», кадр не отправлен"},
        {"loop write value", [&] { loop->Write(QStringLiteral("devCntIn"), 256); },
         "Шлейф 1: кадр не отправлен: значение 256 вне 0..255"},
        {"loop group", [&] { loop->ResetGroup(-1); }, "Шлейф 1: кадр не отправлен: значение -1 вне 0..255"},
        {"device number", [&] { device->RequestByNumber(300); },
         "Шлейф 1 адр. 4: кадр не отправлен: значение 300 вне 0..255"},
        {"sub register value", [&] { sub->WriteRegister(state); },
         "Шлейф 1 адр. 4 подканал 129: кадр не отправлен: значение -1 вне 0..255"},
    };
    for (const TCase& c : cases) {
        // Remembers where the log stood, so the comparison below covers this case's lines only and
        // demands exactly one.
        const qsizetype before = LogLines().size();
        c.send();
        EXPECT_EQ(TakeLines(), QStringList{}) << c.what;
        EXPECT_EQ(LogLines().mid(before), QStringList{QString::fromUtf8(c.logged)}) << c.what;
    }
}

TEST_F(FramesTest, BlockedDeviceSendsNoCommandsButStillRequests)
{
    auto loop = MakeLoop(1, 0);
    TADevice* device = loop->AddDevice(QStringLiteral("7"), 1, 4, 0, 3, 1);
    TSubChannel* sub = device->FindSubChannel(129);
    // Set on the device alone, yet it has to silence the commands of its sub-channels as well.
    device->Blocked = true;
    device->SendCommand(QStringLiteral("reset"));
    sub->SendCommand(QStringLiteral("on"));
    EXPECT_EQ(TakeLines(), QStringList{});
    // Requests and writes still pass while the device is blocked. The write ends in 00 81 03 01:
    // sub-channel 129, register code 3, value 1.
    device->Request(QStringLiteral("online"));
    sub->Request(QStringLiteral("state"));
    sub->Write(QStringLiteral("state"), 1);
    EXPECT_EQ(TakeLines(), (QStringList{"e10408020101", "e104080203008103", "e00208020400810301"}));
}

TEST_F(FramesTest, DevicesFollowTheirLoopsCurrentPrefix)
{
    auto loop = MakeLoop(1, 0);
    TADevice* device = loop->AddDevice(QStringLiteral("7"), 1, 4, 0, 3, 1);
    // The prefix changes after the device was added, so a device or sub-channel that had copied it
    // at creation would still send "e".
    loop->SetFramePrefix(QStringLiteral("x"));
    device->SendCommand(QStringLiteral("reset"));
    device->FindSubChannel(3)->SendCommand(QStringLiteral("reset"));
    EXPECT_EQ(TakeLines(), (QStringList{"x10008020101", "x100080203000301"}));
}

TEST_F(FramesTest, WithoutACanManagerNothingIsLostSilently)
{
    // The old dispatcher goes first, then the factory is told to leave the CAN slot empty before a
    // new dispatcher uses it. The factory's can pointer is not renewed here, so TakeLines must not
    // be called after this point.
    global.ManagerDispatcher.reset();
    factory.withCan = false;
    global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
    auto loop = MakeLoop(1, 0);
    loop->SendCommand(QStringLiteral("reset"));
    // The log line carries the complete frame text, so the command that could not be queued can
    // still be read there.
    EXPECT_TRUE(Logged(QStringLiteral("Шлейф 1: нет менеджера CAN, кадр не отправлен: e10000020105"))) << LogLines().join(u'\n').toStdString();
}

}  // namespace
}  // namespace norva::test
