#pragma once

#include "core/remote_send_share.h"
#include "modbus/modbus_model.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace norva::test {

// An installation for the Modbus server: values are set by the test, and
// commands to objects that exist are recorded as text ("loop 0 on",
// "device 0/5 disable", "sub 0/5/1 on", "zone 3 automation off").
class TFakeModBusModel : public IModBusModel {
public:
    bool loaded = true;
    std::map<int, TModBusLoopValues> loops;
    std::map<std::pair<int, int>, TModBusDeviceValues> devices;  // loop index, address
    // When set, every address of every loop holds a device with this status word.
    std::optional<std::uint16_t> everyDeviceStatus;
    std::map<std::pair<int, int>, std::set<int>> subChannels;    // their sub-channel types
    std::map<QString, std::uint16_t> zones;
    // The devices of each zone (loop index, address).
    std::map<QString, std::vector<std::pair<int, int>>> zoneMembers;
    std::array<int, 3> controlLines{-1, -1, -1};
    int door = 1;
    int mains = 0;
    int reserve = 0;
    std::array<bool, 2> links{};
    QDateTime now{QDate(2025, 6, 15), QTime(12, 30, 5)};
    std::atomic<bool> engineBusy{false};
    // A command text that throws instead of being recorded.
    QString failOn;
    // Counts map reads; throws at the given count when set.
    mutable int loopReads = 0;
    int throwAtLoopRead = -1;

    QStringList calls;
    // Whose request each call and clock set ran in: the client, or "own".
    QStringList origins;
    // A device command also sets the device's status word to the command's
    // code (1 "on" to 5 "enable"), so readers can follow the writes; and its
    // zone's word to 0x200 + the code. A zone command sets its members' words
    // to 0x100 + its code (1 "automation on" to 5 "enable").
    bool commandsSetStatus = false;
    // How long each recorded command takes, as a slow loop controller would.
    std::chrono::microseconds commandTime{0};
    // Where clock sets go; none refuses them.
    TClockSetter* clockSetter = nullptr;
    // The send queue's share that writes reserve their commands in; none when null.
    TRemoteSendShare* share = nullptr;
    TRemoteSendShare* RemoteSendShare() const override { return share; }

    bool Loaded() const override { return loaded; }
    bool Loop(int index, TModBusLoopValues* values) const override
    {
        if (++loopReads == throwAtLoopRead)
            throw std::runtime_error("loop read failed");
        const auto it = loops.find(index);
        if (it == loops.end())
            return false;
        *values = it->second;
        return true;
    }
    bool Device(int loopIndex, int address, TModBusDeviceValues* values) const override
    {
        if (everyDeviceStatus) {
            *values = {*everyDeviceStatus, 1, 0xFFFF, 0xFFFF};
            return true;
        }
        const auto it = devices.find({loopIndex, address});
        if (it == devices.end())
            return false;
        *values = it->second;
        return true;
    }
    bool Zone(const QString& number, std::uint16_t* status) const override
    {
        const auto it = zones.find(number);
        if (it == zones.end())
            return false;
        *status = it->second;
        return true;
    }
    int ControlLineState(int index) const override { return controlLines.at(static_cast<size_t>(index)); }
    int DoorState() const override { return door; }
    int MainsState() const override { return mains; }
    int ReserveState() const override { return reserve; }
    bool LinkUp(int link) const override { return links.at(static_cast<size_t>(link)); }
    QDateTime LocalTime() const override { return now; }
    bool EngineBusy() const override { return engineBusy.load(); }

    void LoopCommand(int index, TModBusLoopOp op) override
    {
        static const char* const kNames[] = {"on", "off", "reset"};
        if (loops.count(index))
            Record(QStringLiteral("loop %1 %2").arg(index).arg(QLatin1String(kNames[static_cast<int>(op)])));
    }
    void DeviceCommand(int loopIndex, int address, TModBusDeviceOp op) override
    {
        static const char* const kNames[] = {"on", "off", "reset", "disable", "enable"};
        const auto it = devices.find({loopIndex, address});
        if (it == devices.end())
            return;
        Record(QStringLiteral("device %1/%2 %3").arg(loopIndex).arg(address).arg(QLatin1String(kNames[static_cast<int>(op)])));
        if (!commandsSetStatus)
            return;
        it->second.status = static_cast<std::uint16_t>(static_cast<int>(op) + 1);
        for (const auto& [zone, members] : zoneMembers) {
            if (std::find(members.begin(), members.end(), std::pair(loopIndex, address)) != members.end())
                zones[zone] = static_cast<std::uint16_t>(0x200 + static_cast<int>(op) + 1);
        }
    }
    void SubChannelCommand(int loopIndex, int address, int type, const QString& command) override
    {
        const auto it = subChannels.find({loopIndex, address});
        if (it != subChannels.end() && it->second.count(type))
            Record(QStringLiteral("sub %1/%2/%3 %4").arg(loopIndex).arg(address).arg(type).arg(command));
    }
    void ZoneCommand(const QString& number, TModBusZoneOp op) override
    {
        static const char* const kNames[] = {"automation on", "automation off", "reset", "disable", "enable"};
        if (!zones.count(number))
            return;
        Record(QStringLiteral("zone %1 %2").arg(number, QLatin1String(kNames[static_cast<int>(op)])));
        if (!commandsSetStatus || !zoneMembers.count(number))
            return;
        for (const auto& member : zoneMembers.at(number))
            devices[member].status = static_cast<std::uint16_t>(0x100 + static_cast<int>(op) + 1);
    }
    std::vector<int> ZoneLoops(const QString& number) const override
    {
        std::set<int> loopIndices;
        if (zoneMembers.count(number)) {
            for (const auto& member : zoneMembers.at(number))
                loopIndices.insert(member.first);
        }
        return {loopIndices.begin(), loopIndices.end()};
    }

    bool SetClock(const QString& when, const QDateTime& meant, TClockSetter::DoneFn done) override
    {
        NoteOrigin();
        return clockSetter && clockSetter->Set(when, meant, std::move(done));
    }

private:
    void NoteOrigin()
    {
        const TRemoteRequest* request = TRemoteRequest::Current();
        origins << (request ? request->Client() : QStringLiteral("own"));
    }
    void Record(const QString& call)
    {
        if (!failOn.isEmpty() && call == failOn)
            throw std::runtime_error("device does not answer");
        calls << call;
        NoteOrigin();
        if (commandTime.count() > 0)
            std::this_thread::sleep_for(commandTime);
    }
};

}  // namespace norva::test
