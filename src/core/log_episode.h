#pragma once

#include "core/failure_episode.h"

#include <QString>

#include <mutex>

namespace norva {

class TLog;

// A failure that repeats at every attempt (a missing table, a dead port, a
// full pipe) is logged once when it starts and once when it ends, with the
// number of failures in between, so the 500-line log window keeps what
// matters. Any thread may call it; the log hands the lines to the GUI thread.
// Single-threaded owners that word their own lines use TFailureEpisode.
class TLogEpisode {
public:
    // Logs `text` when this failure starts an episode; later failures are
    // only counted. True when the line was logged.
    bool Fail(TLog* log, const QString& text);
    // Ends an episode: logs `text` followed by the number of failures. Does
    // nothing (and answers false) when no episode is running.
    bool Recover(TLog* log, const QString& text);

    bool Active() const;
    // Failures of the running episode, the first one included; 0 when none runs.
    int Count() const;

    // The line Recover logs.
    static QString EndText(const QString& text, int count);

private:
    mutable std::mutex lock_;
    TFailureEpisode episode_;
};

}  // namespace norva
