#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norva {

// How many events of one class a zone has counted. The rule lookup uses the
// count only up to the cap, the highest count any rule of the zone names for
// that class, so the last rule keeps answering for every later event.
class tzoneEventCnt {
public:
    explicit tzoneEventCnt(int eventType) : EventType(eventType) {}

    // Counts one event and answers the count the rule lookup uses.
    int Increment();
    void Clear() { Count = 0; }

    int EventType;
    int Count = 0;  // never capped
    int Cap = 0;
};

// A zone's counters, one per event class of events_types, in that table's order.
class TzoneCntController {
public:
    // Null when the text is not a decimal number.
    tzoneEventCnt* AddFromText(const QString& text);
    tzoneEventCnt* Find(int eventType) const;
    // The capped count; none when the zone has no counter of that class.
    std::optional<int> Increment(int eventType);
    void ClearAll();
    // Some counter is not zero.
    bool AnyCounted() const;
    int Count() const { return static_cast<int>(counters_.size()); }

private:
    std::vector<std::unique_ptr<tzoneEventCnt>> counters_;
};

// A decimal number as the configuration and the event context carry it.
std::optional<int> DecimalNumber(const QString& text);

}  // namespace norva
