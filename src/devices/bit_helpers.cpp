/*
 * Sets, clears and extracts bits by number; the number is tested before the shift, since shifting
 * a 32-bit value by 32 or more is undefined.
 */
#include "devices/bit_helpers.h"

namespace norva {

quint8 SetBit(quint8 bit, quint8 value)
{
    return bit < 8 ? quint8(value | (1u << bit)) : value;
}

quint16 SetBit16(quint8 bit, quint16 value)
{
    return bit < 16 ? quint16(value | (1u << bit)) : value;
}

quint8 ClearBit(quint8 bit, quint8 value)
{
    return bit < 8 ? quint8(value & ~(1u << bit)) : value;
}

quint32 ExtractBits(quint32 value, quint8 shift, quint32 mask)
{
    return shift < 32 ? (value >> shift) & mask : 0;
}

}  // namespace norva
