/*
 * Carries calls from other threads to the GUI thread through a numbered queue and an eventfd that
 * wakes its event loop. Each queued call gets the next serial; Deliver runs the calls in that
 * order and records the last one finished, which a waiting Run compares with its own. The worker's
 * timed waits share the same mutex and condition, so each wait checks a predicate after waking.
 */
#include "core/gui_hand_over.h"

#include <QSocketNotifier>
#include <QThread>

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace norva {

TGuiHandOver::TGuiHandOver()
{
    // Non-blocking, so a read of an empty counter cannot hang the GUI thread.
    bell_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (bell_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(bell_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Deliver(); });
    }
}

TGuiHandOver::~TGuiHandOver()
{
    Stop();
    // The notifier goes before the descriptor is closed, so it never watches a closed one.
    notifier_.reset();
    if (bell_ >= 0)
        ::close(bell_);
}

bool TGuiHandOver::Run(std::function<void()> call)
{
    if (!notifier_ || QThread::currentThread() == notifier_->thread()) {
        if (Stopping())
            return false;
        call();
        return true;
    }
    std::unique_lock lock(mutex_);
    if (Stopping())
        return false;
    const std::uint64_t serial = ++posted_;
    calls_.emplace_back(serial, std::move(call));
    pending_.store(true);
    Ring();
    condition_.wait(lock, [&] { return done_ >= serial || Stopping(); });
    pending_.store(false);
    return done_ >= serial;
}

bool TGuiHandOver::Post(std::function<void()> call)
{
    if (!notifier_)
        return false;
    if (QThread::currentThread() == notifier_->thread()) {
        if (Stopping())
            return false;
        call();
        return true;
    }
    std::lock_guard lock(mutex_);
    if (Stopping())
        return false;
    // Numbered and queued under one lock, which keeps the queue in serial order; Deliver's
    // comparison with `last` relies on that.
    calls_.emplace_back(++posted_, std::move(call));
    Ring();
    return true;
}

void TGuiHandOver::Ring()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(bell_, &one, sizeof one);
}

void TGuiHandOver::Deliver()
{
    std::uint64_t count = 0;
    // Resets the counter. Several rings may have merged into one count, so the queue, not the
    // count, tells what to run.
    [[maybe_unused]] const ssize_t n = ::read(bell_, &count, sizeof count);
    // Only the calls already waiting: a worker that posts its next call while
    // this one runs would otherwise keep the GUI thread here for its whole
    // backlog. A later call rang the bell after the read above.
    std::uint64_t last = 0;
    {
        std::lock_guard lock(mutex_);
        last = posted_;
    }
    for (;;) {
        std::pair<std::uint64_t, std::function<void()>> next;
        {
            std::lock_guard lock(mutex_);
            // With `last` at 7, a call numbered 8 stays for the next activation.
            if (calls_.empty() || Stopping() || calls_.front().first > last)
                return;
            next = std::move(calls_.front());
            calls_.pop_front();
        }
        // Run without the lock, since the call may use Stop or Notify, which take it.
        next.second();
        {
            std::lock_guard lock(mutex_);
            done_ = next.first;
        }
        condition_.notify_all();
    }
}

void TGuiHandOver::Stop()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock although atomic: otherwise a waiter could test its predicate, miss
        // the change and sleep through the notification.
        stop_.store(true);
        calls_.clear();
    }
    condition_.notify_all();
}

bool TGuiHandOver::Sleep(std::chrono::milliseconds period)
{
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate, so true means stopped. Other notifications only resume the
    // wait for the rest of the period.
    return !condition_.wait_for(lock, period, [&] { return Stopping(); });
}

bool TGuiHandOver::WaitUntil(std::chrono::milliseconds period, const std::function<bool()>& done)
{
    std::unique_lock lock(mutex_);
    condition_.wait_for(lock, period, [&] { return Stopping() || done(); });
    // `done` runs again here with mutex_ held, so it must not call methods that lock it. Stopping
    // wins even when `done` holds.
    return !Stopping() && done();
}

void TGuiHandOver::Notify()
{
    // Taking the lock orders the caller's change before the waiter's next look.
    { std::lock_guard lock(mutex_); }
    condition_.notify_all();
}

void TGuiHandOver::WorkerEnded() { std::lock_guard lock(mutex_); }

void TGuiHandOver::AfterJoin() { std::lock_guard lock(mutex_); }

}  // namespace norva
