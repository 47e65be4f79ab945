#pragma once

#include "core/notify_timer.h"
#include "model/guarded.h"
#include "model/shleyf_manager.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

namespace norva {

class TGlobal;

// The loop manager's configuration writer: writes the configured register
// values to the hardware, one frame at a time with the pauses paced by a timer.
class TConfigurationWriter {
public:
    static constexpr int kWritePauseMs = 500;

    TConfigurationWriter(TShleyfManager& owner, TGlobal& global);
    TConfigurationWriter(const TConfigurationWriter&) = delete;
    TConfigurationWriter& operator=(const TConfigurationWriter&) = delete;

    // `done` runs when the last frame has left (or the walk was cancelled).
    // False when a walk is already running.
    bool WriteConfiguration(IProgressBar* progress, std::function<void()> done = {});
    bool Writing() const { return !writeSteps_.empty() || writeTimer_.Enabled(); }
    void CancelWrite(const QString& why);
    TNotifyTimer& WriteTimerObject() { return writeTimer_; }
    void Stop();

private:
    struct TWriteStep {
        std::function<void()> run;
        bool pauseAfter = false;
        bool counts = false;  // a register write: moves the progress bar
    };

    void RunWriteSteps();

    void LogLine(const QString& line) const;

    TShleyfManager& owner_;
    TGlobal& global_;
    TNotifyTimer writeTimer_;
    std::vector<TWriteStep> writeSteps_;
    std::size_t writeNext_ = 0;
    TGuarded<IProgressBar> writeProgress_;
    std::function<void()> writeDone_;
};

}  // namespace norva
