/*
 * Lets tests drive code that expects an asynchronous worker without any threads: the work and then
 * the done callback have both finished when either call returns, and the counters tell how many
 * calls were made.
 */
#pragma once

#include "core/command_runner.h"
#include "core/forms_services.h"

#include <QList>
#include <QStringList>

#include <functional>

namespace norva::test {

// The command worker running each batch on the runner at once, in the
// caller's thread.
class TInlineWorker : public ICommandWorker {
public:
    explicit TInlineWorker(ICommandRunner& runner) : runner_(runner) {}
    void RunInOrder(const QList<QStringList>& commands, bool stopOnFailure,
                    std::function<void(const QList<TCommandResult>&)> done) override
    {
        ++batches;
        QList<TCommandResult> results;
        for (const QStringList& command : commands) {
            results << runner_.Run(command);
            // The failed result is already in the list, so done sees it last: exit codes 0, 1, 0
            // with stopOnFailure give two results.
            if (stopOnFailure && results.last().exitCode != 0)
                break;
        }
        if (done)
            done(results);
    }
    void RunTask(std::function<void()> work, std::function<void()> done) override
    {
        ++tasks;
        if (work)
            work();
        if (done)
            done();
    }
    int batches = 0;
    int tasks = 0;

private:
    ICommandRunner& runner_;
};

}  // namespace norva::test
