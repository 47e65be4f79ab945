#pragma once

#include "core/manager.h"
#include "core/model_services.h"
#include "core/notify_timer.h"
#include "core/tiles_services.h"
#include "model/guarded.h"
#include "model/model_env.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace norva {

class TADevice;
class TAliase;
class TGlobal;
class TNewShleyf;
class TRegister;
class TSubChannel;
class TminimalBaseObject;
class TTextGrid;

// A zone as the loop manager names it in the event context.
struct TZoneNames {
    QString nickname;
    QString building;
    QString cellPhone;
    QString person;
    QString roomNumber;
    QString floorName;
};

// A zone's names as the loop manager puts them into the event context; the
// zone manager (slot 8) answers it.
class IZoneNames {
public:
    virtual ~IZoneNames() = default;
    // The zone whose number text equals `number`; none when there is no such zone.
    virtual std::optional<TZoneNames> FindZoneNames(const QString& number) const = 0;
};

// The configuration dialog's progress bar.
class IProgressBar {
public:
    virtual ~IProgressBar() = default;
    virtual void SetPosition(int position) = 0;
    virtual int Position() const = 0;
    virtual void SetMaximum(int maximum) = 0;
    virtual int Maximum() const = 0;
};

// Fills the base codes (class name = command code) from table base_codes,
// as the main window does when it is created. False when the table could not be read.
bool LoadBaseCodes(TGlobal& global);

// The loop manager (slot 5): owns the loops of this panel with their devices
// and sub-channels, loads them from the configuration database (code 99),
// names the objects of every loop event in the event context and classifies
// the report (code 100), discovers and registers new loop controllers, and
// answers the lookups of the event engine and the panel objects.
class TShleyfManager : public TManager,
                       public IShleyfLookup,
                       public IShleyfTree,
                       public IShleyfList,
                       public IPeerLoops {
public:
    static constexpr int kRegistrationMs = 3000;
    static constexpr int kWritePauseMs = 500;
    static constexpr int kDevicesPerStep = 16;

    explicit TShleyfManager(TGlobal& global);
    ~TShleyfManager() override;

    bool HandleMessage(int code, const QString& text) override;
    void Shutdown() override;

    // What the screen and the other managers provide; null skips them.
    void SetTilePanel(IShleyfWidgetPanel* panel) { tilePanel_.Set(panel); }
    void SetFloorKeeper(IFloorKeeper* keeper) { floorKeeper_.Set(keeper); }
    // The manager keeps the floors for the whole run; they go after the loops.
    void OwnFloorKeeper(std::unique_ptr<IFloorKeeper> keeper)
    {
        ownFloorKeeper_ = std::move(keeper);
        floorKeeper_.Set(ownFloorKeeper_.get());
    }
    IFloorKeeper* FloorKeeper() const { return floorKeeper_.Get(); }
    // The load builds its loops a few devices per timer step, so the GUI runs
    // between them; off, the whole build runs within code 99 (tests, tools).
    void SetLoadInSteps(bool stepped) { loadInSteps_ = stepped; }
    // A load whose tables were read is still building its loops.
    bool Building() const { return plan_ != nullptr; }
    TNotifyTimer& BuildTimerObject() { return buildTimer_; }

    // Lookups.
    int ShleyfCount() const override { return static_cast<int>(loops_.size()); }
    TNewShleyf* GetShleyf(int index) const override;
    TNewShleyf* FindShleyf(int systemId, int channel) const;
    TNewShleyf* FindShleyfByNumber(int number) const override;
    bool AnyDeviceDisabled() const override;
    const QStringList& ExecutableSubTypes() const override { return executableSubTypes_; }
    bool CollectZoneDevices(int zone, std::vector<TADevice*>* devices) const;
    void ResetAllLoops();
    const std::map<int, QString>& DeviceTypeNames() const { return typeNames_; }

    // IShleyfLookup
    int DeviceType(int sysId, int shnum, int subId) const override;
    int ShleyfType(int sysId, int shnum) const override;
    int ShleyfNumber(int sysId, int shnum) const override;
    bool AutoConfig() const override { return autoConfig_; }
    bool TraceOn() const override { return traceOn_; }
    bool LoopCreatedDuringAutoConfig(int sysId, int shnum) const override;
    bool HasDeviceTypeName(int type) const override;
    void AddDiscoveredDevice(int sysId, int shnum, int subId, int type) override;
    void MarkLoopReady(int sysId, int shnum) override;
    void AddSerialNumber(const QString& serial) override;

    // IPeerLoops
    int PeerLoopCount() const override { return ShleyfCount(); }
    IPeerLoop* PeerLoop(int index) override;

    void SetTraceOn(bool on) { traceOn_ = on; }
    bool Loaded() const { return loaded_; }

    TNewShleyf* CreateShleyf(const QString& id, const QString& serial, int systemId, int channel, int number,
                             int type);
    IShleyfWidget* CreateShleyfTile(int systemId, int channel, int number);
    // Frame texts to the CAN frame manager, prefix + identifier + count + data + CR.
    bool SendFrame(const QString& prefix, int command, int systemId, int address, int channel,
                   const QStringList& data);
    bool SendFrameBytes(const QString& prefix, int command, int systemId, int address, int channel,
                        const QList<int>& data);

    // Operations behind the codes.
    bool LoadInstallation();
    void ClearInstallation();
    void ForgetConfigReads();
    void Renumber(const QStringList& items);
    void CheckDisabledDevices(TNewShleyf* loop);
    void CheckDevices(TNewShleyf* loop);
    void Classify(TNewShleyf* loop, TADevice* device, TSubChannel* sub, int sender);

    // Controller discovery.
    void SetAutoConfig(bool on);
    void RegistrationTimer();
    void RegisterController(const QString& serial);
    bool IsSerialKnown(const QString& serial) const;
    // System id and channel of the loop row at this position among the panel's rows.
    static int NextSystemId(int position) { return 1 + position / 2; }
    static int NextChannel(int position) { return position % 2; }
    // One above the highest system id in use (1 without loops); -1 when none is left.
    int NextFreeSystemId() const;
    TNotifyTimer& RegistrationTimerObject() { return registrationTimer_; }
    const std::set<QString>& SerialNumbers() const { return serials_; }

    // Writes the configured register values to the hardware, one frame at a
    // time with the pauses paced by a timer; `done` runs when the last frame
    // has left (or the walk was cancelled). False when a walk is already running.
    bool WriteConfiguration(IProgressBar* progress, std::function<void()> done = {});
    bool Writing() const { return !writeSteps_.empty() || writeTimer_.Enabled(); }
    TNotifyTimer& WriteTimerObject() { return writeTimer_; }

    TModelEnv& Env() { return env_; }

private:
    struct TTarget;
    struct TWriteStep {
        std::function<void()> run;
        bool pauseAfter = false;
        bool counts = false;  // a register write: moves the progress bar
    };
    struct TLoopRow;
    struct TLoadPlan;

    TAliase& Ctx() const;
    IZoneNames* ZoneNames() const;
    std::optional<TZoneNames> FindZone(int zone) const;
    void LogLine(const QString& line) const;
    bool FindTarget(int sender, TTarget* target);
    void NameTarget(TTarget& target, int sender);
    void PutPlacement(const TZoneNames& zone);
    bool NameDeviceByRule(TADevice* device, const std::optional<TZoneNames>& zone, const QString& fallback);
    void PutReportKeys(TRegister* reg, TNewShleyf* loop, TADevice* device, int sender);
    TRegister* ReportRegister(TminimalBaseObject* object, int sender, const QString& listName) const;
    void NameForDeviceEvent(TNewShleyf* loop, TADevice* device, const std::optional<TZoneNames>& zone);
    // The load: every table is read first; any failure refuses the whole load
    // before anything is built. Then the loops are built in steps.
    bool ReadLoadTables(std::vector<TLoopRow>* rows);
    bool ReadLoopDevices(TLoopRow* row);
    bool ReadSubChannelTable();
    bool ReadZoneAndFifiTables();
    bool Select(const QString& sql, TTextGrid* grid, const QVariantList& params, const QString& what);
    void StartBuild(std::vector<TLoopRow> rows);
    void BuildStep();
    bool BuildNextDevice();
    void FinishLoad();
    // Once per object until the installation changes; false when not logged.
    bool ReportUnknown(const QString& key, const QString& line);
    void BindTile(TNewShleyf* loop, IShleyfWidget* tile);
    void EnterEngineeringMode();
    void RunWriteSteps();
    void CancelWrite(const QString& why);

    TGlobal& global_;
    TModelEnv env_;
    std::vector<std::unique_ptr<TNewShleyf>> loops_;
    std::map<int, QString> typeNames_;
    QStringList executableSubTypes_;
    std::set<QString> serials_;
    TNotifyTimer registrationTimer_;
    TNotifyTimer writeTimer_;
    std::vector<TWriteStep> writeSteps_;
    std::size_t writeNext_ = 0;
    TGuarded<IProgressBar> writeProgress_;
    std::function<void()> writeDone_;
    TGuarded<IShleyfWidgetPanel> tilePanel_;
    TGuarded<IFloorKeeper> floorKeeper_;
    std::unique_ptr<IFloorKeeper> ownFloorKeeper_;
    std::unique_ptr<TLoadPlan> plan_;
    TNotifyTimer buildTimer_;
    bool loadInSteps_ = true;
    std::set<QString> unknownReported_;
    bool autoConfig_ = false;
    bool traceOn_ = false;
    bool loaded_ = false;     // set by the first complete load; never cleared
    bool installed_ = false;  // a load stands that code 16 has not cleared
    bool loading_ = false;
};

}  // namespace norva
