#pragma once

#include <utility>

namespace norva {

// The failures of one kind from the first one to the next success. A repeated
// failure is logged once, when the episode begins, and the count when it ends,
// so a failing device cannot flood the 500-line log window.
// Superseded by TEpisode (core/episode.h): new code uses that.
class TFailureEpisode {
public:
    // Counts a failure; true for the first of an episode, the one to log.
    bool Fail() { return count_++ == 0; }
    // Ends the episode; the number of its failures, 0 when none was open.
    int Recover() { return std::exchange(count_, 0); }
    bool Open() const { return count_ > 0; }
    int Count() const { return count_; }

private:
    int count_ = 0;
};

}  // namespace norva
