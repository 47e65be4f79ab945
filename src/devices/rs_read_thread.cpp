#include "devices/rs_read_thread.h"

#include "core/device_services.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/model_services.h"
#include "devices/new_stat_parser.h"
#include "devices/rs_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace norva {
namespace {

// UTF-8 takes at most 4 bytes a character: enough bytes for a full line, and a
// line that never ends cannot grow without bound.
constexpr qsizetype kPendingByteLimit = TLineAssembler::kLineLimit * 4;
// Without the wake pipe nothing can end a wait early: waits are cut into slices
// this long and the stop flag is looked at after each.
constexpr int kNoWakeSliceMs = 200;

bool AllDecimalDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// Card codes open the panel: the log keeps only their length.
QString MaskedForLog(const QString& line)
{
    if (!line.startsWith(u'K'))
        return line;
    return u'K' + QString(line.size() - 1, u'*');
}

}  // namespace

QStringList TLineAssembler::Feed(const char* bytes, qsizetype size)
{
    QStringList lines;
    for (qsizetype i = 0; i < size; ++i) {
        const char b = bytes[i];
        if (b == '\0')
            continue;
        if (b == '\r') {
            QString line = QString::fromUtf8(pending_);
            // Never keep the first half of a character outside the basic plane.
            if (line.size() > kLineLimit)
                line.truncate(line[kLineLimit - 1].isHighSurrogate() ? kLineLimit - 1 : kLineLimit);
            lines << line;
            pending_.clear();
            continue;
        }
        if (pending_.size() < kPendingByteLimit)
            pending_.append(b);
    }
    return lines;
}

TRsReadThread::TRsReadThread(TGlobal& global, TRsManager& owner, std::chrono::milliseconds retryPeriod)
    : global_(global),
      owner_(owner),
      portName_(QStringLiteral("/dev/") + owner.RsPortName()),
      devicePath_(owner.DevicePath()),
      norvaDir_(global.Paths.Map(QStringLiteral("/norva"))),
      retryPeriod_(retryPeriod)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
    }
    SetBaud(owner.RsPortSpeed());
}

TRsReadThread::~TRsReadThread()
{
    Stop();
    if (wakeRead_ >= 0)
        ::close(wakeRead_);
    if (wakeWrite_ >= 0)
        ::close(wakeWrite_);
}

void TRsReadThread::Stop()
{
    stop_.store(true);
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &byte, 1);
    }
    {
        QMutexLocker lock(&handOverMutex_);
        handOverDoneCond_.wakeAll();
    }
    wait();
}

void TRsReadThread::SetBaud(const QString& speed)
{
    if (!AllDecimalDigits(speed))
        return;
    const QStringList argv{QStringLiteral("stty"),   speed,
                           QStringLiteral("-F"),     devicePath_,
                           QStringLiteral("raw"),    QStringLiteral("-echo"),
                           QStringLiteral("-echoe"), QStringLiteral("-echok"),
                           QStringLiteral("-echoctl"), QStringLiteral("-echoke")};
    global_.Log(argv.join(u' '));
    RunCommand(argv);
}

void TRsReadThread::RunCommand(const QStringList& argv) { norva::RunCommand(global_.Runner, argv); }

void TRsReadThread::DispatchLine(const QString& line)
{
    if (line + u'\r' == lastSent_) {
        lastSent_.clear();
        return;
    }
    if (owner_.Debug())
        global_.Log(QStringLiteral("RS Manager RX: ") + MaskedForLog(line));
    Route(line);
}

void TRsReadThread::Route(const QString& line)
{
    if (line.isEmpty())
        return;
    const QString rest = line.mid(1);
    TManagerDispatcher* registry = global_.ManagerDispatcher.get();
    switch (line.front().unicode()) {
    case u's':
    case u'S':
        if (global_.StatusParser)
            global_.StatusParser->ParseStatusLine(rest);
        break;
    case u'm':
        if (registry)
            registry->SendByName(QStringLiteral("Rs_manager"), 2, line);
        break;
    case u'g':
        if (auto* gsm = registry ? registry->Get<IGsmReplies>(TSlot::Gsm) : nullptr)
            gsm->ParseReply(rest);
        break;
    case u'e':
        // Frames go straight to the CAN manager, without the registry's wait.
        if (TManager* can = registry ? registry->GetManager(TSlot::NewCan) : nullptr)
            can->HandleMessage(0, line);
        break;
    case u'f':
    case u'E':
    case u'F':
        if (registry)
            registry->SendByName(QStringLiteral("New_Can_manager"), 0, line);
        break;
    case u'c':
    case u'C':
        if (auto* lines = registry ? registry->Get<IExitControl>(TSlot::ExitControl) : nullptr)
            lines->ParseStatus(rest);
        break;
    case u'K':
        if (ICardReceiver* reader = cardTarget_ != 0 ? global_.PasswordForm : global_.PwdChangeForm)
            reader->SetCardCode(rest);
        break;
    default:
        break;
    }
}

void TRsReadThread::run()
{
    while (!Stopping()) {
        openAttempts_.fetch_add(1);
        QString why;
        const int fd = PortUsable(&why) ? OpenPort(&why) : -1;
        if (fd < 0) {
            NoteFailure(why);
            if (WaitOrStop(retryPeriod_))
                break;
            continue;
        }
        NoteOpened();
        // A line cut by reopening is lost, as on the panel.
        assembler_.Reset();
        const TReadEnd end = ReadUntilClosed(fd, &why);
        ::close(fd);
        if (end == TReadEnd::Stopped)
            break;
        if (end == TReadEnd::Failed)
            NoteFailure(why);
        // Also after an end of file: a port that ends at once must not make the thread spin.
        if (WaitOrStop(retryPeriod_))
            break;
    }
}

bool TRsReadThread::PortUsable(QString* why) const
{
    if (!QFileInfo(norvaDir_).isDir()) {
        *why = QStringLiteral("нет каталога /norva");
        return false;
    }
    if (!QFileInfo::exists(devicePath_)) {
        *why = QStringLiteral("нет устройства");
        return false;
    }
    if (::access(QFile::encodeName(devicePath_).constData(), W_OK) != 0) {
        *why = QStringLiteral("нет прав доступа");
        return false;
    }
    return true;
}

int TRsReadThread::OpenPort(QString* why)
{
    const int fd = ::open(QFile::encodeName(devicePath_).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return -1;
    }
    // Raw bytes: no line editing, no CR to LF translation, no echo.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

TRsReadThread::TReadEnd TRsReadThread::ReadUntilClosed(int fd, QString* why)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    char buffer[256];
    const int timeout = wakeRead_ >= 0 ? -1 : kNoWakeSliceMs;
    while (!Stopping()) {
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            *why = QStringLiteral("ошибка ожидания: ") + qt_error_string(errno);
            return TReadEnd::Failed;
        }
        if (fds[1].revents != 0)
            return TReadEnd::Stopped;
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            for (const QString& line : assembler_.Feed(buffer, n)) {
                HandOver(line);
                if (Stopping())
                    return TReadEnd::Stopped;
            }
            continue;
        }
        if (n == 0)
            return TReadEnd::EndOfFile;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN && (fds[0].revents & (POLLHUP | POLLERR)) == 0)
            continue;
        *why = QStringLiteral("ошибка чтения: ") + qt_error_string(errno);
        return TReadEnd::Failed;
    }
    return TReadEnd::Stopped;
}

void TRsReadThread::NoteFailure(const QString& why)
{
    if (failing_)
        return;
    failing_ = true;
    global_.Log(QStringLiteral("Порт %1 недоступен: %2").arg(portName_, why));
}

void TRsReadThread::NoteOpened()
{
    if (!failing_)
        return;
    failing_ = false;
    global_.Log(QStringLiteral("Порт %1 снова открыт").arg(portName_));
}

bool TRsReadThread::WaitOrStop(std::chrono::milliseconds period)
{
    if (Stopping())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + period;
    pollfd p{wakeRead_, POLLIN, 0};
    while (!Stopping()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        int slice = int(left.count());
        if (wakeRead_ < 0)
            slice = std::min(slice, kNoWakeSliceMs);
        const int ready = ::poll(&p, 1, slice);
        if (ready > 0 || (ready < 0 && errno != EINTR))
            break;
    }
    return Stopping();
}

void TRsReadThread::HandOver(const QString& line)
{
    {
        QMutexLocker lock(&handOverMutex_);
        handOverDone_ = false;
    }
    handOverPending_.store(true);
    // Queued, not blocking: the GUI thread may itself be waiting in Stop(), and
    // then this wait must end on the stop request instead.
    QMetaObject::invokeMethod(
        this,
        [this, line] {
            if (!Stopping())
                DispatchLine(line);
            QMutexLocker lock(&handOverMutex_);
            handOverDone_ = true;
            handOverDoneCond_.wakeAll();
        },
        Qt::QueuedConnection);
    QMutexLocker lock(&handOverMutex_);
    while (!handOverDone_ && !Stopping())
        handOverDoneCond_.wait(&handOverMutex_);
    handOverPending_.store(false);
}

}  // namespace norva
