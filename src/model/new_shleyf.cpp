/*
 * Runs one alarm loop: it owns the loop's devices, sends the loop's commands as frames, and
 * derives a status text, colour and bit word from the enabled and initialising flags and the base
 * class's registers. The switching and reset methods change flags, registers and devices first and
 * call UpdateStatus last, which passes the result to the tiles and, over UDP, to the upper level.
 * A small ring remembers devices switched on through one sub-channel type; it holds QPointers, so
 * a freed device turns null there instead of dangling.
 */
#include "model/new_shleyf.h"

#include "core/device_services.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/integration_services.h"
#include "core/manager.h"
#include "model/a_device.h"
#include "core/color_helper.h"
#include "core/command_lines.h"
#include "core/frame_codes.h"
#include "model/model_env.h"
#include "model/sub_channel.h"
#include "model/upper_level_text.h"

namespace norva {

namespace {

// The fault registers behind bits 1 to 7 of the status word, in bit order.
const char* const kFaultNames[] = {"cutplus", "cutminus", "cutboth", "kzout", "kzin", "kzboth", "kziz"};
constexpr int kDisableRepeats = CommandLines(TCommandKind::LoopOff);

// Evaluated before the base constructor runs, so it works from the environment and the identity
// alone. Without a loop manager parentNode stays null. For loop 3 the browse suffix is a space and
// "3".
TObjectSetup LoopSetup(TModelEnv& env, const TNewShleyf::TIdentity& id)
{
    TObjectSetup setup;
    setup.kind = &kLoopKind;
    setup.databaseId = id.databaseId;
    setup.confKeys = {id.databaseId};
    if (TManager* loops = env.Manager(TSlot::Shleyf))
        setup.parentNode = loops->OpcUaFolder;
    setup.browseSuffix = u' ' + QString::number(id.loopNumber);
    setup.label = QStringLiteral("Шлейф %1").arg(id.loopNumber);
    return setup;
}

}  // namespace

TNewShleyf::TNewShleyf(TModelEnv& env, const TIdentity& identity)
    : TminimalBaseObject(env, LoopSetup(env, identity), identity.type)
{
    DatabaseId = identity.databaseId;
    LoopNumber = identity.loopNumber;
    LoopType = static_cast<std::uint8_t>(identity.type);
    // The id is drawn even when no folder is built, so DeviceFolderNodeId can be set while
    // DeviceFolder is null.
    deviceFolderNodeId_ = env.NewNodeId();
    if (env.BuildsAddressSpace())
        deviceFolder_ = env.OpcUa()->AddFolderNodeUnder(OpcUaNode, deviceFolderNodeId_, QStringLiteral("Список устройств "));
    SystemId = identity.systemId;
    Channel = identity.channel;
    SerialNumber = identity.serialNumber;
    CreatedDuringAutoConfig = env.AutoConfig();
}

// Frees the devices in the destructor body, while the ring, the groups and the base registers
// still exist.
TNewShleyf::~TNewShleyf() { ClearDevices(); }

bool TNewShleyf::Send(int command, const QList<int>& data)
{
    return SendFrame(framePrefix_, command, 0, SystemId, Channel, data);
}

// The name becomes a register code through CommandCode; when the list lacks it, no frame goes out.
void TNewShleyf::SendCommand(const QString& name)
{
    const QString sent = name == u"off" ? QStringLiteral("disable") : name;
    if (const auto code = CommandCode(sent))
        Send(kFrameCommand, {*code});
}

// The data is the command code followed by the group, whereas SendCommand sends the code alone.
void TNewShleyf::ResetGroup(int group)
{
    if (const auto code = CommandCode(QStringLiteral("reset")))
        Send(kFrameCommand, {*code, group});
}

void TNewShleyf::EnableAll()
{
    if (const auto code = CommandCode(QStringLiteral("enable")))
        Send(kFrameCommand, {*code, 0xFF});
}

void TNewShleyf::SetEnabled(bool on)
{
    // A repeated call ends here, so no command is sent again and the setting is not rewritten.
    if (on == Enabled)
        return;
    Enabled = on;
    if (on) {
        Initialising = true;
        SendCommand(QStringLiteral("enable"));
    } else {
        SwitchOff(true);
    }
    // Stores the choice per loop, for loop 3 in section "ШС:3"; SetEnabledState leaves the
    // settings untouched.
    Env().Global().Settings.IniWriteBool(QStringLiteral("ШС:%1").arg(LoopNumber), QStringLiteral("enabled"), on);
    UpdateStatus();
}

// Makes the same change of state as SetEnabled, but sends no enable or disable command.
void TNewShleyf::SetEnabledState(bool on)
{
    if (on == Enabled)
        return;
    Enabled = on;
    if (on)
        Initialising = true;
    else
        SwitchOff(false);
    UpdateStatus();
}

// Callers clear Enabled before this and call UpdateStatus after it, since the status depends on
// both the flag and the registers cleared here. The ring is only emptied: its devices get no "off"
// from here.
void TNewShleyf::SwitchOff(bool sendCommands)
{
    Initialising = false;
    if (sendCommands) {
        for (int i = 0; i < kDisableRepeats; ++i)
            SendCommand(QStringLiteral("disable"));
    }
    AlarmRegisters().ResetAll();
    ErrorRegisters().ResetAll();
    for (const auto& device : devices_)
        device->SetOnline(false);
    ClearRing();
}

// Switched off wins over initialising, and either one hides the text derived from the registers.
QString TNewShleyf::StatusText() const
{
    if (!Enabled)
        return QStringLiteral("Откл.");
    if (Initialising)
        return QStringLiteral("Инициализация");
    return StateText();
}

TColor TNewShleyf::StatusColor() const
{
    if (!Enabled || Initialising || HasActiveAlarm())
        return kOffColor;
    if (HasActiveError())
        return kErrorColor;
    return kNormColor;
}

QString TNewShleyf::StatusColorText() const { return ColorToText(StatusColor()); }

// Bits 1 to 7 are the faults in kFaultNames order, bit 0 means none of them while not
// initialising, bit 8 is initialising and bit 9 switched off. An active "cutminus" alone on an
// enabled, initialised loop gives 0x0004; a switched-off loop without faults gives 0x0201.
std::uint16_t TNewShleyf::StatusWord() const
{
    std::uint16_t word = 0;
    bool anyFault = false;
    for (int bit = 1; bit <= 7; ++bit) {
        const QString name = QLatin1String(kFaultNames[bit - 1]);
        // Every active register of that name counts, not only the first.
        for (int i = 0; i < ErrorRegisters().Count(); ++i) {
            const TRegister* reg = ErrorRegisters().Get(i);
            if (reg->name == name && reg->Active()) {
                word |= std::uint16_t(1u << bit);
                anyFault = true;
            }
        }
    }
    // Only the faults named in the table hold bit 0 back; another active error register leaves it
    // set.
    if (!anyFault && !Initialising)
        word |= 0x0001;
    if (Initialising)
        word |= 0x0100;
    if (!Enabled)
        word |= 0x0200;
    return word;
}

// Does its work only on a change. With a main tile the comparison is against what the tile shows,
// otherwise against the remembered colour and text.
void TNewShleyf::UpdateStatus()
{
    const TColor color = StatusColor();
    const QString text = StatusText();
    if (IWidget* tile = mainTile_.Get()) {
        // Set before the comparison, so the device count is refreshed even when the status is
        // unchanged.
        tile->SetTopCaption(QString::number(DeviceCount()));
        if (tile->GetColor() == color && tile->GetBottomCaption() == text)
            return;
        tile->SetWidgetColor(color);
        tile->SetBottomCaption(text);
    } else if (shownColor_ == color && shownText_ == text) {
        return;
    }
    shownColor_ = color;
    shownText_ = text;
    ISysTestAuWidget* sysTest = sysTestTile_.Get();
    // Without a system test tile the update ends here, before the UDP message as well.
    if (!sysTest)
        return;
    const TColor font = ContrastColor(color);
    sysTest->SetColors(color, font, font);
    if (auto* udp = Env().Service<IUdpSender>(TSlot::Udp)) {
        udp->SendTo(QStringLiteral("TopLevel"),
                    UpperLevelText({{QStringLiteral("request_a"), QStringLiteral("syncSh")},
                                    {QStringLiteral("shNum"), QString::number(LoopNumber)},
                                    {QStringLiteral("sh_status"), text},
                                    {QStringLiteral("sh_status_color"), ColorToText(color)}},
                                   false));
    }
}

// Devices go through ResetState here, not ResetStateAndZone as in Reset, and the loop's messages
// are kept. The registers are reset before UpdateStatus because the status is computed from them.
void TNewShleyf::ResetWithCommand()
{
    for (const auto& device : devices_)
        device->ResetState();
    ClearRing();
    SendCommand(QStringLiteral("reset"));
    ResetRegisters();
    UpdateStatus();
}

// Takes the steps of ResetWithCommand without sending the loop's reset command.
void TNewShleyf::ResetState()
{
    for (const auto& device : devices_)
        device->ResetState();
    ClearRing();
    ResetRegisters();
    UpdateStatus();
}

void TNewShleyf::Reset()
{
    for (const auto& device : devices_)
        device->ResetStateAndZone();
    if (auto* messages = Env().Service<IMsgManager>(TSlot::Msg))
        messages->RemoveByLoop(QString::number(LoopNumber));
    ClearRing();
    SendCommand(QStringLiteral("reset"));
    ResetRegisters();
    UpdateStatus();
}

// Dropping null entries keeps freed devices from counting against kRingSize.
void TNewShleyf::PruneRing()
{
    ring_.removeIf([](const QPointer<TADevice>& device) { return device.isNull(); });
}

void TNewShleyf::SwitchRingDevice(TADevice* device, const QString& command)
{
    if (TSubChannel* sub = device->FindSubChannel(kRingSubType))
        sub->SendCommand(command);
}

// With five devices in the ring, a sixth first pushes out the oldest, which is sent "off", and is
// then sent "on" itself. A refused device leaves the ring as it was.
void TNewShleyf::RememberDevice(TADevice* device)
{
    if (!device || device->Loop() != this || !device->FindSubChannel(kRingSubType)) {
        Env().Log(QStringLiteral("%1: устройство %2 не на этом шлейфе или без подканала %3, не включено")
                      .arg(Describe(), device ? device->Describe() : QStringLiteral("(нет)"))
                      .arg(kRingSubType));
        return;
    }
    // Must precede the size test: a null entry would take up a place, and takeFirst could then
    // pass a null device to SwitchRingDevice.
    PruneRing();
    if (ring_.size() >= kRingSize) {
        TADevice* oldest = ring_.takeFirst();
        SwitchRingDevice(oldest, QStringLiteral("off"));
    }
    ring_.append(device);
    SwitchRingDevice(device, QStringLiteral("on"));
}

// Skips entries whose device is gone, because a const method cannot prune the list.
std::vector<TADevice*> TNewShleyf::Ring() const
{
    std::vector<TADevice*> out;
    for (const QPointer<TADevice>& device : ring_) {
        if (device)
            out.push_back(device.data());
    }
    return out;
}

TADevice* TNewShleyf::DeviceAt(int index) const
{
    if (index < 0 || index >= DeviceCount())
        return nullptr;
    return devices_[static_cast<size_t>(index)].get();
}

TADevice* TNewShleyf::FindDevice(int address) const
{
    for (const auto& device : devices_) {
        if (device->Address == address)
            return device.get();
    }
    return nullptr;
}

IRegisterValue* TNewShleyf::PeerData(int code) { return FindData(code); }

// A code without a command register is ignored; HasPeerCommand tells beforehand whether there is
// one.
void TNewShleyf::ExecutePeerCommand(int code)
{
    if (TRegister* reg = FindCommand(code))
        reg->Execute();
}

IPeerDevice* TNewShleyf::PeerDevice(int address) { return FindDevice(address); }

// The old device is freed before the new one is built, so pointers to it become invalid. The new
// one goes to the end of the list, which shifts the indexes of those behind the old one. The loop
// owns the returned device.
TADevice* TNewShleyf::AddDevice(const QString& databaseId, int systemId, int address, int channel, int type,
                                int zone)
{
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if ((*it)->Address == address) {
            // The ring keeps QPointers: the freed device leaves it by itself.
            devices_.erase(it);
            PruneRing();
            break;
        }
    }
    TADevice::TIdentity identity;
    identity.databaseId = databaseId;
    identity.systemId = static_cast<std::uint8_t>(systemId);
    identity.address = static_cast<std::uint8_t>(address);
    identity.channel = static_cast<std::uint8_t>(channel);
    identity.type = type;
    // The group is the zone's index in groups_ and must be known now, because the device's
    // registers take it from the identity during construction.
    identity.group = static_cast<std::uint8_t>(groups_.IndexOfZone(zone));
    identity.zone = zone;
    auto device = std::make_unique<TADevice>(Env(), this, identity);
    device->LoopNumber = static_cast<std::uint8_t>(LoopNumber);
    devices_.push_back(std::move(device));
    return devices_.back().get();
}

void TNewShleyf::ClearDevices()
{
    // First to last; each device is out of the list before it is freed.
    while (!devices_.empty()) {
        // Taken out first, so that a lookup made while the device is being destroyed cannot find
        // it.
        std::unique_ptr<TADevice> device = std::move(devices_.front());
        devices_.erase(devices_.begin());
        device.reset();
    }
    PruneRing();
}

// Entries are address, "=" and colour text, joined by "|" in list order; a loop without devices
// gives an empty text.
QString TNewShleyf::DeviceColorList() const
{
    QStringList items;
    for (const auto& device : devices_)
        items << QString::number(device->Address) + u'=' + ColorToText(device->Color());
    return items.join(u'|');
}

std::int32_t TNewShleyf::DevCntIn() const
{
    const TRegister* reg = DataRegisters().FindByName(QStringLiteral("devCntIn"));
    return reg ? reg->GetValue() : 0;
}

std::int32_t TNewShleyf::DevCntOut() const
{
    const TRegister* reg = DataRegisters().FindByName(QStringLiteral("devCntOut"));
    return reg ? reg->GetValue() : 0;
}

void TNewShleyf::SetFramePrefix(const QString& prefix)
{
    if (prefix != framePrefix_)
        framePrefix_ = prefix;
}

// Cuts the serial number into two-character parts: for "A1B2C3D4E5F6" index 2 gives "C3" and index
// 6 gives "-1". A shorter serial number gives short or empty parts.
QString TNewShleyf::SerialPart(int index) const
{
    if (index < 0 || index > 5)
        return QStringLiteral("-1");
    return SerialNumber.mid(2 * index, 2);
}

// Leaves shownText_ alone. UpdateStatus compares with the tile's own caption, so its next call
// puts the status text back.
void TNewShleyf::SetTileText(const QString& text)
{
    if (IWidget* tile = mainTile_.Get())
        tile->SetBottomCaption(text);
}

}  // namespace norva
