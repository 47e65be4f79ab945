/*
 * Runs batches one after another on a single worker thread and passes each batch's completion call
 * to handOver_. The public calls only fill a TBatch and queue it under mutex_; Loop takes one
 * batch at a time and runs it with the lock released, so others can be queued meanwhile. Stop
 * empties the queue, lets the running step finish and joins the thread.
 */
#include "operator/command_worker.h"

#include "core/log.h"

namespace norva {

TCommandWorker::TCommandWorker(ICommandRunner& runner, TLog* log)
    : runner_(runner), log_(log), thread_([this] { Loop(); })
{
}

TCommandWorker::~TCommandWorker() { Stop(); }

void TCommandWorker::RunInOrder(const QList<QStringList>& commands, bool stopOnFailure,
                                std::function<void(const QList<TCommandResult>&)> done)
{
    Queue({commands, stopOnFailure, std::move(done), {}, {}}, commands.isEmpty() ? QString() : commands.first().join(u' '));
}

void TCommandWorker::RunMadeInOrder(std::function<QList<QStringList>()> make, bool stopOnFailure,
                                    std::function<void(const QList<TCommandResult>&)> done)
{
    Queue({{}, stopOnFailure, std::move(done), {}, std::move(make)}, QStringLiteral("команды по готовности"));
}

void TCommandWorker::RunTask(std::function<void()> work, std::function<void()> done)
{
    // The wrapper drops the result list, which is empty for a task.
    Queue({{}, false, [done = std::move(done)](const QList<TCommandResult>&) { if (done) done(); }, std::move(work), {}},
          QStringLiteral("задача"));
}

void TCommandWorker::Queue(TBatch batch, const QString& what)
{
    {
        std::lock_guard lock(mutex_);
        // The test and the push share one lock, so no batch can enter the queue after Stop has
        // cleared it.
        if (!stopping_) {
            queue_.push_back(std::move(batch));
            wake_.notify_one();
            return;
        }
    }
    if (log_)
        log_->Log(QStringLiteral("Команды не выполнены: программа завершается (%1)").arg(what));
}

void TCommandWorker::Stop()
{
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable())
            return;
        stopping_ = true;
        dropped = queue_.size();
        queue_.clear();
        wake_.notify_all();
    }
    // Comes before the join because Loop asks handOver_.Stopping() between commands; without it
    // the join would wait for the rest of the current batch.
    handOver_.Stop();
    if (thread_.joinable()) {
        thread_.join();
        handOver_.AfterJoin();
    }
    if (dropped > 0 && log_)
        log_->Log(QStringLiteral("Команды не выполнены: программа завершается (пакетов: %1)").arg(dropped));
}

void TCommandWorker::Loop()
{
    for (;;) {
        TBatch batch;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                break;
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
        QList<TCommandResult> results;
        if (batch.work && !handOver_.Stopping())
            batch.work();
        if (batch.make && !handOver_.Stopping())
            batch.commands = batch.make();
        for (const QStringList& argv : batch.commands) {
            if (handOver_.Stopping())
                break;
            results.append(runner_.Run(argv));
            const TCommandResult& last = results.last();
            // A command that did not start, timed out or returned a nonzero code counts as failed,
            // and its result is the last one passed to done.
            if (batch.stopOnFailure && !(last.started && !last.timedOut && last.exitCode == 0))
                break;
        }
        if (batch.done)
            handOver_.Run([done = std::move(batch.done), results] { done(results); });
    }
    handOver_.WorkerEnded();
}

}  // namespace norva
