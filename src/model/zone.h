#pragma once

#include "core/integration_services.h"
#include "model/zone_event_cnt.h"
#include "model/zone_rules.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>

namespace norva {

class IUA_XML_NODE;
class TADevice;
class TModelEnv;

// One (loop number, group) pair of a zone's devices: the zone resets its part
// of a loop by group.
struct tZoneGroup {
    std::uint8_t LoopNumber = 0;
    std::uint8_t Group = 0;
    bool operator==(const tZoneGroup&) const = default;
};

class tzoneGroupController {
public:
    // False, and nothing added, when the pair is listed already.
    bool AddUnique(std::uint8_t loopNumber, std::uint8_t group);
    const QList<tZoneGroup>& Groups() const { return groups_; }
    int Count() const { return static_cast<int>(groups_.size()); }

private:
    QList<tZoneGroup> groups_;
};

// One fire zone: its devices, work mode, automation, block and disable
// flags, event counters with escalation rules, and the start-delay countdown
// that hands the zone to automatic extinguishing when it runs out. A QObject
// so that the zone manager's pending list notices a freed zone.
//
// The countdown never releases early, twice from one start, or in a zone that
// must not release: every start, also one after a release, loads the full
// delay, every reset, disable, block and switch to manual start stops it, and
// at expiry a disabled, blocked or manual zone does not release.
class Tzone : public QObject {
public:
    static constexpr int kCountdownReload = 30;
    static constexpr int kManualMode = 3;
    // Between two devices' "block" or "unblock" when the zone is disabled or enabled.
    static constexpr std::chrono::milliseconds kDisablePacing{300};

    // Reads the zone's counters and rules and collects its devices.
    Tzone(TModelEnv& env, int number, int workMode);
    // The same from what the load read: the event classes of events_types and
    // this zone's zone_rules rows (event type, count, new event, work mode).
    Tzone(TModelEnv& env, int number, int workMode, const QStringList& eventTypes,
          const QList<QStringList>& rules);
    ~Tzone() override;

    void SetAutomationBoards(bool on);
    void SetAutomation(bool on);
    // Manual start (mode 3) stops a running countdown.
    void SetWorkMode(int mode);
    void SetBlocked(bool blocked);
    void SetDisabled(bool disabled);
    // Nothing at all when the zone is so already.
    void Disable();
    void Enable();
    bool Reset();
    void ResetAndNotify();
    bool ResetDevicesOfType(int type);
    bool SendCommand(const QString& command);
    void RefreshDevices();
    bool ClearCounters();
    // Counts the event and answers the next event id, -1 for none.
    int LookupRule(int eventType);
    bool IsCounting(int eventType) const;
    // Some event is counted or the countdown runs: a clear would change something.
    bool HasCounts() const { return counters_.AnyCounted() || countdownActive_; }
    std::uint16_t ModbusStatus() const;
    QString WorkModeName(int index) const;

    // Loads the full delay and runs it. False, and nothing changes, while it
    // runs already or while the zone's start is being carried out.
    bool StartCountdown();
    // False when it was not running; a stop that ends a running countdown is logged.
    bool StopCountdown(const QString& reason);
    // One second of the countdown; at 0 the zone's extinguishing starts.
    void Tick();
    bool CountdownActive() const { return countdownActive_; }
    int Countdown() const { return countdown_; }
    // The automatic manager is carrying out this zone's start (a simple walk
    // goes on after the call).
    bool Releasing() const;
    // The start call itself is on the stack.
    bool InReleaseCall() const { return releasing_; }

    int Number() const { return number_; }
    const QString& NumberText() const { return numberText_; }
    // The nickname when it is not blank, else "Зона " and the number.
    QString DisplayName() const;
    bool Automation() const { return automation_; }
    bool Blocked() const { return blocked_; }
    bool Disabled() const { return disabled_; }
    int WorkMode() const { return workMode_; }
    const QList<QPointer<TADevice>>& Devices() const { return devices_; }
    const tzoneGroupController& Groups() const { return groups_; }
    TzoneCntController& Counters() { return counters_; }
    const TzoneRulesController& Rules() const { return rules_; }
    // Devices still waiting for their paced "block" or "unblock".
    int PacedDevicesLeft() const { return static_cast<int>(paced_.size()); }

    QString Building;
    QString Floor;
    QString CellPhone;
    QString Person;
    QString RoomNumber;
    QString Nickname;
    const QStringList* WorkModeNames = nullptr;  // the zone manager's
    IUA_XML_NODE* OpcUaZoneNode = nullptr;
    IUA_XML_NODE* OpcUaActionsFolder = nullptr;
    IUA_XML_NODE* OpcUaStatusesFolder = nullptr;
    int OpcUaZoneNodeId = 0;
    int OpcUaActionsFolderId = 0;
    int OpcUaStatusesFolderId = 0;
    // The zone's node, with its two folders, leaves the address space with the zone.
    TOwnedUaNode OpcUaOwnedNode;

private:
    void LoadCountersAndRules();
    void ApplyCountersAndRules(const QStringList& eventTypes, const QList<QStringList>& rules);
    void CollectOwnDevices();
    void CollectDevices(int zoneNumber, QList<QPointer<TADevice>>* into) const;
    void GroupReset();
    void ResetAllLoops();
    bool EngineeringMode() const;
    bool ExtendedMode() const;
    void RaiseEvent(const QString& eventId);
    void Release();
    void ReloadCountdown();
    void SendNextPaced();
    void Log(const QString& line) const;

    TModelEnv& env_;
    int number_;
    QString numberText_;
    bool automation_ = false;
    bool blocked_ = false;
    bool disabled_ = false;
    int workMode_;
    int countdown_ = kCountdownReload;
    bool countdownActive_ = false;
    bool releasing_ = false;
    QList<QPointer<TADevice>> devices_;
    tzoneGroupController groups_;
    TzoneCntController counters_;
    TzoneRulesController rules_;
    QList<int> uncountedTypes_;  // classes without a counter, logged once each
    QList<QPointer<TADevice>> paced_;
    bool pacedDisable_ = false;
    QTimer pacer_;
};

}  // namespace norva
