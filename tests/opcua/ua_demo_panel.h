#pragma once

// The demo panel with the OPC UA manager in its slot.

#include "model/demo_panel.h"
#include "opcua/opcua_manager.h"

#include <chrono>

namespace norva::test {

class TUaDemoPanelFactory : public TDemoPanelFactory {
public:
    using TDemoPanelFactory::TDemoPanelFactory;

    TOpcUaManager* ua = nullptr;
    // The OPC UA manager's tick; a test that ticks it by hand makes it long.
    std::chrono::milliseconds uaTick{1000};
    // The OPC UA manager's clock; empty: the system clock.
    UA_Clock uaClock;

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot != TSlot::OpcUa)
            return TDemoPanelFactory::CreateManager(slot, registry);
        TOpcUaSetup setup;
        setup.port = 0;
        setup.tick = uaTick;
        setup.clock = uaClock;
        // What sessions queue is charged as the program charges it.
        setup.remoteSend = &global_.RemoteSend;
        setup.managers = [&registry](TSlot s) { return registry.GetManager(s); };
        return MakeKept(&ua, nullptr, &global_.LogSink, setup);
    }
};

}  // namespace norva::test
