/*
 * Tests the thread that polls two input expanders, hands changed port values to the main window
 * and rewrites the pull-ups. Reads are scripted on a fake I2C backend before Start, since the
 * thread begins reading at once; RunScript lets the script run out, stops the thread and delivers
 * what is still queued. The main window is a fake that notes its calls as text. Hand-overs run on
 * the test's own thread, so they arrive only while it processes events.
 */
#include "devices/input_poller.h"

#include "core/forms_services.h"
#include "core/device_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/i2c_bus.h"
#include "devices/rs_manager.h"
#include "support/fake_i2c_backend.h"
#include "support/null_main_form.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <memory>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;
using test::WaitWithoutEvents;

constexpr int kButtons = TInputPoller::kButtonsAddress;
constexpr int kPower = TInputPoller::kPowerAddress;
constexpr int kPort = TInputPoller::kPortReg;
// In a script this entry makes the read fail instead of giving a value.
constexpr int kFail = test::TFakeI2cBackend::kFail;

class TFakeMainForm : public test::TNullMainForm {
public:
    void SetButtonsPort(std::uint8_t value) override { Note("buttons", value); }
    void SetPowerPort(std::uint8_t value) override { Note("power", value); }

    QStringList calls;

private:
    void Note(const char* port, std::uint8_t value)
    {
        // Two hex digits with a leading zero, so 6 is noted as "power 06"; toUpper covers the
        // number only and leaves the port name in small letters.
        calls << QLatin1String(port) + u' ' + QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
    }
};

class InputPollerTest : public ::testing::Test {
protected:
    InputPollerTest()
    {
        global.BoardType = 1;
        auto backend = std::make_unique<test::TFakeI2cBackend>();
        // Taken before the move, as the bus held by global then owns the backend.
        bus = backend.get();
        bus->AddDevice(root.Under("/dev/i2c-2"));
        // All inputs high, as the expanders read at rest.
        bus->SetReg(kButtons, kPort, 0xFF);
        bus->SetReg(kPower, kPort, 0xFF);
        global.I2cBus = std::make_shared<TI2cBus>(global, std::move(backend));
        global.MainForm = &form;
    }
    // The thread uses global, the bus and the form, so the poller goes before any other member is
    // destroyed.
    ~InputPollerTest() override { poller.reset(); }

    void Start(std::chrono::milliseconds period = 1ms)
    {
        poller = std::make_unique<TInputPoller>(global, period);
        poller->start();
    }

    // Runs until every scripted read was used and two more whole cycles followed.
    void RunScript()
    {
        ASSERT_TRUE(WaitUntil([&] { return bus->ScriptedReadsLeft() == 0; }));
        // The script is empty as soon as its last value is read, which may be before that value
        // has reached the form; the further cycles leave room for it.
        const int after = poller->Cycles();
        ASSERT_TRUE(WaitUntil([&] { return poller->Cycles() >= after + 2; }));
        poller->Stop();
        QCoreApplication::processEvents();
    }

    QStringList Log(const QString& prefix)
    {
        // Work queued for this thread is done before the log is copied. The filter keeps lines
        // that contain the text at any place, not just at the start.
        QCoreApplication::processEvents();
        return global.LogSink.EarlyLog().filter(prefix);
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    TFakeMainForm form;
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    test::TFakeI2cBackend* bus = nullptr;
    std::unique_ptr<TInputPoller> poller;
};

TEST_F(InputPollerTest, EachCycleReadsBothPortsAndRewritesThePullUps)
{
    Start();
    ASSERT_TRUE(WaitUntil([&] { return poller->Cycles() >= 2; }));
    poller->Stop();
    const QStringList accesses = bus->AccessTexts();
    // More cycles may pass before Stop takes effect, so only the first two, of four accesses each,
    // are compared.
    ASSERT_GE(accesses.size(), 8);
    // Each port is read before its pull-ups are written, and 0x22 with the buttons comes before
    // 0x26.
    const QStringList cycle = {"R 22:09=FF", "W 22:06=23", "R 26:09=FF", "W 26:06=FF"};
    EXPECT_EQ(accesses.mid(0, 4), cycle);
    EXPECT_EQ(accesses.mid(4, 4), cycle);
    // Ports that read 255 from the start are never reported.
    EXPECT_TRUE(form.calls.isEmpty());
}

TEST_F(InputPollerTest, HandsOverOnlyChangedPortsButtonsFirst)
{
    // Each column is one cycle. Cycle 1 reports buttons BF, while power FF equals the starting
    // state; cycle 3 brings power 06, cycle 4 buttons 7F, and cycle 6 changes both, so 3F is
    // handed over before 07.
    bus->ScriptReads(kButtons, kPort, {0xBF, 0xBF, 0xBF, 0x7F, 0x7F, 0x3F});
    bus->ScriptReads(kPower, kPort, {0xFF, 0xFF, 0x06, 0x06, 0x06, 0x07});
    // After the script the registers repeat its last values, so the extra cycles bring no new
    // change.
    bus->SetReg(kButtons, kPort, 0x3F);
    bus->SetReg(kPower, kPort, 0x07);
    Start();
    RunScript();
    EXPECT_EQ(form.calls, QStringList({"buttons BF", "power 06", "buttons 7F", "buttons 3F", "power 07"}));
}

// A failed read is no input state: reporting it as 255 would tell the main
// window that the door opened and both supplies came back.
TEST_F(InputPollerTest, FailedReadsAreSkippedAndLoggedOncePerEpisode)
{
    // The BF of cycle 5 follows three failed reads but equals the last good value, so it is not
    // reported again. The power port gives its first good value, 06, in cycle 3.
    bus->ScriptReads(kButtons, kPort, {0xBF, kFail, kFail, kFail, 0xBF, kFail, 0x3F});
    bus->ScriptReads(kPower, kPort, {kFail, kFail, 0x06});
    bus->SetReg(kButtons, kPort, 0x3F);
    bus->SetReg(kPower, kPort, 0x06);
    Start();
    RunScript();
    EXPECT_EQ(form.calls, QStringList({"buttons BF", "power 06", "buttons 3F"}));
    // An episode logs its first failure and its end with the count. 0x26 fails in cycles 1 and 2
    // and so comes first; 0x22 fails in cycles 2 to 4, giving 3, and again in cycle 6, giving 1.
    EXPECT_EQ(Log(QStringLiteral("Опрос входов:")),
              QStringList({"Опрос входов: не удалось прочитать порт расширителя 0x26",
                           "Опрос входов: не удалось прочитать порт расширителя 0x22",
                           "Опрос входов: порт расширителя 0x26 снова читается, неудачных чтений: 2",
                           "Опрос входов: порт расширителя 0x22 снова читается, неудачных чтений: 3",
                           "Опрос входов: не удалось прочитать порт расширителя 0x22",
                           "Опрос входов: порт расширителя 0x22 снова читается, неудачных чтений: 1"}));
}

TEST_F(InputPollerTest, WithoutAMainWindowChangesAreDropped)
{
    // The poller has to keep cycling with no receiver. The form object still exists, so its empty
    // call list shows that nothing reached it.
    global.MainForm = nullptr;
    bus->ScriptReads(kButtons, kPort, {0xBF});
    bus->SetReg(kButtons, kPort, 0xBF);
    Start();
    RunScript();
    EXPECT_TRUE(form.calls.isEmpty());
    EXPECT_GE(poller->Cycles(), 2);
}

TEST_F(InputPollerTest, StopEndsTheWaitBetweenCycles)
{
    // With an hour between cycles the thread is left waiting after the first one, so the test ends
    // in time only if Stop wakes it.
    Start(std::chrono::hours(1));
    ASSERT_TRUE(WaitUntil([&] { return poller->Cycles() >= 1; }));
    poller->Stop();
    EXPECT_TRUE(poller->isFinished());
    // Being woken must not start another cycle.
    EXPECT_EQ(poller->Cycles(), 1);
}

// At shutdown the GUI thread stops the poller while a hand-over waits for it;
// Stop must not wait for a call that will never run, and the call is dropped.
TEST_F(InputPollerTest, StopEndsAPendingHandOverAndDropsIt)
{
    // BF differs from the starting 255, so the first cycle already has something to hand over.
    bus->SetReg(kButtons, kPort, 0xBF);
    Start();
    // No events are processed during this wait, so the hand-over cannot complete and stays pending
    // until Stop.
    ASSERT_TRUE(WaitWithoutEvents([&] { return poller->HandOverPending(); }));
    poller->Stop();
    EXPECT_TRUE(poller->isFinished());
    // Gives a call left in the queue its chance to run, which shows that it was dropped and is not
    // merely late.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.calls.isEmpty());
}

// Behind the co-processor the pull-up writes are serial lines: the poller hands
// them to the GUI thread and never calls the link itself.
class TThreadNotingMirror : public TManager, public ITcpMirror {
public:
    TThreadNotingMirror() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return false; }
    void SendToAllClients(const QString& text) override
    {
        lines << text;
        // The application object lives on the GUI thread, so its thread is the one to compare
        // with.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++offGuiThread;
    }
    QStringList lines;
    int offGuiThread = 0;
};

class TBehindCoprocessorFactory : public IManagerFactory {
public:
    TBehindCoprocessorFactory(TGlobal& global, TThreadNotingMirror** mirror) : global_(global), mirror_(mirror) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot == TSlot::Rs)
            return std::make_unique<TRsManager>(global_);
        if (slot == TSlot::Tcp) {
            // The dispatcher owns the mirror once it is returned, so its address is passed out to
            // the test first.
            auto made = std::make_unique<TThreadNotingMirror>();
            *mirror_ = made.get();
            return made;
        }
        return nullptr;
    }

private:
    TGlobal& global_;
    TThreadNotingMirror** mirror_;
};

TEST_F(InputPollerTest, BehindTheCoprocessorTheSerialLinkIsUsedOnTheGuiThreadOnly)
{
    global.BoardType = 0;  // the PC build: the co-processor's port is ttyUSB0
    TThreadNotingMirror* mirror = nullptr;
    TBehindCoprocessorFactory factory(global, &mirror);
    global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
    ASSERT_NE(mirror, nullptr);
    Start();
    // Lines are handed over to this thread and may lag behind the cycles, so both counts are
    // awaited: two cycles of two lines make four.
    ASSERT_TRUE(WaitUntil([&] { return poller->Cycles() >= 2 && mirror->lines.size() >= 4; }));
    poller->Stop();
    EXPECT_EQ(mirror->lines.mid(0, 4), QStringList({"is220623\r\r", "is2606FF\r\r", "is220623\r\r", "is2606FF\r\r"}));
    EXPECT_EQ(mirror->offGuiThread, 0);
    EXPECT_TRUE(bus->AccessTexts().isEmpty()) << "the expanders behind the co-processor are not on this bus";
    // Behind the co-processor reads answer 255, the same as the starting state, so there is no
    // change to report.
    EXPECT_TRUE(form.calls.isEmpty());
    // The factory is local to this test, so the dispatcher that refers to it is ended here and not
    // by the fixture. The poller goes first because it works through the serial link.
    poller.reset();
    global.ManagerDispatcher.reset();
}

}  // namespace
}  // namespace norva
