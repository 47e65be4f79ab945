/*
 * Keeps register values in memory and plays the bus for code under test. Each read or write first
 * runs the hook, then under one mutex decides whether it succeeds, touches the registers and
 * appends a record, failed accesses included. Registers, scripts and failures are keyed without
 * the device path, so all added paths share them.
 */
#include "support/fake_i2c_backend.h"

namespace norva::test {
namespace {

QString Hex(int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

QString TI2cAccess::Text() const
{
    return QStringLiteral("%1 %2:%3=%4%5")
        .arg(write ? QStringLiteral("W") : QStringLiteral("R"))
        .arg(Hex(address), Hex(reg), Hex(value), ok ? QString() : QStringLiteral(" failed"));
}

bool TFakeI2cBackend::DeviceExists(const QString& path) const
{
    QMutexLocker lock(&mutex_);
    return devices_.contains(path);
}

bool TFakeI2cBackend::ReadFails(int address, int reg) const
{
    // Callers already hold the mutex, which is not recursive, so this must not lock. Register -1
    // is a separate entry: lifting the failure of one register leaves a device-wide one in force.
    return failReads_.contains({address, reg}) || failReads_.contains({address, -1});
}

void TFakeI2cBackend::RunAccessHook()
{
    // Calling a copy lets the hook replace itself through SetDuringAccess. A hook that reads or
    // writes here triggers itself again and must end that recursion.
    std::function<void()> hook;
    {
        QMutexLocker lock(&mutex_);
        hook = duringAccess_;
    }
    if (hook)
        hook();
}

bool TFakeI2cBackend::ReadReg(const QString& path, int address, int reg, std::uint8_t* value)
{
    RunAccessHook();
    QMutexLocker lock(&mutex_);
    TI2cAccess access{false, path, address, reg, 0, devices_.contains(path) && !ReadFails(address, reg)};
    if (access.ok) {
        // A register never set reads as 0. A script overrides the answer without changing the
        // stored value: with 5 and kFail queued, the first read gives 5, the second fails and the
        // third gives the register.
        access.value = registers_[{address, reg}];
        auto script = scripts_.find({address, reg});
        if (script != scripts_.end() && !script->second.empty()) {
            const int next = script->second.front();
            script->second.pop_front();
            access.ok = next != kFail;
            access.value = access.ok ? std::uint8_t(next) : 0;
        }
    }
    accesses_ << access;
    // A failed read leaves the caller's variable untouched, though its record shows 0.
    if (access.ok)
        *value = access.value;
    return access.ok;
}

bool TFakeI2cBackend::WriteReg(const QString& path, int address, int reg, std::uint8_t value)
{
    RunAccessHook();
    QMutexLocker lock(&mutex_);
    // A failed write keeps the old register value, but the record still carries the value
    // attempted.
    const TI2cAccess access{true, path, address, reg, value, devices_.contains(path) && !failWrites_.contains(address)};
    if (access.ok)
        registers_[{address, reg}] = value;
    accesses_ << access;
    return access.ok;
}

void TFakeI2cBackend::AddDevice(const QString& path)
{
    QMutexLocker lock(&mutex_);
    devices_.insert(path);
}

void TFakeI2cBackend::SetReg(int address, int reg, std::uint8_t value)
{
    QMutexLocker lock(&mutex_);
    registers_[{address, reg}] = value;
}

std::uint8_t TFakeI2cBackend::Reg(int address, int reg) const
{
    QMutexLocker lock(&mutex_);
    const auto it = registers_.find({address, reg});
    return it == registers_.end() ? 0 : it->second;
}

void TFakeI2cBackend::ScriptReads(int address, int reg, const QList<int>& values)
{
    QMutexLocker lock(&mutex_);
    auto& script = scripts_[{address, reg}];
    // Appends, so a second call queues behind values not yet read.
    script.insert(script.end(), values.begin(), values.end());
}

int TFakeI2cBackend::ScriptedReadsLeft() const
{
    QMutexLocker lock(&mutex_);
    int left = 0;
    for (const auto& [key, script] : scripts_)
        left += int(script.size());
    return left;
}

void TFakeI2cBackend::FailReads(int address, int reg, bool on)
{
    QMutexLocker lock(&mutex_);
    if (on)
        failReads_.insert({address, reg});
    else
        failReads_.remove({address, reg});
}

void TFakeI2cBackend::FailWrites(int address, bool on)
{
    QMutexLocker lock(&mutex_);
    if (on)
        failWrites_.insert(address);
    else
        failWrites_.remove(address);
}

void TFakeI2cBackend::SetDuringAccess(std::function<void()> hook)
{
    QMutexLocker lock(&mutex_);
    duringAccess_ = std::move(hook);
}

QList<TI2cAccess> TFakeI2cBackend::Accesses() const
{
    QMutexLocker lock(&mutex_);
    return accesses_;
}

QStringList TFakeI2cBackend::AccessTexts() const
{
    QStringList texts;
    // Accesses() locks and returns a copy; taking the mutex here as well would deadlock.
    for (const TI2cAccess& a : Accesses())
        texts << a.Text();
    return texts;
}

void TFakeI2cBackend::ClearAccesses()
{
    QMutexLocker lock(&mutex_);
    accesses_.clear();
}

}  // namespace norva::test
