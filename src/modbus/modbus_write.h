#pragma once

#include "core/remote_send_share.h"

#include "modbus/modbus_model.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace norva {

// The most registers one request can write (function code 16 carries 123).
constexpr int kModBusMaxValues = 126;

// One queued write request.
struct tModBusMsg {
    int start = 0;  // register number as reported: protocol address + 1
    int count = 0;
    std::array<std::uint16_t, kModBusMaxValues> values{};
    QString peer;  // the client's address, for the log
    std::uint64_t connection = 0;
    std::size_t cost = 0;  // ModBusRequestCost
    int reservedLines = 0;  // taken of the send queue's remote share when it came in
};

// What one request reached, for its lines in the log.
struct TModBusApplied {
    // Each area reached ("PPKP", "SH", "AU", "Zone") in order, with the
    // value written to its first register; empty when the request changed nothing.
    std::vector<std::pair<QString, std::uint16_t>> areas;
    // A loop or device command was taken: the zones' words may change.
    bool zones = false;
    // The loops whose devices a zone command reaches, by index.
    std::vector<int> loopDevices;
};

// What a request costs the write queue: one for each register, one more for
// each command it carries to a loop, device, sub-channel or zone, and
// kModBusClockSetCost when it sets the clock, which takes two slow commands.
constexpr std::size_t kModBusClockSetCost = 4000;
std::size_t ModBusRequestCost(int start, int count, const std::uint16_t* values);

// Applies queued writes to the model on the GUI thread: decodes the command
// values of loop, device and zone registers and stages the clock, whose set
// the model runs off the GUI thread.
// An error of the model passes through ApplyWrite to its caller.
class TModBusWriteApplier {
public:
    using LineFn = std::function<void(const QString&)>;

    // `infoLine` takes the lines of failed clock sets.
    TModBusWriteApplier(IModBusModel& model, LineFn infoLine);

    // The lines the commands of a write put in the co-processor's send queue,
    // by the table of what each command queues: what the write is charged
    // before it is taken.
    static int CommandLines(int start, int count, const std::uint16_t* values);

    // Fills `applied` as it goes, so a request that fails half-way is still
    // told of what it reached.
    void ApplyWrite(const tModBusMsg& msg, TModBusApplied* applied);

    // Each answers whether the register is 901, which sets the clock.
    bool WritePanelRegister(int reg, std::uint16_t value);
    bool WriteLoopRegister(int reg, std::uint16_t value);
    bool WriteDeviceRegister(int reg, std::uint16_t value);
    bool WriteZoneRegister(int reg, std::uint16_t value);

    // The register areas a write reaches: the one table ApplyWrite dispatches
    // from, so a test can walk every kind of write.
    struct TArea {
        int first;
        int last;
        const char* name;  // as the log names it
        bool (TModBusWriteApplier::*write)(int reg, std::uint16_t value);
        int commands;  // its registers take command codes 1 to this; 0 none
    };
    static const std::array<TArea, 4> kAreas;

    // Has the system clock and the hardware clock set from the staged values.
    void SetClock();

private:
    // What the command in `reg` changes beside the register.
    void NoteCommand(int reg, TModBusApplied* applied) const;

    IModBusModel& model_;
    LineFn infoLine_;
    // Clock staging, kept from write to write; 0 until written.
    std::uint16_t hour_ = 0;
    std::uint16_t minute_ = 0;
    std::uint16_t second_ = 0;
    std::uint16_t year_ = 0;
    std::uint16_t day_ = 0;
    std::uint16_t month_ = 0;
};

}  // namespace norva
