#pragma once

#include "core/episode.h"
#include "core/gui_hand_over.h"

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace norva {

class TGlobal;
class TManager;
enum class TRsCode;
class TManagerDispatcher;

// One queued SMS: the user's phone as stored (11 digits, no "+") and the text.
struct tsms {
    QString number;
    QString text;
};

// How long the SMS dialogue waits for the modem. Tests shorten them.
struct TGsmTimings {
    std::chrono::milliseconds queuePoll{10};
    // For the answer to "AT+CMGF=0"; the dialogue goes on when none comes.
    std::chrono::milliseconds modeReply{300};
    // For the ">" prompt after "AT+CMGS="; without it the SMS is not sent.
    std::chrono::milliseconds promptWait{5000};
    // For the modem's verdict on the PDU; silence counts as sent.
    std::chrono::milliseconds pduReply{1000};
    // Between two tries of one SMS, so a short outage cannot use them all up.
    std::chrono::milliseconds retrySpacing{10000};
};

// Works off the SMS queue one SMS at a time in the modem's PDU mode. The modem
// sits behind the serial link (slot 14); every send runs on the GUI thread:
// this thread hands it over and waits, and gives up waiting when it is stopped.
//
// Threads: made, stopped and destroyed on the GUI thread; the sender loop and
// the SMS dialogue on its own thread. The queue and the centre number are
// guarded by their mutexes; the reply flags are atomics; the traffic text is
// the GUI thread's.
class TSendThread : public QThread {
public:
    // A failed SMS is tried again this many times, then dropped, so one SMS the
    // modem keeps refusing cannot hold up the ones behind it. Tries the serial
    // link did not take (no port, a port that takes nothing) do not count.
    static constexpr int kMaxRetries = 3;
    // A silent modem holds each SMS for about 20 s, so an alarm storm (events
    // times users) must not grow the queue without bound. SMS past this are
    // refused; those already queued are kept.
    static constexpr std::size_t kMaxQueuedSms = 200;

    // Refused: the SMS cannot be built; LinkDown: the serial link did not take a line.
    enum class TSmsOutcome { Sent, Failed, Refused, LinkDown, Stopped };

    // `registry` reaches the serial link while the registry is still being
    // built; null: the link is found through global.ManagerDispatcher.
    TSendThread(TGlobal& global, TManagerDispatcher* registry, TGsmTimings timings);
    ~TSendThread() override;

    // Ends the thread, also while it waits for a hand-over that the GUI thread
    // will not run any more. Queued SMS stay unsent.
    void Stop();

    // Any thread. False when the queue is full.
    bool QueueSms(const QString& number, const QString& text);
    QList<tsms> QueuedSms() const;
    void SetSmsCentreNumber(const QString& number);
    QString SmsCentreNumber() const;
    // The centre address field of the last SMS dialogue.
    QString SmsCentreField() const;
    void SetMirror(bool on) { mirror_.store(on); }
    bool Mirror() const { return mirror_.load(); }
    // The reply parser notes what the modem said.
    void NoteReply(bool ok, bool prompt, bool error);

    // "g" + command as a line (the serial link appends CR); "g" + text raw.
    // From the sender thread they are handed to the GUI thread. The answer is
    // the serial link's: false when the line did not leave.
    bool SendCmd(const QString& command);
    bool SendRaw(const QString& text);

    // The PDU-mode dialogue for one SMS (sender thread).
    TSmsOutcome SendSms(const tsms& sms);

    // A send waits for the GUI thread; lets a test stop the thread just then.
    bool HandOverPending() const { return handOver_.Pending(); }
    // Failed tries of the queue's head so far.
    int Attempts() const { return attempts_.load(); }

protected:
    void run() override;

private:
    enum class TReply { None, Ok, Prompt, Error };

    // GUI thread: the serial-link call, then the traffic mirror.
    bool SendNow(TRsCode code, const QString& text, const QString& traffic);
    void MirrorTraffic();
    TManager* Link() const;
    bool OnGuiThread(const std::function<bool()>& send);
    // The serial link takes lines now: it is there and its port is not stuck.
    bool LinkTakesLines(TManager* link) const;

    void ClearFlags();
    // Waits until the modem answers one of the wanted replies, the limit
    // passes or the thread is stopped; ERROR always ends the wait.
    TReply AwaitReply(std::chrono::milliseconds limit, bool wantOk, bool wantPrompt);
    // False when told to stop meanwhile.
    bool Pause(std::chrono::milliseconds period);
    TSmsOutcome Failed(const tsms& sms, const QString& why);
    TSmsOutcome LinkDown(const tsms& sms, const QString& why);
    bool Stopping() const { return handOver_.Stopping(); }
    void Log(const QString& line) const;

    TGlobal& global_;
    TManagerDispatcher* registry_;
    const TGsmTimings timings_;

    mutable std::mutex queueMutex_;
    std::deque<tsms> queue_;
    TEpisode smsRefusals_;  // SMS refused by the full queue; guarded by queueMutex_
    std::atomic<int> attempts_{0};  // failed tries of the queue's head; written by the sender thread
    bool linkDown_ = false;         // a try found the link not taking lines; sender thread only

    mutable std::mutex centreMutex_;
    QString centreNumber_;
    QString centreField_;

    QString trafficText_;  // GUI thread only
    TEpisode linkRefusals_;  // GUI thread only
    std::atomic<bool> mirror_{false};

    std::atomic<bool> okFlag_{false};
    std::atomic<bool> promptFlag_{false};
    std::atomic<bool> errorFlag_{false};

    TGuiHandOver handOver_;  // sends to the GUI thread, the dialogue's waits, the stop
};

}  // namespace norva
