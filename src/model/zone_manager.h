#pragma once

#include "core/manager.h"
#include "core/manager_code.h"
#include "core/model_services.h"
#include "model/model_env.h"
#include "model/shleyf_manager.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace norva {

class TGlobal;
class Tzone;

// The zone manager's codes, sent by the event engine's action rows.
enum class TZoneCode {
    Count = 0,
    ZoneCommand = 1,
    Raise = 2,
    AutomationOn = 3,
    AutomationOff = 4,
    RefreshBoards = 5,
    WorkModeEvent = 8,
    AlarmEvent = 9,
    ZoneCounting = 10,
    AnyZoneCounting = 11,
    StartCountdown = 12,
    StopCountdown = 13,
    PeerFire = 14,
    PeerFire2 = 15,
};

// Slot 8 ("Zone_manager"): owns the zones, loads them, finds them by number
// text, carries out the zone actions of the event engine, and runs the start-
// delay countdowns of the zones in its pending list once a second.
class TZoneManager : public TManager,
                     public IZoneLookup,
                     public IZoneCounters,
                     public IZoneLoad,
                     public IZoneNames,
                     public IPeerZones {
public:
    explicit TZoneManager(TGlobal& global);
    ~TZoneManager() override;

    // Always false; the codes are in the .cpp's table.
    bool HandleMessage(int code, const QString& text) override;

    bool ReadZoneTables() override;
    void DropReadTables() override;
    int LoadZones() override;
    // Stops every countdown and empties the pending list before freeing the zones.
    void ClearZones() override;
    void Clear() { ClearZones(); }

    // Exact comparison with the zone's number text: "03" is not zone 3.
    Tzone* FindZone(const QString& numberText) const;
    int ZoneCount() const { return static_cast<int>(zones_.size()); }
    Tzone* ZoneAt(int index) const;
    int MaxZoneNumber() const;
    bool AnyZoneDisabled() const;
    bool NoZoneInManualMode() const;
    void RefreshAutomationBoards(bool noManualZone);
    bool ClearZoneCounters(const QString& numberText) override;
    bool ZoneCountdownActive(const QString& numberText) const override;
    bool ZoneHasCounts(const QString& numberText) const override;
    // Stops the countdown, resets the zone and tells the peers; null for no zone.
    Tzone* ResetZoneByNumber(const QString& numberText);
    // A peer's "zone_reset".
    void ResetZone(const QString& numberText) override { ResetZoneByNumber(numberText); }
    std::optional<TZoneNames> FindZoneNames(const QString& numberText) const override;
    // The main window's one-second clock.
    void TickCountdowns();
    bool RefreshZoneOneDevices() override;

    const QStringList& WorkModeNames() const { return workModeNames_; }
    bool IsPending(const Tzone* zone) const;
    int PendingCount() const { return static_cast<int>(pending_.size()); }

    // The operations behind the codes.
    void CountEvent(const QString& zoneNumber, const QString& eventType);
    void RaiseOwnEvent(const QString& runningEvent);
    void AutomationOn(Tzone* zone);
    void AutomationOff(Tzone* zone);
    void StartCountdown(Tzone* zone);
    void StopCountdown(Tzone* zone, const QString& reason);
    void ZoneWorkModeEvent(Tzone* zone);
    void ZoneAlarmEvent(Tzone* zone);
    void ZoneCounting(Tzone* zone, const QString& eventType);
    void AnyZoneCounting(const QString& eventType);
    void PeerZoneEvent(const QString& zoneNumber, int eventId);

private:
    struct TZoneTables;
    bool SelectZoneTable(const QString& sql, QStringList* list, const QString& table);
    int BuildZones(const TZoneTables& tables);

    // The zone of "zonenum", its names put into the event context; null when
    // there is none (a number that is no decimal number is logged).
    Tzone* ContextZone(int code);
    void PutZoneNames(const Tzone* zone);
    void SetNextEvent(const QString& eventId);
    bool ExtendedMode() const;
    void SwitchLed(int led, bool on);
    std::optional<int> EventType(const QString& text, int code);

    TGlobal& global_;
    TModelEnv env_;
    std::vector<std::unique_ptr<Tzone>> zones_;
    // Zones whose countdown was started and not stopped, in start order.
    QList<QPointer<Tzone>> pending_;
    QStringList workModeNames_;
    std::unique_ptr<TZoneTables> read_;
    bool ticking_ = false;
};

}  // namespace norva
