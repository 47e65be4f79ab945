#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace norva {

class TGlobal;
class TRsManager;

// Cuts the co-processor's byte stream into lines: a CR completes a line, a NUL
// is skipped, every other byte (LF included) belongs to the line. A line keeps
// its first kLineLimit characters.
class TLineAssembler {
public:
    static constexpr int kLineLimit = 255;

    // The lines that the bytes complete, in order.
    QStringList Feed(const char* bytes, qsizetype size);
    // Drops a partial line (the port was opened again).
    void Reset() { pending_.clear(); }

private:
    QByteArray pending_;
};

// Reads lines from the co-processor's port and hands each one to the GUI
// thread, where DispatchLine routes it by its first letter. The reader never
// gives up: while the port is missing, not writable or failing it tries again
// every retry period, logging once per failure episode.
class TRsReadThread : public QThread {
public:
    // Runs the stty command for the manager's speed.
    TRsReadThread(TGlobal& global, TRsManager& owner, std::chrono::milliseconds retryPeriod);
    ~TRsReadThread() override;

    // Ends the thread, also while it waits for a hand-over the GUI thread will
    // not run any more; lines not yet dispatched are dropped.
    void Stop();

    // GUI thread only, from here on.
    // Sets the port speed with stty; only a speed of decimal digits is used.
    void SetBaud(const QString& speed);
    void RunCommand(const QStringList& argv);
    // Drops the echo of the last sent line, then routes the line.
    void DispatchLine(const QString& line);

    void SetLastSent(const QString& text) { lastSent_ = text; }
    const QString& LastSent() const { return lastSent_; }
    // Non-zero: card codes go to the password dialog; 0: to the card-binding window.
    void SetCardTarget(std::uint8_t target) { cardTarget_ = target; }
    std::uint8_t CardTarget() const { return cardTarget_; }

    // How often the port was tried; lets a test wait for retries.
    int OpenAttempts() const { return openAttempts_.load(); }
    // A line waits for the GUI thread.
    bool HandOverPending() const { return handOverPending_.load(); }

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
    void HandOver(const QString& line);
    void Route(const QString& line);
    bool Stopping() const { return stop_.load(); }

    TGlobal& global_;
    TRsManager& owner_;
    const QString portName_;     // "/dev/" + port name, for the log
    const QString devicePath_;   // the port as this machine reaches it
    const QString norvaDir_;
    const std::chrono::milliseconds retryPeriod_;

    // Reader thread only.
    TLineAssembler assembler_;
    bool failing_ = false;

    // GUI thread only.
    QString lastSent_;
    std::uint8_t cardTarget_ = 1;

    std::atomic<bool> stop_{false};
    std::atomic<int> openAttempts_{0};
    std::atomic<bool> handOverPending_{false};
    int wakeRead_ = -1;   // a byte here wakes the thread out of poll()
    int wakeWrite_ = -1;
    QMutex handOverMutex_;  // guards handOverDone_
    QWaitCondition handOverDoneCond_;
    bool handOverDone_ = false;
};

}  // namespace norva
