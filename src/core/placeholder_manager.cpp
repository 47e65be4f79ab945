#include "core/placeholder_manager.h"

namespace norva {

TPlaceholderManager::TPlaceholderManager(int slot, TAliase* eventContext, TLog* log)
    : TManager(eventContext, log), slot_(slot)
{
}

bool TPlaceholderManager::HandleMessage(int code, const QString& text)
{
    ParseParams(text);
    DebugLog(QStringLiteral("Менеджер %1: код %2, %3").arg(slot_).arg(code).arg(text));
    return true;
}

std::unique_ptr<TManager> TPlaceholderFactory::CreateManager(TSlot slot, TManagerDispatcher&)
{
    // This slot gets an object derived from IModBusServerManager, which the general placeholder is
    // not.
    if (slot == TSlot::ModBus)
        return std::make_unique<TModBusServerPlaceholder>(eventContext_, log_);
    return std::make_unique<TPlaceholderManager>(SlotIndex(slot), eventContext_, log_);
}

}  // namespace norva
