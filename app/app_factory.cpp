#include "app_factory.h"

#include "core/core_manager.h"
#include "core/template_manager.h"
#include "devices/archive_manager.h"
#include "devices/new_can_manager.h"
#include "devices/new_stat_parser.h"
#include "devices/rs_manager.h"

namespace norva {

TAppFactory::TAppFactory(TGlobal& global) : global_(global) {}

std::shared_ptr<TNewStatParser> TAppFactory::CreateStatusParser(TGlobal& global)
{
    return std::make_shared<TNewStatParser>(global);
}

std::unique_ptr<TManager> TAppFactory::CreateManager(int slot, TManagerDispatcher& registry)
{
    switch (slot) {
    case TcoreManager::kSlot:
        return std::make_unique<TcoreManager>(global_);
    case 3:
        return std::make_unique<TArchiveManager>(global_);
    case 9:
        return std::make_unique<TNEWCanManager>(global_);
    case 14:
        return std::make_unique<TRsManager>(global_);
    case 15:
        return std::make_unique<TTemplateManager>(global_);
    default:
        break;
    }
    TPlaceholderFactory placeholders(global_.EventContext.get(), &global_.LogSink);
    return placeholders.CreateManager(slot, registry);
}

}  // namespace norva
