#pragma once

#include <array>

namespace norva {

// The commands a client can give a loop, a device, a sub-channel or a zone,
// and the register reads it can ask of them.
enum class TCommandKind {
    LoopOn,
    LoopOff,
    LoopReset,
    DeviceOn,
    DeviceOff,
    DeviceReset,
    DeviceDisable,
    DeviceEnable,
    SubChannelCommand,
    // A command register of a loop, device or sub-channel executed by its code or name.
    RegisterCommand,
    // A register asked of the hardware.
    RegisterRead,
    ZoneCommand,
};

struct TCommandLines {
    TCommandKind kind;
    const char* name;
    int lines;
};

// The lines each command puts in the co-processor's send queue: what every
// protocol charges a remote request for it before it acts, and what the model
// sends (a loop switched off is told LoopOff's lines times). A test runs each
// command on the demo installation and counts its lines against this table.
inline constexpr std::array<TCommandLines, 12> kCommandLines{{
    {TCommandKind::LoopOn, "loop on", 1},
    // Told three times, so that a lost line does not leave it on.
    {TCommandKind::LoopOff, "loop off", 3},
    {TCommandKind::LoopReset, "loop reset", 1},
    {TCommandKind::DeviceOn, "device on", 1},
    {TCommandKind::DeviceOff, "device off", 1},
    {TCommandKind::DeviceReset, "device reset", 1},
    // "block" or "unblock", twice.
    {TCommandKind::DeviceDisable, "device disable", 2},
    {TCommandKind::DeviceEnable, "device enable", 2},
    {TCommandKind::SubChannelCommand, "sub-channel command", 1},
    {TCommandKind::RegisterCommand, "register command", 1},
    {TCommandKind::RegisterRead, "register read", 1},
    // A zone's usual few devices; what a larger zone queues past it takes
    // room of its own in the client's part, line by line.
    {TCommandKind::ZoneCommand, "zone command", 16},
}};

constexpr int CommandLines(TCommandKind kind)
{
    for (const TCommandLines& entry : kCommandLines) {
        if (entry.kind == kind)
            return entry.lines;
    }
    return 0;
}

}  // namespace norva
