#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

class QThread;

namespace norva {

class TGlobal;
class TGuiHandOver;

// Watches the carrier of the two Ethernet ports and, when a link comes up or
// goes down, recolours its indicator on the main window, raises its event
// ("63"/"62" for eth0, "65"/"64" for eth1, with "ethPort") and logs it.
//
// Threads: the worker only reads the carrier files and carrier_; everything
// else (the window, the settings, the event context, the engine, the log,
// state_) is the GUI thread's, reached through the hand-over, which the worker
// waits for. Made, started, stopped and destroyed on the GUI thread.
class TNetworkStateReadThread {
public:
    static constexpr std::uint32_t kUpColor = 0x008000;    // green
    static constexpr std::uint32_t kDownColor = 0x0000FF;  // red

    explicit TNetworkStateReadThread(TGlobal& global, std::chrono::milliseconds period = std::chrono::milliseconds(250));
    ~TNetworkStateReadThread();
    TNetworkStateReadThread(const TNetworkStateReadThread&) = delete;
    TNetworkStateReadThread& operator=(const TNetworkStateReadThread&) = delete;

    void Start();
    // Ends the polling and waits for the worker; a hand-over not run yet is dropped.
    void Stop();

    // GUI thread: what a poll found; `up` is a carrier text of "1".
    void Eth0Changed(bool up) { LinkChanged(0, up); }
    void Eth1Changed(bool up) { LinkChanged(1, up); }
    // GUI thread: the stored state of eth0 (0) or eth1 (1).
    bool Up(int port) const { return state_[std::size_t(port)]; }

    // The carrier file's first line; false when the file does not exist. A
    // file that cannot be read gives an empty text.
    static bool ReadCarrier(const QString& path, QString* text);

private:
    void Execute();
    void LinkChanged(int port, bool up);

    TGlobal& global_;
    std::chrono::milliseconds period_;
    std::unique_ptr<TGuiHandOver> handOver_;
    std::unique_ptr<QThread> thread_;
    std::array<QString, 2> carrierPath_;  // fixed before the worker starts
    // Worker.
    std::array<QString, 2> carrier_;
    std::array<bool, 2> polled_{false, false};
    // GUI thread.
    std::array<bool, 2> state_{true, true};
};

}  // namespace norva
