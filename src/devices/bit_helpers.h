#pragma once

#include <QtGlobal>

namespace norva {

// Bit helpers for status bytes and words; a bit number beyond the width
// changes nothing.
quint8 SetBit(quint8 bit, quint8 value);
quint16 SetBit16(quint8 bit, quint16 value);
quint8 ClearBit(quint8 bit, quint8 value);
// (value >> shift) & mask; 0 for shifts of 32 or more.
quint32 ExtractBits(quint32 value, quint8 shift, quint32 mask);

}  // namespace norva
