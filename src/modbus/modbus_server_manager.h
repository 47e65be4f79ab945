#pragma once

#include "core/work_budget.h"

#include "core/integration_services.h"
#include "core/log_episode.h"
#include "modbus/modbus_map.h"
#include "modbus/modbus_model.h"
#include "modbus/modbus_request.h"
#include "modbus/modbus_write.h"
#include "modbus/modbus_write_log.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace norva {

class ICommandRunner;
class TModBusTcpServer;
class TSettings;

// The Modbus TCP server manager: connection threads answer reads from a
// register cache and queue writes; the GUI thread applies the writes and
// refreshes the cache once a second (Process). A long queue is applied a
// work budget per turn of the event loop, taking one request from each
// connection in turn, so one client's backlog never holds up another's
// write; after each budget the cache is refreshed where the writes reached,
// so the alarm path never waits behind more than one budget and readers are
// at most one budget behind the writes applied.
class TModBusServerManager : public IModBusServerManager, private IModBusRequestHandler {
public:
    // A flood of writes gets exception 2 past this many queued messages, or
    // past this cost queued (ModBusRequestCost). A connection with nothing
    // queued always gets its request in.
    static constexpr size_t kMaxQueuedWrites = 10000;
    static constexpr size_t kMaxQueuedCost = 40000;
    static constexpr std::uint16_t kDefaultPort = 1502;

    TModBusServerManager(TAliase* eventContext, TLog* log, std::shared_ptr<IModBusModel> model,
                         ICommandRunner& runner, TSettings* settings, std::uint16_t port);
    ~TModBusServerManager() override;

    // Switches listening on or off; false when the port could not be opened.
    bool SetActive(bool on);
    // Another port to listen on, before the server is switched on; false while it listens.
    bool SetListenPort(std::uint16_t port);
    bool Active() const;
    // The port listened on (the constructor's, or the one picked for 0).
    std::uint16_t Port() const;
    int ConnectionCount() const;
    void Shutdown() override;

    // GUI thread, every second: applies a budget of the queued writes and
    // refreshes the cache; what is left goes on in the next turns.
    void Process();
    void RefreshReadCache();
    // Applies queued writes, oldest first, for one work budget; true when
    // writes are left.
    bool ApplyQueuedWrites();
    void AddLogLine(const QString& text);
    void FlushLog();
    // Redirects a second port to the server's; always false, as the engineering page expects.
    bool SetPort(std::uint16_t port);

    // Connection threads (public for the tests; the server calls them).
    void OnReadHoldingRegisters(int start, int count, std::uint16_t* values);
    int OnWriteRegisters(int start, int count, const std::uint16_t* values, const TModBusClient& client);

    size_t QueuedWrites() const;
    size_t QueuedRegisters() const;
    size_t QueuedCost() const;
    // A turn that goes on with the queue is waiting in the event loop.
    bool TurnPending() const { return turnPending_; }
    // The clock of the applied-write log's rate.
    void SetLogClock(TModBusWriteLog::ClockFn clock);
    // The time a turn may take; a test that counts what each turn holds sets
    // its own, so a busy machine does not split its turns otherwise.
    void SetTurnTime(std::chrono::nanoseconds time) { turnTime_ = time; }

private:
    void ReadHoldingRegisters(int start, int count, std::uint16_t* values) override
    {
        OnReadHoldingRegisters(start, count, values);
    }
    int WriteRegisters(int start, int count, const std::uint16_t* values, const TModBusClient& client) override
    {
        return OnWriteRegisters(start, count, values, client);
    }

    // The cached value of a map register; 0 outside the window or before the
    // first refresh. The caller holds the cache lock.
    std::uint16_t GetCachedRegister(int reg) const;

    // One later turn of the event loop: a budget of writes, or the refresh
    // after one.
    void ScheduleTurn(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void Turn();
    // Also marks what it reached for the refresh.
    void ApplyOne(const tModBusMsg& msg);
    // Reads the map again where the writes since the last refresh reached.
    void RefreshTouched();
    // Runs `read` over the model's map; false (logged) when the model failed.
    bool ReadMap(const std::function<void(const TModBusRegisterMap&)>& read);

    // Busy is raised while any connection queues a write and clear only
    // when none does.
    void HoldBusy();
    void ReleaseBusy();

    std::shared_ptr<IModBusModel> model_;
    ICommandRunner& runner_;
    TSettings* settings_;
    TLog* log_;
    std::unique_ptr<TModBusTcpServer> server_;
    TModBusWriteApplier applier_;  // GUI thread
    TModBusWriteLog writeLog_;     // GUI thread

    // Readers share the cache; the refresh takes it alone only to swap.
    mutable std::shared_mutex cacheLock_;
    std::vector<std::uint16_t> cache_;  // cell i: register kModBusFirstRegister + i
    // The write queue, under lock_: each connection's requests in order, and
    // the connections with requests waiting in the order their turns come.
    using TClientKey = std::pair<QString, std::uint64_t>;  // address, connection
    struct TClientQueue {
        std::deque<std::unique_ptr<tModBusMsg>> requests;
        size_t cost = 0;  // with those taken
    };
    mutable std::mutex lock_;
    std::map<TClientKey, TClientQueue> clients_;
    std::deque<TClientKey> turnOrder_;  // holds a key while its requests are not empty
    size_t queued_ = 0;           // requests waiting, not taken
    size_t queuedRegisters_ = 0;  // with those taken
    size_t queuedCost_ = 0;       // with those taken
    size_t taken_ = 0;            // taken off by a turn that applies them

    std::mutex busyLock_;
    int busyHolders_ = 0;

    QStringList logQueue_;  // GUI thread
    TLogEpisode queueFull_;
    TLogEpisode refreshFailed_;

    // GUI thread. The turns' timers die with this context, before the rest.
    bool turnPending_ = false;
    std::chrono::nanoseconds turnTime_ = TWorkBudget::kTime;
    TModBusTouched touched_;  // what writes reached since the last refresh
    QObject turnContext_;
};

}  // namespace norva
