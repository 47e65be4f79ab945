#pragma once

#include <chrono>
#include <functional>

namespace norva::test {

// Polls until `done` holds, delivering queued calls and timer events of this
// thread between looks. The bound only keeps a broken build from hanging; it
// measures nothing.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(60));

// The same without delivering events: the GUI thread stays busy meanwhile.
bool WaitWithoutEvents(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(60));

// How much slower than a quiet machine this one runs now: the one-minute load
// average per core, never below 1. A bound on what the program must do in a
// given time (a fire within a second) scales by it, so a build beside the
// tests cannot fail them while a program that falls seconds behind still does.
double MachineBusyFactor();

// The same over a window of the test's own: the threads ready to run, looked
// at as often as Sample is called, per core, with the one-minute load at the
// start as a floor. The load average lags a busy minute behind; this sees a
// flood's own client threads and whatever runs beside them as they run.
class TBusySampler {
public:
    TBusySampler();
    void Sample();
    double Factor() const;

private:
    double startFactor_;
    double runnableSum_ = 0;
    int samples_ = 0;
};

}  // namespace norva::test
