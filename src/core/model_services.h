#pragma once

// What the core and the device links need of the installation model (the loop
// manager and the zone manager). The model implements these; until it exists,
// the slots hold placeholders that implement none of them, and callers treat a
// missing implementation as "no such loop, device or zone".

#include <QString>

#include <cstdint>
#include <memory>

namespace norva {

// The loop manager (slot 5) as the event engine and the archive see it.
class IShleyfLookup {
public:
    virtual ~IShleyfLookup() = default;

    // Module type of a device / of a loop; 255 when the loop manager knows none.
    virtual int DeviceType(int sysId, int shnum, int subId) const = 0;
    virtual int ShleyfType(int sysId, int shnum) const = 0;
    // The number of the loop of a controller channel; -1 when there is none.
    virtual int ShleyfNumber(int sysId, int shnum) const = 0;

    // Auto-configuration: set while controllers are being discovered.
    virtual bool AutoConfig() const = 0;
    // The trace switch of the auto-registration panel.
    virtual bool TraceOn() const = 0;

    // Discovery, while the engine runs in extended mode.
    virtual bool LoopCreatedDuringAutoConfig(int sysId, int shnum) const = 0;
    virtual bool HasDeviceTypeName(int type) const = 0;
    // Adds a device to the loop, its id the loop's current device count, zone 1.
    virtual void AddDiscoveredDevice(int sysId, int shnum, int subId, int type) = 0;
    // A controller reports its loop ready: switched off, refreshed, tile "Готов".
    virtual void MarkLoopReady(int sysId, int shnum) = 0;
    virtual void AddSerialNumber(const QString& serial) = 0;
};

// A register's value as the integration servers reach it; the model's
// TRegister implements it.
class IRegisterValue {
public:
    IRegisterValue() = default;
    // A copy is another register: it does not share the original's references.
    IRegisterValue(const IRegisterValue&) {}
    IRegisterValue& operator=(const IRegisterValue&) { return *this; }
    virtual ~IRegisterValue() = default;
    // For holders other than the owner (address-space nodes, the request
    // budget): it expires when the register is freed.
    std::weak_ptr<IRegisterValue> WeakRef() { return std::shared_ptr<IRegisterValue>(alive_, this); }
    // Asks the owner to read the register from the hardware; the answer arrives later.
    virtual void Request() = 0;
    virtual std::int32_t GetValue() const = 0;
    virtual void SetValue(std::int32_t value) = 0;

private:
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// The zone manager (slot 8) as the event engine sees it.
class IZoneLookup {
public:
    virtual ~IZoneLookup() = default;
    // Lets zone "1" take the devices of zone 1 it does not hold yet; false when
    // there is no zone "1".
    virtual bool RefreshZoneOneDevices() = 0;
};

// The monitored control lines (slot 17).
class IExitControl {
public:
    virtual ~IExitControl() = default;
    // A control-line status report from the co-processor (the line without its letter).
    virtual void ParseStatus(const QString& text) = 0;
    // Line "1" to "3" reports its state text.
    virtual void SetLineState(const QString& line, const QString& state) = 0;
};

// A loop, device or sub-channel as the requests of peer panels reach it.
class IPeerObject {
public:
    virtual ~IPeerObject() = default;
    // The data register with this code; null when there is none.
    virtual IRegisterValue* PeerData(int code) = 0;
    virtual bool HasPeerCommand(int code) const = 0;
    // Sends the command register with this code, when there is one.
    virtual void ExecutePeerCommand(int code) = 0;
};

class IPeerDevice : public IPeerObject {
public:
    // The sub-channel of this type; null when there is none.
    virtual IPeerObject* PeerSubChannel(int subType) = 0;
    virtual void PeerDisable() = 0;
    virtual void PeerEnable() = 0;
};

class IPeerLoop : public IPeerObject {
public:
    virtual int PeerLoopNumber() const = 0;
    virtual QString PeerDeviceColorList() const = 0;
    virtual QString PeerStatusText() const = 0;
    virtual QString PeerStatusColorText() const = 0;
    // The device with this address; null when there is none.
    virtual IPeerDevice* PeerDevice(int address) = 0;
};

// The loop manager (slot 5) as peer requests see it.
class IPeerLoops {
public:
    virtual ~IPeerLoops() = default;
    virtual int PeerLoopCount() const = 0;
    // The loop at this position, 0 first; null outside the list.
    virtual IPeerLoop* PeerLoop(int index) = 0;
};

// The zone manager (slot 8) as peer requests see it.
class IPeerZones {
public:
    virtual ~IPeerZones() = default;
    virtual void ResetZone(const QString& zoneNumber) = 0;
};

}  // namespace norva
