#pragma once

#include "core/manager.h"
#include "model/fifi_device.h"
#include "model/fifi_scn.h"
#include "model/model_env.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <vector>

namespace norva {

class TGlobal;
class TSubChannel;

// Slot 11 ("Automatic_manager"): starts and stops automatic extinguishing, by
// the zone's scenario or, during auto-configuration and in engineering mode,
// by the simple walk over every executable sub-channel of every enabled loop.
//
// It records every output it switched on, so that every stop reaches it: stop
// everywhere covers the whole record, a zone's stop the outputs started for
// that zone and those started by a walk.
class TAutomaticManager : public TManager, public IFifiLoad {
public:
    explicit TAutomaticManager(TGlobal& global);
    ~TAutomaticManager() override;

    // Always false; 0 stop everywhere, 1 simple start, 2 unified start,
    // 3 simple stop, 4 unified stop.
    bool HandleMessage(int code, const QString& text) override;

    void LoadFifiDevices() override;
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
    bool Walking() const { return walking_ > 0; }

private:
    struct TStarted {
        QPointer<TSubChannel> output;
        QString zone;
        bool byWalk = false;
    };

    bool WalkMode() const;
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
    int walking_ = 0;
};

}  // namespace norva
