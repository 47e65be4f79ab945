#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace norva {

class TADevice;
class TNewShleyf;
class TSubChannel;

// Debug lines of the extinguishing lists; empty when nobody listens.
using TFifiLog = std::function<void(const QString&)>;

// One sub-channel that may receive an extinguishing command. The loop, device
// and sub-channel belong to the loop tree: a freed one reads null here.
class tfifidevice {
public:
    tfifidevice(TNewShleyf* loop, TADevice* device, TSubChannel* subChannel);

    // Present, and its device neither disabled nor blocked.
    bool Eligible() const;
    // "Шлейф: 1/ 4" as the debug lines name the device.
    QString LoopAndAddress(const QString& between) const;

    QPointer<TNewShleyf> Loop;
    QPointer<TADevice> Device;
    QPointer<TSubChannel> SubChannel;
    int Id = 0;  // dev_id of fifi_devices_dig; 0 for entries from the loop tree
};

// The extinguishing devices, in load order.
class TFifiDeviceController {
public:
    void Add(std::unique_ptr<tfifidevice> entry) { entries_.push_back(std::move(entry)); }
    int Count() const { return static_cast<int>(entries_.size()); }
    tfifidevice* At(int index) const;
    tfifidevice* FindById(int id) const;
    bool Clear();
    // Sends the command to every eligible entry; the sub-channels reached are
    // appended to `sent` when given. Always false.
    bool SendToAll(const QString& command, const TFifiLog& debug = {}, std::vector<TSubChannel*>* sent = nullptr);

private:
    std::vector<std::unique_ptr<tfifidevice>> entries_;
};

}  // namespace norva
