#include "operator/delay_manager.h"

namespace norva {

TdelayManager::TdelayManager(IDelayEngine& engine) : engine_(engine) {}

TdelayManager::~TdelayManager() = default;

void TdelayManager::AddRule(const QString& code, const QString& cancelCode, int delay)
{
    rules_.push_back(std::make_unique<TDelayObj>(code, cancelCode, delay));
}

void TdelayManager::AddPowerRules()
{
    static const char16_t* const kPairs[][2] = {{u"17", u"16"}, {u"16", u"17"}, {u"19", u"18"},
                                                {u"18", u"19"}, {u"21", u"20"}, {u"20", u"21"}};
    for (const auto& pair : kPairs)
        AddRule(QString::fromUtf16(pair[0]), QString::fromUtf16(pair[1]), kPowerDelay);
}

bool TdelayManager::Filter(const QString& code)
{
    // A change undone in time: neither the waiting code nor its opposite is raised.
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        if (pending_.at(i)->CancelCode == code) {
            pending_.removeAt(i);
            return true;
        }
    }
    for (const auto& rule : rules_) {
        if (rule->Code == code) {
            pending_.append(rule.get());
            return true;
        }
    }
    return false;
}

void TdelayManager::Tick()
{
    QList<TDelayObj*> fired;
    const qsizetype count = pending_.size();
    for (qsizetype i = 0; i < count && i < pending_.size(); ++i) {
        TDelayObj* entry = pending_.at(i);
        ++entry->Counter;
        if (entry->Counter < entry->Delay)
            continue;
        if (engine_.Busy()) {
            // Tried again at the next tick; nothing is lost.
            --entry->Counter;
            break;
        }
        engine_.Raise(entry->Code);
        entry->ResetCounter();
        fired.append(entry);
    }
    // What fired leaves at once, also when the tick ended early: a cancel code
    // arriving meanwhile must not take an entry that has been raised already.
    for (qsizetype i = fired.size() - 1; i >= 0; --i)
        pending_.removeOne(fired.at(i));
}

QStringList TdelayManager::PendingCodes() const
{
    QStringList codes;
    for (const TDelayObj* entry : pending_)
        codes << entry->Code;
    return codes;
}

const TDelayObj* TdelayManager::Rule(const QString& code) const
{
    for (const auto& rule : rules_) {
        if (rule->Code == code)
            return rule.get();
    }
    return nullptr;
}

}  // namespace norva
