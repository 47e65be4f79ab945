#pragma once

#include <chrono>

namespace norva {

// A handler of outside input (Modbus, TCP link, UDP, OPC UA) does at most so
// many items or so much time of work per turn of the GUI thread's event loop and
// leaves the rest for the next turn, so a fire line waiting from the serial port
// is never behind more than one budget, whatever a client sends.
class TWorkBudget {
public:
    static constexpr int kItems = 256;
    static constexpr std::chrono::milliseconds kTime{5};

    explicit TWorkBudget(int items = kItems, std::chrono::nanoseconds time = kTime)
        : items_(items), end_(std::chrono::steady_clock::now() + time) {}

    // True when one more item may be done this turn, and counts it; the first
    // item of a turn is always allowed, so work never stalls.
    bool Take() {
        if (done_ > 0 && (done_ >= items_ || std::chrono::steady_clock::now() >= end_))
            return false;
        ++done_;
        return true;
    }

    int Done() const { return done_; }

private:
    int items_;
    std::chrono::steady_clock::time_point end_;
    int done_ = 0;
};

}  // namespace norva
