#include "devices/new_can_manager.h"

#include "core/core.h"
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

void TNEWCanManager::QueueLine(const QString& line)
{
    DebugLog(QStringLiteral("New_CanManager TX: ") + line);
    if (TRemoteRequest* request = TRemoteRequest::Current())
        QueueRemote(line, request->TakeReserved(&share_));
    else
        QueueOwn(line);
    NoteEpisodes();
}

void TNEWCanManager::QueueOwn(const QString& line)
{
    if (QueueSize() >= kQueueLimit) {
        if (!remoteQueue_.empty()) {
            OpenBusy();
            ++remoteDropped_;
            PopRemote();
        } else {
            // Only the alarm logic's lines and a link that takes none: the
            // newest command is the one that still means something.
            if (fullDrops_.Fail())
                Log(QStringLiteral("New_CanManager: очередь CAN заполнена (%1 строк), отбрасываются самые старые: %2")
                        .arg(kQueueLimit)
                        .arg(CanTxQueue.front().line));
            CanTxQueue.pop_front();
        }
    }
    CanTxQueue.push_back(TQueued{line, clock_()});
}

void TNEWCanManager::QueueRemote(const QString& line, bool reserved)
{
    if (!reserved)
        share_.Entered();
    remoteQueue_.push_back(TQueued{line, clock_()});
    // A request that queued more than it reserved: the oldest remote line
    // gives way, never an own one.
    while (remoteQueue_.size() > static_cast<size_t>(share_.Share()) || QueueSize() > kQueueLimit) {
        OpenBusy();
        ++remoteDropped_;
        PopRemote();
    }
}

void TNEWCanManager::PopRemote()
{
    remoteQueue_.pop_front();
    share_.Left();
}

void TNEWCanManager::OpenBusy()
{
    if (remoteBusy_.Fail())
        Log(QStringLiteral("New_CanManager: очередь CAN занята командами удалённых клиентов (%1 строк из %2), "
                           "новые их команды отклоняются")
                .arg(share_.Held())
                .arg(share_.Share()));
}

void TNEWCanManager::NoteEpisodes()
{
    const auto now = clock_();
    if (const int refused = share_.TakeRefused()) {
        OpenBusy();
        remoteRefused_ += refused;
        lastRefusal_ = now;
    }
    // Room again is half the share free, in the share and in the queue, and
    // no refusal for a while: requests charged more than they queued leave
    // room at once, and the next ones would open a new episode each time.
    const int half = share_.Share() / 2;
    if (remoteBusy_.Open() && share_.Held() <= half && QueueSize() + half <= kQueueLimit
        && now - lastRefusal_ >= kBusyQuiet) {
        remoteBusy_.Recover();
        Log(QStringLiteral("New_CanManager: в очереди CAN снова есть место для команд удалённых клиентов, "
                           "отклонено запросов: %1, отброшено строк: %2")
                .arg(std::exchange(remoteRefused_, 0))
                .arg(std::exchange(remoteDropped_, 0)));
    }
    if (fullDrops_.Open() && QueueSize() <= kQueueLimit / 2)
        Log(QStringLiteral("New_CanManager: в очереди CAN снова есть место, отброшено старых строк: %1")
                .arg(fullDrops_.Recover()));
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

void TNEWCanManager::TxTimer()
{
    DropStaleLines();
    if (QueueSize() == 0) {
        SendTimer.stop();
        NoteEpisodes();
        return;
    }
    // The alarm logic's lines never wait behind a client's.
    const bool own = !CanTxQueue.empty();
    // A copy: the link may queue further lines while it sends.
    const TQueued head = own ? CanTxQueue.front() : remoteQueue_.front();
    const QString failure = SendToSerialLink(head.line);
    if (!failure.isEmpty()) {
        // The line keeps its place. The timer rests until the next wake-up (once
        // a second), so a dead port is tried once a second, not every tick.
        if (sendFailures_.Fail())
            Log(QStringLiteral("New_CanManager: строка CAN не передана (%1), повтор раз в секунду: %2")
                    .arg(failure, head.line));
        SendTimer.stop();
        return;
    }
    std::deque<TQueued>& queue = own ? CanTxQueue : remoteQueue_;
    // Unless a full queue dropped it meanwhile.
    if (!queue.empty() && queue.front().line == head.line && queue.front().queued == head.queued)
        own ? queue.pop_front() : PopRemote();
    if (const int failures = sendFailures_.Recover())
        Log(QStringLiteral("New_CanManager: строки CAN снова передаются, неудачных попыток: %1").arg(failures));
    // A backlog keeps dropping its oldest lines as they age: the episode ends
    // once what waits is young again, not with every line sent meanwhile.
    if (staleDrops_.Open() && OldestAge() <= maxLineAge_ / 2)
        Log(QStringLiteral("New_CanManager: строки CAN снова передаются, отброшено устаревших строк: %1")
                .arg(staleDrops_.Recover()));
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
    const auto stale = [&](const std::deque<TQueued>& queue) {
        if (queue.empty() || now - queue.front().queued <= maxLineAge_)
            return false;
        if (staleDrops_.Fail())
            Log(QStringLiteral("New_CanManager: строки CAN не переданы за %1 с и отбрасываются: %2")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(maxLineAge_).count())
                    .arg(queue.front().line));
        return true;
    };
    while (stale(CanTxQueue))
        CanTxQueue.pop_front();
    while (stale(remoteQueue_))
        PopRemote();
}

void TNEWCanManager::WakeTxTimer()
{
    NoteEpisodes();
    // Restarting a running timer would only delay its next tick.
    if (!shutDown_ && !SendTimer.isActive())
        SendTimer.start();
}

QString TNEWCanManager::SendToSerialLink(const QString& line)
{
    TManager* link = global_.ManagerDispatcher ? global_.ManagerDispatcher->GetManager(TSlot::Rs) : nullptr;
    if (!link)
        return QStringLiteral("нет менеджера %1").arg(SlotIndex(TSlot::Rs));
    // Lines given to a stuck port would leave late, whenever it drains: here
    // they are kept no longer than their age allows.
    if (const auto* rs = dynamic_cast<const TRsManager*>(link); rs && rs->PortStalled())
        return QStringLiteral("порт не принимает данные");
    try {
        if (!link->HandleMessage(Code(TRsCode::SendLine), line))
            return QStringLiteral("порт не записал строку");
    } catch (const std::exception& e) {
        return QStringLiteral("ошибка: %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
    return {};
}

void TNEWCanManager::ResetCanLog()
{
    // Nothing writes the file later; the panel only starts each run with it empty.
    QFile file(global_.AppDir + QStringLiteral("canLog.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        Log(QStringLiteral("New_CanManager: не удалось очистить %1: %2").arg(file.fileName(), file.errorString()));
}

}  // namespace norva
