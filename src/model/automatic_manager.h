#pragma once

#include "core/manager.h"
#include "core/manager_code.h"
#include "core/notify_timer.h"
#include "model/fifi_device.h"
#include "model/fifi_scn.h"
#include "model/model_env.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <deque>
#include <memory>
#include <vector>

namespace norva {

class TGlobal;
class TSubChannel;
class TTextGrid;

// The automatic extinguishing manager's codes.
enum class TAutomaticCode {
    StopEverywhere = 0,
    SimpleStart = 1,
    UnifiedStart = 2,
    SimpleStop = 3,
    UnifiedStop = 4,
};

// Slot 11 ("Automatic_manager"): starts and stops automatic extinguishing, by
// the zone's scenario or, during auto-configuration and in engineering mode,
// by the simple walk over every executable sub-channel of every enabled loop.
//
// It records every output it switched on, so that every stop reaches it: stop
// everywhere covers the whole record, a zone's stop the outputs started for
// that zone and those started by a walk.
class TAutomaticManager : public TManager, public IFifiLoad, public IFifiWalks {
public:
    explicit TAutomaticManager(TGlobal& global);
    ~TAutomaticManager() override;

    // Always false; 0 stop everywhere, 1 simple start, 2 unified start,
    // 3 simple stop, 4 unified stop.
    bool HandleMessage(int code, const QString& text) override;

    bool ReadFifiTables() override;
    void DropReadTables() override;
    int LoadFifiDevices() override;
    // Rebuilds the scenarios from fifi_scn.
    void LoadScenarios() override;
    void ClearFifi() override;

    void StopEverywhere();
    void SimpleStart(const QString& zone);
    void UnifiedStart(const QString& zone);
    void SimpleStop(const QString& zone);
    void UnifiedStop(const QString& zone);

    const TFifiDeviceController& Devices() const { return devices_; }
    const TFifiScnController& Scenarios() const { return scenarios_; }
    // Outputs switched on and not switched off since.
    int StartedCount() const;
    // A simple walk sends one command per step of this timer, so the CAN
    // sender and everything else run between the commands.
    bool Walking() const { return !walk_.empty(); }
    TNotifyTimer& WalkTimerObject() { return walkTimer_; }
    bool StartWalking(const QString& zone) const override;

private:
    struct TStarted {
        QPointer<TSubChannel> output;
        QString zone;
        bool byWalk = false;
    };

    struct TFifiTables;
    // One command of a simple walk; the last step of a walk ends it.
    struct TWalkStep {
        QPointer<TSubChannel> output;
        QString zone;
        bool start = false;
        bool last = false;
        std::shared_ptr<int> sent;
        std::shared_ptr<QList<QPointer<TSubChannel>>> off;
    };

    bool WalkMode() const;
    void WalkStep();
    void EndWalk(const TWalkStep& step);
    void CancelWalkStarts();
    void LogNoOutput(const QString& zone);
    bool SelectFifiTable(const QString& sql, TTextGrid* grid, const QString& table, const QVariantList& params);
    bool EngineeringMode() const;
    void Walk(bool start, const QString& zone);
    void RunScenario(const QString& zone, bool start);
    void Record(TSubChannel* output, const QString& zone, bool byWalk);
    // Sends "off" to the recorded outputs of the zone (all of them for an
    // empty zone) that `off` does not hold yet, then forgets what is off.
    void StopRecorded(const QString& zone, std::vector<TSubChannel*>* off);
    void LoadFromTree(IShleyfList& loops);
    void LoadFromDatabase(IShleyfList* loops);
    TFifiLog DebugSink();

    TGlobal& global_;
    TModelEnv env_;
    TFifiDeviceController devices_;
    TFifiScnController scenarios_;
    QList<TStarted> started_;
    std::deque<TWalkStep> walk_;
    TNotifyTimer walkTimer_;
    std::unique_ptr<TFifiTables> read_;
};

}  // namespace norva
