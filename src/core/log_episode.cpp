/*
 * Counts failures under a mutex and logs only when an episode starts or ends. The mutex is
 * released before the log is called, so logging never holds up other threads' counting.
 */
#include "core/log_episode.h"

#include "core/log.h"

namespace norva {

bool TLogEpisode::Fail(TLog* log, const QString& text)
{
    {
        std::lock_guard guard(lock_);
        if (!episode_.Opens())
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
        // Reading the count and ending share one lock, so no failure can slip in between
        // uncounted.
        count = episode_.End().count;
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
    return episode_.Open();
}

int TLogEpisode::Count() const
{
    std::lock_guard guard(lock_);
    return episode_.Count();
}

QString TLogEpisode::EndText(const QString& text, int count)
{
    return QStringLiteral("%1 (сбоев подряд: %2)").arg(text).arg(count);
}

}  // namespace norva
