/*
 * Parses a frame text and sends it as a CAN frame by one of two drivers, and copies plain text to
 * a serial device. Both CAN routes parse first, so a bad text opens no descriptor; they then build
 * the record their driver expects, write it and close. Each send opens its own descriptor, so no
 * state is kept between calls. Descriptors are non-blocking because callers may run on the GUI
 * thread. Failed CAN sends are logged here and also returned as a TRawCanError.
 */
#include "devices/can_transport.h"

#include "core/global.h"
#include "core/text_utils.h"
#include "devices/fd_io.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace norva {
namespace {

constexpr std::uint32_t kCan4LinuxExtendedFlag = 4;
constexpr int kCan4LinuxRecordSize = 32;
// Bounds each single wait for the serial port to take more bytes, not the whole copy.
constexpr int kWriteStallMs = 1000;

// Converts to little-endian whatever the host's order; the caller must leave four bytes of room at
// the offset.
void PutLe32(QByteArray& out, int offset, std::uint32_t value)
{
    qToLittleEndian<std::uint32_t>(value, out.data() + offset);
}

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Fails the SocketCAN step with a log line.
TRawCanError SocketFailure(TLog& log, TRawCanError error, const QString& step, const QString& interfaceName,
                           int errnoValue)
{
    log.Log(QStringLiteral("CAN: кадр в %1 не отправлен, %2: %3").arg(interfaceName, step, ErrorText(errnoValue)));
    return error;
}

TRawCanError ParseLogged(TLog& log, const QString& text, int minLength, TRawCanFrame* frame)
{
    const TRawCanError error = ParseRawCanText(text, minLength, frame);
    if (error != TRawCanError::None)
        log.Log(QStringLiteral("CAN: кадр не отправлен, неверный текст кадра \"%1\"").arg(text));
    return error;
}

}  // namespace

TRawCanError ParseRawCanText(const QString& text, int minLength, TRawCanFrame* frame)
{
    if (text.size() < minLength)
        return TRawCanError::TooShort;
    // Filled apart from the output, so *frame stays untouched on an error return.
    TRawCanFrame f;
    // The identifier needs all eight digits when data follows: "123#11" puts the "#" among the
    // first eight characters and is refused.
    if (!ReadHexNumber(QStringView(text).left(8), &f.id))
        return TRawCanError::BadIdentifier;
    // A wider number is refused, not cut: 20000000 would otherwise go out as identifier 0.
    if (f.id > CAN_EFF_MASK)
        return TRawCanError::IdentifierTooWide;
    // Without a "#" indexOf answers -1, so the pairs start at the beginning.
    const qsizetype start = text.indexOf(u'#') + 1;
    // For "18FF0102#0A0B" start is 9: the pairs at 9 and 11 give 0x0A and 0x0B, the next would
    // pass the text's end at 13, so the other six bytes stay 0.
    for (int i = 0; i < 8; ++i) {
        const qsizetype at = start + 2 * i;
        std::uint32_t byte = 0;
        // A lone last digit is no pair and leaves its byte 0.
        if (at + 2 <= text.size() && ReadHexNumber(QStringView(text).mid(at, 2), &byte))
            f.data[size_t(i)] = std::uint8_t(byte);
    }
    *frame = f;
    return TRawCanError::None;
}

can_frame MakeSocketCanFrame(const TRawCanFrame& frame)
{
    can_frame out;
    // The whole structure is written to the socket, so its reserved bytes must be zero too.
    std::memset(&out, 0, sizeof out);
    // The flag shares the word with the identifier, so 0x123 becomes 0x80000123; without it the
    // kernel would take the frame as one with an 11-bit identifier.
    out.can_id = (frame.id & CAN_EFF_MASK) | CAN_EFF_FLAG;
    out.can_dlc = 8;
    std::memcpy(out.data, frame.data.data(), 8);
    return out;
}

QByteArray EncodeCan4LinuxMessage(const TRawCanFrame& frame)
{
    // Zero-filled at the start, so the time stamp and the padding need no writes of their own.
    QByteArray out(kCan4LinuxRecordSize, '\0');
    PutLe32(out, 0, kCan4LinuxExtendedFlag);
    PutLe32(out, 4, 0);  // communication object
    PutLe32(out, 8, frame.id);
    // 12..19: time stamp, zero
    qToLittleEndian<std::uint16_t>(8, out.data() + 20);
    // The length takes two bytes at 20, so the data fills 22 to 29.
    std::memcpy(out.data() + 22, frame.data.data(), 8);
    // 30..31: padding
    return out;
}

TRawCanError SendSocketCan(TLog& log, const QString& text, const QString& interfaceName)
{
    TRawCanFrame parsed;
    // This route asks for at least 4 characters, while the can4linux route passes 0 and leaves a
    // short text to the identifier check.
    if (const TRawCanError error = ParseLogged(log, text, 4, &parsed); error != TRawCanError::None)
        return error;
    const can_frame frame = MakeSocketCanFrame(parsed);

    // A full transmit queue on a stalled bus must answer an error, not hold the GUI thread.
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0)
        return SocketFailure(log, TRawCanError::Socket, QStringLiteral("сокет не создан"), interfaceName, errno);

    // From here on failures are kept in the result instead of returned at once, so the single
    // close below covers every path.
    TRawCanError result = TRawCanError::None;
    ifreq request;
    std::memset(&request, 0, sizeof request);
    const QByteArray name = interfaceName.toLocal8Bit();
    // Copies at most IFNAMSIZ - 1 bytes into the zeroed request, so the name stays terminated; a
    // longer one is cut.
    std::strncpy(request.ifr_name, name.constData(), IFNAMSIZ - 1);
    sockaddr_can address;
    std::memset(&address, 0, sizeof address);
    // The address takes an interface number, not a name. The lookup must succeed before the bind,
    // since index 0 stands for all CAN interfaces and gives a plain write no interface to send on.
    if (::ioctl(fd, SIOCGIFINDEX, &request) < 0) {
        result = SocketFailure(log, TRawCanError::InterfaceIndex, QStringLiteral("нет интерфейса"), interfaceName,
                               errno);
    } else {
        address.can_family = AF_CAN;
        address.can_ifindex = request.ifr_ifindex;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
            result = SocketFailure(log, TRawCanError::Bind, QStringLiteral("привязка не удалась"), interfaceName,
                                   errno);
        } else {
            ssize_t n;
            do {
                n = ::write(fd, &frame, sizeof frame);
            } while (n < 0 && errno == EINTR);
            // A short count sets no errno, so EIO is logged for it.
            if (n != ssize_t(sizeof frame))
                result = SocketFailure(log, TRawCanError::Write, QStringLiteral("запись не удалась"), interfaceName,
                                       n < 0 ? errno : EIO);
        }
    }
    ::close(fd);
    return result;
}

TRawCanError SendCan4Linux(TLog& log, const QString& devicePath, const QString& text,
                           const TCan4LinuxOptions& options)
{
    TRawCanFrame parsed;
    if (const TRawCanError error = ParseLogged(log, text, 0, &parsed); error != TRawCanError::None)
        return error;
    const QByteArray record = EncodeCan4LinuxMessage(parsed);

    const QByteArray native = QFile::encodeName(devicePath);
    int fd = -1;
    // Kept apart from errno, which the pause before the next try may overwrite.
    int lastError = 0;
    // Zero or negative settings still give one try.
    const int tries = std::max(1, options.openTries);
    // The pause comes before each retry and not after the last failure: with 5 tries 2 ms apart an
    // absent device costs four pauses, about 8 ms.
    for (int i = 0; i < tries && fd < 0; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(options.retryPause);
        // A stalled bus must not block the GUI thread in the driver: a full queue fails the send.
        fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            lastError = errno;
    }
    if (fd < 0) {
        log.Log(QStringLiteral("CAN: не удалось открыть %1, число попыток %2: %3")
                    .arg(devicePath)
                    .arg(tries)
                    .arg(ErrorText(lastError)));
        return TRawCanError::Open;
    }
    // The driver counts messages, not bytes: a count of 1 is one whole record.
    ssize_t n;
    do {
        n = ::write(fd, record.constData(), 1);
    } while (n < 0 && errno == EINTR);
    TRawCanError result = TRawCanError::None;
    // A count of 0 means the message was not taken; errno says nothing then, so EIO is logged.
    if (n != 1) {
        log.Log(QStringLiteral("CAN: ошибка записи в %1: %2").arg(devicePath, ErrorText(n < 0 ? errno : EIO)));
        result = TRawCanError::Write;
    }
    // Runs after a failed write as well, so once the device has opened the call lasts at least
    // closeDelay.
    std::this_thread::sleep_for(options.closeDelay);
    ::close(fd);
    return result;
}

TRawCanError SendRawCan(TGlobal& global, const QString& text, const TRawCanTargets& targets)
{
    switch (global.BoardType) {
    case 2:
        return SendSocketCan(global.LogSink, text, targets.socketInterface);
    case 1:
        return SendCan4Linux(global.LogSink, global.Paths.Map(QStringLiteral("/dev/can0")), text,
                             targets.can4linux);
    // None here means that nothing was sent, not that a frame went out.
    default:
        return TRawCanError::None;
    }
}

std::function<void(const QString&)> RawCanSender(TGlobal& global)
{
    // Holds the TGlobal by reference, so it must outlive the returned function. The error code is
    // dropped; the send has already logged the failure.
    return [&global](const QString& text) { SendRawCan(global, text); };
}

bool CopyTextToDevice(TGlobal& global, const QString& device, const QString& text)
{
    const QString path = global.Paths.Map(device);
    // A missing device is answered with false and no log line.
    if (!QFileInfo::exists(path))
        return false;
    const QByteArray native = QFile::encodeName(path);
    // O_NOCTTY keeps the serial port from becoming the program's controlling terminal.
    const int fd = ::open(native.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        global.Log(QStringLiteral("CAN: не удалось открыть %1: %2").arg(device, ErrorText(errno)));
        return false;
    }
    // A stuck port must not hold the GUI thread.
    const int error = WriteAllBytes(fd, text.toUtf8(), kWriteStallMs);
    ::close(fd);
    if (error != 0) {
        // EAGAIN means the port stalled for the whole wait; it is logged as an input/output error.
        global.Log(QStringLiteral("CAN: ошибка записи в %1: %2").arg(device, ErrorText(error == EAGAIN ? EIO : error)));
        return false;
    }
    return true;
}

}  // namespace norva
