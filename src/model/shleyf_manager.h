#pragma once

#include "core/manager.h"
#include "core/manager_code.h"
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
class TConfigurationWriter;
class TControllerDiscovery;
class TEventNamer;
class TInstallationLoader;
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

// The loop manager's codes; the event engine's action rows send 0 to 11 and 100.
enum class TShleyfCode {
    Renumber = 0,
    LoopCommand = 4,
    DeviceCommand = 5,
    SubChannelCommand = 6,
    CheckDisabledDevices = 10,
    CheckDevices = 11,
    Clear = 16,
    Load = 99,
    Classify = 100,
};

// The loop manager (slot 5): owns the loops of this panel with their devices
// and sub-channels and answers the lookups of the event engine and the panel
// objects. Its work is done by the parts it owns: the installation loader
// (codes 99 and 16), the event namer (naming the objects of a loop event,
// classifying the report, the device checks), controller discovery and the
// configuration writer.
class TShleyfManager : public TManager,
                       public IShleyfLookup,
                       public IShleyfTree,
                       public IShleyfList,
                       public IPeerLoops {
public:
    explicit TShleyfManager(TGlobal& global);
    ~TShleyfManager() override;

    bool HandleMessage(int code, const QString& text) override;
    void Shutdown() override;

    TInstallationLoader& Loader() { return *loader_; }
    TEventNamer& Namer() { return *namer_; }
    TControllerDiscovery& Discovery() { return *discovery_; }
    TConfigurationWriter& Writer() { return *writer_; }

    // What the screen and the other managers provide; null skips them.
    void SetTilePanel(IShleyfWidgetPanel* panel) { tilePanel_.Set(panel); }
    IShleyfWidgetPanel* TilePanel() const { return tilePanel_.Get(); }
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
    void SetLoadInSteps(bool stepped);
    // A load whose tables were read is still building its loops.
    bool Building() const;
    TNotifyTimer& BuildTimerObject();

    // Lookups.
    int ShleyfCount() const override { return static_cast<int>(loops_.size()); }
    TNewShleyf* GetShleyf(int index) const override;
    TNewShleyf* FindShleyf(int systemId, int channel) const;
    TNewShleyf* FindShleyfByNumber(int number) const override;
    bool AnyDeviceDisabled() const override;
    const QStringList& ExecutableSubTypes() const override;
    bool CollectZoneDevices(int zone, std::vector<TADevice*>* devices) const;
    void ResetAllLoops();
    const std::map<int, QString>& DeviceTypeNames() const;

    // IShleyfLookup
    int DeviceType(int sysId, int shnum, int subId) const override;
    int ShleyfType(int sysId, int shnum) const override;
    int ShleyfNumber(int sysId, int shnum) const override;
    bool AutoConfig() const override;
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
    bool Loaded() const;

    TNewShleyf* CreateShleyf(const QString& id, const QString& serial, int systemId, int channel, int number,
                             int type);
    IShleyfWidget* CreateShleyfTile(int systemId, int channel, int number);
    // The loop keeps the tile as its main-screen tile and the tile the loop; null skips.
    void BindTile(TNewShleyf* loop, IShleyfWidget* tile);
    // Frees every loop with its devices and sub-channels.
    void FreeLoops();
    // The prefix of the loop manager's own frames.
    static QString FramePrefix() { return QStringLiteral("e"); }
    // Frame texts to the CAN frame manager, prefix + identifier + count + data + CR.
    bool SendFrame(const QString& prefix, int command, int systemId, int address, int channel,
                   const QStringList& data);
    bool SendFrameBytes(const QString& prefix, int command, int systemId, int address, int channel,
                        const QList<int>& data);

    // Operations behind the codes.
    bool LoadInstallation();
    void ClearInstallation();
    void Renumber(const QStringList& items);
    void SendLoopCommand(TNewShleyf* loop, const QString& command);
    void SendDeviceCommand(TNewShleyf* loop, const QString& address, const QString& command);
    void SendSubChannelCommand(TNewShleyf* loop, TADevice* device, const QString& subType, const QString& command);

    void SetAutoConfig(bool on);
    // Writes the configured register values to the hardware (see TConfigurationWriter).
    bool WriteConfiguration(IProgressBar* progress, std::function<void()> done = {});

    TModelEnv& Env() { return env_; }
    using TManager::DebugLog;

private:
    void LogLine(const QString& line) const;

    TGlobal& global_;
    TModelEnv env_;
    std::vector<std::unique_ptr<TNewShleyf>> loops_;
    TGuarded<IShleyfWidgetPanel> tilePanel_;
    TGuarded<IFloorKeeper> floorKeeper_;
    std::unique_ptr<IFloorKeeper> ownFloorKeeper_;
    std::unique_ptr<TInstallationLoader> loader_;
    std::unique_ptr<TEventNamer> namer_;
    std::unique_ptr<TControllerDiscovery> discovery_;
    std::unique_ptr<TConfigurationWriter> writer_;
    bool traceOn_ = false;
};

}  // namespace norva
