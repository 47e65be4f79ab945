#pragma once

#include "core/notify_timer.h"
#include "operator/delay_manager.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace norva {

class TAliase;
class TGlobal;
struct TOperatorServices;

// What the input handlers reach of the back end beside the global services.
// The program's implementation goes to the registry's managers; tests script it.
class IFrontPanelBackEnd : public IDelayEngine {
public:
    // The event context that the emergency events carry.
    virtual TAliase& Context() = 0;
    virtual bool SettingBlocked(const QString& section) = 0;
    // The highest zone number; -1 without zones.
    virtual int MaxZoneNumber() const = 0;
    // The zone's nickname; nothing when there is no such zone.
    virtual std::optional<QString> ZoneNickname(const QString& zoneNumber) const = 0;
    virtual void RemoveZoneTiles(const QString& zoneNumber, int eventClass) = 0;
    virtual void SetCardTarget(std::uint8_t target) = 0;
    virtual bool AutoConfig() const = 0;
    // Raises the event with the context as the caller set it.
    virtual void RaiseWithContext(const QString& code) = 0;
};

// The registry's managers of a TGlobal; a missing manager reads as absent.
class TGlobalFrontPanelBackEnd : public IFrontPanelBackEnd {
public:
    explicit TGlobalFrontPanelBackEnd(TGlobal& global);
    ~TGlobalFrontPanelBackEnd() override;
    bool Busy() const override;
    void Raise(const QString& code) override;
    TAliase& Context() override;
    bool SettingBlocked(const QString& section) override;
    int MaxZoneNumber() const override;
    std::optional<QString> ZoneNickname(const QString& zoneNumber) const override;
    void RemoveZoneTiles(const QString& zoneNumber, int eventClass) override;
    void SetCardTarget(std::uint8_t target) override;
    bool AutoConfig() const override;
    void RaiseWithContext(const QString& code) override;

private:
    TGlobal& global_;
    std::unique_ptr<TAliase> ownContext_;  // only when the TGlobal has none
};

// The main window's front-panel inputs: the expander bytes and status lines
// of the buttons, door and supplies, turned into events; power changes through
// the debounce, the emergency buttons after the password and the zone keypad
// (the operator services' gate and keypad, answering by callback).
// GUI thread only.
class TFrontPanelInputs : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDispatchInterval{300};

    // Without a back end, the TGlobal's managers are used.
    TFrontPanelInputs(TGlobal& global, const TOperatorServices& operators, IFrontPanelBackEnd* backEnd = nullptr,
                      std::chrono::milliseconds dispatchInterval = kDispatchInterval);
    ~TFrontPanelInputs() override;

    // The main window's one-second clock: the debounce tick.
    void Tick();

    // What IMainForm forwards.
    void SetButtonsPort(std::uint8_t value);
    void SetPowerPort(std::uint8_t value);
    void OnMainsInput(bool on);
    void OnReserveInput(bool on);
    void OnAuxPowerInput(bool on);
    void OnDoorInput(bool open);
    void StoreDefaultBit(bool on);
    void OnEmergencyStartInput(bool on);
    void OnEmergencyStopInput(bool on);

    // Stored states (1/0), read by the Modbus map.
    int DoorState() const { return door_; }
    int MainsState() const { return mains_; }
    int ReserveState() const { return reserve_; }
    int AuxPowerState() const { return auxPower_; }
    int EmergencyStartState() const { return emergencyStart_; }
    int EmergencyStopState() const { return emergencyStop_; }
    int FourthInputState() const { return fourthInput_; }

    TNotifyTimer& DispatchTimer() { return i2cStatTmr_; }
    TdelayManager& DelayManager() { return delay_; }

    // The texts and events of one emergency button.
    struct TEmergencyKind;

private:
    struct TPowerInput;

    void Dispatch();
    void OnPowerInput(TPowerInput& input, bool on);
    void OnEmergencyInput(const TEmergencyKind& kind, std::uint8_t& stored, bool on);
    void AskZone(const TEmergencyKind& kind);
    void RaiseEmergency(const TEmergencyKind& kind, int zone);
    void Log(const QString& line) const;

    TGlobal& global_;
    const TOperatorServices& operators_;
    std::unique_ptr<IFrontPanelBackEnd> ownBackEnd_;
    IFrontPanelBackEnd& backEnd_;
    TdelayManager delay_;
    TNotifyTimer i2cStatTmr_;

    std::uint8_t emergencyStart_ = 1;
    std::uint8_t emergencyStop_ = 1;
    std::uint8_t fourthInput_ = 0;
    std::uint8_t door_ = 1;
    std::uint8_t buttonsPort_ = 255;
    std::uint8_t powerPort_ = 1;
    std::uint8_t mains_ = 0;
    std::uint8_t reserve_ = 0;
    std::uint8_t auxPower_ = 0;
    bool firstDispatch_ = true;
    // The state each power input last handed to the debounce; none before the first.
    std::optional<bool> mainsHanded_;
    std::optional<bool> reserveHanded_;
    std::optional<bool> auxPowerHanded_;
};

}  // namespace norva
