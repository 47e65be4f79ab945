#pragma once

// What the Modbus server reads and commands of the panel: the installation
// model, the main window's stored inputs, the link flags, the engine's busy
// state and the clock, which it also sets. The program's adapter sits on the real objects; the
// tests put fakes behind it.

#include "core/clock_setter.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

namespace norva {

class TRemoteSendShare;

struct TModBusLoopValues {
    std::uint16_t status = 0;
    std::uint16_t deviceCount = 0;
    std::uint16_t devCntOut = 0;
    std::uint16_t devCntIn = 0;
};

struct TModBusDeviceValues {
    std::uint16_t status = 0;
    std::uint16_t type = 0;
    std::uint16_t typeStatus = 0xFFFF;
    std::uint16_t controlModuleStatus = 0xFFFF;
};

enum class TModBusLoopOp { On, Off, Reset };
// A device itself: "on" and "off" are its commands, the rest its operations.
enum class TModBusDeviceOp { On, Off, ResetAndNotify, Disable, Enable };
enum class TModBusZoneOp { AutomationOn, AutomationOff, ResetAndNotify, Disable, Enable };

// Everything but EngineBusy runs on the GUI thread. A lookup answers false
// when the object does not exist; a command on a missing object does nothing.
class IModBusModel {
public:
    virtual ~IModBusModel() = default;

    // The loop manager has loaded the installation (never cleared).
    virtual bool Loaded() const = 0;
    virtual bool Loop(int index, TModBusLoopValues* values) const = 0;
    virtual bool Device(int loopIndex, int address, TModBusDeviceValues* values) const = 0;
    virtual bool Zone(const QString& number, std::uint16_t* status) const = 0;
    // State number of control line 0 to 2; -1 when it does not exist.
    virtual int ControlLineState(int index) const = 0;
    // The main window's stored input states.
    virtual int DoorState() const = 0;
    virtual int MainsState() const = 0;
    virtual int ReserveState() const = 0;
    // Link 0 is eth0, 1 is eth1, as the UDP link's watcher last saw them.
    virtual bool LinkUp(int link) const = 0;
    virtual QDateTime LocalTime() const = 0;

    // Any thread: the event engine is processing a frame or an event.
    virtual bool EngineBusy() const = 0;

    virtual void LoopCommand(int index, TModBusLoopOp op) = 0;
    virtual void DeviceCommand(int loopIndex, int address, TModBusDeviceOp op) = 0;
    // `command` is sent through the sub-channel of that type, when the device has one.
    virtual void SubChannelCommand(int loopIndex, int address, int subChannelType, const QString& command) = 0;
    virtual void ZoneCommand(const QString& number, TModBusZoneOp op) = 0;
    // The indices of the loops whose devices a command to the zone reaches.
    virtual std::vector<int> ZoneLoops(const QString& number) const = 0;
    // Has the system clock set off the GUI thread (`when` as "date -s" takes
    // it, naming the local time `meant`); false when it cannot be, `done`
    // then never runs.
    virtual bool SetClock(const QString& when, const QDateTime& meant, TClockSetter::DoneFn done) = 0;

    // Any thread: the share of the co-processor's send queue that writes
    // reserve their commands' lines in; null when commands have no limit.
    virtual TRemoteSendShare* RemoteSendShare() const { return nullptr; }
};

}  // namespace norva
