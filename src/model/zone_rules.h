#pragma once

#include <QString>

#include <vector>

namespace norva {

// The cnt-th event of a class in a zone in work mode wm raises new_event_id.
struct TzoneRule {
    int EventType = 0;
    int Count = 0;
    int NewEventId = 0;
    int WorkMode = 0;
};

// A zone's escalation rules from zone_rules, in the query's order.
class TzoneRulesController {
public:
    explicit TzoneRulesController(int zoneNumber) : zoneNumber_(zoneNumber) {}

    // False, and nothing added, unless all four texts are decimal numbers.
    bool AddFromText(const QString& eventType, const QString& count, const QString& newEventId,
                                 const QString& workMode);
    // The first matching rule's event id; -1 when none matches.
    int Lookup(int eventType, int count, int workMode) const;

    int ZoneNumber() const { return zoneNumber_; }
    int Count() const { return static_cast<int>(rules_.size()); }
    const TzoneRule& At(int index) const { return rules_[std::size_t(index)]; }

private:
    int zoneNumber_;
    std::vector<TzoneRule> rules_;
};

}  // namespace norva
