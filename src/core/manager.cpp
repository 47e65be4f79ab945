/*
 * Keeps the parameters of the latest message and decides which list Param reads: the manager's own
 * or the shared event context. ParseParams must run before Param, which answers empty until a list
 * has been chosen.
 */
#include "core/manager.h"

#include "core/aliase.h"
#include "core/log.h"
#include "core/message_text.h"
#include "core/text_utils.h"

#include <algorithm>

namespace norva {

TManager::TManager(TAliase* eventContext, TLog* log) : eventContext_(eventContext), log_(log) {}

TManager::~TManager() = default;

void TManager::ParseParams(const QString& text)
{
    ownParams_ = ParseMessageText(text);
    const bool blank = text.trimmed().isEmpty();
    // Without an event context a blank text replaces the own list but leaves the choice of list as
    // it was. With one, even a blank text selects the context, whose values are then left
    // untouched.
    if (!eventContext_) {
        if (!blank)
            current_ = Current::Own;
        return;
    }
    current_ = Current::EventContext;
    if (blank)
        return;
    // Items without "=" (or with an empty name) carry no value and are not
    // merged; of a name given twice the first value counts.
    QStringList seen;
    for (const QString& item : std::as_const(ownParams_)) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QStringView name = QStringView(item).left(eq);
        // Of "a=1" and "A=2" only the first is merged, as names compare without regard to ASCII
        // case.
        if (std::any_of(seen.cbegin(), seen.cend(),
                        [&](const QString& s) { return s.size() == name.size() && AsciiSameText(s, name); }))
            continue;
        seen << name.toString();
        eventContext_->SetValue(seen.back(), item.mid(eq + 1));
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
