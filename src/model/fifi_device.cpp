/*
 * Holds the sub-channels that take an extinguishing command and sends one to those whose device is
 * present, enabled and not blocked.
 */
#include "model/fifi_device.h"

#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"

namespace norva {

tfifidevice::tfifidevice(TNewShleyf* loop, TADevice* device, TSubChannel* subChannel)
    : Loop(loop), Device(device), SubChannel(subChannel)
{
}

bool tfifidevice::Eligible() const
{
    // The null checks come first because the tree may have freed the objects; SendToAll relies on
    // them when it dereferences SubChannel.
    return Device && SubChannel && !Device->Disabled && !Device->Blocked;
}

QString tfifidevice::LoopAndAddress(const QString& between) const
{
    // The number is taken from the loop, then from the device's own copy, and is 0 when both are
    // gone.
    const int loopNumber = Loop ? Loop->LoopNumber : (Device ? Device->LoopNumber : 0);
    return QStringLiteral("Шлейф: %1/ %2").arg(loopNumber).arg(Device ? Device->Address : 0) + between +
           (Device ? Device->Name : QString());
}

tfifidevice* TFifiDeviceController::At(int index) const
{
    return index >= 0 && index < Count() ? entries_[std::size_t(index)].get() : nullptr;
}

// Entries from the loop tree share Id 0, so a search for 0 gives the first entry with it.
tfifidevice* TFifiDeviceController::FindById(int id) const
{
    for (const auto& entry : entries_) {
        if (entry->Id == id)
            return entry.get();
    }
    return nullptr;
}

bool TFifiDeviceController::Clear()
{
    while (!entries_.empty())
        entries_.pop_back();
    return true;
}

bool TFifiDeviceController::SendToAll(const QString& command, const TFifiLog& debug, std::vector<TSubChannel*>* sent)
{
    for (const auto& entry : entries_) {
        if (!entry->Eligible())
            continue;
        entry->SubChannel->SendCommand(command);
        if (sent)
            sent->push_back(entry->SubChannel);
        if (debug)
            debug(entry->LoopAndAddress(QString()) + QStringLiteral("->") + entry->SubChannel->Name + u' ' + command);
    }
    return false;
}

}  // namespace norva
