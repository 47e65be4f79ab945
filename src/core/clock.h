#pragma once

#include <QDateTime>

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

// The local time now. Each conversion to local time re-reads the zone's file
// status, so while a TLocalMoment lives on this thread every call answers the
// moment of its first call there: one event's context, archive row and
// announcement share one instant. Outside such a scope every call converts
// afresh, so a change of the time zone is followed from the next event on.
QDateTime LocalNow();

class TLocalMoment {
public:
    TLocalMoment();
    ~TLocalMoment();
    TLocalMoment(const TLocalMoment&) = delete;
    TLocalMoment& operator=(const TLocalMoment&) = delete;
};

}  // namespace norva
