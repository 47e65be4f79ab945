#pragma once

#include "core/command_runner.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace norva {

class ICommandWorker;

// Sets the system clock and then the hardware clock on the command worker,
// never on the GUI thread, one set at a time. A set asked for while one runs
// waits; a later one replaces it, so a stream of sets runs at most two.
// A set that waited, behind another set or other work of the worker, sets
// the time meant plus the wait: the clock is not left behind by it.
//
// Threads: GUI thread only; the commands run on the worker.
class TClockSetter {
public:
    struct TDone {
        // The argument of "date -s" that ran; empty when the set was replaced
        // before it ran.
        QString when;
        // The time set: the one meant plus the wait; invalid when none was meant.
        QDateTime time;
        QList<TCommandResult> results;  // one per command run
        bool Replaced() const { return when.isEmpty(); }
    };
    // GUI thread.
    using DoneFn = std::function<void(const TDone& done)>;
    // Any thread.
    using TSteadyClock = std::function<std::chrono::steady_clock::time_point()>;

    TClockSetter();

    // `when` is an argument of "date -s" naming the local time `meant`. It
    // runs as it stands unless the set waited a second or more; then the time
    // meant plus the wait runs (WaitedArgument). An invalid `meant` runs
    // `when` as it stands. False when there is no worker: nothing runs.
    bool Set(const QString& when, const QDateTime& meant, DoneFn done = {});
    // The worker the sets run on; null drops what waits and refuses later sets.
    void SetWorker(ICommandWorker* worker);
    bool Running() const { return state_->running; }
    bool Waiting() const { return state_->pending.has_value(); }
    // The clock that measures the wait; the steady clock by default.
    void SetClock(TSteadyClock clock) { state_->clock = std::move(clock); }

    // What a set runs at the moment it starts, `waited` after it was asked for.
    static QString Argument(const QString& when, const QDateTime& meant, std::chrono::milliseconds waited,
                            QDateTime* time);
    // A later time as "date -s" takes it, to the second.
    static QString WaitedArgument(const QDateTime& time);

    // The commands of one set, in order; the hardware clock only after the system clock was set.
    static QList<QStringList> Commands(const QString& when);
    // Whether every command of a set ran and exited 0.
    static bool Succeeded(const QList<TCommandResult>& results);
    // Each command of the set that ran and failed, with why ("код 1" or the runner's error).
    static QList<std::pair<QString, QString>> Failures(const QString& when, const QList<TCommandResult>& results);

private:
    struct TRequest {
        QString when;
        QDateTime meant;
        std::chrono::steady_clock::time_point asked;
        DoneFn done;
    };
    struct TState {
        TSteadyClock clock;
        ICommandWorker* worker = nullptr;
        int generation = 0;  // a worker's answers after SetWorker are not ours
        bool running = false;
        std::optional<TRequest> pending;
    };
    static void Start(const std::shared_ptr<TState>& state, TRequest request);

    std::shared_ptr<TState> state_;
};

}  // namespace norva
