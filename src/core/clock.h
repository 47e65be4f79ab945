#pragma once

#include <chrono>

namespace norva {

// "Now" for whatever measures elapsed time, so that tests can set it.
class IClock {
public:
    virtual ~IClock() = default;
    virtual std::chrono::steady_clock::time_point Now() const = 0;
};

class TSteadyClock : public IClock {
public:
    std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
    // The one instance that production code shares.
    static const IClock& Instance();
};

}  // namespace norva
