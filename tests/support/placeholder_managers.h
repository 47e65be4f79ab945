#pragma once

#include "core/global.h"
#include "core/placeholder_manager.h"

#include <memory>

namespace norva::test {

// Placeholders in every slot, with the runtime's event context and log; a
// test's factory makes the slots it needs and hands the rest on to this one.
class TPlaceholderManagers : public IGlobalFactory {
public:
    explicit TPlaceholderManagers(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        return TPlaceholderFactory(global_.EventContext.get(), &global_.LogSink).CreateManager(slot, registry);
    }

protected:
    TGlobal& global_;
};

}  // namespace norva::test
