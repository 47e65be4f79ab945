#include "devices/rs_manager.h"

#include "core/device_services.h"
#include "core/global.h"
#include "devices/fd_io.h"
#include "devices/rs_read_thread.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace norva {
namespace {

// How long a write may wait for a port that takes no more bytes before the
// line is given up; the GUI thread must not hang on a stuck port.
constexpr int kWriteStallMs = 1000;

bool IsListSeparator(QChar c) { return c == u',' || c.unicode() <= u' '; }

// Writes every byte; on failure answers why.
bool WriteAll(int fd, const QByteArray& bytes, QString* why)
{
    const int error = WriteAllBytes(fd, bytes, kWriteStallMs);
    if (error == 0)
        return true;
    *why = error == EAGAIN ? QStringLiteral("порт не принимает данные") : qt_error_string(error);
    return false;
}

}  // namespace

TRsPort RsPortForBoard(std::uint8_t boardType, bool usbSerialPresent)
{
    switch (boardType) {
    case 0:
        return {QStringLiteral("ttyUSB0"), QStringLiteral("57600")};
    case 1:
    case 3:
        return {QStringLiteral("ttyS2"), QStringLiteral("57600")};
    case 4:
        if (usbSerialPresent)
            return {QStringLiteral("ttyUSB0"), QStringLiteral("57600")};
        return {QStringLiteral("ttyS3"), QStringLiteral("115200")};
    default:
        // Gives the path /dev//dev/null, which does not exist: the link stays silent.
        return {QStringLiteral("/dev/null"), QStringLiteral("57600")};
    }
}

QString SpeedValue(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsListSeparator(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < text.size() && !IsListSeparator(text[i]))
            ++i;
        const QStringView item = text.mid(start, i - start);
        const qsizetype eq = item.indexOf(u'=');
        if (eq >= 0 && item.left(eq).compare(u"BAUD", Qt::CaseInsensitive) == 0)
            return item.mid(eq + 1).toString();
    }
    return {};
}

bool ExpandersBehindCoprocessor(const TManagerDispatcher* registry)
{
    const auto* rs = registry ? registry->Get<TRsManager>(TSlot::Rs) : nullptr;
    return rs && rs->RsPortName() == u"ttyUSB0";
}

TRsManager::TRsManager(TGlobal& global, std::chrono::milliseconds retryPeriod)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global)
{
    const bool usb = QFileInfo::exists(global.Paths.Map(QStringLiteral("/dev/ttyUSB0")));
    const TRsPort port = RsPortForBoard(global.BoardType, usb);
    portName_ = port.name;
    portSpeed_ = port.speed;
    reader_ = std::make_unique<TRsReadThread>(global, *this, retryPeriod);
    reader_->start();
    reader_->SetCardTarget(1);
    HandleMessage(3, QStringLiteral("mBAUD=") + portSpeed_);
}

// The co-processor is not reset here: the panel frees its managers at every
// normal exit, and that must not pull the co-processor's reset pin.
TRsManager::~TRsManager() { Shutdown(); }

void TRsManager::Shutdown()
{
    if (reader_)
        reader_->Stop();
}

QString TRsManager::DevicePath() const { return global_.Paths.Map(QStringLiteral("/dev/") + portName_); }

bool TRsManager::HandleMessage(int code, const QString& text)
{
    DebugLog(QStringLiteral("RS_manager TX: ") + text);
    switch (code) {
    case 1:
        return SendLine(text);
    case 2:
        SpeedReply(text);
        return true;
    case 3:
        SetSpeed(text);
        return true;
    case 4:
        ResetCoprocessor();
        return true;
    case 5:
        return RawWrite(text);
    default:
        return false;
    }
}

bool TRsManager::SendLine(const QString& text)
{
    if (global_.ManagerDispatcher) {
        if (auto* tcp = global_.ManagerDispatcher->Get<ITcpMirror>(TSlot::Tcp))
            tcp->SendToAllClients(text + u'\r');
    }
    reader_->SetLastSent(text);
    // A board without the port drops the line; a port that is there but takes
    // nothing answers false, so a queued sender can try the line again.
    if (!QFileInfo::exists(DevicePath()))
        return true;
    return WritePort((text + u'\r').toUtf8());
}

bool TRsManager::RawWrite(const QString& text)
{
    reader_->SetLastSent(text);
    if (!QFileInfo::exists(DevicePath()))
        return false;
    if (global_.BoardType == 0)
        return false;
    return WritePort(text.toUtf8());
}

bool TRsManager::WritePort(const QByteArray& bytes)
{
    const QString path = DevicePath();
    if (!QFileInfo::exists(path))
        return false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::access(native.constData(), W_OK) == 0
                       ? ::open(native.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)
                       : -1;
    if (fd < 0) {
        WriteFailed(QStringLiteral("Нет прав доступа к /dev/") + portName_);
        return false;
    }
    // After a failed write part of a line may sit in the co-processor's buffer:
    // a CR first ends it as a line of its own, so it cannot spoil this one.
    const QByteArray out = lineBroken_ ? QByteArray("\r") + bytes : bytes;
    QString why;
    const bool written = WriteAll(fd, out, &why);
    ::close(fd);
    if (!written) {
        lineBroken_ = true;
        WriteFailed(QStringLiteral("Ошибка записи в /dev/%1: %2").arg(portName_, why));
        return false;
    }
    lineBroken_ = false;
    writeFailing_ = false;
    return true;
}

void TRsManager::WriteFailed(const QString& line)
{
    // One line per failure episode: a queued sender tries again every second.
    if (!writeFailing_)
        Log(line);
    writeFailing_ = true;
}

void TRsManager::SetCardTarget(std::uint8_t target) { reader_->SetCardTarget(target); }

void TRsManager::SpeedReply(const QString& line)
{
    const QString rest = line.mid(1);
    Log(QStringLiteral("RX: CMD_PARSE:") + rest);
    const QString speed = SpeedValue(rest);
    if (speed == u"ERROR") {
        Log(QStringLiteral("Такой битрейт не поддерживается"));
        return;
    }
    Log(QStringLiteral("Меняем битрейт на ") + speed);
    reader_->SetBaud(speed);
}

void TRsManager::SetSpeed(const QString& text)
{
    const QString speed = SpeedValue(QStringView(text).mid(1));
    if (!speed.isEmpty())
        reader_->SetBaud(speed);
}

void TRsManager::ResetCoprocessor()
{
    reader_->RunCommand({QStringLiteral("gpio"), QStringLiteral("mode"), QStringLiteral("3"), QStringLiteral("out")});
    reader_->RunCommand({QStringLiteral("gpio"), QStringLiteral("write"), QStringLiteral("3"), QStringLiteral("0")});
    reader_->RunCommand({QStringLiteral("sleep"), QStringLiteral("1")});
    reader_->RunCommand({QStringLiteral("gpio"), QStringLiteral("write"), QStringLiteral("3"), QStringLiteral("1")});
    SetSpeed(QStringLiteral("mBAUD=") + portSpeed_);
}

}  // namespace norva
