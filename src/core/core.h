#pragma once

#include "core/aliase.h"
#include "core/log_episode.h"

#include <QDateTime>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <optional>

namespace norva {

class IMainForm;
class IShleyfLookup;
class ISystemTest;
class TGlobal;

// The event engine: turns received CAN lines and event ids into the actions of
// their rules. Everything runs on the GUI thread; handlers called from an event
// raise further events and lines, so what arrives during a drain is queued and
// the drain loop guards itself against re-entry.
class TCore {
public:
    // The received-line record keeps this many of the newest lines.
    static constexpr int kReceivedLineLimit = 10000;
    // Nesting depth of running events (follow-up chains and inline events);
    // deeper events are refused, so a cycle in the rules cannot exhaust the stack.
    static constexpr int kMaxEventDepth = 64;
    // Lines and queued events one drain takes before it gives up on them: two
    // events that raise each other through the queue would never end it.
    static constexpr int kDefaultDrainLimit = 1000;

    using TClock = std::function<QDateTime()>;

    explicit TCore(TGlobal& global);
    ~TCore();
    TCore(const TCore&) = delete;
    TCore& operator=(const TCore&) = delete;

    // Records and queues the line and, unless a drain is under way, drains both
    // queues. Always true.
    bool AddCanMsg(const QString& line);
    // Queues the event (with the current event context) while the engine is busy
    // and answers true; otherwise runs it at once and answers false.
    bool AddEvent(const QString& eventId);
    // Runs the event's action rows now. False only when the event could not run
    // (nesting too deep, the action rows could not be read).
    bool ProcessEvent(const QString& eventId);
    // Decodes the line, finds its event and runs it; true when an event ran.
    bool ProcessCanMsg(const QString& line);
    // Controller discovery while auto-configuration runs; every line it does
    // not consume goes to ProcessCanMsg. Always false.
    bool ProcessCanMsgExtended(const QString& line);
    // Logs the decoded identifier; true when the second, device line was written.
    bool TraceCanMsg(const QString& line);
    // The event's event_type_id from table events; empty when there is none.
    QString GetEventTypeId(const QString& eventId);

    void SetExtendedMode(bool on) { extendedMode_ = on; }
    bool ExtendedMode() const { return extendedMode_; }

    // Writes the received-line record to "rsRXDump" (one line per entry) and
    // empties it; the record is kept when the file cannot be written.
    void SaveRxDump();
    const std::deque<QString>& ReceivedLines() const { return received_; }

    // An action's handler names the event that runs in place of the remaining rows.
    void SetNextEvent(const QString& eventId) { nextEvent_ = eventId; }
    const QString& NextEvent() const { return nextEvent_; }

    // Read by the Modbus server's connection threads.
    bool Busy() const { return busy_.load(); }
    bool Draining() const { return draining_; }
    bool EventRunning() const { return eventDepth_ > 0; }

    // Set when the panel has no loops or the engineering switch is on; never reset.
    void SetEngineeringMode(bool on) { engineeringMode_ = on; }
    bool EngineeringMode() const { return engineeringMode_; }

    // Windows the discovery handling reaches; null (the default) skips them.

    // Directory of "rsRXDump"; empty (the default) is the current directory.
    void SetDumpDir(const QString& dir) { dumpDir_ = dir; }
    // Source of the date and time written into the event context.
    void SetClock(TClock clock) { clock_ = std::move(clock); }
    void SetDrainLimit(int limit) { drainLimit_ = limit; }

private:
    struct TQueuedEvent {
        QString eventId;
        TAliase context;  // the event context as it was when the event was raised
    };
    struct TParsedLine;

    void WaitForModbus();
    IShleyfLookup* Loops() const;
    TAliase& Context() const;
    void Log(const QString& line) const;
    void Record(const QString& line);
    void DrainQueues();
    // False once the drain's limit is reached.
    bool DrainLines();
    bool CountDrained(const QString& what);
    void CutCycle();
    bool RunActionRows(const QString& eventId);
    // False on a database failure; `eventId` is left alone when no rule matches.
    bool FindRule(const TParsedLine& parsed, const QString& eventSender, bool personal,
                  std::optional<int>* eventId);
    void SetLineContext(const QString& line, const TParsedLine& parsed);

    TGlobal& global_;
    QRecursiveMutex lock_;
    std::deque<QString> received_;
    bool extendedMode_ = false;
    int missingLoopCounter_ = 0;
    std::atomic<int> eventDepth_{0};
    std::deque<QString> lineQueue_;
    std::deque<TQueuedEvent> eventQueue_;
    QString nextEvent_;
    std::atomic<bool> draining_{false};
    std::atomic<bool> busy_{false};
    bool engineeringMode_ = false;

    QString dumpDir_;
    TClock clock_;

    int drainLimit_ = kDefaultDrainLimit;
    int drained_ = 0;                    // lines and events taken by the current drain
    std::map<QString, int> drainedIds_;  // how often each event id and line ran in it
    // A failing read of rules or actions is logged once per episode.
    TLogEpisode rulesFailing_;
    TLogEpisode actionsFailing_;
};

}  // namespace norva
