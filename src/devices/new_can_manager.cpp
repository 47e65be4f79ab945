#include "devices/new_can_manager.h"

#include "core/can_line.h"
#include "core/core.h"
#include "core/frame_codes.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/rs_manager.h"

#include <QFile>

#include <algorithm>
#include <exception>
#include <utility>

namespace norva {

TNEWCanManager::TNEWCanManager(TGlobal& global, std::chrono::milliseconds tick)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      share_(global.RemoteSend),
      clock_([] { return std::chrono::steady_clock::now(); })
{
    SendTimer.setInterval(tick);
    QObject::connect(&SendTimer, &QTimer::timeout, [this] { TxTimer(); });
    ResetCanLog();
    SendTimer.start();
}

TNEWCanManager::~TNEWCanManager()
{
    SendTimer.stop();
    // The share outlives the queue.
    while (!remoteQueue_.empty())
        PopRemote();
}

bool TNEWCanManager::HandleMessage(int code, const QString& text)
{
    switch (static_cast<TNewCanCode>(code)) {
    case TNewCanCode::Received:
        ReceiveLine(text);
        break;
    case TNewCanCode::Send:
        QueueLine(text);
        break;
    case TNewCanCode::SendRaw:
        SendRawCan(text);
        break;
    default:
        break;
    }
    return true;
}

void TNEWCanManager::Shutdown()
{
    shutDown_ = true;
    SendTimer.stop();
}

void TNEWCanManager::ReceiveLine(const QString& line)
{
    if (global_.Core)
        global_.Core->AddCanMsg(line);
    DebugLog(QStringLiteral("New_CanManager RX CMD_NEW_MSG: ") + line);
}

bool TNEWCanManager::QueueLine(const QString& line) { return Queue(line, false); }

bool TNEWCanManager::QueueForLink(const QString& text, bool raw)
{
    if (!Queue(text, raw))
        return false;
    // An LED or a modem command has no reason to wait for the next second.
    if (!shutDown_ && !resting_ && !SendTimer.isActive())
        SendTimer.start();
    return true;
}

bool TNEWCanManager::Queue(const QString& line, bool raw)
{
    DebugLog(QStringLiteral("New_CanManager TX: ") + line);
    TQueued item{line, clock_(), {}, raw ? QString() : OutputOf(line), raw, nextSerial_++};
    TRemoteRequest* request = TRemoteRequest::Current();
    if (request) {
        // Past what the request reserved a line takes room of its own in the
        // client's part, or is refused: no request kind holds more than that.
        if (!request->TakeReserved(&share_) && !share_.Reserve(request->Client(), 1)) {
            NoteEpisodes();
            return false;
        }
        item.client = request->Client();
    }
    ReplaceOutput(item.output);
    if (request) {
        Push(remoteQueue_, std::move(item));
        while (QueueSize() > kQueueLimit) {
            OpenBusy();
            ++remoteDropped_;
            PopRemote();
        }
    } else {
        if (QueueSize() >= kQueueLimit) {
            if (!remoteQueue_.empty()) {
                OpenBusy();
                ++remoteDropped_;
                PopRemote();
            } else {
                // Only the alarm logic's lines and a link that takes none: the
                // newest command is the one that still means something.
                if (fullDrops_.Opens())
                    Log(QStringLiteral("New_CanManager: очередь CAN заполнена (%1 строк), отбрасываются самые старые: %2")
                            .arg(kQueueLimit)
                            .arg(CanTxQueue.front().line));
                Erase(CanTxQueue, CanTxQueue.begin());
            }
        }
        Push(CanTxQueue, std::move(item));
    }
    NoteEpisodes();
    return true;
}

QString TNEWCanManager::OutputOf(const QString& line)
{
    if (line.startsWith(u"LED") || line.startsWith(u"PCN")) {
        const qsizetype eq = line.indexOf(u'=');
        return eq > 0 ? line.left(eq) : QString();
    }
    if (line == u"k0" || line == u"k1")
        return QStringLiteral("k");
    quint32 id = 0;
    quint8 length = 0;
    quint8 data[kCanMaxData] = {};
    QString kind;
    // Sub-channel commands and register writes carry "00" and the sub-channel
    // type first. A device's own commands (reset, block, unblock) are not one
    // output's states: a reset must not be undone by an unblock after it.
    if (!ParseCanLine(line, &id, &length, data, &kind) || ExtractCanSubId(id) == 0 || data[0] != 0)
        return {};
    const QString target = kind + QString::number(id, 16) + u':' + QString::number(data[1]);
    const quint8 code = ExtractCanCode(id);
    if (code == kFrameCommand && length == 3)
        return target;
    if (code == kFrameWrite && length >= 4)
        return target + u'/' + QString::number(data[2]);
    return {};
}

void TNEWCanManager::Push(TQueue& queue, TQueued item)
{
    const QString output = item.output;
    queue.push_back(std::move(item));
    if (!output.isEmpty())
        outputs_.insert(output, {&queue == &remoteQueue_, std::prev(queue.end())});
}

void TNEWCanManager::Erase(TQueue& queue, TQueue::iterator it)
{
    if (!it->output.isEmpty()) {
        const auto found = outputs_.constFind(it->output);
        if (found != outputs_.cend() && found->second == it)
            outputs_.erase(found);
    }
    if (&queue == &remoteQueue_)
        share_.Release(it->client, 1);
    queue.erase(it);
}

void TNEWCanManager::ReplaceOutput(const QString& output)
{
    if (output.isEmpty())
        return;
    const auto found = outputs_.constFind(output);
    if (found == outputs_.cend())
        return;
    const auto [remote, it] = found.value();
    Erase(remote ? remoteQueue_ : CanTxQueue, it);
}

void TNEWCanManager::PopRemote() { Erase(remoteQueue_, remoteQueue_.begin()); }

void TNEWCanManager::OpenBusy(std::optional<std::chrono::steady_clock::time_point> refusedAt)
{
    if (refusedAt ? remoteBusy_.Opens(*refusedAt) : remoteBusy_.Opens())
        Log(QStringLiteral("New_CanManager: очередь CAN занята командами удалённых клиентов (%1 строк из %2), "
                           "новые их команды отклоняются")
                .arg(share_.Held())
                .arg(share_.Share()));
}

void TNEWCanManager::NoteEpisodes()
{
    const auto now = clock_();
    if (const int refused = share_.TakeRefused()) {
        OpenBusy(now);
        remoteRefused_ += refused;
    }
    // Room again is half the share free, in the share and in the queue, and
    // no refusal for a while: requests charged more than they queued leave
    // room at once, and the next ones would open a new episode each time.
    const int half = share_.Share() / 2;
    if (share_.Held() <= half && QueueSize() + half <= kQueueLimit && remoteBusy_.End(now)) {
        Log(QStringLiteral("New_CanManager: в очереди CAN снова есть место для команд удалённых клиентов, "
                           "отклонено запросов: %1, отброшено строк: %2")
                .arg(std::exchange(remoteRefused_, 0))
                .arg(std::exchange(remoteDropped_, 0)));
    }
    if (fullDrops_.Open() && QueueSize() <= kQueueLimit / 2)
        Log(QStringLiteral("New_CanManager: в очереди CAN снова есть место, отброшено старых строк: %1")
                .arg(fullDrops_.End().count));
}

QStringList TNEWCanManager::QueuedLines() const
{
    QStringList lines;
    for (const TQueued& q : CanTxQueue)
        lines << q.line;
    for (const TQueued& q : remoteQueue_)
        lines << q.line;
    return lines;
}

void TNEWCanManager::SendRawCan(const QString& frameText)
{
    if (rawSender_)
        rawSender_(frameText);
}

void TNEWCanManager::Rest()
{
    resting_ = true;
    SendTimer.stop();
}

void TNEWCanManager::TxTimer()
{
    DropStaleLines();
    if (QueueSize() == 0) {
        SendTimer.stop();
        NoteEpisodes();
        return;
    }
    // The alarm logic's lines never wait behind a client's.
    TQueue& queue = !CanTxQueue.empty() ? CanTxQueue : remoteQueue_;
    // A copy: the link may queue further lines while it sends.
    const TQueued head = queue.front();
    QString why;
    switch (SendToSerialLink(head, &why)) {
    case TSent::Taken:
        break;
    case TSent::Full:
        // The port takes bytes, only slower than they come: the line keeps
        // its place and is offered again at the next tick.
        return;
    case TSent::Failed:
        // The line keeps its place. The timer rests until the next wake-up (once
        // a second), so a dead port is tried once a second, not every tick.
        if (sendFailures_.Opens())
            Log(QStringLiteral("New_CanManager: строка CAN не передана (%1), повтор раз в секунду: %2")
                    .arg(why, head.line));
        Rest();
        return;
    }
    // Unless a full queue dropped it or a newer line replaced it meanwhile.
    if (!queue.empty() && queue.front().serial == head.serial)
        Erase(queue, queue.begin());
    if (const int failures = sendFailures_.End().count)
        Log(QStringLiteral("New_CanManager: строки CAN снова передаются, неудачных попыток: %1").arg(failures));
    // A backlog keeps dropping its oldest lines as they age: the episode ends
    // once what waits is young again, not with every line sent meanwhile.
    if (staleDrops_.Open() && OldestAge() <= maxLineAge_ / 2)
        Log(QStringLiteral("New_CanManager: строки CAN снова передаются, отброшено устаревших строк: %1")
                .arg(staleDrops_.End().count));
    NoteEpisodes();
}

std::chrono::steady_clock::duration TNEWCanManager::OldestAge() const
{
    const auto now = clock_();
    std::chrono::steady_clock::duration oldest{0};
    if (!CanTxQueue.empty())
        oldest = std::max(oldest, now - CanTxQueue.front().queued);
    if (!remoteQueue_.empty())
        oldest = std::max(oldest, now - remoteQueue_.front().queued);
    return oldest;
}

void TNEWCanManager::DropStaleLines()
{
    const auto now = clock_();
    const auto stale = [&](const TQueue& queue) {
        if (queue.empty() || now - queue.front().queued <= maxLineAge_)
            return false;
        if (staleDrops_.Opens())
            Log(QStringLiteral("New_CanManager: строки CAN не переданы за %1 с и отбрасываются: %2")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(maxLineAge_).count())
                    .arg(queue.front().line));
        return true;
    };
    while (stale(CanTxQueue))
        Erase(CanTxQueue, CanTxQueue.begin());
    while (stale(remoteQueue_))
        PopRemote();
}

void TNEWCanManager::WakeTxTimer()
{
    NoteEpisodes();
    resting_ = false;
    // Restarting a running timer would only delay its next tick.
    if (!shutDown_ && !SendTimer.isActive())
        SendTimer.start();
}

TNEWCanManager::TSent TNEWCanManager::SendToSerialLink(const TQueued& item, QString* why)
{
    TManager* link = global_.ManagerDispatcher ? global_.ManagerDispatcher->GetManager(TSlot::Rs) : nullptr;
    if (!link) {
        *why = QStringLiteral("нет менеджера %1").arg(SlotIndex(TSlot::Rs));
        return TSent::Failed;
    }
    auto* rs = dynamic_cast<TRsManager*>(link);
    // Lines given to a stuck port would leave late, whenever it drains: here
    // they are kept no longer than their age allows.
    if (rs && rs->PortStalled()) {
        *why = QStringLiteral("порт не принимает данные");
        return TSent::Failed;
    }
    try {
        if (rs) {
            switch (rs->WriteNow(item.line, item.raw)) {
            case TRsPut::Taken:
                return TSent::Taken;
            case TRsPut::Full:
                return TSent::Full;
            case TRsPut::NoPort:
                break;
            }
        } else if (link->HandleMessage(Code(item.raw ? TRsCode::RawWrite : TRsCode::SendLine), item.line)) {
            return TSent::Taken;
        }
        *why = QStringLiteral("порт не записал строку");
    } catch (const std::exception& e) {
        *why = QStringLiteral("ошибка: %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        *why = QStringLiteral("неизвестная ошибка");
    }
    return TSent::Failed;
}

void TNEWCanManager::ResetCanLog()
{
    // Nothing writes the file later; the panel only starts each run with it empty.
    QFile file(global_.AppDir + QStringLiteral("canLog.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Log(QStringLiteral("New_CanManager: не удалось очистить %1: %2").arg(file.fileName(), file.errorString()));
}

}  // namespace norva
