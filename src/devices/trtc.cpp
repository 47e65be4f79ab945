/*
 * Reads and sets the calendar registers of an I2C clock chip and has the system clock set from
 * them. The single getters mask a register and decode it, passing a failed read on as -1, while
 * ReadDateTime puts the same masked reads through a check of digits and range. SyncSystemClock
 * acts only on a time that passed that check and learns the outcome later, through a callback.
 */
#include "devices/trtc.h"

#include "core/global.h"
#include "devices/i2c_bus.h"

#include <QStringList>

namespace norva {
namespace {

// Bits outside a mask are not part of the number: a raw minutes byte of 0xD9 becomes 0x59, minute
// 59.
constexpr int kMinutesMask = 0x7F;
constexpr int kHoursMask = 0x3F;
constexpr int kDayMask = 0x3F;
constexpr int kMonthMask = 0x1F;
constexpr int kYearMask = 0xFF;

// 0x59 passes; 0x5A fails on its low digit and 0xA0 on its high one.
bool ValidBcd(int value) { return (value & 0x0F) <= 9 && (value >> 4) <= 9; }

// The decoded value of a masked register when it is valid BCD within the range.
bool Decode(int masked, int low, int high, int* value)
{
    // The -1 of a failed read must stop here, since the cast below would turn it into 0xFF.
    if (masked < 0 || !ValidBcd(masked))
        return false;
    *value = BcdToInt(std::uint8_t(masked));
    // An out-of-range number has already been stored by now, so callers may use the value only on
    // true.
    return *value >= low && *value <= high;
}

}  // namespace

TTRTC::TTRTC(TGlobal& global) : global_(global) {}

int TTRTC::ReadReg(int reg)
{
    TI2cBus* bus = global_.I2cBus.get();
    return bus ? bus->I2cReadReg(kAddress, reg) : -1;
}

bool TTRTC::WriteReg(int reg, int value)
{
    TI2cBus* bus = global_.I2cBus.get();
    return bus && bus->I2cWriteReg(kAddress, reg, IntToBcd(value));
}

int TTRTC::ReadMasked(int reg, int mask)
{
    const int raw = ReadReg(reg);
    return raw < 0 ? -1 : raw & mask;
}

int TTRTC::GetDecoded(int reg, int mask)
{
    const int masked = ReadMasked(reg, mask);
    return masked < 0 ? -1 : BcdToInt(std::uint8_t(masked));
}

int TTRTC::GetMinutes() { return GetDecoded(kMinutesReg, kMinutesMask); }
int TTRTC::GetHours() { return GetDecoded(kHoursReg, kHoursMask); }
int TTRTC::GetDay() { return GetDecoded(kDayReg, kDayMask); }
int TTRTC::GetMonth() { return GetDecoded(kMonthReg, kMonthMask); }
int TTRTC::GetYear() { return GetDecoded(kYearReg, kYearMask); }

bool TTRTC::SetSeconds(int value) { return WriteReg(kSecondsReg, value); }
bool TTRTC::SetMinutes(int value) { return WriteReg(kMinutesReg, value); }
bool TTRTC::SetHours(int value) { return WriteReg(kHoursReg, value); }
bool TTRTC::SetDay(int value) { return WriteReg(kDayReg, value); }
bool TTRTC::SetMonth(int value) { return WriteReg(kMonthReg, value); }
bool TTRTC::SetYear(int value) { return WriteReg(kYearReg, value); }

bool TTRTC::ReadDateTime(TRtcTime* time)
{
    // Filled locally, so the caller's struct stays untouched unless all five fields are valid.
    TRtcTime t;
    const bool ok = Decode(ReadMasked(kMonthReg, kMonthMask), 1, 12, &t.month) &&
                    Decode(ReadMasked(kDayReg, kDayMask), 1, 31, &t.day) &&
                    Decode(ReadMasked(kYearReg, kYearMask), 0, 99, &t.year) &&
                    Decode(ReadMasked(kHoursReg, kHoursMask), 0, 23, &t.hours) &&
                    Decode(ReadMasked(kMinutesReg, kMinutesMask), 0, 59, &t.minutes);
    if (ok)
        *time = t;
    return ok;
}

void TTRTC::SyncSystemClock()
{
    TRtcTime t;
    if (!ReadDateTime(&t)) {
        global_.Log(QStringLiteral("Часы: время микросхемы часов не прочитано, системное время не изменено"));
        return;
    }
    // date reads a two-digit year only with both digits: "5" would be year 5.
    const QString when = QStringLiteral("%1/%2/%3 %4:%5")
                             .arg(t.month)
                             .arg(t.day)
                             .arg(t.year, 2, 10, QLatin1Char('0'))
                             .arg(t.hours)
                             .arg(t.minutes);
    // The chip's two digits are placed in 2000 to 2099: 24 means 2024.
    const QDateTime meant(QDate(2000 + t.year, t.month, t.day), QTime(t.hours, t.minutes));
    // The callback captures the log alone, not this object, so it does not depend on this object's
    // lifetime.
    TLog* log = &global_.LogSink;
    const bool queued = global_.ClockSetter.Set(when, meant, [log](const TClockSetter::TDone& done) {
        for (const auto& [command, why] : TClockSetter::Failures(done.when, done.results))
            log->Log(QStringLiteral("Часы: команда \"%1\" не выполнена: %2").arg(command, why));
    });
    if (!queued)
        global_.Log(QStringLiteral("Часы: исполнитель команд недоступен, системное время не изменено"));
}

}  // namespace norva
