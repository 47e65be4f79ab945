#pragma once

#include "core/failure_episode.h"
#include "core/manager.h"
#include "core/manager_code.h"
#include "core/remote_send_share.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>

namespace norva {

class TGlobal;

// The CAN frame manager's codes.
enum class TNewCanCode {
    Received = 0,
    Send = 1,
    SendRaw = 2,
};

// The CAN frame exchange with the loop controllers, slot 9 ("New_Can_manager").
// Received frame lines go to the event engine; lines to send are queued and
// released to the serial link (slot 14) one per tick of SendTimer, so a burst
// of frames never floods the co-processor. The lines pass through unchanged.
// A command sent late is worse than one reported lost: a line the link did not
// take is kept at most MaxLineAge.
// Lines queued while a remote request is handled (TRemoteRequest) wait in a
// queue of their own, within the share of TGlobal::RemoteSend, and leave only
// when the alarm logic's own lines have all left; a full queue drops the
// oldest remote line, an own line only when nothing but own lines is left.
class TNEWCanManager : public TManager {
public:
    // A dead serial link must not let the queue exhaust memory.
    static constexpr int kQueueLimit = 10000;
    static_assert(TRemoteSendShare::kDefaultLines < kQueueLimit);
    static constexpr std::chrono::milliseconds kDefaultMaxLineAge{30000};
    // A busy episode of remote requests ends no sooner after its last refusal.
    static constexpr std::chrono::milliseconds kBusyQuiet{5000};

    using TClock = std::function<std::chrono::steady_clock::time_point()>;

    // Puts one frame text ("<8 hex id>#<16 hex data>") directly on a CAN interface.
    using TRawSender = std::function<void(const QString& frameText)>;

    explicit TNEWCanManager(TGlobal& global, std::chrono::milliseconds tick = std::chrono::milliseconds(10));
    ~TNEWCanManager() override;

    // 0: received line to the engine; 1: queue a line to send; 2: send a frame
    // directly; other codes nothing. Always true.
    bool HandleMessage(int code, const QString& text) override;
    // Stops the send timer for good.
    void Shutdown() override;

    void ReceiveLine(const QString& line);
    // Queues the line as the current remote request's, or as the panel's own.
    void QueueLine(const QString& line);
    void SendRawCan(const QString& frameText);

    // Tick of SendTimer: drops lines older than MaxLineAge, hands the head of
    // the queue to the serial link and removes it once the link took it; an
    // empty queue disables the timer.
    void TxTimer();
    // Enables SendTimer; the main window calls it every second.
    void WakeTxTimer();

    // Null (the default): boards without a direct CAN interface send nothing.
    void SetRawSender(TRawSender sender) { rawSender_ = std::move(sender); }

    void SetMaxLineAge(std::chrono::milliseconds age) { maxLineAge_ = age; }
    // steady_clock by default; tests step their own.
    void SetClock(TClock clock) { clock_ = std::move(clock); }

    int QueueSize() const { return static_cast<int>(CanTxQueue.size() + remoteQueue_.size()); }
    int RemoteQueueSize() const { return static_cast<int>(remoteQueue_.size()); }
    // In the order they leave: own lines first.
    QStringList QueuedLines() const;
    bool TxTimerEnabled() const { return SendTimer.isActive(); }

private:
    struct TQueued {
        QString line;
        std::chrono::steady_clock::time_point queued;
    };

    // Empty when the serial link took the line; otherwise why it did not.
    QString SendToSerialLink(const QString& line);
    void QueueOwn(const QString& line);
    void QueueRemote(const QString& line, bool reserved);
    void PopRemote();
    void OpenBusy();
    void DropStaleLines();
    // How long the oldest waiting line has waited; zero when none waits.
    std::chrono::steady_clock::duration OldestAge() const;
    // Folds the refusals of remote requests into the busy episode, and ends
    // the episodes whose queue has drained to half: a queue that hovers at its
    // bound is one episode, not a line each time a line leaves.
    void NoteEpisodes();
    void ResetCanLog();

    TGlobal& global_;
    TRemoteSendShare& share_;
    std::deque<TQueued> CanTxQueue;     // the alarm logic's own lines
    std::deque<TQueued> remoteQueue_;   // lines of remote requests
    QTimer SendTimer;
    TRawSender rawSender_;
    std::chrono::milliseconds maxLineAge_ = kDefaultMaxLineAge;
    TClock clock_;
    TFailureEpisode sendFailures_;  // tries of a head the link did not take
    TFailureEpisode staleDrops_;    // lines dropped for their age
    TFailureEpisode fullDrops_;     // own lines dropped with nothing else left to give way
    TFailureEpisode remoteBusy_;    // remote requests refused and remote lines dropped
    int remoteRefused_ = 0;         // remote requests refused in the busy episode
    int remoteDropped_ = 0;         // remote lines dropped in the busy episode
    std::chrono::steady_clock::time_point lastRefusal_{};
    bool shutDown_ = false;
};

}  // namespace norva
