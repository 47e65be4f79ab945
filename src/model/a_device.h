#pragma once

#include "core/model_services.h"
#include "core/tiles_services.h"
#include "model/guarded.h"
#include "model/minimal_base_object.h"

#include <memory>
#include <optional>
#include <vector>

namespace norva {

class TNewShleyf;
class TSubChannel;

// One addressable device on an alarm loop. Owns its sub-channels; tracks
// whether it answers, is disabled (commanded to the hardware) or blocked (a
// panel-side block), and derives its status text, colour and status words
// from its own registers and those of its sub-channels.
class TADevice : public TminimalBaseObject, public IPeerDevice {
public:
    static constexpr TColor kOfflineColor = 0x808080;

    struct TIdentity {
        QString databaseId;
        std::uint8_t systemId = 0;
        std::uint8_t address = 0;
        std::uint8_t channel = 0;
        int type = 0;
        std::uint8_t group = 0;
        std::int32_t zone = 0;
    };

    TADevice(TModelEnv& env, TNewShleyf* loop, const TIdentity& identity);
    ~TADevice() override;

    // Nothing is sent while the device is blocked.
    void SendCommand(const QString& name) override;

    // IPeerDevice
    IRegisterValue* PeerData(int code) override;
    bool HasPeerCommand(int code) const override { return FindCommand(code) != nullptr; }
    void ExecutePeerCommand(int code) override;
    IPeerObject* PeerSubChannel(int subType) override;
    void PeerDisable() override { Disable(); }
    void PeerEnable() override { Enable(); }

    TNewShleyf* Loop() const;
    QString FramePrefix() const;

    QString StatusText() const;
    TColor Color() const;
    std::uint16_t StatusWord() const;
    std::uint16_t TypeStatusWord() const;
    std::uint16_t ControlModuleStatusWord() const;

    void SetOnline(bool online);
    void SetDisabled(bool disabled);
    // Nothing at all when the device is so already.
    void Disable();
    void Enable();
    void Reset();
    void ResetState();
    void ResetAndNotify();
    void ResetStateAndZone();
    void SyncUpperLevel();
    void PlaceOnFloor(IFloor* floor);

    TSubChannel* AddSubChannel(int subType);
    TSubChannel* FindSubChannel(int subType) const;
    TSubChannel* FindSubChannelByName(const QString& name) const;
    std::vector<TSubChannel*> SubChannels() const;
    int SubChannelCount() const { return static_cast<int>(subs_.size()); }

    void SetSysTestTile(ISysTestAuWidget* tile) { sysTestTile_.Set(tile); }
    ISysTestAuWidget* SysTestTile() const { return sysTestTile_.Get(); }
    IFloor* Floor() const { return floor_.Get(); }
    IUA_XML_NODE* SubChannelFolder() const { return SubFolder; }

    QString TypeName;
    bool Blocked = false;
    bool HasExecutableSub = false;
    std::uint8_t LoopNumber = 0;
    bool TypeMismatch = false;
    bool Online = false;
    bool Disabled = false;
    std::uint8_t Address = 0;
    std::uint8_t Group = 0;
    std::int32_t Zone = 0;
    double X = 0;
    double Y = 0;
    int PixelX = 0;
    int PixelY = 0;
    int IconLeft = 0;
    int IconRight = 0;
    int IconTop = 0;
    int IconBottom = 0;

private:
    void ReadSubChannels();
    bool Send(int command, const QList<int>& data) override;
    // Clears the zone's event counters, which also stops its start-delay countdown.
    void ClearZoneCounters();
    void ResetRegistersAndSubs();

    std::vector<std::unique_ptr<TSubChannel>> subs_;
    TGuarded<ISysTestAuWidget> sysTestTile_;
    TGuarded<IFloor> floor_;
    std::optional<TColor> tileColor_;  // what the system-test tile was last given
};

}  // namespace norva
