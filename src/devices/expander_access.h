#pragma once

#include "core/episode.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace norva {

class TGlobal;
class TManagerDispatcher;

// Register access to the output port expanders (LEDs, relays) as their managers
// need it. The managers keep the port state they last set and build every
// write from it; a read only tells whether the expander answers. Failures are
// logged with the owner's name in front, once per episode of failed reads or
// writes, and with their count when the expander answers again.
class TExpanderAccess {
public:
    static constexpr int kDirectionReg = 0;
    static constexpr int kPortReg = 9;

    TExpanderAccess(TGlobal& global, TManagerDispatcher& registry, QString owner);

    // True when the expanders sit behind the co-processor (its port is
    // "ttyUSB0"): writes leave as "is" lines and reads give no data.
    bool OverSerial() const;

    // The register's value; nothing when the read failed (logged) or when the
    // expanders are behind the co-processor, where a read cannot be made.
    std::optional<std::uint8_t> Read(int address, int reg);
    // True when the value reached the expander: written over the bus, or taken
    // by the serial port as an "is" line. A failed bus write is logged.
    bool Write(int address, int reg, std::uint8_t value);

    // Raw access: I2cReadReg (-1 on failure, 255 behind the co-processor) and I2cWriteReg.
    int RawRead(int address, int reg);
    bool RawWrite(int address, int reg, int value);

    // One line to the co-processor through the serial link; false when there is
    // no link or the port did not take the line.
    bool SendLine(const QString& line);

private:
    TGlobal& global_;
    TManagerDispatcher& registry_;
    QString owner_;
    TEpisode readFailures_;
    TEpisode writeFailures_;
};

}  // namespace norva
