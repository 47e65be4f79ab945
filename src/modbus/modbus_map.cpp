/*
 * Lays the model's values out as numbered Modbus registers and works out which register ranges a
 * change touches. Read picks the panel, loop, device or zone reader by number, and Build calls it
 * for the whole span. TModBusTouched sorts registers by the same borders and gives them back as
 * ranges, so a change to the layout must be made in both.
 */
#include "modbus/modbus_map.h"

#include <algorithm>
#include <array>

namespace norva {
namespace {

// Eleven starts bound ten blocks; the last, 51, is only the end. The third block, 18 to 22, has
// five registers and the others four, so a block cannot be found by division.
constexpr std::array<int, 11> kLoopBlockStarts{10, 14, 18, 23, 27, 31, 35, 39, 43, 47, 51};
constexpr int kLoopBlocks = 10;

std::uint16_t Flag(bool on) { return on ? 1 : 0; }

}  // namespace

int ModBusLoopBlock(int reg)
{
    for (int i = 0; i < kLoopBlocks; ++i) {
        if (reg >= kLoopBlockStarts[i] && reg < kLoopBlockStarts[i + 1])
            return i;
    }
    return -1;
}

int ModBusLoopBlockStart(int loopIndex)
{
    return loopIndex >= 0 && loopIndex < kLoopBlocks ? kLoopBlockStarts[loopIndex] : -1;
}

// The clock is read once here, so registers 901 to 906 agree even if a minute turns while Build
// runs.
TModBusRegisterMap::TModBusRegisterMap(const IModBusModel& model) : model_(model), now_(model.LocalTime()) {}

std::uint16_t TModBusRegisterMap::ReadPanelRegister(int reg) const
{
    switch (reg) {
    case 1:
        return Flag(model_.DoorState() == 0);
    case 2:
    case 3:
    case 4: {
        const int state = model_.ControlLineState(reg - 2);
        // A negative state means no such line. It must be caught before the cast, which would turn
        // -1 into 65535.
        return state < 0 ? kModBusNothing : static_cast<std::uint16_t>(state);
    }
    case 5:
    case 6:
        return Flag(model_.LinkUp(reg - 5));
    case 7:
        return Flag(model_.MainsState() == 0);
    case 8:
        return Flag(model_.ReserveState() == 0);
    case 9:
        return Flag(model_.MainsState() != 0 && model_.ReserveState() != 0);
    case 901:
        return static_cast<std::uint16_t>(now_.time().second());
    case 902:
        return static_cast<std::uint16_t>(now_.time().minute());
    case 903:
        return static_cast<std::uint16_t>(now_.time().hour());
    case 904:
        return static_cast<std::uint16_t>(now_.date().day());
    case 905:
        return static_cast<std::uint16_t>(now_.date().month());
    case 906:
        return static_cast<std::uint16_t>(now_.date().year());
    default:
        break;
    }
    // Read also sends 900 and 907 here, and they answer kModBusNothing.
    return reg == 0 ? 0 : kModBusNothing;
}

std::uint16_t TModBusRegisterMap::ReadLoopRegister(int reg) const
{
    const int index = ModBusLoopBlock(reg);
    TModBusLoopValues loop;
    if (index < 0 || !model_.Loop(index, &loop))
        return kModBusNothing;
    // Register 25 lies in the block starting at 23, so its offset is 2 and it reads devCntOut.
    switch (reg - kLoopBlockStarts[index]) {
    case 0:
        return loop.status;
    case 1:
        return loop.deviceCount;
    case 2:
        return loop.devCntOut;
    case 3:
        return loop.devCntIn;
    default:
        return kModBusNothing;  // register 22
    }
}

std::uint16_t TModBusRegisterMap::ReadDeviceRegister(int reg) const
{
    // Register 3405 gives loop index 2 and offset 405: device 405 % 200 = 5, and 405 / 200 = 2
    // picks typeStatus. Offsets from 800 up hold no field.
    const int loopIndex = reg / 1000 - 1;
    const int offset = reg % 1000;
    if (offset >= 800)
        return kModBusNothing;
    TModBusDeviceValues device;
    if (!model_.Device(loopIndex, offset % 200, &device))
        return kModBusNothing;
    switch (offset / 200) {
    case 0:
        return device.status;
    case 1:
        return device.type;
    case 2:
        return device.typeStatus;
    default:
        return device.controlModuleStatus;
    }
}

std::uint16_t TModBusRegisterMap::ReadZoneRegister(int reg) const
{
    std::uint16_t status = 0;
    return model_.Zone(QString::number(reg - 12000), &status) ? status : kModBusNothing;
}

std::uint16_t TModBusRegisterMap::Read(int reg) const
{
    // Out of range reads 0, while a gap inside the range reads kModBusNothing.
    if (reg < kModBusFirstRegister || reg > kModBusLastRegister)
        return 0;
    if (reg < 10)
        return ReadPanelRegister(reg);
    // The tests run upwards and each relies on those before it. Registers 51 to 1000 outside the
    // clock group fall to the loop reader, which finds no block for them.
    if (reg <= 1000)
        return reg >= 900 && reg <= 907 ? ReadPanelRegister(reg) : ReadLoopRegister(reg);
    if (reg <= 11600)
        return ReadDeviceRegister(reg);
    if (reg <= 12255)
        return ReadZoneRegister(reg);
    return kModBusNothing;
}

void TModBusTouched::Touch(int reg)
{
    if ((reg >= 0 && reg <= 9) || (reg >= 900 && reg <= 907)) {
        panel_ = true;
    } else if (reg >= 10 && reg <= 1000) {
        // Registers in no loop block, such as 60, mark nothing. One inside a block marks that
        // loop's devices as well.
        const int loop = ModBusLoopBlock(reg);
        if (loop >= 0) {
            loops_ = true;
            devices_[static_cast<size_t>(loop)] = true;
        }
    } else if (reg >= 1001 && reg <= 11600) {
        loops_ = true;
        // Registers 1001 to 11600 give indexes 0 to 10, so devices_ needs eleven entries.
        devices_[static_cast<size_t>(reg / 1000 - 1)] = true;
    } else if (reg >= 11601 && reg <= 12255) {
        zones_ = true;
    }
}

void TModBusTouched::TouchLoopDevices(int loopIndex)
{
    if (loopIndex < 0 || loopIndex >= kDeviceBlocks)
        return;
    loops_ = true;
    devices_[static_cast<size_t>(loopIndex)] = true;
}

bool TModBusTouched::Empty() const
{
    if (panel_ || loops_ || zones_)
        return false;
    for (bool d : devices_) {
        if (d)
            return false;
    }
    return true;
}

std::vector<std::pair<int, int>> TModBusTouched::Ranges() const
{
    // Both ends of a pair are inclusive and the ranges rise without overlap, which is why the
    // panel's two parts stand on either side of the loops.
    std::vector<std::pair<int, int>> ranges;
    if (panel_)
        ranges.emplace_back(1, 9);
    if (loops_)
        ranges.emplace_back(kLoopBlockStarts.front(), kLoopBlockStarts.back() - 1);
    if (panel_)
        ranges.emplace_back(900, 907);
    for (int i = 0; i < kDeviceBlocks; ++i) {
        // Block 0 becomes 1001 to 1799, as 1000 belongs to the loop part; block 1 is 2000 to 2799;
        // block 10 is cut to 11000 to 11600, just before the zones.
        if (devices_[static_cast<size_t>(i)])
            ranges.emplace_back(std::max(1001, 1000 * (i + 1)), std::min(11600, 1000 * (i + 1) + 799));
    }
    if (zones_)
        ranges.emplace_back(11601, 12255);
    return ranges;
}

std::vector<std::uint16_t> TModBusRegisterMap::Build() const
{
    // Element k holds register kModBusFirstRegister + k, so gaps must be filled too and none
    // skipped.
    std::vector<std::uint16_t> map;
    map.reserve(kModBusLastRegister - kModBusFirstRegister + 1);
    for (int reg = kModBusFirstRegister; reg <= kModBusLastRegister; ++reg)
        map.push_back(Read(reg));
    return map;
}

}  // namespace norva
