#pragma once

#include <QByteArray>
#include <QString>

#include <linux/can.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

namespace norva {

class TGlobal;
class TLog;

// One frame put directly on a CAN interface: a 29-bit identifier and always 8 data bytes.
struct TRawCanFrame {
    std::uint32_t id = 0;
    std::array<std::uint8_t, 8> data{};
};

enum class TRawCanError {
    None,
    TooShort,           // SocketCAN takes no text shorter than 4 characters
    BadIdentifier,      // the first 8 characters are not hexadecimal
    IdentifierTooWide,  // more than 29 bits
    Socket,
    InterfaceIndex,
    Bind,
    Write,
    Open,
};

// Reads a frame text: 8 hex digits of identifier, "#", 16 hex digits of data.
// Data pairs start after the first "#" (at the start of the text when there is
// none); a missing or non-hex pair gives 0.
TRawCanError ParseRawCanText(const QString& text, int minLength, TRawCanFrame* frame);

// The SocketCAN frame record: extended-frame flag set, length 8.
can_frame MakeSocketCanFrame(const TRawCanFrame& frame);

// The can4linux message record of the 32-bit driver, little-endian, 32 bytes:
// flags 4 (extended), object 0, identifier, time stamp 0, length 8, data, padding.
QByteArray EncodeCan4LinuxMessage(const TRawCanFrame& frame);

struct TCan4LinuxOptions {
    // The device may be busy for a moment; an absent one must not hold the GUI thread.
    int openTries = 5;
    std::chrono::milliseconds retryPause{2};
    // The driver still sends the message for a moment after the write.
    std::chrono::milliseconds closeDelay{20};
};

// Sends one frame text through a raw SocketCAN socket on the interface.
TRawCanError SendSocketCan(TLog& log, const QString& text, const QString& interfaceName = QStringLiteral("can0"));

// Sends one frame text through the can4linux device at devicePath.
TRawCanError SendCan4Linux(TLog& log, const QString& devicePath, const QString& text,
                           const TCan4LinuxOptions& options = {});

// Where SendRawCan puts frames; tests point them elsewhere.
struct TRawCanTargets {
    QString socketInterface = QStringLiteral("can0");
    TCan4LinuxOptions can4linux;
};

// One frame by board kind: 2 through SocketCAN "can0", 1 through the can4linux
// device "/dev/can0", other boards nothing (TRawCanError::None).
TRawCanError SendRawCan(TGlobal& global, const QString& text, const TRawCanTargets& targets = {});

// For TNEWCanManager::SetRawSender: SendRawCan on this panel's board.
std::function<void(const QString&)> RawCanSender(TGlobal& global);

// Writes the text with no line end to a serial device; false when the device is
// missing or the write fails (the failure is logged).
bool CopyTextToDevice(TGlobal& global, const QString& device, const QString& text);

}  // namespace norva
