#pragma once

#include "core/model_services.h"
#include "core/tiles_services.h"
#include "model/group_controller.h"
#include "model/guarded.h"
#include "model/minimal_base_object.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace norva {

class TADevice;

// One alarm loop of a loop controller (channel 0 or 1 of a system id). Owns
// its devices; tracks whether it is switched on and initialising; derives its
// status text, colour and status word; keeps its tiles and the upper level up
// to date; keeps the zone groups and the ring of devices switched on through
// sub-channel 129.
class TNewShleyf : public TminimalBaseObject, public IShleyfTileLoop, public IPeerLoop {
public:
    static constexpr TColor kOffColor = 0xFF0000;
    static constexpr int kRingSize = 5;
    static constexpr int kRingSubType = 129;

    struct TIdentity {
        QString databaseId;
        QString serialNumber;
        std::uint8_t systemId = 0;
        std::uint8_t channel = 0;
        int loopNumber = 0;
        int type = 0;
    };

    TNewShleyf(TModelEnv& env, const TIdentity& identity);
    ~TNewShleyf() override;

    // "off" and "disable" both send "disable".
    void SendCommand(const QString& name) override;
    void ResetGroup(int group);
    void EnableAll();

    void SetEnabled(bool on) override;
    void SetEnabledState(bool on);
    void UpdateStatus();

    QString StatusText() const;
    TColor StatusColor() const;
    QString StatusColorText() const;
    std::uint16_t StatusWord() const;

    void ResetWithCommand();
    void ResetState();
    void Reset();
    void RememberDevice(TADevice* device);
    // The devices in the ring, oldest first.
    std::vector<TADevice*> Ring() const;

    int DeviceCount() const { return static_cast<int>(devices_.size()); }
    TADevice* GetDevice(int index) const { return DeviceAt(index); }
    TADevice* DeviceAt(int index) const;
    TADevice* FindDevice(int address) const;
    // Replaces the first device with the same address.
    TADevice* AddDevice(const QString& databaseId, int systemId, int address, int channel, int type, int zone);
    void ClearDevices() override;
    // IShleyfTileLoop, as the loop's main-screen tile reaches it.
    int TileLoopNumber() const override { return LoopNumber; }
    bool TileLoopEnabled() const override { return Enabled; }
    void SetDeviceDiscovery(bool on) override { CreatedDuringAutoConfig = on; }
    QString DeviceColorList() const;
    // IPeerLoop
    IRegisterValue* PeerData(int code) override;
    bool HasPeerCommand(int code) const override { return FindCommand(code) != nullptr; }
    void ExecutePeerCommand(int code) override;
    int PeerLoopNumber() const override { return LoopNumber; }
    QString PeerDeviceColorList() const override { return DeviceColorList(); }
    QString PeerStatusText() const override { return StatusText(); }
    QString PeerStatusColorText() const override { return StatusColorText(); }
    IPeerDevice* PeerDevice(int address) override;
    // 0 when the loop type has no such register.
    std::int32_t DevCntIn() const;
    std::int32_t DevCntOut() const;
    void SetFramePrefix(const QString& prefix);
    const QString& FramePrefix() const { return framePrefix_; }
    QString SerialPart(int index) const;
    void SetTileText(const QString& text);
    void SetMainTile(IWidget* tile) { mainTile_.Set(tile); }
    void SetSysTestTile(ISysTestAuWidget* tile) { sysTestTile_.Set(tile); }
    IWidget* MainTile() const { return mainTile_.Get(); }
    ISysTestAuWidget* SysTestTile() const { return sysTestTile_.Get(); }
    TGroupController& Groups() { return groups_; }
    IUA_XML_NODE* DeviceFolder() const { return deviceFolder_; }
    int DeviceFolderNodeId() const { return deviceFolderNodeId_; }

    bool CreatedDuringAutoConfig = false;
    bool Initialising = false;
    bool Enabled = false;
    int LoopNumber = 0;
    std::uint8_t LoopType = 0;
    QString SerialNumber;

private:
    bool Send(int command, const QList<int>& data) override;
    void SwitchOff(bool sendCommands);
    void ClearRing() { ring_.clear(); }
    void PruneRing();
    void SwitchRingDevice(TADevice* device, const QString& command);

    TGroupController groups_;
    QList<QPointer<TADevice>> ring_;
    std::vector<std::unique_ptr<TADevice>> devices_;
    QString framePrefix_;
    TGuarded<IWidget> mainTile_;
    TGuarded<ISysTestAuWidget> sysTestTile_;
    int deviceFolderNodeId_ = 0;
    IUA_XML_NODE* deviceFolder_ = nullptr;
    // What the upper level was last told, when there is no main tile to compare with.
    TColor shownColor_ = kOffColor;
    QString shownText_;
};

}  // namespace norva
