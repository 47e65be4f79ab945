#pragma once

// Only the backend interface is used here (it is header-only), so the support
// library needs no link to the devices library.
#include "devices/i2c_bus.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>

namespace norva::test {

struct TI2cAccess {
    bool write = false;
    QString path;
    int address = 0;
    int reg = 0;
    std::uint8_t value = 0;  // what was written, or what the read answered
    bool ok = true;

    // "R 22:09=BF", "W 20:06=23", with " failed" after a failed access.
    QString Text() const;
};

// I2C devices with registers in memory (the port expanders and the clock chip).
// Records every access; reads and writes fail on demand, and reads of one
// register can be scripted value by value. Safe to use from several threads.
class TFakeI2cBackend : public II2cBackend {
public:
    static constexpr int kFail = -1;  // a scripted read that fails

    bool DeviceExists(const QString& path) const override;
    bool ReadReg(const QString& path, int address, int reg, std::uint8_t* value) override;
    bool WriteReg(const QString& path, int address, int reg, std::uint8_t value) override;

    void AddDevice(const QString& path);
    void SetReg(int address, int reg, std::uint8_t value);
    std::uint8_t Reg(int address, int reg) const;

    // The next reads of the register answer these values in order (kFail fails
    // one); after them the register's value answers again.
    void ScriptReads(int address, int reg, const QList<int>& values);
    int ScriptedReadsLeft() const;

    // Every read (write) of the device fails while on; reg -1 means all registers.
    void FailReads(int address, int reg = -1, bool on = true);
    void FailWrites(int address, bool on = true);

    // Runs inside every access, while the bus is held.
    void SetDuringAccess(std::function<void()> hook);

    QList<TI2cAccess> Accesses() const;
    QStringList AccessTexts() const;
    void ClearAccesses();

private:
    using TKey = std::pair<int, int>;
    bool ReadFails(int address, int reg) const;
    // Outside the lock, so the hook may call back into the backend.
    void RunAccessHook();

    mutable QMutex mutex_;
    QSet<QString> devices_;
    std::map<TKey, std::uint8_t> registers_;
    std::map<TKey, std::deque<int>> scripts_;
    QSet<TKey> failReads_;
    QSet<int> failWrites_;
    std::function<void()> duringAccess_;
    QList<TI2cAccess> accesses_;
};

}  // namespace norva::test
