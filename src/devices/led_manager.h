#pragma once

#include "core/clock.h"
#include "core/manager.h"
#include "core/manager_code.h"
#include "devices/expander_access.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace norva {

class TGlobal;
class TManagerDispatcher;

// One front-panel LED: where it sits and what the panel last set it to.
struct TLed {
    const char* Name;
    std::uint8_t Address;  // expander
    std::uint8_t Bit;
    std::uint8_t State = 0;       // 0 off, 1 on, as last switched
    std::uint8_t SavedState = 0;  // remembered by SaveStates
};

// An LED list of an event action: numbers, ranges "a-b" and LED names.
struct TLedList {
    bool ok = true;
    QString badRange;  // the range token whose bound is not a whole number
    QList<int> leds;   // 1..14, in switching order
};

// Parses an LED list: plain numbers in text order, then the ranges, then the
// names; numbers outside 1..14 and unknown names are dropped.
TLedList ParseLedList(QStringView text);
// 1..14 for an LED name, 0 for any other text.
int LedByName(QStringView name);

// The LED manager's codes.
enum class TLedCode {
    Off = 0,
    On = 1,
    WorkMode = 3,
};

// The 14 front-panel LEDs, slot 2 ("Led_manager"). They sit on expanders 0x20
// and 0x24, or behind the co-processor on the USB serial adapter, which takes
// "LED" lines. Also runs the clock and date commands of other components.
class TLedManager : public TManager {
public:
    static constexpr int kLedCount = 14;

    // How long a look at "/dev/ttyUSB0" stands (the link watcher's period).
    static constexpr std::chrono::milliseconds kUsbCheckPeriod{250};

    TLedManager(TGlobal& global, TManagerDispatcher& registry, const IClock& clock = TSteadyClock::Instance());
    ~TLedManager() override;

    // Off and On for an LED list, WorkMode change (workmode=2 save, 1 restore).
    bool HandleMessage(int code, const QString& text) override;

    // Numbers outside 1..14 are ignored.
    void LedOn(int led);
    void LedOff(int led);
    void SaveStates();
    void RestoreStates();

    int ReadPort(int address, int reg);
    bool WritePort(int address, int reg, int value);

    // Runs the command and echoes it to standard output; false when it did not start.
    bool RunCommand(const QStringList& argv);
    // Runs the command, keeps its output lines and answers them joined by line breaks.
    QString RunCommandOutput(const QStringList& argv);
    const QStringList& OutputLines() const { return output_; }

    // LED 1..14.
    const TLed& Led(int led) const { return leds_[std::size_t(led - 1)]; }

private:
    void Switch(int led, bool on);
    bool UsbSerialPresent();
    // The port value of an expander as the panel last set its LEDs.
    std::uint8_t PortValue(std::uint8_t address) const;

    TGlobal& global_;
    const IClock& clock_;
    std::optional<std::chrono::steady_clock::time_point> usbCheckedAt_;
    bool usbPresent_ = false;
    TExpanderAccess port_;
    std::array<TLed, kLedCount> leds_;
    QStringList output_;
};

}  // namespace norva
