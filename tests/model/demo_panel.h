#pragma once

// The demo installation run by the real zone, control-line and loop managers,
// with recording fakes for the serial link, the network and the messages
// (tests/opcua/ua_demo_panel.h adds the OPC UA manager).

#include "core/aliase.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "model/exit_control_manager.h"
#include "model/model_fixture.h"
#include "model/shleyf_manager.h"
#include "model/zone_manager.h"
#include "support/kept.h"
#include "support/temp_root.h"

#include <memory>

namespace norva::test {

class TDemoPanelFactory : public IManagerFactory {
public:
    explicit TDemoPanelFactory(TGlobal& global) : global_(global) {}

    // The registry owns them once it has made them.
    TRecordingCan* can = nullptr;
    TZoneManager* zones = nullptr;
    TExitControlManager* lines = nullptr;
    TShleyfManager* loops = nullptr;

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        switch (slot) {
        case TSlot::NewCan:
            return MakeKept(&can);
        case TSlot::Udp:
            return std::make_unique<TRecordingUdp>();
        case TSlot::Msg:
            return std::make_unique<TRecordingMsg>();
        case TSlot::Zone:
            return MakeKept(&zones, global_);
        case TSlot::ExitControl:
            return MakeKept(&lines, global_, registry);
        case TSlot::Shleyf:
            return MakeKept(&loops, global_);
        default:
            return nullptr;
        }
    }

protected:
    TGlobal& global_;
};

// Gives `global` the demo's database, contexts and base codes and a registry
// over `factory`'s managers; the loops are not loaded yet, and code 99 builds
// them at once rather than in timer steps.
inline void StartDemoPanel(TGlobal& global, const TTempRoot& root, TDemoPanelFactory& factory)
{
    global.ConfigDB =
        std::make_unique<TfastWithCacheDB>(root.AppDir() + QStringLiteral("workingConf/data.vantor"), &global.LogSink);
    global.EventContext = std::make_unique<TAliase>();
    global.BaseCodes = std::make_unique<TAliase>();
    global.CurrentPPKPID = QStringLiteral("1");
    global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
    global.Core = std::make_unique<TCore>(global);
    LoadBaseCodes(global);
    factory.loops->SetLoadInSteps(false);
}

}  // namespace norva::test
