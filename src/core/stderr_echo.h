#pragma once

#include "core/log_episode.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace norva {

class TLog;

// Copies log lines to stderr (or another descriptor) from a thread of its own,
// so a terminal or pipe that stops reading never holds up the thread that
// logs. Lines wait in a bounded queue; while it is full, new lines are
// dropped and counted, and the count is logged once the writer has caught
// up. A
// descriptor that fails (closed, broken pipe) is logged once per episode.
class TStderrEcho {
public:
    static constexpr std::size_t kDefaultQueueLimit = 2000;

    explicit TStderrEcho(int fd, std::size_t queueLimit = kDefaultQueueLimit);
    // Writes what is queued while the descriptor takes it, then stops.
    ~TStderrEcho();
    TStderrEcho(const TStderrEcho&) = delete;
    TStderrEcho& operator=(const TStderrEcho&) = delete;

    // Any thread; never waits for the descriptor.
    void Post(const QString& line);
    // Where the echo's own lines (drops, failures) are logged; null for none.
    // Returns once no call into the previous log is running.
    void SetLog(TLog* log);

    // Lines dropped since creation: queue full, or the descriptor failed.
    std::size_t Dropped() const;
    // Lines written since creation.
    std::size_t Written() const;

    // Qt's own messages (warnings of the class library) take the same way
    // while this echo is installed; null restores Qt's default output.
    static void RouteQtMessages(TStderrEcho* echo);

private:
    void Run();
    bool WriteAll(const QByteArray& bytes);
    void Report(const std::function<void(TLog*)>& call);

    const int fd_;
    const std::size_t queueLimit_;

    mutable std::mutex lock_;  // guards the members down to stop_
    std::condition_variable wake_;
    std::deque<QByteArray> queue_;
    std::size_t droppedFull_ = 0;  // since the last report
    std::size_t droppedTotal_ = 0;
    std::size_t written_ = 0;
    bool stop_ = false;

    std::mutex logLock_;  // held while the echo logs, so SetLog can wait it out
    TLog* log_ = nullptr;
    TLogEpisode failing_;  // the writer thread's

    std::thread thread_;
};

}  // namespace norva
