/*
 * Counts events per class and parses the decimal texts that name the classes. AddFromText makes a
 * counter, Increment raises it and answers the capped value, and ClearAll returns the counts to
 * zero but leaves the caps.
 */
#include "model/zone_event_cnt.h"

#include "core/fast_with_cache_db.h"

#include <limits>

namespace norva {

std::optional<int> DecimalNumber(const QString& text)
{
    int value = 0;
    if (!TfastWithCacheDB::ParseInt(text.trimmed(), &value))
        return std::nullopt;
    return value;
}

int tzoneEventCnt::Increment()
{
    // Stops at the largest int, since going past it would be undefined. With cap 3, four events
    // answer 1, 2, 3, 3.
    if (Count < std::numeric_limits<int>::max())
        ++Count;
    return Count > Cap ? Cap : Count;
}

tzoneEventCnt* TzoneCntController::AddFromText(const QString& text)
{
    const auto type = DecimalNumber(text);
    if (!type)
        return nullptr;
    // Each counter has its own allocation, so pointers handed out earlier stay valid when the
    // vector grows.
    counters_.push_back(std::make_unique<tzoneEventCnt>(*type));
    return counters_.back().get();
}

tzoneEventCnt* TzoneCntController::Find(int eventType) const
{
    for (const auto& counter : counters_) {
        if (counter->EventType == eventType)
            return counter.get();
    }
    return nullptr;
}

std::optional<int> TzoneCntController::Increment(int eventType)
{
    tzoneEventCnt* counter = Find(eventType);
    if (!counter)
        return std::nullopt;
    return counter->Increment();
}

bool TzoneCntController::AnyCounted() const
{
    for (const auto& counter : counters_) {
        if (counter->Count != 0)
            return true;
    }
    return false;
}

void TzoneCntController::ClearAll()
{
    for (const auto& counter : counters_)
        counter->Clear();
}

}  // namespace norva
