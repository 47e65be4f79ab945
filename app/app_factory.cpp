/*
 * Turns a slot into a live manager wired to the program's TGlobal. CreateManager picks the
 * concrete class and passes it the global, or just the parts its constructor takes, with the
 * registry for those that accept one. A slot without a case ends at the placeholder factory. The
 * other Create methods use the global given in the call, while CreateManager uses the reference
 * kept since construction, so that object must outlive the factory.
 */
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
#include "devices/trtc.h"
#include "devices/ten_can_manager.h"
#include "devices/new_can_manager.h"
#include "devices/new_stat_parser.h"
#include "devices/rs_manager.h"
#include "model/exit_control_manager.h"
#include "model/automatic_manager.h"
#include "model/shleyf_manager.h"
#include "model/zone_manager.h"
#include "modbus/modbus_model_adapter.h"
#include "modbus/modbus_server_manager.h"
#include "opcua/opcua_manager.h"
#include "devices/tcp_manager.h"
#include "devices/udp_manager.h"
#include "forms/msg_manager.h"
#include "install/startup_recovery.h"

namespace norva {

TAppFactory::TAppFactory(TGlobal& global) : global_(global) {}

QStringList TAppFactory::RecoverConfig(const QString& workingFolder) { return RecoverConfigAtStartUp(workingFolder); }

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

std::unique_ptr<TManager> TAppFactory::CreateManager(TSlot slot, TManagerDispatcher& registry)
{
    switch (slot) {
    case TSlot::Core:
        return std::make_unique<TcoreManager>(global_);
    case TSlot::Led:
        return std::make_unique<TLedManager>(global_, registry);
    case TSlot::Archive:
        return std::make_unique<TArchiveManager>(global_);
    case TSlot::Sound:
        return std::make_unique<TSoundManager>(global_);
    case TSlot::NewCan: {
        auto can = std::make_unique<TNEWCanManager>(global_);
        // The sender is set before the manager leaves the factory, so no caller receives one
        // without it.
        can->SetRawSender(RawCanSender(global_));
        return can;
    }
    case TSlot::Rele:
        return std::make_unique<TReleManager>(global_, registry);
    case TSlot::Gsm:
        return std::make_unique<TGsmManager>(global_, &registry);
    case TSlot::TenCan:
        return std::make_unique<TTenCanManager>(global_);
    case TSlot::OldCan:
        return std::make_unique<TOldCanManager>(global_);
    case TSlot::Rs:
        return std::make_unique<TRsManager>(global_);
    case TSlot::Template:
        return std::make_unique<TTemplateManager>(global_);
    case TSlot::ExitControl:
        return std::make_unique<TExitControlManager>(global_, registry);
    case TSlot::Zone:
        return std::make_unique<TZoneManager>(global_);
    case TSlot::Automatic:
        return std::make_unique<TAutomaticManager>(global_);
    case TSlot::Shleyf:
        return std::make_unique<TShleyfManager>(global_);
    case TSlot::ModBus:
        // This manager gets the event context, log, runner and settings separately and reaches the
        // model through the adapter. The default port can still be replaced afterwards with
        // SetListenPort.
        return std::make_unique<TModBusServerManager>(global_.EventContext.get(), &global_.LogSink,
                                                      std::make_shared<TModBusModelAdapter>(global_), global_.Runner,
                                                      &global_.Settings, TModBusServerManager::kDefaultPort);
    case TSlot::OpcUa: {
        TOpcUaSetup setup;
        setup.version = global_.VersionString;
        // Reads PasswordManager on each call, so a later replacement is seen. The capture binds
        // the TGlobal itself, not `this`, so the closure does not depend on the factory staying
        // alive.
        setup.users = [&global = global_] { return global.PasswordManager; };
        // Looks the slot up when asked, so managers created after this one are found too. The
        // registry is held by reference and must outlive the closure.
        setup.managers = [&registry](TSlot s) { return registry.GetManager(s); };
        setup.remoteSend = &global_.RemoteSend;
        // The LED manager is also looked up per call; when the registry gives null, the request is
        // dropped silently.
        setup.leds = [&registry](int led, bool on) {
            if (auto* leds = registry.Get<TLedManager>(TSlot::Led))
                on ? leds->LedOn(led) : leds->LedOff(led);
        };
        return std::make_unique<TOpcUaManager>(global_.EventContext.get(), &global_.LogSink, std::move(setup));
    }
    case TSlot::Udp:
        return std::make_unique<TUDPManager>(global_, registry);
    case TSlot::Msg:
        return std::make_unique<TMsgManager>(global_);
    case TSlot::Tcp:
        return std::make_unique<TTcpManager>(global_);
    default:
        break;
    }
    // A local factory is enough here, since it is needed for this one call and the caller owns the
    // manager it returns.
    TPlaceholderFactory placeholders(global_.EventContext.get(), &global_.LogSink);
    return placeholders.CreateManager(slot, registry);
}

}  // namespace norva
