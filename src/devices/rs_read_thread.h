#pragma once

#include "core/episode.h"
#include "core/gui_hand_over.h"
#include "devices/line_assembler.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>

namespace norva {

class TGlobal;
class TRsManager;

// Reads the co-processor's port, cuts the bytes into lines and hands each line
// to the GUI thread, where TRsManager::DispatchLine routes it. The reader never
// gives up: while the port is missing, not writable or failing it tries again
// every retry period, logging once per failure episode.
//
// Threads: made, stopped and destroyed on the GUI thread; everything else of
// it runs on its own thread. It touches no manager: the hand-over does.
class TRsReadThread : public QThread {
public:
    TRsReadThread(TGlobal& global, TRsManager& owner, std::chrono::milliseconds retryPeriod);
    ~TRsReadThread() override;

    // Ends the thread, also while it waits for a hand-over the GUI thread will
    // not run any more. Lines read but not handed over are counted in a log line.
    void Stop();

    // How often the port was tried; lets a test wait for retries.
    int OpenAttempts() const { return openAttempts_.load(); }
    // A line waits for the GUI thread.
    bool HandOverPending() const { return handOver_.Pending(); }

protected:
    void run() override;

private:
    enum class TReadEnd { Stopped, EndOfFile, Failed };

    bool PortUsable(QString* why) const;
    int OpenPort(QString* why);
    TReadEnd ReadUntilClosed(int fd, QString* why);
    void NoteFailure(const QString& why);
    void NoteOpened();
    // Sleeps for the period; true when told to stop meanwhile.
    bool WaitOrStop(std::chrono::milliseconds period);
    bool Stopping() const { return handOver_.Stopping(); }

    TGlobal& global_;
    TRsManager& owner_;  // reached only through the hand-over, on the GUI thread
    const QString portName_;    // "/dev/" + port name, for the log
    const QString devicePath_;  // the port as this machine reaches it
    const QString norvaDir_;
    const std::chrono::milliseconds retryPeriod_;
    TGuiHandOver handOver_;

    // Reader thread only.
    TLineAssembler assembler_;
    TEpisode failing_;  // failures to open or read the port since it last opened

    std::atomic<int> openAttempts_{0};
    std::atomic<int> notHandedOver_{0};  // lines dropped by the stop
    int wakeRead_ = -1;  // a byte here wakes the thread out of poll()
    int wakeWrite_ = -1;
};

}  // namespace norva
