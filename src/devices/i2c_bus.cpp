/*
 * Reads and writes single device registers over I2C, or sends the write as a serial line where the
 * co-processor sits in between. The I2c calls choose the route and otherwise pass on to the Bus
 * calls, which check ranges, ask the backend whether the device exists and hold the busy flag for
 * one register access. The Linux backend opens the device anew each time, so no slave selection
 * carries over to the next access.
 */
#include "devices/i2c_bus.h"

#include "core/global.h"
#include "devices/rs_manager.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace norva {
namespace {


bool InRange(int value, int low, int high) { return value >= low && value <= high; }

// Opens the device and selects the slave; -1 when either fails.
int OpenSlave(const QString& path, int address)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(native.constData(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    if (::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteBytes(int fd, const std::uint8_t* bytes, ssize_t size)
{
    ssize_t n;
    do {
        n = ::write(fd, bytes, size_t(size));
    } while (n < 0 && errno == EINTR);
    // A short write is a failure and is not continued, because a second write would start a new
    // I2C transfer instead of completing this one.
    return n == size;
}

}  // namespace

bool TLinuxI2cBackend::DeviceExists(const QString& path) const
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

bool TLinuxI2cBackend::ReadReg(const QString& path, int address, int reg, std::uint8_t* value)
{
    const int fd = OpenSlave(path, address);
    if (fd < 0)
        return false;
    // This one-byte write selects the register that the following read returns. BusReadReg holds
    // the busy flag across both, so no other access through this object can select another
    // register in between.
    const std::uint8_t regByte = std::uint8_t(reg);
    bool ok = WriteBytes(fd, &regByte, 1);
    if (ok) {
        ssize_t n;
        do {
            n = ::read(fd, value, 1);
        } while (n < 0 && errno == EINTR);
        ok = n == 1;
    }
    ::close(fd);
    return ok;
}

bool TLinuxI2cBackend::WriteReg(const QString& path, int address, int reg, std::uint8_t value)
{
    const int fd = OpenSlave(path, address);
    if (fd < 0)
        return false;
    const std::uint8_t bytes[2] = {std::uint8_t(reg), value};
    const bool ok = WriteBytes(fd, bytes, 2);
    ::close(fd);
    return ok;
}

TI2cBus::TI2cBus(TGlobal& global, std::unique_ptr<II2cBackend> backend)
    : global_(global), backend_(backend ? std::move(backend) : std::make_unique<TLinuxI2cBackend>())
{
    // Board type 0 leaves devicePath_ empty, which the Linux backend reports as missing, so the
    // bus calls fail without opening anything.
    const QString device = SelectI2cDevice(global.BoardType);
    if (!device.isEmpty())
        devicePath_ = global.Paths.Map(device);
}

TI2cBus::~TI2cBus() = default;

QString TI2cBus::SelectI2cDevice(std::uint8_t boardType)
{
    switch (boardType) {
    case 0:
        return {};
    case 1:
    case 3:
        return QStringLiteral("/dev/i2c-2");
    case 4:
        return QStringLiteral("/dev/i2c-4");
    default:
        // The null device can be opened but rejects the I2C_SLAVE request, so with the Linux
        // backend accesses fail in OpenSlave.
        return QStringLiteral("/dev/null");
    }
}

QString I2cWriteLine(int address, int reg, int value)
{
    // Address 0x20, register 9 and value 255 give "is2009FF" and CR; the masks keep each field at
    // two digits.
    return QString::asprintf("is%02X%02X%02X\r", unsigned(address) & 0xFF, unsigned(reg) & 0xFF,
                             unsigned(value) & 0xFF);
}

int TI2cBus::I2cReadReg(int address, int reg)
{
    if (!InRange(address, 0, 127) || !InRange(reg, 0, 255))
        return -1;
    // Behind the co-processor the expanders cannot be read.
    if (UsbSerial())
        return 255;
    return BusReadReg(address, reg);
}

int TI2cBus::BusReadReg(int address, int reg)
{
    if (!InRange(address, 0, 127) || !InRange(reg, 0, 255))
        return -1;
    if (!backend_->DeviceExists(devicePath_))
        return -1;
    std::uint8_t value = 0;
    // Keep returns out from between Acquire and Release: the flag would stay set and later
    // accesses would wait for ever. Nor may the holder call Acquire again.
    Acquire();
    const bool ok = backend_->ReadReg(devicePath_, address, reg, &value);
    Release();
    return ok ? value : -1;
}

bool TI2cBus::I2cWriteReg(int address, int reg, int value)
{
    if (!InRange(address, 0, 127) || !InRange(reg, 0, 255) || !InRange(value, 0, 255))
        return false;
    if (UsbSerial()) {
        if (auto* rs = global_.ManagerDispatcher->Get<TRsManager>(TSlot::Rs))
            rs->SendLine(I2cWriteLine(address, reg, value));
        // False says that the bus was not written; it does not tell whether a line was sent.
        return false;
    }
    return BusWriteReg(address, reg, value);
}

bool TI2cBus::BusWriteReg(int address, int reg, int value)
{
    if (!InRange(address, 0, 127) || !InRange(reg, 0, 255) || !InRange(value, 0, 255))
        return false;
    if (!backend_->DeviceExists(devicePath_))
        return false;
    Acquire();
    const bool ok = backend_->WriteReg(devicePath_, address, reg, std::uint8_t(value));
    Release();
    return ok;
}

bool TI2cBus::UsbSerial() const
{
    return ExpandersBehindCoprocessor(global_.ManagerDispatcher.get());
}

// Waiting for the flag and taking it are one step, so the GUI thread and the
// input poller never both hold the bus.
void TI2cBus::Acquire()
{
    bool expected = false;
    while (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed)) {
        // A failed exchange stores the current true in expected. Without this reset the next try
        // would match the held flag and take it.
        expected = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TI2cBus::Release() { busy_.store(false, std::memory_order_release); }

// 0x59 gives 5 * 10 + 9 = 59. Digits above 9 are not rejected: 0x1F gives 25.
int BcdToInt(std::uint8_t value) { return (value >> 4) * 10 + (value & 0x0F); }

std::uint8_t IntToBcd(int value)
{
    if (value < 0)
        return 0;
    // Keeps the last two decimal digits: 59 gives 5 * 16 + 9 = 0x59, and 123 gives 0x23.
    return std::uint8_t(((value / 10) % 10) * 16 + value % 10);
}

}  // namespace norva
