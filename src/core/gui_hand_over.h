#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

namespace norva {

// How one worker thread gets work done on the GUI thread: it posts a call and
// waits until the GUI thread has run it or the hand-over is stopped. The same
// object gives the worker its stoppable waits.
//
// Threads: made, stopped and destroyed on the GUI thread (the thread whose
// event loop runs the calls); Run, Sleep and WaitUntil on the one worker; Post,
// Notify and Stop from any thread. Everything shared sits under mutex_; the worker is
// woken through condition_ and the GUI thread through an eventfd, so a thread
// sanitizer sees every hand-over. Qt's queued calls are not used: their
// locking is invisible to the sanitizer.
class TGuiHandOver {
public:
    TGuiHandOver();
    ~TGuiHandOver();
    TGuiHandOver(const TGuiHandOver&) = delete;
    TGuiHandOver& operator=(const TGuiHandOver&) = delete;

    // Runs `call` on the GUI thread and waits for it; on the GUI thread itself it
    // runs at once. False when stopped before the call ran: it never runs then.
    bool Run(std::function<void()> call);
    // Queues `call` for the GUI thread and returns at once; on the GUI thread
    // itself it runs at once. One thread's calls run in the order it posted them.
    // False when stopped, or when the GUI thread cannot be woken: it never runs then.
    bool Post(std::function<void()> call);

    // Ends every wait of the worker; calls not run yet are dropped, later ones refused.
    void Stop();
    bool Stopping() const { return stop_.load(); }
    // A call waits for the GUI thread.
    bool Pending() const { return pending_.load(); }

    // Worker: waits for the period; false when stopped meanwhile.
    bool Sleep(std::chrono::milliseconds period);
    // Worker: waits until `done` holds (true), the period passes or Stop (false).
    // `done` is looked at under the lock, again after every Notify.
    bool WaitUntil(std::chrono::milliseconds period, const std::function<bool()>& done);
    // Any thread: makes WaitUntil look at its condition again.
    void Notify();

    // The worker's last step, and the GUI thread's first after joining it: the
    // pair shows the sanitizer that the thread has ended, which it cannot see
    // in QThread::wait.
    void WorkerEnded();
    void AfterJoin();

private:
    void Deliver();
    // Under mutex_: wakes the GUI thread for the calls waiting.
    void Ring();

    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::pair<std::uint64_t, std::function<void()>>> calls_;  // guarded by mutex_
    std::uint64_t posted_ = 0;                                            // guarded by mutex_
    std::uint64_t done_ = 0;                                              // guarded by mutex_
    std::atomic<bool> stop_{false};
    std::atomic<bool> pending_{false};

    // GUI thread.
    int bell_ = -1;  // eventfd; a count here makes the GUI thread run the calls
    std::unique_ptr<QSocketNotifier> notifier_;  // lives in the GUI thread, which tells it from a worker
};

}  // namespace norva
