/*
 * Owns the managers by slot and delivers messages to them by name or index. Creation fills the
 * slots in a fixed order, and that order reversed governs both shutdown and destruction. Sends
 * first wait on the Modbus server's busy flag, then pass through Deliver, which calls the manager
 * directly.
 */
#include "core/manager_dispatcher.h"

#include "core/integration_services.h"
#include "core/log.h"
#include "core/message_text.h"

#include <QThread>

#include <algorithm>
#include <vector>

namespace norva {
TManagerDispatcher::TManagerDispatcher(IManagerFactory& factory, TLog* log) : log_(log) { CreateManagers(factory); }

TManagerDispatcher::TManagerDispatcher(TLog* log) : log_(log) {}

void TManagerDispatcher::CreateManagers(IManagerFactory& factory)
{
    // created_ grows with each slot tried, even one left empty, so a second call changes nothing.
    if (created_ > 0)
        return;
    for (TSlot slot : kCreationOrder)
        Create(factory, slot);
    // Null when the slot is empty or holds another type; sends then do not wait.
    modbus_ = Get<IModBusServerManager>(TSlot::ModBus);
    for (const TSlotName& e : kSlotNames)
        nameTable_ << QStringLiteral("%1=%2").arg(QLatin1String(e.name)).arg(SlotIndex(e.slot));
    // Created after the name table and the Modbus pointer are set, so its constructor can already
    // send by name.
    Create(factory, TSlot::Shleyf);
}

TManagerDispatcher::~TManagerDispatcher()
{
    // All managers are stopped before the first is freed, so none still runs while others
    // disappear.
    ShutdownAll();
    // Later managers may use earlier ones: free the newest first.
    for (int slot : SlotsNewestFirst())
        slots_[slot].reset();
}

std::vector<int> TManagerDispatcher::SlotsNewestFirst() const
{
    std::vector<int> order;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (slots_[slot])
            order.push_back(slot);
    }
    std::sort(order.begin(), order.end(),
              [this](int a, int b) { return creationRank_[a] > creationRank_[b]; });
    return order;
}

void TManagerDispatcher::Create(IManagerFactory& factory, TSlot slot)
{
    const int index = SlotIndex(slot);
    // The slot is filled only when the factory returns, so a manager looking up its own slot while
    // being built gets null.
    slots_[index] = factory.CreateManager(slot, *this);
    creationRank_[index] = ++created_;
    if (!slots_[index] && log_)
        log_->Log(QStringLiteral("Менеджер %1 не создан: ячейка остаётся пустой").arg(index));
}

TManager* TManagerDispatcher::GetManager(int slot) const
{
    if (slot < 0 || slot >= kSlotCount)
        return nullptr;
    return slots_[slot].get();
}

int TManagerDispatcher::SlotOf(const QString& name) const
{
    const qsizetype at = IndexOfName(nameTable_, name);
    if (at < 0)
        return -1;
    bool ok = false;
    const int slot = ItemValue(nameTable_[at]).toInt(&ok);
    return ok ? slot : -1;
}

bool TManagerDispatcher::SendByName(const QString& name, int code, const QString& text)
{
    // The wait comes before the name lookup, so even a send to an unknown name waits.
    WaitWhileModbusBusy();
    const int slot = SlotOf(name);
    if (slot < 0)
        return false;
    return Deliver(slot, code, text);
}

bool TManagerDispatcher::SendByIndex(int slot, int code, const QString& text)
{
    WaitWhileModbusBusy();
    return Deliver(slot, code, text);
}

bool TManagerDispatcher::Deliver(int slot, int code, const QString& text)
{
    // The Modbus server manager takes no messages.
    if (slot == SlotIndex(TSlot::ModBus))
        return false;
    TManager* manager = GetManager(slot);
    if (!manager)
        return false;
    return manager->HandleMessage(code, text);
}

void TManagerDispatcher::WaitWhileModbusBusy()
{
    if (!modbus_)
        return;
    // Seeing the flag clear also restores waiting after an earlier timeout.
    if (!modbus_->Busy.load()) {
        modbusStuck_ = false;
        return;
    }
    // A flag that stayed set past the limit once is not waited for again until
    // it has been seen clear: one alarm passes many sends, and each would
    // otherwise freeze the GUI thread for the whole limit.
    if (modbusStuck_)
        return;
    // A steady clock keeps the limit right when the system time is changed. At the default 2000
    // ms, ten sends against a flag that never clears cost about 2 s in all, not 20.
    const auto start = std::chrono::steady_clock::now();
    while (modbus_->Busy.load()) {
        if (std::chrono::steady_clock::now() - start >= modbusWaitLimit_) {
            modbusStuck_ = true;
            if (log_)
                log_->Log(QStringLiteral("Modbus-сервер занят дольше %1 мс: сообщения доставляются без ожидания")
                              .arg(modbusWaitLimit_.count()));
            return;
        }
        QThread::msleep(1);
    }
}

void TManagerDispatcher::ShutdownAll()
{
    if (shutDown_)
        return;
    // Set before the loop, so a call made from within a manager's Shutdown returns at once and the
    // destructor does not stop anything twice.
    shutDown_ = true;
    for (int slot : SlotsNewestFirst())
        slots_[slot]->Shutdown();
}

}  // namespace norva
