// Every path that sets the clock (a Modbus client, the date and time form,
// the clock chip at start-up) runs its commands on the command worker, one
// set at a time; sets asked for meanwhile collapse into the latest, and a set
// that waited sets the time meant plus the wait.
#include "core/global.h"
#include "devices/i2c_bus.h"
#include "devices/trtc.h"
#include "forms/set_date_time_form.h"
#include "forms/window_stack.h"
#include "modbus/modbus_fake_model.h"
#include "modbus/modbus_server_manager.h"
#include "operator/command_worker.h"
#include "operator/service_forms_fakes.h"
#include "support/fake_i2c_backend.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace norva {
namespace {

// Holds every command until the gate is open; records the commands, the
// threads they ran on and how many ran at once.
class TGateRunner : public ICommandRunner {
public:
    TCommandResult Run(const QStringList& argv, int) override
    {
        std::unique_lock lock(mutex_);
        calls_.append(argv);
        threads_.push_back(std::this_thread::get_id());
        mostAtOnce_ = std::max(mostAtOnce_, ++inside_);
        changed_.wait(lock, [this] { return open_; });
        --inside_;
        TCommandResult result;
        result.started = true;
        result.exitCode = 0;
        return result;
    }
    void SetOpen(bool open)
    {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    QList<QStringList> TakeCalls()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }
    qsizetype CallCount() const
    {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }
    int MostAtOnce() const
    {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }
    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int inside_ = 0;
    int mostAtOnce_ = 0;
    QList<QStringList> calls_;
    std::vector<std::thread::id> threads_;
};

constexpr int kChip = TTRTC::kAddress;

enum TPath { kModBus, kForm, kChipAtStart };

QStringList Date(const QString& when) { return {"sudo", "date", "-s", when}; }
const QStringList kHwclock{"sudo", "hwclock", "--utc", "--systohc"};

class ClockSet : public ::testing::Test {
protected:
    ClockSet()
    {
        global.BoardType = 3;  // a clock chip, which the form leaves alone
        auto backend = std::make_unique<test::TFakeI2cBackend>();
        chip = backend.get();
        chip->AddDevice(root.Under("/dev/i2c-2"));
        global.I2cBus = std::make_shared<TI2cBus>(global, std::move(backend));
        global.RtcChip = std::make_shared<TTRTC>(global);
        // The chip holds 2024-03-05 09:07.
        chip->SetReg(kChip, TTRTC::kMonthReg, 0x03);
        chip->SetReg(kChip, TTRTC::kDayReg, 0x05);
        chip->SetReg(kChip, TTRTC::kYearReg, 0x24);
        chip->SetReg(kChip, TTRTC::kHoursReg, 0x09);
        chip->SetReg(kChip, TTRTC::kMinutesReg, 0x07);
        global.ClockSetter.SetWorker(&worker);
        // Time stands still for the sets unless a test moves it.
        global.ClockSetter.SetClock([this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(elapsedMs.load())); });
        global.InfoPopup = &popup;
        model->clockSetter = &global.ClockSetter;
        model->zones[QStringLiteral("5")] = 0;
        operators.accessGate = &gate;
        gate.level = 3;
        screen.resize(1920, 1200);
        stack.Add(&main);
        stack.Show(&main);
        stack.Show(&form);
    }
    ~ClockSet() override
    {
        runner.SetOpen(true);
        worker.Stop();
        global.ClockSetter.SetWorker(nullptr);
        manager.Shutdown();
    }

    // Asks for a set by the path; answers the time it sets.
    QString Set(TPath path)
    {
        switch (path) {
        case kModBus: {
            const std::vector<std::uint16_t> values{9, 45, 23, 31, 12, 2030};  // registers 901 to 906
            EXPECT_EQ(manager.OnWriteRegisters(902, 6, values.data(), TModBusClient(QStringLiteral("10.0.0.1"))), 0);
            manager.Process();
            return QStringLiteral("2030/12/31 23:45:9");
        }
        case kForm:
            form.hhEDT->setText(QStringLiteral("10"));
            form.mmEDT->setText(QStringLiteral("20"));
            form.ddEDT->setText(QStringLiteral("11"));
            form.mmmEDT->setText(QStringLiteral("06"));
            form.yyEDt->setText(QStringLiteral("2031"));
            form.EnterBtnClick();
            return QStringLiteral("06/11/2031 10:20");
        case kChipAtStart:
            global.RtcChip->SyncSystemClock();
            return QStringLiteral("3/5/24 9:7");
        }
        return {};
    }

    std::atomic<long long> elapsedMs{0};  // read on the worker
    test::TTempRoot root;
    TGateRunner runner;
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    TCommandWorker worker{runner, &global.LogSink};
    test::TFakeI2cBackend* chip = nullptr;
    std::shared_ptr<test::TFakeModBusModel> model = std::make_shared<test::TFakeModBusModel>();
    TModBusServerManager manager{nullptr, &global.LogSink, model, runner, nullptr, 0};
    test::TScriptedGate gate;
    test::TRecordingPopup popup;
    TOperatorServices operators;
    QWidget screen;
    TWindowStack stack{&screen};
    QWidget main;
    TSetDateAndTimeForm form{global, operators, stack};
};

TEST_F(ClockSet, EachPathRunsOnTheWorkerOneSetAtATimeAndWaitingSetsCollapseIntoTheLatest)
{
    const struct {
        const char* name;
        TPath running;   // asked for first: runs at once
        TPath replaced;  // asked for while it runs
        TPath latest;    // asked for after that: runs next
    } cases[] = {
        {"chip, Modbus, form", kChipAtStart, kModBus, kForm},
        {"form, chip, Modbus", kForm, kChipAtStart, kModBus},
        {"Modbus, form, chip", kModBus, kForm, kChipAtStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        popup.shown.clear();
        runner.SetOpen(false);
        const QString first = Set(c.running);
        ASSERT_TRUE(test::WaitUntil([&] { return runner.CallCount() == 1; }));
        Set(c.replaced);
        const QString last = Set(c.latest);
        // Nothing else runs while the first set hangs in its command.
        EXPECT_EQ(runner.CallCount(), 1);
        EXPECT_TRUE(global.ClockSetter.Waiting());

        runner.SetOpen(true);
        ASSERT_TRUE(test::WaitUntil([&] { return !global.ClockSetter.Running() && runner.CallCount() == 4; }));
        EXPECT_EQ(runner.TakeCalls(), (QList<QStringList>{Date(first), kHwclock, Date(last), kHwclock}));
        // The operator is told whether the time entered was set.
        EXPECT_EQ(popup.shown, QStringList{c.replaced == kForm ? "Время не установлено: заменено более поздней установкой"
                                                               : "Установленно"});
    }
    EXPECT_EQ(runner.MostAtOnce(), 1);
    for (const std::thread::id& thread : runner.Threads())
        EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(ClockSet, TheGuiThreadGoesOnWhileAClockSetHangs)
{
    runner.SetOpen(false);
    const QString when = Set(kModBus);
    ASSERT_TRUE(test::WaitUntil([&] { return runner.CallCount() == 1; }));

    // Another client's control write is applied, a timer fires, the form's set waits its turn.
    const std::uint16_t automationOff = 2;
    ASSERT_EQ(manager.OnWriteRegisters(12006, 1, &automationOff, TModBusClient(QStringLiteral("10.0.0.2"))), 0);
    manager.Process();
    EXPECT_EQ(model->calls, QStringList{"zone 5 automation off"});
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    ASSERT_TRUE(test::WaitUntil([&] { return fired; }));
    Set(kForm);
    EXPECT_TRUE(popup.shown.isEmpty());
    EXPECT_EQ(runner.CallCount(), 1);

    runner.SetOpen(true);
    ASSERT_TRUE(test::WaitUntil([&] { return !global.ClockSetter.Running() && runner.CallCount() == 4; }));
    EXPECT_EQ(runner.TakeCalls(), (QList<QStringList>{Date(when), kHwclock, Date("06/11/2031 10:20"), kHwclock}));
    EXPECT_EQ(popup.shown, QStringList{"Установленно"});
}

// A set that waited 2 s, behind another set or behind other work of the
// worker, sets the time meant plus 2 s, to the second; the form writes the
// chip with that time too.
TEST_F(ClockSet, ASetThatWaitedSetsTheTimeMeantPlusTheWait)
{
    global.BoardType = 1;  // a board whose clock chip the form writes
    const QStringList otherWork{"stand-in", "work"};
    const struct {
        const char* name;
        std::optional<TPath> running;  // none: other work of the worker
        TPath waiting;
        QString meantPlus2s;
    } cases[] = {
        // The chip first: the form writes it last.
        {"chip_behind_other_work", std::nullopt, kChipAtStart, "2024-03-05 09:07:02"},
        {"modbus_behind_chip", kChipAtStart, kModBus, "2030-12-31 23:45:11"},
        {"form_behind_modbus", kModBus, kForm, "2031-06-11 10:20:02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        popup.shown.clear();
        runner.SetOpen(false);
        if (c.running)
            Set(*c.running);
        else
            worker.RunInOrder({otherWork}, true, {});
        ASSERT_TRUE(test::WaitUntil([&] { return runner.CallCount() == 1; }));
        const QString asked = Set(c.waiting);
        elapsedMs += 2000;
        runner.SetOpen(true);
        const int calls = c.running ? 4 : 3;
        ASSERT_TRUE(test::WaitUntil([&] { return !global.ClockSetter.Running() && runner.CallCount() == calls; }));
        const QList<QStringList> ran = runner.TakeCalls();
        EXPECT_EQ(ran.mid(calls - 2), (QList<QStringList>{Date(c.meantPlus2s), kHwclock})) << test::S(asked);
        if (c.waiting == kForm) {
            ASSERT_TRUE(test::WaitUntil([&] { return !popup.shown.isEmpty(); }));
            EXPECT_EQ(popup.shown, QStringList{"Установленно"});
            EXPECT_EQ(chip->Reg(kChip, TTRTC::kSecondsReg), 0x02);
            EXPECT_EQ(chip->Reg(kChip, TTRTC::kMinutesReg), 0x20);
        }
    }
}

}  // namespace
}  // namespace norva
