/*
 * Checks the BCD helpers and the RTC driver against an in-memory I2C chip, with system commands
 * recorded instead of run. The fixture puts the fake chip behind a real bus object, so a test sets
 * registers, calls the driver, then looks at decoded values, register writes, command lines or log
 * text. Clock syncing is followed through the whole chain: registers, validity check, `date`, then
 * `hwclock`. The failure tests prove that each broken link stops the ones after it.
 */
#include "devices/trtc.h"

#include "core/global.h"
#include "devices/i2c_bus.h"
#include "operator/inline_worker.h"
#include "support/fake_i2c_backend.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <memory>

namespace norva {
namespace {

constexpr int kChip = TTRTC::kAddress;

TEST(BcdTest, ConvertsBothWays)
{
    struct TCase {
        int value;
        std::uint8_t bcd;
    };
    const TCase cases[] = {{0, 0x00}, {7, 0x07}, {10, 0x10}, {59, 0x59}, {99, 0x99}};
    for (const TCase& c : cases) {
        EXPECT_EQ(IntToBcd(c.value), c.bcd) << c.value;
        EXPECT_EQ(BcdToInt(c.bcd), c.value) << int(c.bcd);
    }
    // Nibbles are taken as 0-15 without a check.
    EXPECT_EQ(BcdToInt(0xFF), 165);
    // High nibble times ten plus low nibble: 1 * 10 + 10 = 20, just as 0xFF gives 15 * 10 + 15 =
    // 165. Such a result can look like a plausible number, so a caller that needs real BCD has to
    // check the digits itself.
    EXPECT_EQ(BcdToInt(0x1A), 20);
    // Only the last two decimal digits fit.
    EXPECT_EQ(IntToBcd(123), 0x23);
}

class RtcTest : public ::testing::Test {
protected:
    RtcTest()
    {
        global.BoardType = 1;
        auto backend = std::make_unique<test::TFakeI2cBackend>();
        // Taken before the move below, which hands ownership to the bus and leaves `backend` null.
        // The pointer is good only as long as the bus keeps the fake alive.
        chip = backend.get();
        chip->AddDevice(root.Under("/dev/i2c-2"));
        global.I2cBus = std::make_shared<TI2cBus>(global, std::move(backend));
        // The inline worker lets tests compare `runner.calls` right after a sync, without waiting.
        global.ClockSetter.SetWorker(&worker);
    }

    // The chip's registers as packed BCD (month, day, year, hours, minutes).
    void SetChip(std::uint8_t month, std::uint8_t day, std::uint8_t year, std::uint8_t hours, std::uint8_t minutes)
    {
        chip->SetReg(kChip, TTRTC::kMonthReg, month);
        chip->SetReg(kChip, TTRTC::kDayReg, day);
        chip->SetReg(kChip, TTRTC::kYearReg, year);
        chip->SetReg(kChip, TTRTC::kHoursReg, hours);
        chip->SetReg(kChip, TTRTC::kMinutesReg, minutes);
    }

    QStringList Log()
    {
        // Log lines may still be waiting in the event loop, so it is run before the sink is read.
        QCoreApplication::processEvents();
        return global.LogSink.EarlyLog();
    }

    // Declaration order matters: `global` is initialised from `root` and `runner`, and `worker`
    // and `rtc` from members above them.
    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    test::TInlineWorker worker{runner};
    test::TFakeI2cBackend* chip = nullptr;
    // Constructed before the fixture's constructor body installs the bus, so it has to reach the
    // bus through `global` when it is called.
    TTRTC rtc{global};
};

// The chip keeps flags beside the digits (minutes bit 7 "clock integrity",
// the century bit in the month); the getters see only the digits.
TEST_F(RtcTest, GettersMaskTheFlagBits)
{
    struct TCase {
        int reg;
        std::uint8_t raw;
        std::function<int(TTRTC&)> get;
        int expected;
    };
    // Raw 0xD9 without bit 7 is 0x59, hence 59; hours 0xE3 without its top two bits is 0x23, hence
    // 23. The year uses all eight bits, so 0x99 stays 99.
    const TCase cases[] = {
        {TTRTC::kMinutesReg, 0xD9, &TTRTC::GetMinutes, 59}, {TTRTC::kMinutesReg, 0x07, &TTRTC::GetMinutes, 7},
        {TTRTC::kHoursReg, 0xE3, &TTRTC::GetHours, 23},     {TTRTC::kDayReg, 0xF1, &TTRTC::GetDay, 31},
        {TTRTC::kMonthReg, 0x92, &TTRTC::GetMonth, 12},     {TTRTC::kYearReg, 0x99, &TTRTC::GetYear, 99},
        {TTRTC::kYearReg, 0x05, &TTRTC::GetYear, 5},
    };
    for (const TCase& c : cases) {
        chip->SetReg(kChip, c.reg, c.raw);
        EXPECT_EQ(c.get(rtc), c.expected) << "register " << c.reg << " raw " << int(c.raw);
    }
}

TEST_F(RtcTest, GettersReportAFailedRead)
{
    // With no register given, reads of every register used below fail. -1 cannot be mistaken for
    // data, as decoded digits and raw bytes are never negative.
    chip->FailReads(kChip);
    EXPECT_EQ(rtc.GetMinutes(), -1);
    EXPECT_EQ(rtc.GetHours(), -1);
    EXPECT_EQ(rtc.GetDay(), -1);
    EXPECT_EQ(rtc.GetMonth(), -1);
    EXPECT_EQ(rtc.GetYear(), -1);
    EXPECT_EQ(rtc.ReadReg(TTRTC::kMinutesReg), -1);
}

TEST_F(RtcTest, SettersWriteWholeRegistersAsBcd)
{
    // Writing month 12 must leave exactly 0x12, so this bit is overwritten, not merged back in.
    chip->SetReg(kChip, TTRTC::kMonthReg, 0x81);  // century bit set on the chip
    struct TCase {
        std::function<bool(TTRTC&, int)> set;
        int value;
        int reg;
        std::uint8_t written;
    };
    const TCase cases[] = {
        {&TTRTC::SetSeconds, 45, TTRTC::kSecondsReg, 0x45}, {&TTRTC::SetMinutes, 7, TTRTC::kMinutesReg, 0x07},
        {&TTRTC::SetHours, 23, TTRTC::kHoursReg, 0x23},     {&TTRTC::SetDay, 31, TTRTC::kDayReg, 0x31},
        {&TTRTC::SetMonth, 12, TTRTC::kMonthReg, 0x12},     {&TTRTC::SetYear, 24, TTRTC::kYearReg, 0x24},
    };
    for (const TCase& c : cases) {
        EXPECT_TRUE(c.set(rtc, c.value)) << "register " << c.reg;
        EXPECT_EQ(chip->Reg(kChip, c.reg), c.written) << "register " << c.reg;
    }
    // Weekday (6) is never touched.
    for (const test::TI2cAccess& a : chip->Accesses()) {
        // A read here would mean that a setter fetches the old register value before writing.
        EXPECT_TRUE(a.write);
        EXPECT_EQ(a.address, kChip);
        EXPECT_NE(a.reg, 6);
    }
}

TEST_F(RtcTest, SyncSetsTheSystemClockThenTheHardwareClock)
{
    SetChip(0x03, 0x05, 0x04, 0x09, 0x87);  // minutes with bit 7 set
    TRtcTime t;
    ASSERT_TRUE(rtc.ReadDateTime(&t));
    EXPECT_EQ(QList<int>({t.month, t.day, t.year, t.hours, t.minutes}), QList<int>({3, 5, 4, 9, 7}));

    rtc.SyncSystemClock();
    // Order matters: `hwclock --systohc` copies the system time to the hardware clock, so `date`
    // has to set that time first. Numbers are passed without zero padding, and the year keeps its
    // two digits.
    EXPECT_EQ(runner.calls, QList<QStringList>({{"sudo", "date", "-s", "3/5/04 9:7"},
                                                {"sudo", "hwclock", "--utc", "--systohc"}}));

    runner.calls.clear();
    SetChip(0x12, 0x31, 0x99, 0x23, 0x59);
    rtc.SyncSystemClock();
    EXPECT_EQ(runner.calls, QList<QStringList>({{"sudo", "date", "-s", "12/31/99 23:59"},
                                                {"sudo", "hwclock", "--utc", "--systohc"}}));
}

// A clock that cannot be read, or holds no valid date, must never become the
// panel's time: archive rows and the journal would carry it.
TEST_F(RtcTest, NoValidChipTimeLeavesTheSystemClockAlone)
{
    struct TCase {
        const char* why;
        std::function<void(test::TFakeI2cBackend&)> spoil;
    };
    // Each case spoils one aspect of an otherwise valid time. Minutes 0x1A would decode to 20,
    // which is in range, so only a check of the digits can reject it. All ones still fail with the
    // flag bit masked: minutes 0x7F decode to 7 * 10 + 15 = 85.
    const TCase cases[] = {
        {"minutes unreadable", [](auto& c) { c.FailReads(kChip, TTRTC::kMinutesReg); }},
        {"month unreadable", [](auto& c) { c.FailReads(kChip, TTRTC::kMonthReg); }},
        {"year unreadable", [](auto& c) { c.FailReads(kChip, TTRTC::kYearReg); }},
        {"month 13", [](auto& c) { c.SetReg(kChip, TTRTC::kMonthReg, 0x13); }},
        {"day 0", [](auto& c) { c.SetReg(kChip, TTRTC::kDayReg, 0x00); }},
        {"hours 24", [](auto& c) { c.SetReg(kChip, TTRTC::kHoursReg, 0x24); }},
        {"minutes not BCD", [](auto& c) { c.SetReg(kChip, TTRTC::kMinutesReg, 0x1A); }},
        {"bus answers all ones", [](auto& c) {
             for (int reg : {3, 4, 5, 7, 8})
                 c.SetReg(kChip, reg, 0xFF);
         }},
    };
    for (const TCase& c : cases) {
        SetChip(0x03, 0x05, 0x24, 0x09, 0x07);
        // Read failures outlast a round, so they are switched off before the next case; otherwise
        // an earlier fault could hide that the new one goes unnoticed.
        for (int reg : {3, 4, 5, 7, 8})
            chip->FailReads(kChip, reg, false);
        c.spoil(*chip);
        // The log grows across cases; the count taken here lets the check below see just this
        // round's lines. The direct read and the sync together may add only one.
        const qsizetype logged = Log().size();
        TRtcTime t;
        EXPECT_FALSE(rtc.ReadDateTime(&t)) << c.why;
        rtc.SyncSystemClock();
        EXPECT_TRUE(runner.calls.isEmpty()) << c.why;
        EXPECT_EQ(Log().mid(logged),
                  QStringList({"Часы: время микросхемы часов не прочитано, системное время не изменено"}))
            << c.why;
    }
}

TEST_F(RtcTest, FailedDateCommandIsLoggedAndTheHardwareClockKeepsItsTime)
{
    test::TRecordingRunner failing;
    failing.SetExitCode(QStringLiteral("sudo"), 1);
    TGlobal other{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &failing}};
    // Both globals share one bus, so the chip time set through the fixture is what `other` reads,
    // while its commands go to the failing runner.
    other.I2cBus = global.I2cBus;
    test::TInlineWorker otherWorker{failing};
    other.ClockSetter.SetWorker(&otherWorker);
    SetChip(0x03, 0x05, 0x24, 0x09, 0x07);
    TTRTC(other).SyncSystemClock();
    // No `hwclock` call may follow a failed `date`: it would copy the unchanged system time over
    // the hardware clock.
    EXPECT_EQ(failing.calls, QList<QStringList>({{"sudo", "date", "-s", "3/5/24 9:7"}}));
    // `Log()` reads the fixture's own sink, so events are run by hand before looking at the one in
    // `other`.
    QCoreApplication::processEvents();
    EXPECT_EQ(other.LogSink.EarlyLog().filter(QStringLiteral("Часы:")),
              QStringList({"Часы: команда \"sudo date -s 3/5/24 9:7\" не выполнена: код 1"}));
}

TEST_F(RtcTest, WithoutABusNothingIsReadOrWritten)
{
    // The fake belongs to the bus, so `chip` must not be used after this.
    global.I2cBus.reset();
    EXPECT_EQ(rtc.GetMinutes(), -1);
    EXPECT_FALSE(rtc.SetMinutes(5));
    rtc.SyncSystemClock();
    EXPECT_TRUE(runner.calls.isEmpty());
}

}  // namespace
}  // namespace norva
