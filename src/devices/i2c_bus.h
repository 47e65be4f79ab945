#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace norva {

class TGlobal;

// The raw register transfers of one I2C character device. The Linux i2c-dev
// backend does them on the board; tests put a fake bus with registers here.
class II2cBackend {
public:
    virtual ~II2cBackend() = default;
    virtual bool DeviceExists(const QString& path) const = 0;
    // One register of one device; false when opening, selecting or the transfer fails.
    virtual bool ReadReg(const QString& path, int address, int reg, std::uint8_t* value) = 0;
    virtual bool WriteReg(const QString& path, int address, int reg, std::uint8_t value) = 0;
};

// The Linux i2c-dev character device: open, select the slave (I2C_SLAVE),
// transfer, close; no descriptor is kept between accesses.
class TLinuxI2cBackend : public II2cBackend {
public:
    bool DeviceExists(const QString& path) const override;
    bool ReadReg(const QString& path, int address, int reg, std::uint8_t* value) override;
    bool WriteReg(const QString& path, int address, int reg, std::uint8_t value) override;
};

// One-register access to the panel's I2C devices (port expanders, clock chip),
// serialised by one busy flag shared by the GUI thread and the input poller.
// Where the co-processor sits on the USB serial adapter, register writes go
// out as "is" lines over the serial link and reads answer 255.
class TI2cBus {
public:
    explicit TI2cBus(TGlobal& global, std::unique_ptr<II2cBackend> backend = nullptr);
    ~TI2cBus();

    // The device of the board ("/dev/i2c-2", "/dev/i2c-4", "/dev/null" or none).
    static QString SelectI2cDevice(std::uint8_t boardType);

    // 0..255; 255 in the USB-serial case; -1 on failure.
    int I2cReadReg(int address, int reg);
    // True when written over the bus; false in the USB-serial case and on failure.
    bool I2cWriteReg(int address, int reg, int value);

    // The bus alone, whatever sits behind the co-processor: these touch no
    // manager, so a worker thread may call them.
    int BusReadReg(int address, int reg);
    bool BusWriteReg(int address, int reg, int value);

    const QString& DevicePath() const { return devicePath_; }
    // Set while one register access is in progress.
    bool I2cBusy() const { return busy_.load(); }

private:
    bool UsbSerial() const;
    void Acquire();
    void Release();

    TGlobal& global_;
    std::unique_ptr<II2cBackend> backend_;
    QString devicePath_;  // mapped under the root; empty when the board has none
    std::atomic<bool> busy_{false};
};

// The register write that goes over the serial link instead of the bus:
// "is", address, register and value as two upper-case hex digits each, CR.
QString I2cWriteLine(int address, int reg, int value);

int BcdToInt(std::uint8_t value);
std::uint8_t IntToBcd(int value);

}  // namespace norva
