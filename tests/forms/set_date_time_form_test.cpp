/*
 * Drives the date and time form through its edits and buttons and checks what comes out: the
 * command lines handed to a recording worker, the popup text, and the registers of a simulated
 * clock chip on a fake I2C bus. Build must run before anything else in a test, since it creates
 * the bus, the chip and the form for a board number and a frozen clock. Open then fills the
 * fields, SetFields may overwrite them, and Enter presses the button after the test has chosen the
 * access level in the gate.
 */
#include "forms/set_date_time_form.h"

#include "core/global.h"
#include "devices/i2c_bus.h"
#include "devices/trtc.h"
#include "forms/window_stack.h"
#include "operator/service_forms_fakes.h"
#include "support/fake_i2c_backend.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace norva {
namespace {

constexpr int kChip = TTRTC::kAddress;
// Month, day and minute are single digits, so zero padding shows in the expected strings, and 2024
// is a leap year, which the February limit relies on.
const QDateTime kNow(QDate(2024, 3, 7), QTime(14, 5, 33));

class SetDateTimeTest : public ::testing::Test {
protected:
    // May run several times in one test. The bus takes over the backend; chip is a plain pointer
    // into it and goes stale once a later call replaces the bus.
    void Build(int board, QDateTime now = kNow)
    {
        // Set before the bus and the chip are constructed from global, so that both see the board
        // under test.
        global.BoardType = static_cast<std::uint8_t>(board);
        auto backend = std::make_unique<test::TFakeI2cBackend>();
        chip = backend.get();
        // The device nodes lie under the temp root, so the machine's own /dev is not involved.
        chip->AddDevice(root.Under("/dev/i2c-2"));
        chip->AddDevice(root.Under("/dev/i2c-1"));
        chip->AddDevice(root.Under("/dev/i2c-4"));
        global.I2cBus = std::make_shared<TI2cBus>(global, std::move(backend));
        global.RtcChip = std::make_shared<TTRTC>(global);
        operators.accessGate = &gate;
        operators.commandWorker = &worker;
        global.ClockSetter.SetWorker(&worker);
        global.InfoPopup = &popup;
        // A repeated Build must not add the main window to the stack a second time.
        if (!stack.IsShowing(&main)) {
            screen.resize(1920, 1200);
            stack.Add(&main);
            stack.Show(&main);
        }
        // The lambda copies now, so the form's clock stands still for the whole test.
        form = std::make_unique<TSetDateAndTimeForm>(global, operators, stack, [now] { return now; });
    }
    void Open() { stack.Show(form.get()); }
    // Writes the edits directly instead of stepping them, so that text such as hour 24 or day 0
    // can be tried.
    void SetFields(const TDateFields& f)
    {
        form->hhEDT->setText(f.hours);
        form->mmEDT->setText(f.minutes);
        form->ddEDT->setText(f.day);
        form->mmmEDT->setText(f.month);
        form->yyEDt->setText(f.year);
    }
    void Enter() { QTest::mouseClick(form->EnterBtn, Qt::LeftButton); }
    // Searches the log from the start of the test, so a hit tells that the line was written at
    // some point, not by which step.
    bool LogHas(const QString& part) const
    {
        for (const QString& line : global.LogSink.EarlyLog())
            if (line.contains(part))
                return true;
        return false;
    }

    // Order matters here: global takes the root's paths and the runner's address, the stack takes
    // the screen, and the form, declared last, is destroyed while all of them still exist.
    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    test::TFakeI2cBackend* chip = nullptr;
    test::TScriptedGate gate;
    test::TRecordingWorker worker;
    TOperatorServices operators;
    test::TRecordingPopup popup;
    QWidget screen;
    TWindowStack stack{&screen};
    QWidget main;
    std::unique_ptr<TSetDateAndTimeForm> form;
};

// Copies the system time into the hardware clock as UTC, so it has to follow the date command that
// sets the system time.
QStringList Hwclock() { return {"sudo", "hwclock", "--utc", "--systohc"}; }

TEST_F(SetDateTimeTest, FieldsBecomeTheTwoCommandsAndTheChipOnItsBoards)
{
    const struct {
        int board;
        bool chipTime;           // board 1 fills from the chip
        // The fields go into the command as they stand, month first. Boards 0 and 4 start at 14:05
        // and give 15:05; board 1 starts at the chip's 08:07 and gives the unpadded 9:7.
        QString dateArgument;    // after the fields as activation leaves them, the hour stepped up once
        bool chipWritten;
        // In BCD the hour 15 is stored as 0x15, not as 0x0F.
        int chipRegs[5];         // year, month, day, hours, minutes as the chip holds them (BCD)
    } cases[] = {
        {0, false, "03/07/2024 15:05", false, {}},
        {4, false, "03/07/2024 15:05", true, {0x24, 0x03, 0x07, 0x15, 0x05}},
        {1, true, "11/9/25 9:7", true, {0x25, 0x11, 0x09, 0x09, 0x07}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        worker.calls.clear();
        popup.shown.clear();
        // Build replaces the bus and the chip before it replaces the form, so the old form is
        // dropped first, while what it worked with is still in place.
        form.reset();
        // The registers are set between Build and Open: Build brings a fresh backend, and opening
        // is when board 1 reads the chip.
        Build(c.board);
        // The chip: 2025-11-09 08:07, with seconds left at 0x45.
        chip->SetReg(kChip, TTRTC::kYearReg, 0x25);
        chip->SetReg(kChip, TTRTC::kMonthReg, 0x11);
        chip->SetReg(kChip, TTRTC::kDayReg, 0x09);
        chip->SetReg(kChip, TTRTC::kHoursReg, 0x08);
        chip->SetReg(kChip, TTRTC::kMinutesReg, 0x07);
        chip->SetReg(kChip, TTRTC::kSecondsReg, 0x45);
        Open();
        QTest::mouseClick(form->UpDown1->UpButton, Qt::LeftButton);
        // Level 3 is enough to set the time; the next test shows 2 being refused.
        gate.level = 3;
        Enter();
        const QList<QStringList> expected{{"sudo", "date", "-s", c.dateArgument}, Hwclock()};
        EXPECT_EQ(worker.calls, expected);
        EXPECT_EQ(popup.shown, QStringList{"Установленно"});
        // Success leaves the form open, whereas a refused password closes it.
        EXPECT_TRUE(stack.IsShowing(form.get()));
        if (c.chipWritten) {
            EXPECT_EQ(chip->Reg(kChip, TTRTC::kYearReg), c.chipRegs[0]);
            EXPECT_EQ(chip->Reg(kChip, TTRTC::kMonthReg), c.chipRegs[1]);
            EXPECT_EQ(chip->Reg(kChip, TTRTC::kDayReg), c.chipRegs[2]);
            EXPECT_EQ(chip->Reg(kChip, TTRTC::kHoursReg), c.chipRegs[3]);
            EXPECT_EQ(chip->Reg(kChip, TTRTC::kMinutesReg), c.chipRegs[4]);
            // The form has no seconds field, and a write starts the minute at zero, which replaces
            // the 0x45.
            EXPECT_EQ(chip->Reg(kChip, TTRTC::kSecondsReg), 0);
        } else {
            // The untouched 0x45 shows that board 0 did not write the chip.
            EXPECT_EQ(chip->Reg(kChip, TTRTC::kSecondsReg), 0x45);
        }
    }
}

TEST_F(SetDateTimeTest, BelowLevelThreeNothingRunsAndTheFormCloses)
{
    Build(4);
    for (int level : {IAccessGate::kCancelled, 0, 2}) {
        // Opened anew for each level, because the refusal before it closed the form.
        Open();
        gate.level = level;
        Enter();
        EXPECT_TRUE(worker.calls.isEmpty()) << level;
        // Takes the message out as it reads it, so each level is checked against its own popup.
        EXPECT_EQ(popup.shown.takeLast(), "не достаточно прав");
        EXPECT_FALSE(stack.IsShowing(form.get()));
        EXPECT_EQ(chip->Reg(kChip, TTRTC::kSecondsReg), 0);
    }
}

TEST_F(SetDateTimeTest, ABadOrNonExistentDateChangesNothing)
{
    Build(4);
    // A marker: none of the rows below uses September, so a 9 still there at the end means no row
    // reached the chip.
    chip->SetReg(kChip, TTRTC::kMonthReg, 0x09);
    // Each row reads hours, minutes, day, month, year. Besides impossible dates the rows cover a
    // year of three or five digits, a letter, a sign, an empty field and an inner space.
    const TDateFields cases[] = {
        {"14", "05", "31", "04", "2024"},   // April has 30 days
        {"14", "05", "29", "02", "2023"},   // not a leap year
        {"14", "05", "30", "02", "24"},
        {"24", "05", "07", "03", "2024"},
        {"14", "60", "07", "03", "2024"},
        {"14", "05", "0", "03", "2024"},
        {"14", "05", "07", "13", "2024"},
        {"14", "05", "07", "03", "202"},
        {"14", "05", "07", "03", "20245"},
        {"14", "05", "07", "03", "20x4"},
        {"-1", "05", "07", "03", "2024"},
        {"14", "", "07", "03", "2024"},
        {"1 4", "05", "07", "03", "2024"},
    };
    gate.level = 3;
    Open();
    for (const TDateFields& f : cases) {
        SCOPED_TRACE((f.day + "." + f.month + "." + f.year + " " + f.hours + ":" + f.minutes).toStdString());
        // The same fields are tried on the check alone and then through the form, so a failure
        // tells which of the two let them pass.
        EXPECT_FALSE(CheckDateFields(f).has_value());
        SetFields(f);
        Enter();
        EXPECT_TRUE(worker.calls.isEmpty());
        // A bad date is reported in the log and not in a popup.
        EXPECT_TRUE(popup.shown.isEmpty());
    }
    EXPECT_EQ(chip->Reg(kChip, TTRTC::kMonthReg), 0x09);
    EXPECT_TRUE(LogHas("неверные дата или время"));
    // The last day of a leap February, with a two-digit year, passes.
    SetFields({"23", "59", "29", "02", "24"});
    Enter();
    ASSERT_EQ(worker.calls.size(), 2);
    EXPECT_EQ(worker.calls[0], (QStringList{"sudo", "date", "-s", "02/29/24 23:59"}));
}

TEST_F(SetDateTimeTest, AFailingCommandSaysTheTimeWasNotSet)
{
    const struct {
        // One exit code for each command in turn. With {1} the date command fails and hwclock is
        // not started; with {0, 2} the date is set and hwclock fails. The chip is written in
        // neither case.
        QList<int> exitCodes;
        int commandsRun;
    } cases[] = {{{1}, 1}, {{0, 2}, 2}};
    Build(4);
    gate.level = 3;
    Open();
    // A write to the chip would turn this into 0.
    chip->SetReg(kChip, TTRTC::kSecondsReg, 0x45);
    for (const auto& c : cases) {
        worker.calls.clear();
        worker.exitCodes = c.exitCodes;
        Enter();
        EXPECT_EQ(worker.calls.size(), c.commandsRun);
        EXPECT_EQ(popup.shown.takeLast(), "Время не установлено");
        EXPECT_EQ(chip->Reg(kChip, TTRTC::kSecondsReg), 0x45) << "the chip keeps its time";
        EXPECT_TRUE(LogHas("не выполнена"));
    }
}

TEST_F(SetDateTimeTest, TheMonthLimitsTheDayByTheCalendarsYear)
{
    const struct {
        QDateTime now;
        QString month;
        int maximum;
    } cases[] = {
        {kNow, "2", 29},                                   // 2024 is a leap year
        {QDateTime(QDate(2023, 6, 1), QTime(0, 0)), "2", 28},
        {kNow, "4", 30},
        {kNow, "12", 31},
    };
    for (const auto& c : cases) {
        form.reset();
        Build(0, c.now);
        Open();
        // For the first row 2025 would give 28 days, so the expected 29 can come from nowhere but
        // the clock's 2024.
        form->yyEDt->setText("2025");  // the field's year does not count
        // The highest day there is, so that a lower limit has to pull it down: 31 becomes 30 once
        // the month reaches April.
        form->ddEDT->setText("31");
        // The month starts one below and reaches its value by a click, for example from 3 to 4.
        form->mmmEDT->setText(QString::number(c.month.toInt() - 1));
        QTest::mouseClick(form->UpDown4->UpButton, Qt::LeftButton);
        EXPECT_EQ(form->mmmEDT->text(), c.month);
        EXPECT_EQ(form->UpDown3->Max(), c.maximum) << c.month.toStdString();
        EXPECT_EQ(form->ddEDT->text(), QString::number(c.maximum));
        // At the limit another step up neither passes it nor wraps round to 1.
        QTest::mouseClick(form->UpDown3->UpButton, Qt::LeftButton);
        EXPECT_EQ(form->ddEDT->text(), QString::number(c.maximum));
    }
}

}  // namespace
}  // namespace norva
