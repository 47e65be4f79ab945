#include "devices/new_can_manager.h"

#include "core/core.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/rs_manager.h"

#include <QFile>

#include <exception>

namespace norva {

TNEWCanManager::TNEWCanManager(TGlobal& global, std::chrono::milliseconds tick)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      clock_([] { return std::chrono::steady_clock::now(); })
{
    SendTimer.setInterval(tick);
    QObject::connect(&SendTimer, &QTimer::timeout, [this] { TxTimer(); });
    ResetCanLog();
    SendTimer.start();
}

TNEWCanManager::~TNEWCanManager() { SendTimer.stop(); }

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
    if (CanTxQueue.size() >= static_cast<size_t>(kQueueLimit)) {
        // The newest command is the one that still means something.
        if (fullDrops_.Fail())
            Log(QStringLiteral("New_CanManager: очередь CAN заполнена (%1 строк), отбрасываются самые старые: %2")
                    .arg(kQueueLimit)
                    .arg(CanTxQueue.front().line));
        CanTxQueue.pop_front();
    } else if (const int dropped = fullDrops_.Recover()) {
        Log(QStringLiteral("New_CanManager: в очереди CAN снова есть место, отброшено старых строк: %1").arg(dropped));
    }
    CanTxQueue.push_back(TQueued{line, clock_()});
}

QStringList TNEWCanManager::QueuedLines() const
{
    QStringList lines;
    for (const TQueued& q : CanTxQueue)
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
    if (CanTxQueue.empty()) {
        SendTimer.stop();
        return;
    }
    // A copy: the link may queue further lines while it sends.
    const QString line = CanTxQueue.front().line;
    const QString failure = SendToSerialLink(line);
    if (!failure.isEmpty()) {
        // The line keeps its place. The timer rests until the next wake-up (once
        // a second), so a dead port is tried once a second, not every tick.
        if (sendFailures_.Fail())
            Log(QStringLiteral("New_CanManager: строка CAN не передана (%1), повтор раз в секунду: %2")
                    .arg(failure, line));
        SendTimer.stop();
        return;
    }
    CanTxQueue.pop_front();
    if (const int failures = sendFailures_.Recover())
        Log(QStringLiteral("New_CanManager: строки CAN снова передаются, неудачных попыток: %1").arg(failures));
    if (const int dropped = staleDrops_.Recover())
        Log(QStringLiteral("New_CanManager: строки CAN снова передаются, отброшено устаревших строк: %1").arg(dropped));
}

void TNEWCanManager::DropStaleLines()
{
    const auto now = clock_();
    while (!CanTxQueue.empty() && now - CanTxQueue.front().queued > maxLineAge_) {
        if (staleDrops_.Fail())
            Log(QStringLiteral("New_CanManager: строки CAN не переданы за %1 с и отбрасываются: %2")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(maxLineAge_).count())
                    .arg(CanTxQueue.front().line));
        CanTxQueue.pop_front();
    }
}

void TNEWCanManager::WakeTxTimer()
{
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
