#pragma once

#include "core/manager.h"
#include "core/manager_slots.h"

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace norva {

class IModBusServerManager;
class TManagerDispatcher;

// Builds the manager of a slot. The program's factory builds the real managers;
// tests build placeholders or fakes.
class IManagerFactory {
public:
    virtual ~IManagerFactory() = default;
    // May answer null: the slot then stays empty.
    virtual std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) = 0;
};

// The manager registry: 101 slots and the name table. Delivery is a plain
// synchronous call in the sender's thread.
class TManagerDispatcher {
public:
    TManagerDispatcher(IManagerFactory& factory, TLog* log);
    // Two steps, so the registry is reachable while its managers are built:
    // a constructor may then look up the managers created before it.
    explicit TManagerDispatcher(TLog* log);
    void CreateManagers(IManagerFactory& factory);
    ~TManagerDispatcher();
    TManagerDispatcher(const TManagerDispatcher&) = delete;
    TManagerDispatcher& operator=(const TManagerDispatcher&) = delete;

    // Null for an empty slot and outside 0 to 100.
    TManager* GetManager(int slot) const;
    TManager* GetManager(TSlot slot) const { return GetManager(SlotIndex(slot)); }
    template <class T>
    T* Get(TSlot slot) const { return dynamic_cast<T*>(GetManager(slot)); }

    bool SendByName(const QString& name, int code, const QString& text);
    // By the index an action row names.
    bool SendByIndex(int slot, int code, const QString& text);
    bool SendByIndex(TSlot slot, int code, const QString& text) { return SendByIndex(SlotIndex(slot), code, text); }

    // Entries "name=slot", in the table's order.
    const QStringList& NameTable() const { return nameTable_; }
    // The slot a name leads to; -1 when the name is not in the table.
    int SlotOf(const QString& name) const;

    // How long a send waits for the Modbus server's busy flag before it gives up
    // waiting and delivers anyway.
    void SetModbusWaitLimit(std::chrono::milliseconds limit) { modbusWaitLimit_ = limit; }

    // Stops every manager's threads and timers, last created first.
    void ShutdownAll();

    // Polls the Modbus server's busy flag every 1 ms until it clears (or the
    // wait limit passes). Every send waits here; so does the event engine.
    void WaitWhileModbusBusy();

private:
    bool Deliver(int slot, int code, const QString& text);
    std::vector<int> SlotsNewestFirst() const;
    void Create(IManagerFactory& factory, TSlot slot);

    std::array<std::unique_ptr<TManager>, kSlotCount> slots_;
    std::array<int, kSlotCount> creationRank_{};
    int created_ = 0;
    QStringList nameTable_;
    IModBusServerManager* modbus_ = nullptr;
    std::chrono::milliseconds modbusWaitLimit_{2000};
    bool modbusStuck_ = false;  // gave up waiting; set until the flag is seen clear
    bool shutDown_ = false;
    TLog* log_;
};

}  // namespace norva
