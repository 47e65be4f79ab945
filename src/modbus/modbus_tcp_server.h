#pragma once

#include "core/log_episode.h"
#include "modbus/modbus_request.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

namespace norva {

class TLog;

// The Modbus TCP server: libmodbus listens and accepts on its thread, and one
// thread per connection reads its requests. Requests are framed by their MBAP
// header, so a request of an unknown function is answered and the next one
// read in step; a request that cannot be read closes its connection only.
class TModBusTcpServer {
public:
    static constexpr int kListenQueue = 15;
    // One client must not be able to take every thread of the panel.
    static constexpr int kMaxConnections = 32;
    static constexpr std::chrono::milliseconds kStopWait{5000};

    // Port 0 takes any free port (see Port()).
    TModBusTcpServer(IModBusRequestHandler& handler, TLog* log, std::uint16_t port);
    ~TModBusTcpServer();
    TModBusTcpServer(const TModBusTcpServer&) = delete;
    TModBusTcpServer& operator=(const TModBusTcpServer&) = delete;

    // Listens and starts the accept thread; false (logged) when the port cannot be opened.
    bool Start();
    // Closes the listening socket and every connection and joins the threads.
    void Stop();

    bool Listening() const { return listenFd_ >= 0; }
    // The port listened on; the constructor's until Start picked one.
    std::uint16_t Port() const { return port_.load(); }
    int ConnectionCount() const;

private:
    struct TConnection {
        int fd = -1;  // owned by its thread; closed under lock_ when it ends
        QString peer;
        std::uint64_t id = 0;  // never reused
        std::thread thread;
        bool done = false;
        bool evicted = false;  // shut down to make room; its thread is ending
        // Its connection or its last request; a full house closes the one idle longest.
        std::chrono::steady_clock::time_point lastActive;
    };

    void AcceptLoop();
    void Serve(TConnection* connection);
    bool Admit(int fd, const QString& peer);
    void ReapFinished();
    // With every slot taken, the connection idle longest makes room (lock_ held).
    bool EvictIdlest(const QString& newcomer);

    IModBusRequestHandler& handler_;
    TLog* log_;
    std::atomic<std::uint16_t> port_;

    // GUI thread (Start and Stop).
    void* listenCtx_ = nullptr;  // modbus_t
    int listenFd_ = -1;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};

    // Shared by the accept thread, the connection threads and Stop.
    mutable std::mutex lock_;
    std::condition_variable ended_;
    std::list<TConnection> connections_;
    std::uint64_t lastConnectionId_ = 0;
    TLogEpisode refused_;      // connections over the limit
    TLogEpisode evicting_;     // connections closed to make room
    TLogEpisode acceptFailed_;
};

}  // namespace norva
