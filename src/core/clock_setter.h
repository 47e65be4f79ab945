#pragma once

#include "core/command_runner.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace norva {

class ICommandWorker;

// Sets the system clock and then the hardware clock on the command worker,
// never on the GUI thread, one set at a time. A set asked for while one runs
// waits; a later one replaces it, so a stream of sets runs at most two.
//
// Threads: GUI thread only; the commands run on the worker.
class TClockSetter {
public:
    // GUI thread, with one result per command run; a set replaced before it
    // ran gets no results.
    using DoneFn = std::function<void(const QList<TCommandResult>& results)>;

    TClockSetter();

    // `when` is an argument of "date -s". False when there is no worker: nothing runs.
    bool Set(const QString& when, DoneFn done = {});
    // The worker the sets run on; null drops what waits and refuses later sets.
    void SetWorker(ICommandWorker* worker);
    bool Running() const { return state_->running; }
    bool Waiting() const { return state_->pending.has_value(); }

    // The commands of one set, in order; the hardware clock only after the system clock was set.
    static QList<QStringList> Commands(const QString& when);
    // Whether every command of a set ran and exited 0.
    static bool Succeeded(const QList<TCommandResult>& results);
    // Each command of the set that ran and failed, with why ("код 1" or the runner's error).
    static QList<std::pair<QString, QString>> Failures(const QString& when, const QList<TCommandResult>& results);

private:
    struct TRequest {
        QString when;
        DoneFn done;
    };
    struct TState {
        ICommandWorker* worker = nullptr;
        int generation = 0;  // a worker's answers after SetWorker are not ours
        bool running = false;
        std::optional<TRequest> pending;
    };
    static void Start(const std::shared_ptr<TState>& state, TRequest request);

    std::shared_ptr<TState> state_;
};

}  // namespace norva
