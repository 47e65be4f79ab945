#pragma once

#include <cstdint>

namespace norva {

class TADevice;

// The 16-bit status words of a device that the Modbus map serves.
std::uint16_t DeviceStatusWord(const TADevice& device);
// $FFFF for device types without a type-specific word.
std::uint16_t DeviceTypeStatusWord(const TADevice& device);
// Device types 111 to 117 only; $FFFF for the others.
std::uint16_t DeviceControlModuleStatusWord(const TADevice& device);

}  // namespace norva
