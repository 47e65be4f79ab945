/*
 * Answers the Modbus server's questions about the panel, and carries out its commands, on the
 * program's live objects. A call first finds its manager through the dispatcher, then the loop,
 * device or zone within it, and turns a null at any step into the "absent" answer of that call:
 * false, -1, an empty list or no action. Loop and device calls go through LoopAt, which checks the
 * index, while zone calls look the zone up by its number. The adapter holds no state beyond the
 * reference to the globals, so two calls in a row may see different objects.
 */
#include "modbus/modbus_model_adapter.h"

#include "core/core.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/network_state_read_thread.h"
#include "devices/udp_manager.h"
#include "model/a_device.h"
#include "model/exit_control_manager.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"
#include "model/sub_channel.h"
#include "model/zone.h"
#include "model/zone_manager.h"

#include <algorithm>

namespace norva {
namespace {

// Keeps the low 16 bits, as a register holds no more: -1 becomes 65535 and 65536 becomes 0.
std::uint16_t Word(std::int32_t value) { return static_cast<std::uint16_t>(value); }

}  // namespace

TShleyfManager* TModBusModelAdapter::Loops() const
{
    // The dispatcher pointer is tested at each call, so a call made while there is none finds no
    // manager instead of dereferencing null.
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf) : nullptr;
}

TNewShleyf* TModBusModelAdapter::LoopAt(int index) const
{
    const TShleyfManager* loops = Loops();
    // The range is checked here, so callers may pass an index worked out from a register number,
    // -1 included. With 4 loops, indices 0 to 3 reach GetShleyf and 4 gives null.
    return loops && index >= 0 && index < loops->ShleyfCount() ? loops->GetShleyf(index) : nullptr;
}

TZoneManager* TModBusModelAdapter::Zones() const
{
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TZoneManager>(TSlot::Zone) : nullptr;
}

TExitControlManager* TModBusModelAdapter::ControlLines() const
{
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TExitControlManager>(TSlot::ExitControl)
                                     : nullptr;
}

TUDPManager* TModBusModelAdapter::Udp() const
{
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TUDPManager>(TSlot::Udp) : nullptr;
}

// Without a main window the door reads as 1, whereas the mains and reserve inputs below read as 0.
int TModBusModelAdapter::DoorState() const { return global_.MainForm ? global_.MainForm->DoorState() : 1; }

int TModBusModelAdapter::MainsState() const { return global_.MainForm ? global_.MainForm->MainsState() : 0; }

int TModBusModelAdapter::ReserveState() const { return global_.MainForm ? global_.MainForm->ReserveState() : 0; }

bool TModBusModelAdapter::Loaded() const
{
    const TShleyfManager* loops = Loops();
    return loops && loops->Loaded();
}

bool TModBusModelAdapter::Loop(int index, TModBusLoopValues* values) const
{
    // On false, `values` is left as the caller set it; its fields are filled in only once the loop
    // is found.
    const TNewShleyf* loop = LoopAt(index);
    if (!loop)
        return false;
    values->status = loop->StatusWord();
    values->deviceCount = Word(loop->DeviceCount());
    values->devCntOut = Word(loop->DevCntOut());
    values->devCntIn = Word(loop->DevCntIn());
    return true;
}

bool TModBusModelAdapter::Device(int loopIndex, int address, TModBusDeviceValues* values) const
{
    const TNewShleyf* loop = LoopAt(loopIndex);
    // The address is not checked here: FindDevice decides, and its null becomes the false answer.
    const TADevice* device = loop ? loop->FindDevice(address) : nullptr;
    if (!device)
        return false;
    values->status = device->StatusWord();
    values->type = device->Type();
    values->typeStatus = device->TypeStatusWord();
    // All four words are copied out in this one call, so the caller keeps no pointer to the
    // device.
    values->controlModuleStatus = device->ControlModuleStatusWord();
    return true;
}

bool TModBusModelAdapter::Zone(const QString& number, std::uint16_t* status) const
{
    const TZoneManager* zones = Zones();
    const Tzone* zone = zones ? zones->FindZone(number) : nullptr;
    if (!zone)
        return false;
    *status = zone->ModbusStatus();
    return true;
}

int TModBusModelAdapter::ControlLineState(int index) const
{
    const TExitControlManager* lines = ControlLines();
    // A negative index is turned away before GetControl; a missing manager, index or line comes
    // out as -1.
    const tlControl* line = lines && index >= 0 ? lines->GetControl(index) : nullptr;
    return line ? line->StateNumber() : -1;
}

bool TModBusModelAdapter::LinkUp(int link) const
{
    const TUDPManager* udp = Udp();
    const TNetworkStateReadThread* watcher = udp ? udp->LinkWatcher() : nullptr;
    // A link number other than 0 or 1 reads as down, and so does a link while the watcher does not
    // exist.
    return watcher && (link == 0 || link == 1) && watcher->Up(link);
}

bool TModBusModelAdapter::EngineBusy() const
{
    // The engine is created after the managers; the server listens only later.
    const TCore* core = global_.Core.get();
    return core && core->Busy();
}

TRemoteSendShare* TModBusModelAdapter::RemoteSendShare() const { return &global_.RemoteSend; }

void TModBusModelAdapter::LoopCommand(int index, TModBusLoopOp op)
{
    TNewShleyf* loop = LoopAt(index);
    if (!loop)
        return;
    // Each operation maps to one call on the loop. The switch has no default, so an operation
    // added to the enum does nothing here until it gets its own case.
    switch (op) {
    case TModBusLoopOp::On:
        loop->SetEnabled(true);
        break;
    case TModBusLoopOp::Off:
        loop->SetEnabled(false);
        break;
    case TModBusLoopOp::Reset:
        loop->Reset();
        break;
    }
}

void TModBusModelAdapter::DeviceCommand(int loopIndex, int address, TModBusDeviceOp op)
{
    TNewShleyf* loop = LoopAt(loopIndex);
    TADevice* device = loop ? loop->FindDevice(address) : nullptr;
    if (!device)
        return;
    // On and Off go out as command texts through SendCommand, while the other three call the
    // device's own methods.
    switch (op) {
    case TModBusDeviceOp::On:
        device->SendCommand(QStringLiteral("on"));
        break;
    case TModBusDeviceOp::Off:
        device->SendCommand(QStringLiteral("off"));
        break;
    case TModBusDeviceOp::ResetAndNotify:
        device->ResetAndNotify();
        break;
    case TModBusDeviceOp::Disable:
        device->Disable();
        break;
    case TModBusDeviceOp::Enable:
        device->Enable();
        break;
    }
}

void TModBusModelAdapter::SubChannelCommand(int loopIndex, int address, int subChannelType, const QString& command)
{
    TNewShleyf* loop = LoopAt(loopIndex);
    TADevice* device = loop ? loop->FindDevice(address) : nullptr;
    // Three lookups in a chain, each skipped when the one before gave null, so a missing loop,
    // device or sub-channel ends in no command sent.
    TSubChannel* sub = device ? device->FindSubChannel(subChannelType) : nullptr;
    if (sub)
        sub->SendCommand(command);
}

void TModBusModelAdapter::ZoneCommand(const QString& number, TModBusZoneOp op)
{
    TZoneManager* zones = Zones();
    Tzone* zone = zones ? zones->FindZone(number) : nullptr;
    if (!zone)
        return;
    switch (op) {
    case TModBusZoneOp::AutomationOn:
        zone->SetAutomation(true);
        break;
    case TModBusZoneOp::AutomationOff:
        zone->SetAutomation(false);
        break;
    case TModBusZoneOp::ResetAndNotify:
        zone->ResetAndNotify();
        break;
    case TModBusZoneOp::Disable:
        zone->Disable();
        break;
    case TModBusZoneOp::Enable:
        zone->Enable();
        break;
    }
}

std::vector<int> TModBusModelAdapter::ZoneLoops(const QString& number) const
{
    const TShleyfManager* loops = Loops();
    const TZoneManager* zones = Zones();
    const Tzone* zone = zones ? zones->FindZone(number) : nullptr;
    // Without loops or without the zone there is nothing to reach, even in engineering mode.
    if (!loops || !zone)
        return {};
    // In engineering mode a zone's reset resets every loop.
    const bool everyLoop = global_.Core && global_.Core->EngineeringMode();
    std::vector<int> indices;
    // Walking the loops and not the zone's devices gives each index once and in ascending order,
    // however many devices share a loop. With three loops and zone devices on loops 2, 0 and 2 the
    // result is {0, 2}; in engineering mode it is {0, 1, 2}.
    for (int i = 0; i < loops->ShleyfCount(); ++i) {
        const TNewShleyf* loop = loops->GetShleyf(i);
        // The devices are held by QPointer, which turns null when its object is destroyed, so a
        // device that is gone is passed over.
        const bool reached = everyLoop || std::any_of(zone->Devices().begin(), zone->Devices().end(),
                                                      [&](const QPointer<TADevice>& d) { return d && d->Loop() == loop; });
        if (reached)
            indices.push_back(i);
    }
    return indices;
}

bool TModBusModelAdapter::SetClock(const QString& when, const QDateTime& meant, TClockSetter::DoneFn done)
{
    // The callback is moved on, so `done` must not be used here after this call.
    return global_.ClockSetter.Set(when, meant, std::move(done));
}

}  // namespace norva
