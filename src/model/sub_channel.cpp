/*
 * Builds a device's sub-channel out of data the device supplies and sends its commands under the
 * device's frame prefix. SendCommand turns a name into a code and goes out through Send, while a
 * peer command executes the register found under its code.
 */
#include "model/sub_channel.h"

#include "model/a_device.h"
#include "core/frame_codes.h"

namespace norva {

namespace {

TObjectSetup SubChannelSetup(int subType, TADevice* device)
{
    TObjectSetup setup;
    setup.kind = &kSubChannelKind;
    setup.databaseId = QString::number(subType);
    setup.confKeys = {device->DatabaseId, subType};
    setup.parent = device;
    setup.zone = device->Zone;
    setup.parentNode = device->SubChannelFolder();
    setup.label = device->Describe() + QStringLiteral(" подканал %1").arg(subType);
    return setup;
}

}  // namespace

TSubChannel::TSubChannel(TModelEnv& env, int subType, TADevice* device)
    : TminimalBaseObject(env, SubChannelSetup(subType, device), subType)
{
}

// The unchecked cast holds because the setup names a TADevice as the parent.
TADevice* TSubChannel::Device() const { return static_cast<TADevice*>(Parent()); }

QString TSubChannel::FramePrefix() const { return Device()->FramePrefix(); }

bool TSubChannel::Send(int command, const QList<int>& data)
{
    // For sub-channel type 5 and register code 3 the data is 0, 5, 3.
    return SendFrame(FramePrefix(), command, Address, SystemId, Channel, QList<int>{0, Type()} + data);
}

void TSubChannel::SendCommand(const QString& name)
{
    if (Device()->Blocked)
        return;
    // A name that has no code sends nothing.
    if (const auto code = CommandCode(name))
        Send(kFrameCommand, {*code});
}

IRegisterValue* TSubChannel::PeerData(int code) { return FindData(code); }

void TSubChannel::ExecutePeerCommand(int code)
{
    if (TRegister* reg = FindCommand(code))
        reg->Execute();
}

}  // namespace norva
