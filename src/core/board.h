#pragma once

#include <QString>

#include <cstdint>

namespace norva {

class ICommandRunner;
class TPaths;

// Board kinds, from the kernel release text.
enum BoardKind : std::uint8_t {
    kBoardPc = 0,
    kBoardBananaPi = 1,
    kBoardRpi = 2,
    kBoardBpiM3 = 3,
    kBoardKernel44154 = 4,
};

// The board kind a kernel release text names; the first match in the fixed
// order decides, letter case counts.
std::uint8_t BoardTypeFromKernelRelease(const QString& release);

// Runs "uname -r" and answers the board kind.
std::uint8_t DetectBoard(ICommandRunner& runner);

// 3 when the USB serial adapter "/dev/ttyUSB0" exists now, else 0.
std::uint8_t DetectUsbSerial(const TPaths& paths);

}  // namespace norva
