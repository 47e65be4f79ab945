#pragma once

#include "core/episode.h"
#include "core/gui_hand_over.h"

#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace norva {

class TGlobal;
class TI2cBus;

// Polls the two input expanders of the front panel (buttons and door at 0x22,
// supply monitors at 0x26) and hands each changed port byte to the main window
// on the GUI thread. A failed read is not data: nothing is handed over for that
// port, and the failure is logged once until the port reads again.
//
// Threads: made, stopped and destroyed on the GUI thread; the polling loop on
// its own thread, which touches only the I2C bus. Where the expanders sit
// behind the co-processor, the writes go out as serial lines: those are handed
// to the GUI thread, like the changed bytes.
class TInputPoller : public QThread {
public:
    static constexpr std::chrono::milliseconds kDefaultPeriod{350};
    static constexpr int kButtonsAddress = 0x22;
    static constexpr int kPowerAddress = 0x26;
    static constexpr int kPortReg = 9;
    static constexpr int kPullUpReg = 6;
    static constexpr int kButtonsPullUps = 0x23;
    static constexpr int kPowerPullUps = 0xFF;

    explicit TInputPoller(TGlobal& global, std::chrono::milliseconds period = kDefaultPeriod);
    ~TInputPoller() override;

    // Ends the thread, also while it waits for a hand-over that the GUI thread
    // will not run any more; a pending hand-over is dropped.
    void Stop();

    // GUI thread: gives the changed bytes to the main window.
    void NotifyInputs();

    // Completed polling cycles and a waiting hand-over; let a test follow the thread.
    int Cycles() const { return cycles_.load(); }
    bool HandOverPending() const { return handOver_.Pending(); }

protected:
    void run() override;

private:
    struct TPort {
        int address;
        std::atomic<std::uint8_t>& value;
        std::atomic<bool>& changed;
        int previous = 255;  // the first report comes with the first value that is not 255
        TEpisode failures{};
    };

    void PollPort(TPort& port);
    void WritePullUps(int address, int value);
    bool Stopping() const { return handOver_.Stopping(); }

    TGlobal& global_;
    const std::chrono::milliseconds period_;
    const std::shared_ptr<TI2cBus> bus_;  // taken on the GUI thread; none: nothing to read
    const bool overSerial_;               // decided on the GUI thread

    // Written by the poller before a hand-over, read and cleared on the GUI thread.
    std::atomic<std::uint8_t> ButtonsPort{0};
    std::atomic<std::uint8_t> PowerPort{0};
    std::atomic<bool> ButtonsChanged{false};
    std::atomic<bool> PowerChanged{false};

    std::atomic<int> cycles_{0};
    TGuiHandOver handOver_;
};

}  // namespace norva
