#include "core/clock.h"

namespace norva {

const IClock& TSteadyClock::Instance()
{
    static const TSteadyClock clock;
    return clock;
}

}  // namespace norva
