/*
 * Owns both directions of the co-processor's serial link and the speed of its port. Outgoing text
 * goes to the send queue if there is one, and otherwise straight to WriteNow, which records it,
 * mirrors it to the TCP clients unless it is raw, and passes it to the writer if the port is
 * usable. Incoming lines enter at DispatchLine, which removes an echo, and Route then picks the
 * receiver by first letter. The port name is chosen once in the constructor, and the reader, the
 * writer and the stty calls depend on it.
 */
#include "devices/rs_manager.h"

#include "core/device_services.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/model_services.h"
#include "devices/new_can_manager.h"
#include "devices/new_stat_parser.h"
#include "devices/rs_read_thread.h"
#include "devices/rs_write_thread.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace norva {
namespace {

// Control characters count as separators too, so a stray CR or tab ends an item.
bool IsListSeparator(QChar c) { return c == u',' || c.unicode() <= u' '; }

// Card codes open the panel: the log keeps only their length.
QString MaskedForLog(const QString& line)
{
    if (!line.startsWith(u'K'))
        return line;
    // "K1234" is logged as "K****".
    return u'K' + QString(line.size() - 1, u'*');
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
    // "OK, baud=9600" is read as the items "OK" and "baud=9600" and gives "9600". Separators at
    // the end of the text yield one empty item, which has no "=" and ends the search.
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

bool SupportedSpeed(const QString& speed)
{
    static const QStringList kSpeeds{QStringLiteral("1200"),  QStringLiteral("2400"),  QStringLiteral("4800"),
                                     QStringLiteral("9600"),  QStringLiteral("19200"), QStringLiteral("38400"),
                                     QStringLiteral("57600"), QStringLiteral("115200")};
    return kSpeeds.contains(speed);
}

bool ExpandersBehindCoprocessor(const TManagerDispatcher* registry)
{
    // The name chosen at start-up decides, not whether the adapter is present now. Without a
    // registry or a serial manager the answer is false.
    const auto* rs = registry ? registry->Get<TRsManager>(TSlot::Rs) : nullptr;
    return rs && rs->RsPortName() == u"ttyUSB0";
}

TRsManager::TRsManager(TGlobal& global, std::chrono::milliseconds retryPeriod)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global), retryPeriod_(retryPeriod)
{
    // The adapter is looked for only here; plugging it in later does not change the port.
    const bool usb = QFileInfo::exists(global.Paths.Map(QStringLiteral("/dev/ttyUSB0")));
    const TRsPort port = RsPortForBoard(global.BoardType, usb);
    portName_ = port.name;
    portSpeed_ = port.speed;
    // Twice at start-up, as on the panel: once for the reader, once for the link.
    SetBaud(portSpeed_);
    // The reader's constructor takes the port name and path from this object, so portName_ must be
    // set by now. The thread is started only after both objects exist.
    writer_ = std::make_unique<TRsWriteThread>(global, DevicePath(), QStringLiteral("/dev/") + portName_, retryPeriod);
    reader_ = std::make_unique<TRsReadThread>(global, *this, retryPeriod);
    reader_->start();
    SetCardTarget(1);
    // SetSpeed cuts the leading "m", which leaves "BAUD=57600" for a board at that speed. A
    // virtual call in a constructor reaches this class's own HandleMessage, even if a class were
    // derived from it.
    HandleMessage(Code(TRsCode::SetSpeed), QStringLiteral("mBAUD=") + portSpeed_);
}

// The co-processor is not reset here: the panel frees its managers at every
// normal exit, and that must not pull the co-processor's reset pin.
TRsManager::~TRsManager() { Shutdown(); }

void TRsManager::Shutdown()
{
    // The destructor calls this again after an explicit shutdown. The objects are stopped but not
    // freed, so the pointer from ReadThread() stays valid until destruction.
    if (reader_)
        reader_->Stop();
    if (writer_)
        writer_->Stop();
}

QString TRsManager::DevicePath() const { return global_.Paths.Map(QStringLiteral("/dev/") + portName_); }

bool TRsManager::HandleMessage(int code, const QString& text)
{
    DebugLog(QStringLiteral("RS_manager TX: ") + text);
    switch (static_cast<TRsCode>(code)) {
    case TRsCode::SendLine:
        return SendLine(text);
    case TRsCode::SpeedReply:
        SpeedReply(text);
        return true;
    case TRsCode::SetSpeed:
        SetSpeed(text);
        return true;
    case TRsCode::ResetCoprocessor:
        ResetCoprocessor();
        return true;
    case TRsCode::RawWrite:
        return RawWrite(text);
    default:
        return false;
    }
}

// With a queue, true means only that the queue took the text, not that the port did. Without one,
// a full buffer and a missing port both give false, and the text is not kept for a retry.
bool TRsManager::SendLine(const QString& text)
{
    if (TNEWCanManager* queue = SendQueue())
        return queue->QueueForLink(text, false);
    return WriteNow(text, false) == TRsPut::Taken;
}

bool TRsManager::RawWrite(const QString& text)
{
    // Board 0 gets no raw text: it is recorded as last sent, never queued, and reported as not
    // taken.
    if (global_.BoardType == 0) {
        lastSent_ = text;
        return false;
    }
    if (TNEWCanManager* queue = SendQueue())
        return queue->QueueForLink(text, true);
    return WriteNow(text, true) == TRsPut::Taken;
}

TRsPut TRsManager::WriteNow(const QString& text, bool raw)
{
    // Recorded before the port is tried, so LastSent() also shows a text that the port then
    // refused.
    lastSent_ = text;
    if (text.endsWith(u'\r'))
        lastEchoable_ = text;
    // Raw text gets no CR and is not shown to the TCP clients.
    if (raw)
        return global_.BoardType == 0 ? TRsPut::NoPort : Put(text.toUtf8());
    // The mirror comes before the port's result, so the clients also see lines sent while no port
    // is there.
    if (global_.ManagerDispatcher) {
        if (auto* tcp = global_.ManagerDispatcher->Get<ITcpMirror>(TSlot::Tcp))
            tcp->SendToAllClients(text + u'\r');
    }
    return Put((text + u'\r').toUtf8());
}

TNEWCanManager* TRsManager::SendQueue() const
{
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TNEWCanManager>(TSlot::NewCan) : nullptr;
}

TRsManager::TPortState TRsManager::PortState()
{
    // Looked at once a retry period, or at once after the writer failed: a
    // burst of lines must not cost a path lookup and an access check each.
    const auto now = std::chrono::steady_clock::now();
    // With a period of one second, a check at 0 ms also serves lines at 300 and 999 ms, and the
    // line at 1000 ms checks again. A writer failure overrides this. The steady clock keeps the
    // period right when the system time is changed.
    const bool writerFailed = writer_ && writer_->TakeFailure();
    if (portCheckedAt_ && !writerFailed && now - *portCheckedAt_ < retryPeriod_)
        return portState_;
    portCheckedAt_ = now;
    const QString path = DevicePath();
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st {};
    // Any stat failure counts as missing, not only an absent file.
    if (::stat(encoded.constData(), &st) != 0)
        portState_ = TPortState::Missing;
    // A directory passes the access check for root, yet takes no line.
    else if (S_ISDIR(st.st_mode) || ::access(encoded.constData(), W_OK) != 0)
        portState_ = TPortState::Unwritable;
    else
        portState_ = TPortState::Usable;
    return portState_;
}

// Turns the port state into the result the sender sees. Full means that trying again shortly makes
// sense, while NoPort covers both a missing and an unwritable port.
TRsPut TRsManager::Put(const QByteArray& bytes)
{
    switch (PortState()) {
    case TPortState::Missing:
        // A board without the port drops its lines without a word, as the panel does.
        return TRsPut::NoPort;
    case TPortState::Unwritable:
        if (unwritable_.Opens())
            Log(QStringLiteral("Нет прав доступа к /dev/") + portName_);
        return TRsPut::NoPort;
    case TPortState::Usable:
        break;
    }
    // Reached only with a usable port. If the port goes from unwritable to missing, the episode
    // therefore stays open and is reported once the port works again.
    if (const int failures = unwritable_.End().count)
        Log(QStringLiteral("Доступ к /dev/%1 восстановлен, отклонено строк: %2").arg(portName_).arg(failures));
    if (!writer_)
        return TRsPut::NoPort;
    return writer_->Put(bytes) ? TRsPut::Taken : TRsPut::Full;
}

int TRsManager::WaitingLines() const { return writer_ ? writer_->Waiting() : 0; }

bool TRsManager::PortStalled() const { return writer_ && writer_->Stalled(); }

void TRsManager::DispatchLine(const QString& line)
{
    // A text sent as "A1\r" matches the received line "A1". The record is cleared at the first
    // match, so a second "A1" is routed as a real line.
    if (!lastEchoable_.isEmpty() && line + u'\r' == lastEchoable_) {
        lastEchoable_.clear();
        // A text sent after the echoed one stays in lastSent_.
        if (lastSent_ == line + u'\r')
            lastSent_.clear();
        return;
    }
    if (Debug())
        Log(QStringLiteral("RS Manager RX: ") + MaskedForLog(line));
    Route(line);
}

void TRsManager::Route(const QString& line)
{
    // front() must not be called on an empty string.
    if (line.isEmpty())
        return;
    // The status, GSM, control-line and card receivers get the text without its letter; the speed
    // reply and the CAN lines keep it.
    const QString rest = line.mid(1);
    TManagerDispatcher* registry = global_.ManagerDispatcher.get();
    switch (line.front().unicode()) {
    case u's':
    case u'S':
        if (global_.StatusParser)
            global_.StatusParser->ParseStatusLine(rest);
        break;
    // The reply takes the registry's way to this manager's HandleMessage, where code 2 leads to
    // SpeedReply.
    case u'm':
        if (registry)
            registry->SendByName(QStringLiteral("Rs_manager"), Code(TRsCode::SpeedReply), line);
        break;
    case u'g':
        if (auto* gsm = registry ? registry->Get<IGsmReplies>(TSlot::Gsm) : nullptr)
            gsm->ParseReply(rest);
        break;
    case u'e':
        // Frames go straight to the CAN manager, without the registry's wait.
        if (TManager* can = registry ? registry->GetManager(TSlot::NewCan) : nullptr)
            can->HandleMessage(Code(TNewCanCode::Received), line);
        break;
    case u'f':
    case u'E':
    case u'F':
        if (registry)
            registry->SendByName(QStringLiteral("New_Can_manager"), Code(TNewCanCode::Received), line);
        break;
    case u'c':
    case u'C':
        if (auto* lines = registry ? registry->Get<IExitControl>(TSlot::ExitControl) : nullptr)
            lines->ParseStatus(rest);
        break;
    case u'K':
        // The target is read for each code, so a change by SetCardTarget applies from the next
        // card on.
        if (ICardReceiver* reader = cardTarget_ != 0 ? passwordCard_ : bindingCard_)
            reader->SetCardCode(rest);
        break;
    default:
        break;
    }
}

void TRsManager::SpeedReply(const QString& line)
{
    const QString rest = line.mid(1);
    Log(QStringLiteral("RX: CMD_PARSE:") + rest);
    // A reply without a BAUD item gives an empty speed, which SetBaud ignores. "ERROR" is compared
    // with letter case and leaves the port as it is.
    const QString speed = SpeedValue(rest);
    if (speed == u"ERROR") {
        Log(QStringLiteral("Такой битрейт не поддерживается"));
        return;
    }
    Log(QStringLiteral("Меняем битрейт на ") + speed);
    SetBaud(speed);
}

void TRsManager::SetSpeed(const QString& text)
{
    const QString speed = SpeedValue(QStringView(text).mid(1));
    if (!speed.isEmpty())
        SetBaud(speed);
}

void TRsManager::SetBaud(const QString& speed)
{
    if (speed.isEmpty())
        return;
    // An unsupported speed is logged and the port keeps its present one.
    if (!SupportedSpeed(speed)) {
        Log(QStringLiteral("Скорость порта \"%1\" не поддерживается, stty не запускается").arg(speed));
        return;
    }
    // -F makes stty act on the named device instead of its own standard input. Raw mode and the
    // echo options keep the terminal layer from altering bytes or sending them back.
    const QStringList argv{QStringLiteral("stty"),     speed,
                           QStringLiteral("-F"),       DevicePath(),
                           QStringLiteral("raw"),      QStringLiteral("-echo"),
                           QStringLiteral("-echoe"),   QStringLiteral("-echok"),
                           QStringLiteral("-echoctl"), QStringLiteral("-echoke")};
    global_.Log(argv.join(u' '));
    RunCommand(argv);
}

// The norva:: prefix is needed because this member hides the free function of the same name.
void TRsManager::RunCommand(const QStringList& argv) { norva::RunCommand(global_.Runner, argv); }

void TRsManager::ResetCoprocessor()
{
    // The order forms the pulse: the pin becomes an output, goes low, stays low for the sleep, and
    // goes high again.
    RunCommand({QStringLiteral("gpio"), QStringLiteral("mode"), QStringLiteral("3"), QStringLiteral("out")});
    RunCommand({QStringLiteral("gpio"), QStringLiteral("write"), QStringLiteral("3"), QStringLiteral("0")});
    RunCommand({QStringLiteral("sleep"), QStringLiteral("1")});
    RunCommand({QStringLiteral("gpio"), QStringLiteral("write"), QStringLiteral("3"), QStringLiteral("1")});
    // portSpeed_ still holds the board's start-up speed, since SetBaud does not store a later one.
    // A reset thus returns the local port to, say, 57600 after a change to 9600.
    SetSpeed(QStringLiteral("mBAUD=") + portSpeed_);
}

}  // namespace norva
