/*
 * Queues finished uploads for a lazily started worker, which commits each one and posts its result
 * through hand_. Once Finish has set stop_, Commit bypasses the queue and reports directly on the
 * calling thread.
 */
#include "devices/upload_committer.h"

#include "core/file_utils.h"

#include <QScopeGuard>

namespace norva {

TUploadCommitter::TUploadCommitter(TDone done) : done_(std::move(done)) {}

void TUploadCommitter::Finish()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Not joinable when no file was ever queued, or when the destructor repeats an earlier Finish.
    if (worker_.joinable()) {
        worker_.join();
        hand_.AfterJoin();
    }
    hand_.Stop();
}

void TUploadCommitter::Commit(std::unique_ptr<QSaveFile> file, const QString& name, std::int64_t size, bool addsName)
{
    {
        std::lock_guard lock(mutex_);
        if (!stop_)
            jobs_.push_back({std::move(file), name, size, addsName});
    }
    // Still set only if stop_ kept it out of the queue, since moving a unique_ptr leaves null.
    if (file) {
        const bool ok = file->commit();
        done_(name, size, addsName, ok ? QString() : FileErrorText(*file));
        return;
    }
    if (!worker_.joinable())
        worker_ = std::thread([this] { Work(); });
    wake_.notify_one();
}

void TUploadCommitter::Work()
{
    const auto ended = qScopeGuard([this] { hand_.WorkerEnded(); });
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            // stop_ alone does not end the loop: with two jobs waiting, both are committed first.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, so Commit can queue more files during a slow flush.
        const bool ok = job.file->commit();
        const QString error = ok ? QString() : FileErrorText(*job.file);
        // The file object goes back to be freed where it was made.
        auto back = std::make_shared<TJob>(std::move(job));
        hand_.Post([this, back, error] { done_(back->name, back->size, back->addsName, error); });
    }
}

}  // namespace norva
