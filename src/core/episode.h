#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <limits>
#include <utility>

namespace norva {

// A run of like items (failures of a port, refused requests, a client's lines)
// kept to two lines in the 500-line log window however long it lasts: the item
// that opens the episode is logged, the rest are only counted, and one line at
// the end says how many there were. The caller words every line; this only
// says which one is due. The variations:
// - a rate: up to `perWindow` items in each window are logged one by one, and
//   the first past it opens the episode;
// - a quiet time: End(now) ends the episode only once no item came for that long;
// - a recovery condition: the caller calls End where it holds (a success, a
//   drained queue); End() ends the episode whatever its quiet time.
// Time comes from the caller's clock. The owner's thread only: TLogEpisode is
// the one behind a lock.
class TEpisode {
public:
    using TTime = std::chrono::steady_clock::time_point;

    enum class TVerdict {
        Log,    // within the rate: log this item in full
        Open,   // this item opens an episode: log that
        Count,  // counted in the running episode
    };

    struct TRate {
        int perWindow = 0;
        std::chrono::milliseconds window{0};
    };

    // What an episode that ended had counted; false when none ended.
    struct TEnded {
        int count = 0;            // its items, the opening one included
        std::int64_t amount = 0;  // their amounts summed (bytes, drops)
        explicit operator bool() const { return count > 0; }
    };

    // Opens at the first item and ends at End.
    TEpisode() = default;
    // Opens at the first item and ends at End(now) once no item came for `quiet`.
    explicit TEpisode(std::chrono::milliseconds quiet) : quiet_(quiet) {}
    TEpisode(TRate rate, std::chrono::milliseconds quiet) : rate_(rate), quiet_(quiet) {}

    // Counts an item that came at `now`.
    TVerdict Note(TTime now, std::int64_t amount = 1)
    {
        last_ = now;
        if (Open())
            return Add(amount);
        if (inWindow_ == 0 || now - windowStart_ >= rate_.window) {
            windowStart_ = now;
            inWindow_ = 0;
        }
        if (++inWindow_ <= rate_.perWindow)
            return TVerdict::Log;
        return Start(amount);
    }

    // Counts an item without a time, for an episode without a rate: it opens or
    // counts, and does not put off the end of a quiet time.
    TVerdict Note(std::int64_t amount = 1) { return Open() ? Add(amount) : Start(amount); }

    // True for the item that opens the episode: the one line to log.
    bool Opens(TTime now, std::int64_t amount = 1) { return Note(now, amount) == TVerdict::Open; }
    bool Opens(std::int64_t amount = 1) { return Note(amount) == TVerdict::Open; }

    // Counts an item and logs through `log` what is due: `line` within the
    // rate, `opening()` when it opens the episode, nothing while it is counted.
    // `opening` is called only then, so a flood formats nothing.
    template <class TLogFn, class TOpeningFn>
    TVerdict Note(TTime now, TLogFn&& log, const QString& line, TOpeningFn&& opening, std::int64_t amount = 1)
    {
        const TVerdict verdict = Note(now, amount);
        if (verdict == TVerdict::Log)
            log(line);
        else if (verdict == TVerdict::Open)
            log(opening());
        return verdict;
    }

    // Ends the running episode once its quiet time has passed since its last
    // timed item.
    TEnded End(TTime now)
    {
        if (!Open() || (quiet_.count() > 0 && now - last_ < quiet_))
            return {};
        return End();
    }

    // Ends the running episode now.
    TEnded End()
    {
        if (!Open())
            return {};
        inWindow_ = 0;
        return {std::exchange(count_, 0), std::exchange(amount_, 0)};
    }

    bool Open() const { return count_ > 0; }
    // The items of the running episode, the opening one included; 0 when none runs.
    int Count() const { return count_; }
    std::int64_t Amount() const { return amount_; }

private:
    TVerdict Start(std::int64_t amount)
    {
        count_ = 1;
        amount_ = amount;
        return TVerdict::Open;
    }

    TVerdict Add(std::int64_t amount)
    {
        // A flood that lasts for days must not wrap the count round.
        if (count_ < std::numeric_limits<int>::max())
            ++count_;
        amount_ += amount;
        return TVerdict::Count;
    }

    TRate rate_;
    std::chrono::milliseconds quiet_{0};
    TTime windowStart_{};
    TTime last_{};
    int inWindow_ = 0;
    int count_ = 0;
    std::int64_t amount_ = 0;
};

}  // namespace norva
