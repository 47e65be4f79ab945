#pragma once

#include "modbus/modbus_model.h"

#include <QDateTime>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace norva {

// The window of map registers the server serves; outside it a read gives 0.
constexpr int kModBusFirstRegister = 1;
constexpr int kModBusLastRegister = 13000;
// A register that names nothing.
constexpr std::uint16_t kModBusNothing = 0xFFFF;

// The loop index whose block holds a map register of 10 to 50, or -1. Loop
// 2's block has a fifth register, so loop 3 starts at 23.
int ModBusLoopBlock(int reg);
// First register of each loop block, by loop index.
int ModBusLoopBlockStart(int loopIndex);

// The holding-register map computed from the model at one moment: one object
// per refresh, on the GUI thread.
class TModBusRegisterMap {
public:
    explicit TModBusRegisterMap(const IModBusModel& model);

    std::uint16_t ReadPanelRegister(int reg) const;
    std::uint16_t ReadLoopRegister(int reg) const;
    std::uint16_t ReadDeviceRegister(int reg) const;
    std::uint16_t ReadZoneRegister(int reg) const;

    // The value of one map register, as the refresh takes it.
    std::uint16_t Read(int reg) const;
    // Registers kModBusFirstRegister to kModBusLastRegister; cell i is register first + i.
    std::vector<std::uint16_t> Build() const;

private:
    const IModBusModel& model_;
    QDateTime now_;  // one clock reading for the whole map
};

// What a batch of writes can change of the map at once, so the readers' map
// is refreshed there and not whole: a loop or device command the loop's
// device registers, the loop counters and the zones (a device reset ends its
// zone's countdown), a zone command the zones and the devices of the loops
// its devices are on, a panel register the panel's. What follows later (a
// reply from the loop) reaches readers with the whole map's refresh.
class TModBusTouched {
public:
    // A register written, numbered as ApplyWrite numbers it.
    void Touch(int reg);
    // What a command changed beside the registers written.
    void TouchZones() { zones_ = true; }
    void TouchLoopDevices(int loopIndex);
    bool Empty() const;
    void Clear() { *this = {}; }
    // The map registers to read again, as [first, last] in ascending order.
    std::vector<std::pair<int, int>> Ranges() const;

private:
    static constexpr int kDeviceBlocks = 11;  // registers 1000 to 11999
    bool panel_ = false;
    bool loops_ = false;
    bool zones_ = false;
    std::array<bool, kDeviceBlocks> devices_{};
};

}  // namespace norva
