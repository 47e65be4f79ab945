#pragma once

#include "core/integration_services.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"

namespace norva {

// Stands in a slot until the real manager exists: it takes every message,
// merges it into the event context and logs it while its debug switch is on.
class TPlaceholderManager : public TManager {
public:
    TPlaceholderManager(int slot, TAliase* eventContext, TLog* log);

    bool HandleMessage(int code, const QString& text) override;
    int Slot() const { return slot_; }

private:
    int slot_;
};

class TModBusServerPlaceholder : public IModBusServerManager {
public:
    using IModBusServerManager::IModBusServerManager;
};

// Builds a placeholder for every slot.
class TPlaceholderFactory : public IManagerFactory {
public:
    TPlaceholderFactory(TAliase* eventContext, TLog* log) : eventContext_(eventContext), log_(log) {}

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override;

private:
    TAliase* eventContext_;
    TLog* log_;
};

}  // namespace norva
