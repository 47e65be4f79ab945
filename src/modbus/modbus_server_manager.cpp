/*
 * Serves register reads from a cached map and queues register writes for the GUI thread to apply.
 * Connection threads come in through OnReadHoldingRegisters, which reads cache_ under cacheLock_,
 * and OnWriteRegisters, which puts a request in its connection's queue under lock_ while it holds
 * Busy up. Process applies a batch and refreshes the whole map; what is left is done in turns from
 * a timer, which alternate between applying writes and refreshing the registers these touched. The
 * model is read before cacheLock_ is taken, and writes are applied outside lock_, so neither lock
 * is held during slow work.
 */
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

// Members are initialised in the order the class declares them, so model_ has to be declared ahead
// of applier_, which is built on *model_.
TModBusServerManager::TModBusServerManager(TAliase* eventContext, TLog* log, std::shared_ptr<IModBusModel> model,
                                           ICommandRunner& runner, TSettings* settings, std::uint16_t port)
    : IModBusServerManager(eventContext, log),
      model_(std::move(model)),
      runner_(runner),
      settings_(settings),
      log_(log),
      server_(std::make_unique<TModBusTcpServer>(static_cast<IModBusRequestHandler&>(*this), log, port)),
      applier_(*model_, [this](const QString& line) { Log(line); }),
      writeLog_([this](const QString& line) { Log(line); }, [] { return std::chrono::steady_clock::now(); })
{
}

// Puts a new write log in place of the old one, so nothing the old one had gathered is carried
// over.
void TModBusServerManager::SetLogClock(TModBusWriteLog::ClockFn clock)
{
    writeLog_ = TModBusWriteLog([this](const QString& line) { Log(line); }, std::move(clock));
}

// The server calls back into this object, so it is stopped while the queue and the cache still
// exist.
TModBusServerManager::~TModBusServerManager() { server_->Stop(); }

bool TModBusServerManager::SetActive(bool on)
{
    if (!on) {
        server_->Stop();
        return true;
    }
    // Only starting can fail; switching off answers true without asking the server.
    return server_->Start();
}

bool TModBusServerManager::SetListenPort(std::uint16_t port)
{
    // A listening server is kept as it is and the answer is false. Otherwise a new server replaces
    // it, and it takes SetActive(true) to start it.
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
    // While a connection is queueing, the whole pass is left to the next call, the log flush and
    // the refresh included.
    if (Busy.load())
        return;
    FlushLog();
    writeLog_.Tick();
    // Writes go first, so the refresh that follows already shows what they changed.
    const bool more = ApplyQueuedWrites();
    if (model_->Loaded())
        RefreshReadCache();
    // The pass over the whole map covers the touched registers too, so a turn that is already
    // pending finds none left to refresh.
    touched_.Clear();
    if (more)
        ScheduleTurn();
}

void TModBusServerManager::ScheduleTurn(std::chrono::milliseconds delay)
{
    // One timer at most is pending. A call made meanwhile is dropped, even if it asked for a
    // shorter delay.
    if (turnPending_)
        return;
    turnPending_ = true;
    // With turnContext_ as the timer's context, Qt does not run the lambda once that object is
    // destroyed.
    QTimer::singleShot(delay, &turnContext_, [this] { Turn(); });
}

void TModBusServerManager::Turn()
{
    // Cleared before anything else, or the ScheduleTurn calls below would do nothing and the chain
    // of turns would stop.
    turnPending_ = false;
    // A connection is queueing: look again shortly, without spinning the
    // loop while many clients keep the flag up.
    if (Busy.load()) {
        ScheduleTurn(std::chrono::milliseconds(1));
        return;
    }
    // A refresh is a turn's work of its own, so no turn holds more than a
    // budget of writes or one pass over what they reached.
    if (!touched_.Empty()) {
        if (model_->Loaded())
            RefreshTouched();
        touched_.Clear();
        if (QueuedWrites() > 0)
            ScheduleTurn();
        return;
    }
    ApplyQueuedWrites();
    // Either reason asks for another turn: touched registers to refresh, or requests left over.
    // With 2 batches queued the turns run apply, refresh, apply, refresh.
    if (!touched_.Empty() || QueuedWrites() > 0)
        ScheduleTurn();
}

// Hands `read` a map built for this one call. An exception from the model or from `read` itself is
// reported and answered with false, and the callers then leave the cache as it was.
bool TModBusServerManager::ReadMap(const std::function<void(const TModBusRegisterMap&)>& read)
{
    try {
        read(TModBusRegisterMap(*model_));
    } catch (const std::exception& e) {
        refreshFailed_.Fail(log_, QStringLiteral("Modbus TCP: ошибка обновления регистров, остаются прежние значения: %1")
                                      .arg(QString::fromUtf8(e.what())));
        return false;
    }
    refreshFailed_.Recover(log_, QStringLiteral("Modbus TCP: регистры снова обновляются"));
    return true;
}

void TModBusServerManager::RefreshReadCache()
{
    std::vector<std::uint16_t> fresh;
    if (!ReadMap([&](const TModBusRegisterMap& map) { fresh = map.Build(); }))
        return;
    // The lock covers the swap alone. `fresh` is declared before it, so the old cells are freed
    // after the lock is released.
    std::unique_lock lock(cacheLock_);
    cache_.swap(fresh);
}

void TModBusServerManager::RefreshTouched()
{
    // Only this thread changes the cache: its size is read without the lock.
    if (cache_.empty()) {
        RefreshReadCache();
        return;
    }
    // The ranges are taken once and walked twice in the same order, first to read and then to
    // store, so the flat list `fresh` needs no register numbers. Ranges {10, 12} and {20, 21} give
    // five values; the fourth is register 20 and goes to cell 19.
    const std::vector<std::pair<int, int>> ranges = touched_.Ranges();
    std::vector<std::uint16_t> fresh;
    const bool read = ReadMap([&](const TModBusRegisterMap& map) {
        for (const auto& [first, last] : ranges) {
            for (int reg = first; reg <= last; ++reg)
                fresh.push_back(map.Read(reg));
        }
    });
    // Nothing has been stored yet, so a failed read cannot leave the cache half updated.
    if (!read)
        return;
    std::unique_lock lock(cacheLock_);
    auto value = fresh.begin();
    for (const auto& [first, last] : ranges) {
        for (int reg = first; reg <= last; ++reg, ++value)
            cache_[static_cast<size_t>(reg - kModBusFirstRegister)] = *value;
    }
}

// The caller holds cacheLock_. Register 1 is cell 0; register 0, one past the last, or any
// register while the cache is still empty reads as 0.
std::uint16_t TModBusServerManager::GetCachedRegister(int reg) const
{
    const int index = reg - kModBusFirstRegister;
    if (reg > kModBusLastRegister || index < 0 || index >= static_cast<int>(cache_.size()))
        return 0;
    return cache_[static_cast<size_t>(index)];
}

void TModBusServerManager::OnReadHoldingRegisters(int start, int count, std::uint16_t* values)
{
    // One shared lock for the whole request, so a refresh cannot fall between two of its
    // registers. Other readers may hold it at the same time.
    std::shared_lock lock(cacheLock_);
    // `start` is the number as reported, one above the map's: start 11 reads map register 10.
    for (int i = 0; i < count; ++i)
        values[i] = GetCachedRegister(start - 1 + i);
}

int TModBusServerManager::OnWriteRegisters(int start, int count, const std::uint16_t* values, const TModBusClient& client)
{
    // Asked before anything is reserved or queued, so this refusal has nothing to undo.
    if (model_->EngineBusy())
        return kModBusServerBusy;
    // A write whose commands would take the alarm logic's room in the send
    // queue is refused whole now, not applied in part later.
    TRemoteSendShare* share = model_->RemoteSendShare();
    const QString shareClient = ModBusShareClient(client.address, client.connection);
    // Zero when the commands have no limit or the write sends none; nothing is then reserved, and
    // nothing needs releasing below.
    const int lines = share ? TModBusWriteApplier::CommandLines(start, count, values) : 0;
    if (lines > 0 && !share->Reserve(shareClient, lines))
        return kModBusServerBusy;
    // Busy stays up until the function returns, by whichever path, as the release runs from a
    // destructor. Process and Turn stand back meanwhile.
    HoldBusy();
    TOnExit release([this] { ReleaseBusy(); });
    auto msg = std::make_unique<tModBusMsg>();
    // The reservation travels with the message and is handed on in ApplyOne.
    msg->reservedLines = lines;
    msg->start = start;
    msg->count = std::clamp(count, 0, kModBusMaxValues);
    std::copy(values, values + msg->count, msg->values.begin());
    msg->peer = client.address;
    msg->connection = client.connection;
    msg->cost = ModBusRequestCost(msg->start, msg->count, msg->values.data());
    {
        std::lock_guard lock(lock_);
        const TClientKey key{client.address, client.connection};
        const auto it = clients_.find(key);
        // However full the queue, a connection with nothing in it gets its
        // request in: one client's flood cannot shut out another's write.
        const bool idle = it == clients_.end() || it->second.cost == 0;
        // Requests the GUI thread has taken but not yet settled keep their places, so a batch in
        // progress does not make room early.
        const bool room = queued_ + taken_ < kMaxQueuedWrites && queuedCost_ + msg->cost <= kMaxQueuedCost;
        if (room || idle) {
            TClientQueue& queue = it == clients_.end() ? clients_[key] : it->second;
            // A connection stands in turnOrder_ once, and only while it has requests queued, so
            // its key is added with the first of them.
            if (queue.requests.empty())
                turnOrder_.push_back(key);
            queue.cost += msg->cost;
            queuedCost_ += msg->cost;
            queuedRegisters_ += static_cast<size_t>(msg->count);
            ++queued_;
            queue.requests.push_back(std::move(msg));
        }
    }
    // Queueing moves the message away, so one still held here was refused, and its reserved lines
    // go back.
    if (msg) {
        if (lines > 0)
            share->Release(shareClient, lines);
        queueFull_.Fail(log_, QStringLiteral("Modbus TCP: очередь записи полна (%1 запросов или стоимость %2), запись от %3 отклонена")
                                  .arg(kMaxQueuedWrites)
                                  .arg(kMaxQueuedCost)
                                  .arg(client.address));
        return kModBusServerBusy;
    }
    // Zero means the write is queued; the model has not been changed yet.
    return 0;
}

// Counts the batch being applied as well as what still waits.
size_t TModBusServerManager::QueuedWrites() const
{
    std::lock_guard lock(lock_);
    return queued_ + taken_;
}

size_t TModBusServerManager::QueuedCost() const
{
    std::lock_guard lock(lock_);
    // A request's cost and registers are taken off only after it has been applied.
    return queuedCost_;
}

size_t TModBusServerManager::QueuedRegisters() const
{
    std::lock_guard lock(lock_);
    return queuedRegisters_;
}

// Several connections may queue at once, so holders are counted: with two, the first release
// leaves 1 and the flag up. The count and the flag change under one lock, or a last release could
// clear the flag just after a new holder had raised it.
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

// Works in three steps: takes a batch under lock_, applies it without the lock, then settles the
// accounts under it again. True means requests are still queued.
bool TModBusServerManager::ApplyQueuedWrites()
{
    // The lock is taken twice a turn, not once a request: a connection
    // thread that loses its core while holding it then stalls a turn once at most.
    std::deque<std::unique_ptr<tModBusMsg>> batch;
    {
        std::lock_guard lock(lock_);
        int registers = 0;
        // The first request is taken whatever its size, and others while the registers so far are
        // below the bound, so the last one may go past it.
        while (!turnOrder_.empty() && (batch.empty() || registers < TWorkBudget::kItems)) {
            TClientKey key = std::move(turnOrder_.front());
            turnOrder_.pop_front();
            TClientQueue& queue = clients_.at(key);
            registers += queue.requests.front()->count;
            batch.push_back(std::move(queue.requests.front()));
            queue.requests.pop_front();
            --queued_;
            // One request a turn, then to the back of the line: with A1, A2 and B1 queued the
            // batch is A1, B1, A2.
            if (!queue.requests.empty())
                turnOrder_.push_back(std::move(key));
        }
        // Keeps the batch counted while it is in neither queue.
        taken_ = batch.size();
    }
    TWorkBudget budget(TWorkBudget::kItems, turnTime_);
    std::vector<std::unique_ptr<tModBusMsg>> applied;
    while (!batch.empty()) {
        // A request is applied whole (a clock write is staged from all of
        // it); each of its registers counts against the budget.
        if (!budget.Take())
            break;
        std::unique_ptr<tModBusMsg> msg = std::move(batch.front());
        batch.pop_front();
        // Take above paid for the first register; these pay for the rest. The answer is ignored
        // because a request once begun is finished.
        for (int i = 1; i < msg->count; ++i)
            budget.Take();
        // Connections can go on queueing during this call, as lock_ is free.
        ApplyOne(*msg);
        applied.push_back(std::move(msg));
    }
    bool more = false;
    {
        std::lock_guard lock(lock_);
        for (const std::unique_ptr<tModBusMsg>& msg : applied) {
            const auto it = clients_.find({msg->peer, msg->connection});
            it->second.cost -= msg->cost;
            // Requests of this connection left in the batch have not had their cost taken off,
            // which keeps the entry for the loop below.
            if (it->second.cost == 0 && it->second.requests.empty())
                clients_.erase(it);
            queuedCost_ -= msg->cost;
            queuedRegisters_ -= static_cast<size_t>(msg->count);
        }
        // What the time did not allow goes back in front of its connection,
        // in its order, and the connection keeps its turn.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
            TClientKey key{(*it)->peer, (*it)->connection};
            TClientQueue& queue = clients_.at(key);
            // A connection with requests queued is in turnOrder_ already; a second entry would
            // give it two turns in a round.
            if (queue.requests.empty())
                turnOrder_.push_front(std::move(key));
            queue.requests.push_front(std::move(*it));
            ++queued_;
        }
        taken_ = 0;
        more = !turnOrder_.empty();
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
    // Declared outside the try, so what was applied before an exception still counts as touched
    // and is logged.
    TModBusApplied applied;
    std::optional<QString> error;
    try {
        // Lives for the length of the write and carries the lines reserved when it was queued,
        // under the same client name.
        const TRemoteRequest request(model_->RemoteSendShare(), ModBusShareClient(msg.peer, msg.connection),
                                     msg.reservedLines);
        applier_.ApplyWrite(msg, &applied);
    } catch (const std::exception& e) {
        // The error is kept as text and not passed on, so the batch goes on and its accounts are
        // still settled.
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("неизвестная ошибка");
    }
    const int first = msg.start - 1;
    // All registers written are marked, even after an error, since part of the write may have gone
    // through.
    for (int i = 0; i < msg.count; ++i)
        touched_.Touch(first + i);
    if (applied.zones)
        touched_.TouchZones();
    for (const int loop : applied.loopDevices)
        touched_.TouchLoopDevices(loop);
    // Without the write log's consent the detail lines are left out; an error below is queued
    // either way.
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
    // With debugging off, lines are dropped here. Otherwise they wait for the FlushLog call in
    // Process.
    if (Debug())
        logQueue_ << text;
}

void TModBusServerManager::FlushLog()
{
    if (!Debug())
        return;
    // The queue is emptied before the first line is logged, so a line added meanwhile waits for
    // the next flush.
    const QStringList lines = std::exchange(logQueue_, {});
    for (const QString& line : lines)
        Log(line);
}

// Leaves the listening port alone: a command is run with the new port and the server's own, and
// the new one is stored if there are settings. For port 502 and a server on 1502 its arguments are
// ":502" and ":1502".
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
