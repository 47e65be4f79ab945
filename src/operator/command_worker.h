#pragma once

#include "core/forms_services.h"
#include "core/gui_hand_over.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace norva {

class TLog;

// Runs long external commands (board set-up, the system clock) one batch
// after another on its own thread, so a slow command never holds the GUI
// thread; each batch's results come back on the GUI thread.
//
// Threads: made, stopped and destroyed on the GUI thread; RunInOrder on the
// GUI thread; the runner is called only on the worker. queue_ and stopping_
// are guarded by mutex_.
class TCommandWorker : public ICommandWorker {
public:
    TCommandWorker(ICommandRunner& runner, TLog* log);
    ~TCommandWorker() override;
    TCommandWorker(const TCommandWorker&) = delete;
    TCommandWorker& operator=(const TCommandWorker&) = delete;

    void RunInOrder(const QList<QStringList>& commands, bool stopOnFailure,
                    std::function<void(const QList<TCommandResult>& results)> done) override;
    void RunMadeInOrder(std::function<QList<QStringList>()> make, bool stopOnFailure,
                        std::function<void(const QList<TCommandResult>& results)> done) override;
    void RunTask(std::function<void()> work, std::function<void()> done) override;
    // Ends the thread after the command it runs now; batches not started are
    // dropped, and later ones refused. Once; the destructor calls it too.
    void Stop();

private:
    struct TBatch {
        QList<QStringList> commands;
        bool stopOnFailure = false;
        std::function<void(const QList<TCommandResult>&)> done;
        std::function<void()> work;  // a task in place of commands
        std::function<QList<QStringList>()> make;  // makes the commands as the batch starts
    };
    void Queue(TBatch batch, const QString& what);
    void Loop();

    ICommandRunner& runner_;
    TLog* log_;
    TGuiHandOver handOver_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TBatch> queue_;  // guarded by mutex_
    bool stopping_ = false;     // guarded by mutex_
    std::thread thread_;        // last: starts once everything above exists
};

}  // namespace norva
