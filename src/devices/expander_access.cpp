/*
 * Reads and writes expander registers over the I2C bus, or writes them as text lines through the
 * serial manager when the expanders sit behind the co-processor. The path is chosen anew at each
 * call. Bus reads and bus writes each have their own failure episode, so a success of one kind
 * does not end the other's. The raw calls skip both the path choice and the logging.
 */
#include "devices/expander_access.h"

#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/i2c_bus.h"
#include "devices/rs_manager.h"

namespace norva {
namespace {

QString ExpanderHex(int value) { return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

TExpanderAccess::TExpanderAccess(TGlobal& global, TManagerDispatcher& registry, QString owner)
    : global_(global), registry_(registry), owner_(std::move(owner))
{
}

bool TExpanderAccess::OverSerial() const
{
    return ExpandersBehindCoprocessor(&registry_);
}

int TExpanderAccess::RawRead(int address, int reg)
{
    // No bus gives the same -1 as a failed read, so Read treats both alike.
    return global_.I2cBus ? global_.I2cBus->I2cReadReg(address, reg) : -1;
}

bool TExpanderAccess::RawWrite(int address, int reg, int value)
{
    return global_.I2cBus && global_.I2cBus->I2cWriteReg(address, reg, value);
}

std::optional<std::uint8_t> TExpanderAccess::Read(int address, int reg)
{
    // Behind the co-processor the bus answers 255 for every read: that is no data.
    if (OverSerial())
        return std::nullopt;
    const int value = RawRead(address, reg);
    // Tested before the value is narrowed: -1 would become 255 and pass for a register value.
    if (value < 0 || value > 255) {
        if (readFailures_.Opens())
            global_.Log(QStringLiteral("%1: расширитель 0x%2 не ответил на чтение регистра %3")
                            .arg(owner_, ExpanderHex(address))
                            .arg(reg));
        return std::nullopt;
    }
    // A success with no failures before it has a count of 0 and logs nothing.
    if (const int failures = readFailures_.End().count)
        global_.Log(QStringLiteral("%1: расширители снова читаются, неудачных чтений: %2").arg(owner_).arg(failures));
    return std::uint8_t(value);
}

bool TExpanderAccess::Write(int address, int reg, std::uint8_t value)
{
    // Behind the co-processor the bus would send the same "is" line but not say
    // whether the port took it; sent here, a line the port refused is a failed write.
    if (OverSerial())
        return SendLine(I2cWriteLine(address, reg, value));
    // Only bus writes reach the episode; a serial line returns above and leaves its count alone.
    if (RawWrite(address, reg, value)) {
        if (const int failures = writeFailures_.End().count)
            global_.Log(
                QStringLiteral("%1: расширители снова записываются, неудачных записей: %2").arg(owner_).arg(failures));
        return true;
    }
    if (writeFailures_.Opens())
        global_.Log(QStringLiteral("%1: регистр %2 расширителя 0x%3 не записан (0x%4)")
                        .arg(owner_)
                        .arg(reg)
                        .arg(ExpanderHex(address), ExpanderHex(value)));
    return false;
}

bool TExpanderAccess::SendLine(const QString& line)
{
    // Looked up at each call, so no pointer to the link is kept here.
    auto* rs = registry_.Get<TRsManager>(TSlot::Rs);
    if (!rs) {
        global_.Log(QStringLiteral("%1: нет связи с сопроцессором, строка не отправлена: %2").arg(owner_, line));
        return false;
    }
    return rs->SendLine(line);
}

}  // namespace norva
