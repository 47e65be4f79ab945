/*
 * Turns values written to Modbus registers into commands for the model, and weighs what a request
 * will cost. ApplyWrite finds each register's area in kAreas and calls that area's write method,
 * which decodes the value and passes a command on. RegisterLines decodes the same values without
 * running anything, for the cost, the line count and the marking of what a command reaches, so its
 * ranges and codes must stay in step with the write methods. Clock registers are staged in members
 * that last between requests, and the clock is set once a request's registers have been handled.
 */
#include "modbus/modbus_write.h"

#include "core/command_lines.h"
#include "modbus/modbus_map.h"

#include <algorithm>
#include <optional>

namespace norva {
namespace {

int CommandCode(std::uint16_t value) { return value & 0x0F; }
// The type sits in bits 7 to 14 and the command code in bits 0 to 3. The value 643 (0x0283) gives
// type 5 and code 3, a reset of a sub-channel.
int SubChannelType(std::uint16_t value) { return (value >> 7) & 0xFF; }

std::optional<TModBusLoopOp> LoopOp(int code)
{
    switch (code) {
    case 1:
        return TModBusLoopOp::On;
    case 2:
        return TModBusLoopOp::Off;
    case 3:
        return TModBusLoopOp::Reset;
    default:
        return std::nullopt;
    }
}

std::optional<TModBusDeviceOp> DeviceOp(int code)
{
    switch (code) {
    case 1:
        return TModBusDeviceOp::On;
    case 2:
        return TModBusDeviceOp::Off;
    case 3:
        return TModBusDeviceOp::ResetAndNotify;
    case 4:
        return TModBusDeviceOp::Disable;
    case 5:
        return TModBusDeviceOp::Enable;
    default:
        return std::nullopt;
    }
}

// An empty name means the code is no command; DeviceLines and WriteDeviceRegister both test for
// that.
QString SubChannelCommandName(int code)
{
    static const char* const kNames[] = {"on", "off", "reset", "block", "unblock"};
    return code >= 1 && code <= 5 ? QString::fromLatin1(kNames[code - 1]) : QString();
}

std::optional<TModBusZoneOp> ZoneOp(int code)
{
    switch (code) {
    case 1:
        return TModBusZoneOp::AutomationOn;
    case 2:
        return TModBusZoneOp::AutomationOff;
    case 3:
        return TModBusZoneOp::ResetAndNotify;
    case 4:
        return TModBusZoneOp::Disable;
    case 5:
        return TModBusZoneOp::Enable;
    default:
        return std::nullopt;
    }
}

QString Num(int value) { return QString::number(value); }

// Writing this register triggers the clock setting; 902 to 906 just stage their values.
constexpr int kClockSetRegister = 901;

int LoopLines(int reg, std::uint16_t value)
{
    const auto op = ModBusLoopBlock(reg) >= 0 ? LoopOp(CommandCode(value)) : std::nullopt;
    if (!op)
        return 0;
    switch (*op) {
    case TModBusLoopOp::On:
        return CommandLines(TCommandKind::LoopOn);
    case TModBusLoopOp::Off:
        return CommandLines(TCommandKind::LoopOff);
    case TModBusLoopOp::Reset:
        return CommandLines(TCommandKind::LoopReset);
    }
    return 0;
}

int DeviceLines(int reg, std::uint16_t value)
{
    // The same limit as in WriteDeviceRegister: offsets from 400 up in each thousand carry no
    // device command.
    if (reg % 1000 >= 400)
        return 0;
    if (SubChannelType(value) != 0)
        return SubChannelCommandName(CommandCode(value)).isEmpty() ? 0 : CommandLines(TCommandKind::SubChannelCommand);
    const auto op = DeviceOp(CommandCode(value));
    if (!op)
        return 0;
    switch (*op) {
    case TModBusDeviceOp::On:
        return CommandLines(TCommandKind::DeviceOn);
    case TModBusDeviceOp::Off:
        return CommandLines(TCommandKind::DeviceOff);
    case TModBusDeviceOp::ResetAndNotify:
        return CommandLines(TCommandKind::DeviceReset);
    case TModBusDeviceOp::Disable:
        return CommandLines(TCommandKind::DeviceDisable);
    case TModBusDeviceOp::Enable:
        return CommandLines(TCommandKind::DeviceEnable);
    }
    return 0;
}

QString ZoneNumber(int reg) { return QString::number(reg - 12000); }

// The lines to the co-processor that the value written to the register sends
// as a command to a loop, device, sub-channel or zone; 0 when it is none.
int RegisterLines(int reg, std::uint16_t value)
{
    // These ranges repeat those of kAreas. Registers 0 to 9 send no command, so they fall through
    // to 0.
    if (reg >= 10 && reg <= 1000)
        return LoopLines(reg, value);
    if (reg >= 1001 && reg <= 11600)
        return DeviceLines(reg, value);
    if (reg >= 11601 && reg <= 12255 && ZoneOp(CommandCode(value)))
        return CommandLines(TCommandKind::ZoneCommand);
    return 0;
}

}  // namespace

// A register costs 1, or 2 when its value is a command, so three registers with two commands cost
// 2 + 2 + 1 = 5. A write that reaches the clock's trigger register adds kModBusClockSetCost on
// top.
std::size_t ModBusRequestCost(int start, int count, const std::uint16_t* values)
{
    // Register numbers here are one below the request's start, as in ApplyWrite: start 902 is
    // register 901.
    const int first = start - 1;
    std::size_t cost = 0;
    for (int i = 0; i < count && i < kModBusMaxValues; ++i) {
        const int reg = first + i;
        cost += RegisterLines(reg, values[i]) > 0 ? 2 : 1;
        if (reg == kClockSetRegister)
            cost += kModBusClockSetCost;
    }
    return cost;
}

TModBusWriteApplier::TModBusWriteApplier(IModBusModel& model, LineFn infoLine)
    : model_(model), infoLine_(std::move(infoLine))
{
}

int TModBusWriteApplier::CommandLines(int start, int count, const std::uint16_t* values)
{
    int lines = 0;
    for (int i = 0; i < count && i < kModBusMaxValues; ++i)
        lines += RegisterLines(start - 1 + i, values[i]);
    return lines;
}

// The ranges adjoin without overlapping, so a register from 0 to 12255 matches exactly one area;
// ApplyWrite skips those beyond.
const std::array<TModBusWriteApplier::TArea, 4> TModBusWriteApplier::kAreas{{
    {0, 9, "PPKP", &TModBusWriteApplier::WritePanelRegister, 0},
    {10, 1000, "SH", &TModBusWriteApplier::WriteLoopRegister, 3},
    {1001, 11600, "AU", &TModBusWriteApplier::WriteDeviceRegister, 5},
    {11601, 12255, "Zone", &TModBusWriteApplier::WriteZoneRegister, 5},
}};

void TModBusWriteApplier::ApplyWrite(const tModBusMsg& msg, TModBusApplied* applied)
{
    const int first = msg.start - 1;
    bool setClock = false;
    for (int i = 0; i < msg.count && i < kModBusMaxValues; ++i) {
        const int reg = first + i;
        const std::uint16_t value = msg.values[i];
        const auto area = std::find_if(kAreas.begin(), kAreas.end(),
                                       [reg](const TArea& a) { return reg >= a.first && reg <= a.last; });
        if (area == kAreas.end())
            continue;
        // Marked before the command runs: one that fails half-way may have
        // changed some of it.
        if (RegisterLines(reg, value) > 0)
            NoteCommand(reg, applied);
        // The call must stand left of ||. The other way round, once 901 had set the flag, the
        // registers after it would not be written.
        setClock = (this->*area->write)(reg, value) || setClock;
        const QString name = QLatin1String(area->name);
        // Notes an area once per run of its registers, with the run's first value: a write of
        // registers 9 to 11 notes PPKP with the value of 9 and SH with that of 10.
        if (applied->areas.empty() || applied->areas.back().first != name)
            applied->areas.emplace_back(name, value);
    }
    // The whole request is staged first, so one write of 901 to 906 sets
    // the time it carries.
    if (setClock)
        SetClock();
}

// True means the clock is to be set. The parts stay staged, so minutes to year may come in earlier
// requests and a later write of 901 alone applies them.
bool TModBusWriteApplier::WritePanelRegister(int reg, std::uint16_t value)
{
    switch (reg) {
    case kClockSetRegister:
        second_ = value;
        return true;
    case 902:
        minute_ = value;
        break;
    case 903:
        hour_ = value;
        break;
    case 904:
        day_ = value;
        break;
    case 905:
        month_ = value;
        break;
    case 906:
        year_ = value;
        break;
    default:
        break;
    }
    return false;
}

bool TModBusWriteApplier::WriteLoopRegister(int reg, std::uint16_t value)
{
    const int index = ModBusLoopBlock(reg);
    const auto op = LoopOp(CommandCode(value));
    if (index >= 0 && op)
        model_.LoopCommand(index, *op);
    // The clock's registers lie in the loops' area.
    return reg >= 900 && reg <= 907 && WritePanelRegister(reg, value);
}

bool TModBusWriteApplier::WriteDeviceRegister(int reg, std::uint16_t value)
{
    // Register 2205 gives loop index 1, offset 205 and address 5; 2005 gives the same address, as
    // offsets repeat after 200.
    const int loopIndex = reg / 1000 - 1;
    const int offset = reg % 1000;
    if (offset >= 400)
        return false;
    const int address = offset % 200;
    const int code = CommandCode(value);
    const int type = SubChannelType(value);
    // Type 0 addresses the device itself; another type goes to that sub-channel, with the command
    // passed by name.
    if (type != 0) {
        const QString command = SubChannelCommandName(code);
        if (!command.isEmpty())
            model_.SubChannelCommand(loopIndex, address, type, command);
        return false;
    }
    if (const auto op = DeviceOp(code))
        model_.DeviceCommand(loopIndex, address, *op);
    return false;
}

bool TModBusWriteApplier::WriteZoneRegister(int reg, std::uint16_t value)
{
    if (const auto op = ZoneOp(CommandCode(value)))
        model_.ZoneCommand(ZoneNumber(reg), *op);
    return false;
}

// A loop or device command marks the zones, while a zone command marks the loops of that zone.
// Marks are only added, and a loop shared by two zones is listed once.
void TModBusWriteApplier::NoteCommand(int reg, TModBusApplied* applied) const
{
    if (reg < 11601) {
        applied->zones = true;
        return;
    }
    for (const int loop : model_.ZoneLoops(ZoneNumber(reg))) {
        if (std::find(applied->loopDevices.begin(), applied->loopDevices.end(), loop) == applied->loopDevices.end())
            applied->loopDevices.push_back(loop);
    }
}

void TModBusWriteApplier::SetClock()
{
    const QString when = QStringLiteral("%1/%2/%3 %4:%5:%6")
                             .arg(Num(year_), Num(month_), Num(day_), Num(hour_), Num(minute_), Num(second_));
    // Invalid when the registers name no time: "date -s" then says why.
    const QDateTime meant(QDate(year_, month_, day_), QTime(hour_, minute_, second_));
    // The callback holds its own copy of the function, so it does not need this applier when it
    // runs.
    const LineFn line = infoLine_;
    const bool queued = model_.SetClock(when, meant, [line](const TClockSetter::TDone& done) {
        for (const auto& [command, why] : TClockSetter::Failures(done.when, done.results))
            line(QStringLiteral("Modbus TCP: не удалось установить время (%1): %2").arg(command, why));
    });
    // A refusal is reported here at once, while commands that fail are reported from the callback,
    // one line each.
    if (!queued)
        line(QStringLiteral("Modbus TCP: не удалось установить время (%1): исполнитель команд недоступен").arg(when));
}

}  // namespace norva
