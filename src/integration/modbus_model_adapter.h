#pragma once

#include "integration/modbus_model.h"

namespace norva {

class TGlobal;

// The program's model behind the Modbus server, as far as it exists: the
// engine's busy state and the clock. Until the loop manager, the zone
// manager, the control lines and the UDP link's watcher stand, the map shows
// no loops, devices, zones or control lines and the link flags read 0; until
// the main window exists the inputs read as its initial states.
class TModBusModelAdapter : public IModBusModel {
public:
    explicit TModBusModelAdapter(TGlobal& global) : global_(global) {}

    // Without a loop manager there is no load to wait for.
    bool Loaded() const override { return true; }
    bool Loop(int, TModBusLoopValues*) const override { return false; }
    bool Device(int, int, TModBusDeviceValues*) const override { return false; }
    bool Zone(const QString&, std::uint16_t*) const override { return false; }
    int ControlLineState(int) const override { return -1; }
    int DoorState() const override { return 1; }
    int MainsState() const override { return 0; }
    int ReserveState() const override { return 0; }
    bool LinkUp(int) const override { return false; }
    QDateTime LocalTime() const override { return QDateTime::currentDateTime(); }
    bool EngineBusy() const override;

    void LoopCommand(int, TModBusLoopOp) override {}
    void DeviceCommand(int, int, TModBusDeviceOp) override {}
    void SubChannelCommand(int, int, int, const QString&) override {}
    void ZoneCommand(const QString&, TModBusZoneOp) override {}

private:
    TGlobal& global_;
};

}  // namespace norva
