/*
 * Turns the four texts of a rule into integers and looks rules up by event type, count and work
 * mode.
 */
#include "model/zone_rules.h"

#include "model/zone_event_cnt.h"

namespace norva {

bool TzoneRulesController::AddFromText(const QString& eventType, const QString& count,
                                       const QString& newEventId, const QString& workMode)
{
    const auto type = DecimalNumber(eventType);
    const auto cnt = DecimalNumber(count);
    const auto id = DecimalNumber(newEventId);
    const auto mode = DecimalNumber(workMode);
    if (!type || !cnt || !id || !mode)
        return false;
    rules_.push_back({*type, *cnt, *id, *mode});
    return true;
}

int TzoneRulesController::Lookup(int eventType, int count, int workMode) const
{
    for (const TzoneRule& rule : rules_) {
        // The count has to be equal, not just reached: a rule for 3 answers 3 but not 4.
        if (rule.EventType == eventType && rule.Count == count && rule.WorkMode == workMode)
            return rule.NewEventId;
    }
    return -1;
}

}  // namespace norva
