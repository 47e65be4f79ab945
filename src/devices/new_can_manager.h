#pragma once

#include "core/episode.h"
#include "core/manager.h"
#include "core/manager_code.h"
#include "core/remote_send_share.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <utility>

namespace norva {

class TGlobal;

// The CAN frame manager's codes.
enum class TNewCanCode {
    Received = 0,
    Send = 1,
    SendRaw = 2,
};

// The CAN frame exchange with the loop controllers, slot 9 ("New_Can_manager").
// Received frame lines go to the event engine. Every line the panel writes to
// the co-processor (CAN frames, LED, relay, register, card-reader, control-line
// and modem lines) is queued here and released to the serial link (slot 14)
// one per tick of SendTimer, so a burst never floods the co-processor. The
// lines pass through unchanged.
// A command sent late is worse than one reported lost: a line the link did not
// take is kept at most MaxLineAge. A link whose buffer is full is tried again
// at the next tick.
// A line for an output (an LED, a relay, the card reader, a sub-channel's
// command, a register write) replaces the line for the same output still
// waiting, own or remote: a state is sent once, and an older command never
// leaves after a newer one.
// Lines queued while a remote request is handled (TRemoteRequest) wait in a
// queue of their own, within the client's part of TGlobal::RemoteSend, and
// leave only when the alarm logic's own lines have all left; a full queue drops
// the oldest remote line, an own line only when nothing but own lines is left.
class TNEWCanManager : public TManager {
public:
    // A dead serial link must not let the queue exhaust memory.
    static constexpr int kQueueLimit = 10000;
    static_assert(2 * TRemoteSendShare::kDefaultLines < kQueueLimit);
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
    // False when a remote request has no room left for it (the line is refused).
    bool QueueLine(const QString& line);
    // The serial link's other lines (LED, relay, register, card reader,
    // control lines, modem): as QueueLine, and an idle queue starts at once
    // rather than at the next wake-up; `raw` is written without a line end.
    bool QueueForLink(const QString& text, bool raw);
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

    // The output a line sets, empty for a line that is no output's state or
    // command: "LED5", "PCN2", the card reader "k", a sub-channel command
    // (frame kind, identifier and sub-channel type), a register write.
    static QString OutputOf(const QString& line);

private:
    struct TQueued {
        QString line;
        std::chrono::steady_clock::time_point queued;
        QString client;  // the remote client; empty for the panel's own lines
        QString output;  // OutputOf(line)
        bool raw = false;
        std::uint64_t serial = 0;
    };
    using TQueue = std::list<TQueued>;
    enum class TSent { Taken, Full, Failed };

    bool Queue(const QString& line, bool raw);
    // Lines that the link did not take rest until the next wake-up.
    void Rest();
    // Empty when the serial link took the line; otherwise why it did not.
    TSent SendToSerialLink(const TQueued& line, QString* why);
    void Push(TQueue& queue, TQueued item);
    // Removes a waiting line: gives its room back and forgets its output.
    void Erase(TQueue& queue, TQueue::iterator it);
    void ReplaceOutput(const QString& output);
    void PopRemote();
    // A refusal puts off the end of the busy episode; a dropped line only opens or counts.
    void OpenBusy(std::optional<std::chrono::steady_clock::time_point> refusedAt = std::nullopt);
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
    TQueue CanTxQueue;     // the alarm logic's own lines
    TQueue remoteQueue_;   // lines of remote requests
    // Where the line waiting for each output is: in the remote queue or not.
    QHash<QString, std::pair<bool, TQueue::iterator>> outputs_;
    std::uint64_t nextSerial_ = 0;
    QTimer SendTimer;
    TRawSender rawSender_;
    std::chrono::milliseconds maxLineAge_ = kDefaultMaxLineAge;
    TClock clock_;
    TEpisode sendFailures_;            // tries of a head the link did not take
    TEpisode staleDrops_;              // lines dropped for their age
    TEpisode fullDrops_;               // own lines dropped with nothing else left to give way
    TEpisode remoteBusy_{kBusyQuiet};  // remote requests refused and remote lines dropped
    int remoteRefused_ = 0;            // remote requests refused in the busy episode
    int remoteDropped_ = 0;            // remote lines dropped in the busy episode
    bool shutDown_ = false;
    bool resting_ = false;  // the link did not take a line: tried again at the next wake-up
};

}  // namespace norva
