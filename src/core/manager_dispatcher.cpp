#include "core/manager_dispatcher.h"

#include "core/integration_services.h"
#include "core/log.h"
#include "core/message_text.h"

#include <QThread>

#include <algorithm>
#include <vector>

namespace norva {
namespace {

struct NameEntry {
    const char* name;
    int slot;
};

constexpr NameEntry kNames[] = {
    {"Led_manager", 2},      {"Archive_manager", 3},      {"Sound_manager", 4},
    {"Zone_manager", 8},     {"Msg_manager", 7},          {"New_Can_manager", 9},
    {"Rele_manager", 10},    {"Automatic_manager", 11},   {"Ten_Can_manager", 12},
    {"Old_Can_manager", 13}, {"Rs_manager", 14},          {"Template_manager", 15},
    {"Gsm_manager", 16},     {"Shleyf_manager", 5},       {"COre_manager", 1},
    {"OPCUA_SERVER_MANAGER", 18}, {"Tcp_manager", 19},    {"Udp_manager", 20},
    {"ModBusTcp_manager", 20},    {"Ccontrol_manager", 17},
};

}  // namespace

TManagerDispatcher::TManagerDispatcher(IManagerFactory& factory, TLog* log) : log_(log) { CreateManagers(factory); }

TManagerDispatcher::TManagerDispatcher(TLog* log) : log_(log) {}

void TManagerDispatcher::CreateManagers(IManagerFactory& factory)
{
    if (created_ > 0)
        return;
    for (int slot : kCreationOrder)
        Create(factory, slot);
    modbus_ = dynamic_cast<IModBusServerManager*>(slots_[kModbusSlot].get());
    for (const NameEntry& e : kNames)
        nameTable_ << QStringLiteral("%1=%2").arg(QLatin1String(e.name)).arg(e.slot);
    Create(factory, kLoopManagerSlot);
}

TManagerDispatcher::~TManagerDispatcher()
{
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

void TManagerDispatcher::Create(IManagerFactory& factory, int slot)
{
    slots_[slot] = factory.CreateManager(slot, *this);
    creationRank_[slot] = ++created_;
    if (!slots_[slot] && log_)
        log_->Log(QStringLiteral("Менеджер %1 не создан: ячейка остаётся пустой").arg(slot));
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
    if (slot == kModbusSlot)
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
    if (!modbus_->Busy.load()) {
        modbusStuck_ = false;
        return;
    }
    // A flag that stayed set past the limit once is not waited for again until
    // it has been seen clear: one alarm passes many sends, and each would
    // otherwise freeze the GUI thread for the whole limit.
    if (modbusStuck_)
        return;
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
    shutDown_ = true;
    for (int slot : SlotsNewestFirst())
        slots_[slot]->Shutdown();
}

}  // namespace norva
