#pragma once

#include "core/failure_episode.h"

#include <chrono>

namespace norva {

// Lines about what an outside client may repeat at will (texts it sends,
// requests it repeats, uploads it has refused): up to `perWindow` items in each
// window are logged one by one; past that rate an episode opens with one line,
// later items are only counted, and once no item came for the quiet time one
// line closes it with the count. A flood costs two lines however long it lasts.
// The owner's thread only.
// Superseded by TEpisode (core/episode.h): new code uses that.
class TRateEpisode {
public:
    using TTime = std::chrono::steady_clock::time_point;
    enum class TVerdict {
        Log,    // log this item in full
        Open,   // this item opens an episode: log that
        Count,  // counted in the running episode
    };

    TRateEpisode(int perWindow, std::chrono::milliseconds window, std::chrono::milliseconds quiet)
        : perWindow_(perWindow), window_(window), quiet_(quiet) {}

    TVerdict Note(TTime now)
    {
        last_ = now;
        if (episode_.Open()) {
            episode_.Fail();
            return TVerdict::Count;
        }
        if (inWindow_ == 0 || now - windowStart_ >= window_) {
            windowStart_ = now;
            inWindow_ = 0;
        }
        if (++inWindow_ <= perWindow_)
            return TVerdict::Log;
        episode_.Fail();
        return TVerdict::Open;
    }

    // Ends an episode whose quiet time has passed: the items it counted, the
    // opening one included; 0 while none ended.
    int End(TTime now)
    {
        if (!episode_.Open() || now - last_ < quiet_)
            return 0;
        inWindow_ = 0;
        return episode_.Recover();
    }

    bool Open() const { return episode_.Open(); }

private:
    int perWindow_;
    std::chrono::milliseconds window_;
    std::chrono::milliseconds quiet_;
    TTime windowStart_{};
    TTime last_{};
    int inWindow_ = 0;
    TFailureEpisode episode_;
};

}  // namespace norva
