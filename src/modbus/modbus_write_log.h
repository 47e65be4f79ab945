#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace norva {

// Applied writes in the log, said per request, never per register: each
// request that changes something leaves one line with its first register,
// count and origin. Past kLinesPerWindow requests a second the log would
// only be flooded: one line then says a stream started, and when the rate
// falls again one line per client sums up what it wrote meanwhile.
// Not a TEpisode: its seconds follow one another from its start, a stream
// ends after the first of them at or under the rate even while writes go on,
// and the end sums up per client.
// GUI thread.
class TModBusWriteLog {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using ClockFn = std::function<TimePoint()>;
    using LineFn = std::function<void(const QString&)>;

    static constexpr int kLinesPerWindow = 20;
    static constexpr std::chrono::seconds kWindow{1};
    // Clients summed up one by one; the rest share one line.
    static constexpr int kMaxOrigins = 16;
    // Values written out in a request's line.
    static constexpr int kValuesShown = 8;

    TModBusWriteLog(LineFn line, ClockFn clock);

    // Counts an applied request against the rate. True when it has its own
    // line: logged here when `changes` (the request reached a mapped area).
    bool Applied(const QString& origin, int firstRegister, int count, const std::uint16_t* values, bool changes);
    // Ends a stream when a whole window has passed under the rate.
    void Tick();
    bool StreamOpen() const { return stream_; }

private:
    struct TOriginTotals {
        QString origin;
        long requests = 0;
        long registers = 0;
        int low = 0;
        int high = 0;
    };

    void Roll(TimePoint now);
    void Count(const QString& origin, int firstRegister, int count);
    void EndStream();

    LineFn line_;
    ClockFn clock_;
    TimePoint windowStart_;
    int inWindow_ = 0;
    bool stream_ = false;
    std::vector<TOriginTotals> totals_;
};

}  // namespace norva
