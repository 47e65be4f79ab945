/*
 * Checks that setting or clearing a bit outside the value's width leaves it unchanged, and that
 * extraction shifts before masking.
 */
#include "devices/bit_helpers.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

TEST(BitHelpers, SetAndClearWithinTheWidthOnly)
{
    EXPECT_EQ(SetBit(3, 0), 8);
    EXPECT_EQ(SetBit(7, 0), 128);
    EXPECT_EQ(SetBit(3, 8), 8);
    EXPECT_EQ(SetBit(8, 5), 5);
    EXPECT_EQ(SetBit(200, 5), 5);
    EXPECT_EQ(ClearBit(0, 255), 254);
    EXPECT_EQ(ClearBit(7, 255), 127);
    EXPECT_EQ(ClearBit(1, 5), 5);
    EXPECT_EQ(ClearBit(8, 255), 255);
    EXPECT_EQ(SetBit16(15, 0), 32768);
    EXPECT_EQ(SetBit16(8, 1), 257);
    EXPECT_EQ(SetBit16(16, 7), 7);
}

TEST(BitHelpers, ExtractBitsShiftsThenMasks)
{
    // 0x1000A061 >> 13 is 0x8005, and masking with 255 leaves 5.
    EXPECT_EQ(ExtractBits(0x1000A061, 13, 255), 5u);
    EXPECT_EQ(ExtractBits(0x1000A061, 0, 0x1F), 1u);
    EXPECT_EQ(ExtractBits(0x80000000, 31, 1), 1u);
    // Shifts of 32 and more must give 0; C++ leaves them undefined for a 32-bit operand.
    EXPECT_EQ(ExtractBits(0xFFFFFFFF, 32, 0xFFFFFFFF), 0u);
    EXPECT_EQ(ExtractBits(0xFFFFFFFF, 255, 0xFFFFFFFF), 0u);
}

}  // namespace
}  // namespace norva
