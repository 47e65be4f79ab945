/*
 * Sets the system and hardware clocks through a command worker, correcting the time for the delay
 * before the commands start. A request either starts at once or takes the single waiting place,
 * and the end of each batch starts the waiting one. The shared state holds the worker, the running
 * flag and a generation number. Answers hold it only weakly, so one that arrives after the setter
 * is gone, or after a change of worker, does nothing.
 */
#include "core/clock_setter.h"

#include "core/forms_services.h"

#include <algorithm>
#include <utility>

namespace norva {

TClockSetter::TClockSetter() : state_(std::make_shared<TState>())
{
    state_->clock = [] { return std::chrono::steady_clock::now(); };
}

QString TClockSetter::WaitedArgument(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString TClockSetter::Argument(const QString& when, const QDateTime& meant, std::chrono::milliseconds waited,
                               QDateTime* time)
{
    // To the nearest second: what "date -s" and the clocks keep.
    const qint64 seconds = (std::max<qint64>(waited.count(), 0) + 500) / 1000;
    *time = meant.isValid() ? meant.addSecs(seconds) : QDateTime();
    // A wait of 499 ms rounds to 0 and keeps `when` as given; 500 ms rounds to 1, so a meant
    // 12:00:00 is set as 12:00:01.
    if (seconds == 0 || !meant.isValid())
        return when;
    return WaitedArgument(*time);
}

QList<QStringList> TClockSetter::Commands(const QString& when)
{
    return {{QStringLiteral("sudo"), QStringLiteral("date"), QStringLiteral("-s"), when},
            {QStringLiteral("sudo"), QStringLiteral("hwclock"), QStringLiteral("--utc"), QStringLiteral("--systohc")}};
}

bool TClockSetter::Succeeded(const QList<TCommandResult>& results)
{
    // The count is compared first, so a batch that stopped early or returned no results is not
    // taken for a success.
    if (results.size() != Commands(QString()).size())
        return false;
    for (const TCommandResult& r : results) {
        if (!r.started || r.timedOut || r.exitCode != 0)
            return false;
    }
    return true;
}

QList<std::pair<QString, QString>> TClockSetter::Failures(const QString& when, const QList<TCommandResult>& results)
{
    const QList<QStringList> commands = Commands(when);
    QList<std::pair<QString, QString>> failed;
    // Only commands with a result are looked at; one that never ran is not listed as failed.
    for (int i = 0; i < results.size() && i < commands.size(); ++i) {
        const TCommandResult& r = results[i];
        if (r.started && !r.timedOut && r.exitCode == 0)
            continue;
        failed.append({commands[i].join(u' '), r.error.isEmpty() ? QStringLiteral("код %1").arg(r.exitCode) : r.error});
    }
    return failed;
}

bool TClockSetter::Set(const QString& when, const QDateTime& meant, DoneFn done)
{
    // Without a worker `done` is not called; the false answer is the only notice.
    if (!state_->worker)
        return false;
    TRequest request{when, meant, state_->clock(), std::move(done)};
    if (!state_->running) {
        Start(state_, std::move(request));
        return true;
    }
    // Only the latest time is worth setting; the one it replaces is told so.
    std::optional<TRequest> replaced = std::exchange(state_->pending, std::move(request));
    // A default TDone has an empty `when`, which is what makes Replaced() true.
    if (replaced && replaced->done)
        replaced->done(TDone{});
    return true;
}

void TClockSetter::SetWorker(ICommandWorker* worker)
{
    state_->worker = worker;
    // The new number makes the answer of a batch still running on the old worker stale. Neither
    // its `done` nor that of the waiting set is called.
    ++state_->generation;
    state_->running = false;
    state_->pending.reset();
}

void TClockSetter::Start(const std::shared_ptr<TState>& state, TRequest request)
{
    state->running = true;
    const int generation = state->generation;
    std::weak_ptr<TState> weak = state;
    // Made on the worker as the commands start: the wait behind the worker's
    // other work counts too. Read back on the GUI thread after the batch.
    auto ran = std::make_shared<TDone>();
    // Everything the worker needs is copied in, so it never touches the state, which belongs to
    // the GUI thread. A clock changed later counts from the next start.
    auto make = [ran, clock = state->clock, when = request.when, meant = request.meant, asked = request.asked] {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock() - asked);
        ran->when = Argument(when, meant, waited, &ran->time);
        return Commands(ran->when);
    };
    state->worker->RunMadeInOrder(
        std::move(make), true,
        [weak, generation, ran, done = std::move(request.done)](const QList<TCommandResult>& results) {
            const std::shared_ptr<TState> s = weak.lock();
            if (!s || s->generation != generation)
                return;
            // Cleared before anything else starts, since Start sets it again and a Set made from
            // `done` must see the true state.
            s->running = false;
            // The waiting set goes first: a set asked for by `done` is later.
            if (s->pending && s->worker)
                Start(s, *std::exchange(s->pending, std::nullopt));
            if (!done)
                return;
            ran->results = results;
            done(*ran);
        });
}

}  // namespace norva
