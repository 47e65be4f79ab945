#pragma once

#include "core/episode.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace norva {

class TGlobal;

// Writes the serial link's lines to the co-processor's port from its own
// thread, so a port that takes nothing never holds up the GUI thread. Lines
// wait in a bounded buffer and leave in order through non-blocking writes.
// A port that takes nothing for kStallAfter starts a stall episode: logged
// once, and with the count of lines that waited when the port drains. The
// port stays open while it works; whether it is still there is looked at after
// an error and once a retry period while idle, not at every line.
//
// Threads: Put, Stop and the destructor on the GUI thread; the rest of the
// work on the writer's own thread. The buffer and its counts are guarded by
// mutex_; the writer is woken through an eventfd.
class TRsWriteThread {
public:
    static constexpr qsizetype kBufferLimit = 16 * 1024;  // bytes
    static constexpr std::chrono::milliseconds kStallAfter{200};

    // `portName` is "/dev/" + the port name, for the log.
    TRsWriteThread(TGlobal& global, QString devicePath, QString portName, std::chrono::milliseconds retryPeriod);
    ~TRsWriteThread();
    TRsWriteThread(const TRsWriteThread&) = delete;
    TRsWriteThread& operator=(const TRsWriteThread&) = delete;

    // Takes the bytes of one line (or a raw text); false when they do not fit.
    bool Put(const QByteArray& bytes);
    // Ends the thread; lines left unwritten are counted in a log line.
    void Stop();

    // Lines not yet taken by the port in full.
    int Waiting() const;
    // The port has taken nothing for kStallAfter while lines wait.
    bool Stalled() const { return stalled_.load(); }
    // A write or an open failed since the last call: the sender looks at the
    // port again instead of trusting what it found before.
    bool TakeFailure() { return failedSinceAsked_.exchange(false); }

private:
    struct TLine {
        QByteArray bytes;
        qsizetype written = 0;
    };
    enum class TStep { Progress, Blocked, Failed };

    void Run();
    int OpenPort(QString* why) const;
    TStep WriteHead(int fd, QString* why);
    // Waits for the port to take bytes or for new work; false when stopping.
    bool AwaitPort(int fd, int timeoutMs);
    // True when woken for work, false on the timeout.
    bool AwaitWork(int timeoutMs);
    // The open port's descriptor no longer names the device at its path.
    bool PortGone(int fd) const;
    void NoteProgress();
    void NoteBlocked();
    void GiveUpHead();
    void Log(const QString& line) const;

    TGlobal& global_;
    const QString devicePath_;
    const QString portName_;
    const std::chrono::milliseconds retryPeriod_;

    mutable std::mutex mutex_;
    std::deque<TLine> lines_;  // guarded by mutex_
    qsizetype bytes_ = 0;      // guarded by mutex_
    int refused_ = 0;          // lines Put could not take; guarded by mutex_
    int waitedInStall_ = 0;    // lines that waited during the stall; guarded by mutex_

    // Writer thread only.
    bool lineBroken_ = false;  // a line was given up part-way: the next starts with a CR
    std::chrono::steady_clock::time_point lastProgress_;
    TEpisode writeFailures_;

    std::atomic<bool> stalled_{false};
    std::atomic<bool> failedSinceAsked_{false};
    std::atomic<bool> stop_{false};
    int wake_ = -1;  // eventfd
    std::thread thread_;
};

}  // namespace norva
