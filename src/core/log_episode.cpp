#include "core/log_episode.h"

#include "core/log.h"

#include <utility>

namespace norva {

bool TLogEpisode::Fail(TLog* log, const QString& text)
{
    {
        std::lock_guard guard(lock_);
        if (count_++ > 0)
            return false;
    }
    if (log)
        log->Log(text);
    return true;
}

bool TLogEpisode::Recover(TLog* log, const QString& text)
{
    int count = 0;
    {
        std::lock_guard guard(lock_);
        count = std::exchange(count_, 0);
    }
    if (count == 0)
        return false;
    if (log)
        log->Log(EndText(text, count));
    return true;
}

bool TLogEpisode::Active() const
{
    std::lock_guard guard(lock_);
    return count_ > 0;
}

int TLogEpisode::Count() const
{
    std::lock_guard guard(lock_);
    return count_;
}

QString TLogEpisode::EndText(const QString& text, int count)
{
    return QStringLiteral("%1 (сбоев подряд: %2)").arg(text).arg(count);
}

}  // namespace norva
