#include "core/manager.h"

#include "core/aliase.h"
#include "core/log.h"
#include "core/message_text.h"

namespace norva {

TManager::TManager(TAliase* eventContext, TLog* log) : eventContext_(eventContext), log_(log) {}

TManager::~TManager() = default;

void TManager::ParseParams(const QString& text)
{
    ownParams_ = ParseMessageText(text);
    const bool blank = text.trimmed().isEmpty();
    if (!eventContext_) {
        if (!blank)
            current_ = Current::Own;
        return;
    }
    current_ = Current::EventContext;
    if (blank)
        return;
    // Items without "=" (or with an empty name) carry no value and are not merged.
    for (const QString& item : std::as_const(ownParams_)) {
        const QString name = ItemName(item);
        if (name.isEmpty())
            continue;
        const qsizetype first = IndexOfName(ownParams_, name);
        eventContext_->SetValue(name, ItemValue(ownParams_[first]));
    }
}

QString TManager::Param(QStringView name) const
{
    switch (current_) {
    case Current::EventContext:
        return eventContext_->GetValue(name);
    case Current::Own: {
        const qsizetype at = IndexOfName(ownParams_, name);
        return at < 0 ? QString() : ItemValue(ownParams_[at]);
    }
    case Current::Unset:
        break;
    }
    return {};
}

void TManager::DebugLog(const QString& line) const
{
    if (debug_)
        Log(line);
}

void TManager::Log(const QString& line) const
{
    if (log_)
        log_->Log(line);
}

}  // namespace norva
