#pragma once

#include "modbus/modbus_model.h"

namespace norva {

class TExitControlManager;
class TGlobal;
class TNewShleyf;
class TShleyfManager;
class TUDPManager;
class TZoneManager;

// The program's model behind the Modbus server: the loop, zone and
// control-line managers, the UDP link's watcher and the engine, each looked
// up in its registry slot at every call, so a missing one reads as absent.
// Until the main window exists the inputs read as their initial states.
class TModBusModelAdapter : public IModBusModel {
public:
    explicit TModBusModelAdapter(TGlobal& global) : global_(global) {}

    bool Loaded() const override;
    bool Loop(int index, TModBusLoopValues* values) const override;
    bool Device(int loopIndex, int address, TModBusDeviceValues* values) const override;
    bool Zone(const QString& number, std::uint16_t* status) const override;
    int ControlLineState(int index) const override;
    int DoorState() const override;
    int MainsState() const override;
    int ReserveState() const override;
    bool LinkUp(int link) const override;
    QDateTime LocalTime() const override { return QDateTime::currentDateTime(); }
    bool EngineBusy() const override;

    void LoopCommand(int index, TModBusLoopOp op) override;
    void DeviceCommand(int loopIndex, int address, TModBusDeviceOp op) override;
    void SubChannelCommand(int loopIndex, int address, int subChannelType, const QString& command) override;
    void ZoneCommand(const QString& number, TModBusZoneOp op) override;
    std::vector<int> ZoneLoops(const QString& number) const override;
    bool SetClock(const QString& when, const QDateTime& meant, TClockSetter::DoneFn done) override;
    TRemoteSendShare* RemoteSendShare() const override;

private:
    TShleyfManager* Loops() const;
    TNewShleyf* LoopAt(int index) const;
    TZoneManager* Zones() const;
    TExitControlManager* ControlLines() const;
    TUDPManager* Udp() const;

    TGlobal& global_;
};

}  // namespace norva
