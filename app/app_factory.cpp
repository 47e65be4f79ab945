#include "app_factory.h"

namespace norva {

TAppFactory::TAppFactory(TGlobal& global) : global_(global) {}

std::unique_ptr<TManager> TAppFactory::CreateManager(int slot, TManagerDispatcher& registry)
{
    TPlaceholderFactory placeholders(global_.EventContext.get(), &global_.LogSink);
    return placeholders.CreateManager(slot, registry);
}

}  // namespace norva
