#pragma once

namespace norva {

// Command codes of the loop-controller frames the panel objects send.
inline constexpr int kFrameWrite = 1;
inline constexpr int kFrameCommand = 128;
inline constexpr int kFrameRequest = 130;

}  // namespace norva
