#pragma once

#include "core/episode.h"

#include <QString>

#include <mutex>

namespace norva {

class TLog;

// A TEpisode counted from several threads (a worker's failures, a GUI
// thread's recovery) that logs straight to TLog: a failure that repeats at
// every attempt (a missing table, a dead port, a full pipe) is logged once
// when it starts and once when it ends, with the number of failures in
// between. What it adds is the lock and the end line's shared wording. Any
// thread may call it; the log hands the lines to the GUI thread.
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
    TEpisode episode_;
};

}  // namespace norva
