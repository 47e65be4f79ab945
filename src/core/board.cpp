/*
 * Tells the hardware apart by matching the text of "uname -r" against known marks, and checks for
 * a USB serial adapter by its device file.
 */
#include "core/board.h"

#include "core/command_runner.h"
#include "core/paths.h"

#include <QFileInfo>

namespace norva {

std::uint8_t BoardTypeFromKernelRelease(const QString& release)
{
    struct Mark {
        const char* text;
        std::uint8_t kind;
    };
    // Row order matters: "4.4.154-BPI-M3" holds two marks and gives kBoardBpiM3, whose row comes
    // first.
    static constexpr Mark kMarks[] = {
        {"amd64", kBoardPc},   {"bananapi", kBoardBananaPi}, {"BPI-M3", kBoardBpiM3},
        {"RPI", kBoardRpi},    {"4.4.154", kBoardKernel44154},
    };
    for (const Mark& m : kMarks) {
        if (release.contains(QLatin1String(m.text), Qt::CaseSensitive))
            return m.kind;
    }
    // Text without a mark, empty text included, counts as a PC.
    return kBoardPc;
}

std::uint8_t DetectBoard(ICommandRunner& runner)
{
    return BoardTypeFromKernelRelease(RunCommandOutput(runner, {QStringLiteral("uname"), QStringLiteral("-r")}));
}

std::uint8_t DetectUsbSerial(const TPaths& paths)
{
    return QFileInfo::exists(paths.Map(QStringLiteral("/dev/ttyUSB0"))) ? 3 : 0;
}

}  // namespace norva
