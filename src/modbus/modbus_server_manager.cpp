#include "modbus/modbus_server_manager.h"

#include "core/command_runner.h"
#include "core/log.h"
#include "core/on_exit.h"
#include "core/remote_send_share.h"
#include "core/settings.h"
#include "core/work_budget.h"
#include "modbus/modbus_map.h"
#include "modbus/modbus_tcp_server.h"

#include <QTimer>

#include <algorithm>
#include <exception>
#include <optional>

namespace norva {

TModBusServerManager::TModBusServerManager(TAliase* eventContext, TLog* log, std::shared_ptr<IModBusModel> model,
                                           ICommandRunner& runner, TSettings* settings, std::uint16_t port)
    : IModBusServerManager(eventContext, log),
      model_(std::move(model)),
      runner_(runner),
      settings_(settings),
      log_(log),
      server_(std::make_unique<TModBusTcpServer>(static_cast<IModBusRequestHandler&>(*this), log, port)),
      applier_(*model_, runner, [this](const QString& line) { Log(line); }),
      writeLog_([this](const QString& line) { Log(line); }, [] { return std::chrono::steady_clock::now(); })
{
}

void TModBusServerManager::SetLogClock(TModBusWriteLog::ClockFn clock)
{
    writeLog_ = TModBusWriteLog([this](const QString& line) { Log(line); }, std::move(clock));
}

TModBusServerManager::~TModBusServerManager() { server_->Stop(); }

bool TModBusServerManager::SetActive(bool on)
{
    if (!on) {
        server_->Stop();
        return true;
    }
    return server_->Start();
}

bool TModBusServerManager::SetListenPort(std::uint16_t port)
{
    if (server_->Listening())
        return false;
    server_ = std::make_unique<TModBusTcpServer>(static_cast<IModBusRequestHandler&>(*this), log_, port);
    return true;
}

bool TModBusServerManager::Active() const { return server_->Listening(); }

std::uint16_t TModBusServerManager::Port() const { return server_->Port(); }

int TModBusServerManager::ConnectionCount() const { return server_->ConnectionCount(); }

void TModBusServerManager::Shutdown() { server_->Stop(); }

void TModBusServerManager::Process()
{
    if (Busy.load())
        return;
    FlushLog();
    writeLog_.Tick();
    const bool more = ApplyQueuedWrites();
    if (model_->Loaded())
        RefreshReadCache();
    cacheBehind_ = false;
    if (more)
        ScheduleTurn();
}

void TModBusServerManager::ScheduleTurn(std::chrono::milliseconds delay)
{
    if (turnPending_)
        return;
    turnPending_ = true;
    QTimer::singleShot(delay, &turnContext_, [this] { Turn(); });
}

void TModBusServerManager::Turn()
{
    turnPending_ = false;
    // A connection is queueing: look again shortly, without spinning the
    // loop while many clients keep the flag up.
    if (Busy.load()) {
        ScheduleTurn(std::chrono::milliseconds(1));
        return;
    }
    // A refresh is a turn's work of its own, so no turn holds more than a
    // budget of writes or one pass over the map.
    if (cacheBehind_) {
        if (model_->Loaded())
            RefreshReadCache();
        cacheBehind_ = false;
        if (QueuedWrites() > 0)
            ScheduleTurn();
        return;
    }
    ApplyQueuedWrites();
    if (cacheBehind_ || QueuedWrites() > 0)
        ScheduleTurn();
}

void TModBusServerManager::RefreshReadCache()
{
    std::vector<std::uint16_t> fresh;
    try {
        fresh = TModBusRegisterMap(*model_).Build();
    } catch (const std::exception& e) {
        refreshFailed_.Fail(log_, QStringLiteral("Modbus TCP: ошибка обновления регистров, остаются прежние значения: %1")
                                      .arg(QString::fromUtf8(e.what())));
        return;
    }
    {
        std::unique_lock lock(cacheLock_);
        cache_.swap(fresh);
    }
    refreshFailed_.Recover(log_, QStringLiteral("Modbus TCP: регистры снова обновляются"));
}

std::uint16_t TModBusServerManager::GetCachedRegister(int reg) const
{
    const int index = reg - kModBusFirstRegister;
    if (reg > kModBusLastRegister || index < 0 || index >= static_cast<int>(cache_.size()))
        return 0;
    return cache_[static_cast<size_t>(index)];
}

void TModBusServerManager::OnReadHoldingRegisters(int start, int count, std::uint16_t* values)
{
    std::shared_lock lock(cacheLock_);
    for (int i = 0; i < count; ++i)
        values[i] = GetCachedRegister(start - 1 + i);
}

int TModBusServerManager::OnWriteRegisters(int start, int count, const std::uint16_t* values, const QString& peer)
{
    if (model_->EngineBusy())
        return kModBusIllegalAddress;
    // A write whose commands would take the alarm logic's room in the send
    // queue is refused whole now, not applied in part later.
    TRemoteSendShare* share = model_->RemoteSendShare();
    const int lines = share ? TModBusWriteApplier::CommandLines(start, count, values) : 0;
    if (lines > 0 && !share->Reserve(lines))
        return kModBusServerBusy;
    HoldBusy();
    TOnExit release([this] { ReleaseBusy(); });
    auto msg = std::make_unique<tModBusMsg>();
    msg->reservedLines = lines;
    msg->start = start;
    msg->count = std::clamp(count, 0, kModBusMaxValues);
    std::copy(values, values + msg->count, msg->values.begin());
    msg->peer = peer;
    {
        std::lock_guard lock(lock_);
        const size_t registers = static_cast<size_t>(msg->count);
        if (writeQueue_.size() + taken_ < kMaxQueuedWrites && queuedRegisters_ + registers <= kMaxQueuedRegisters) {
            queuedRegisters_ += registers;
            writeQueue_.push_back(std::move(msg));
            msg = nullptr;
        }
    }
    if (msg) {
        if (lines > 0)
            share->Release(lines);
        queueFull_.Fail(log_, QStringLiteral("Modbus TCP: очередь записи полна (%1 запросов или %2 регистров), запись от %3 отклонена")
                                  .arg(kMaxQueuedWrites)
                                  .arg(kMaxQueuedRegisters)
                                  .arg(peer));
        return kModBusIllegalAddress;
    }
    return 0;
}

size_t TModBusServerManager::QueuedWrites() const
{
    std::lock_guard lock(lock_);
    return writeQueue_.size() + taken_;
}

size_t TModBusServerManager::QueuedRegisters() const
{
    std::lock_guard lock(lock_);
    return queuedRegisters_;
}

void TModBusServerManager::HoldBusy()
{
    std::lock_guard lock(busyLock_);
    ++busyHolders_;
    Busy.store(true);
}

void TModBusServerManager::ReleaseBusy()
{
    std::lock_guard lock(busyLock_);
    if (--busyHolders_ == 0)
        Busy.store(false);
}

bool TModBusServerManager::ApplyQueuedWrites()
{
    // The lock is taken twice a turn, not once a request: a connection
    // thread that loses its core while holding it then stalls a turn once at most.
    std::deque<std::unique_ptr<tModBusMsg>> batch;
    {
        std::lock_guard lock(lock_);
        int registers = 0;
        while (!writeQueue_.empty() && (batch.empty() || registers < TWorkBudget::kItems)) {
            registers += writeQueue_.front()->count;
            batch.push_back(std::move(writeQueue_.front()));
            writeQueue_.pop_front();
        }
        taken_ = batch.size();
    }
    TWorkBudget budget;
    size_t appliedRegisters = 0;
    while (!batch.empty()) {
        // A request is applied whole (a clock write is staged from all of
        // it); each of its registers counts against the budget.
        if (!budget.Take())
            break;
        const std::unique_ptr<tModBusMsg> msg = std::move(batch.front());
        batch.pop_front();
        for (int i = 1; i < msg->count; ++i)
            budget.Take();
        ApplyOne(*msg);
        appliedRegisters += static_cast<size_t>(msg->count);
        cacheBehind_ = true;
    }
    bool more = false;
    {
        std::lock_guard lock(lock_);
        // What the time did not allow goes back in front, in its order.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it)
            writeQueue_.push_front(std::move(*it));
        taken_ = 0;
        queuedRegisters_ -= appliedRegisters;
        more = !writeQueue_.empty();
    }
    if (more)
        return true;
    // A flood keeps the queue at its bound while each turn makes a little
    // room: a refusing episode ends only once the queue is through.
    queueFull_.Recover(log_, QStringLiteral("Modbus TCP: очередь записи снова принимает, отклонено записей"));
    return false;
}

void TModBusServerManager::ApplyOne(const tModBusMsg& msg)
{
    TModBusApplied applied;
    std::optional<QString> error;
    try {
        const TRemoteRequest request(model_->RemoteSendShare(), msg.reservedLines);
        applier_.ApplyWrite(msg, &applied);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("неизвестная ошибка");
    }
    const int first = msg.start - 1;
    if (writeLog_.Applied(msg.peer, first, msg.count, msg.values.data(), !applied.areas.empty())) {
        AddLogLine(QStringLiteral("modBusTcp write reg:%1 count:%2").arg(msg.start).arg(msg.count));
        for (const auto& [area, value] : applied.areas)
            AddLogLine(QStringLiteral("modBusTcp write %1 reg:%2 data:%3").arg(area).arg(first).arg(value));
    }
    if (error)
        AddLogLine(QStringLiteral("ModBusServer write reg error") + *error);
}

void TModBusServerManager::AddLogLine(const QString& text)
{
    if (Debug())
        logQueue_ << text;
}

void TModBusServerManager::FlushLog()
{
    if (!Debug())
        return;
    const QStringList lines = std::exchange(logQueue_, {});
    for (const QString& line : lines)
        Log(line);
}

bool TModBusServerManager::SetPort(std::uint16_t port)
{
    const QString text = QString::number(port);
    RunCommand(runner_, {QStringLiteral("sudo"), QStringLiteral("redir"), QLatin1Char(':') + text,
                         QLatin1Char(':') + QString::number(Port())});
    if (settings_)
        settings_->IniWriteString(QStringLiteral("ModbusTcp"), QStringLiteral("Port"), text);
    return false;
}

}  // namespace norva
