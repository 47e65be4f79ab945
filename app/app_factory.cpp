#include "app_factory.h"

#include "core/core_manager.h"
#include "core/template_manager.h"
#include "devices/archive_manager.h"
#include "devices/gsm_manager.h"
#include "devices/sound_manager.h"
#include "devices/can_transport.h"
#include "devices/i2c_bus.h"
#include "devices/led_manager.h"
#include "devices/old_can_manager.h"
#include "devices/rele_manager.h"
#include "devices/rtc.h"
#include "devices/ten_can_manager.h"
#include "devices/new_can_manager.h"
#include "devices/new_stat_parser.h"
#include "devices/rs_manager.h"

namespace norva {

TAppFactory::TAppFactory(TGlobal& global) : global_(global) {}

std::shared_ptr<TI2cBus> TAppFactory::CreateI2cBus(TGlobal& global)
{
    return std::make_shared<TI2cBus>(global);
}

std::shared_ptr<TTRTC> TAppFactory::CreateRtcChip(TGlobal& global)
{
    return std::make_shared<TTRTC>(global);
}

std::shared_ptr<TNewStatParser> TAppFactory::CreateStatusParser(TGlobal& global)
{
    return std::make_shared<TNewStatParser>(global);
}

std::unique_ptr<TManager> TAppFactory::CreateManager(int slot, TManagerDispatcher& registry)
{
    switch (slot) {
    case TcoreManager::kSlot:
        return std::make_unique<TcoreManager>(global_);
    case 2:
        return std::make_unique<TLedManager>(global_, registry);
    case 3:
        return std::make_unique<TArchiveManager>(global_);
    case 4:
        return std::make_unique<TSoundManager>(global_);
    case 9: {
        auto can = std::make_unique<TNEWCanManager>(global_);
        can->SetRawSender(RawCanSender(global_));
        return can;
    }
    case 10:
        return std::make_unique<TReleManager>(global_, registry);
    case 16:
        return std::make_unique<TGsmManager>(global_, &registry);
    case 12:
        return std::make_unique<TTenCanManager>(global_);
    case 13:
        return std::make_unique<TOldCanManager>(global_);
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
