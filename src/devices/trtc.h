#pragma once

#include <QStringList>

namespace norva {

class TGlobal;

// The clock chip's date and time, as the chip holds them (two-digit year).
struct TRtcTime {
    int minutes = 0;
    int hours = 0;
    int day = 0;
    int month = 0;
    int year = 0;
};

// The battery-backed clock chip (PCF8563 type at I2C address 0x51), read and
// written as packed BCD through the I2C bus.
class TTRTC {
public:
    static constexpr int kAddress = 0x51;
    static constexpr int kSecondsReg = 2;
    static constexpr int kMinutesReg = 3;
    static constexpr int kHoursReg = 4;
    static constexpr int kDayReg = 5;
    static constexpr int kMonthReg = 7;
    static constexpr int kYearReg = 8;

    explicit TTRTC(TGlobal& global);

    // The register's value; -1 when it could not be read.
    int ReadReg(int reg);
    // Writes the value as BCD over the whole register; true when written over the bus.
    bool WriteReg(int reg, int value);

    // The decoded register; -1 when the read failed.
    int GetMinutes();
    int GetHours();
    int GetDay();
    int GetMonth();
    int GetYear();

    bool SetSeconds(int value);
    bool SetMinutes(int value);
    bool SetHours(int value);
    bool SetDay(int value);
    bool SetMonth(int value);
    bool SetYear(int value);

    // False when a register could not be read or holds no valid date or time
    // (the chip lost its power, or the bus answers nothing).
    bool ReadDateTime(TRtcTime* time);

    // Has the system clock and then the kernel's hardware clock set from the
    // chip, on the command worker; with no valid time on the chip it only logs why.
    void SyncSystemClock();

private:
    // The masked register; -1 when the read failed.
    int ReadMasked(int reg, int mask);
    int GetDecoded(int reg, int mask);

    TGlobal& global_;
};

}  // namespace norva
