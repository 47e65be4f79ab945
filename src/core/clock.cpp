#include "core/clock.h"

#include <optional>

namespace norva {

const IClock& TSteadyClock::Instance()
{
    static const TSteadyClock clock;
    return clock;
}

namespace {

// Per thread: nested scopes (an event raised inside a line) share the outer moment.
thread_local int t_momentDepth = 0;
thread_local std::optional<QDateTime> t_moment;

}  // namespace

QDateTime LocalNow()
{
    if (t_momentDepth == 0)
        return QDateTime::currentDateTime();
    if (!t_moment)
        t_moment = QDateTime::currentDateTime();
    return *t_moment;
}

TLocalMoment::TLocalMoment() { ++t_momentDepth; }

TLocalMoment::~TLocalMoment()
{
    if (--t_momentDepth == 0)
        t_moment.reset();
}

}  // namespace norva
