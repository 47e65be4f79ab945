/*
 * Forwards what panel objects ask for to the database, log and managers that TGlobal holds,
 * keeping only a reference to it and the OPC UA switch. Service calls go through Manager, and the
 * helpers here answer false, null or 0 when the manager is absent.
 */
#include "model/model_env.h"

#include "core/global.h"
#include "core/integration_services.h"
#include "core/manager_dispatcher.h"
#include "core/model_services.h"
#include "devices/new_can_manager.h"

namespace norva {

TModelEnv::TModelEnv(TGlobal& global) : TModelEnv(global, global.OpcUaDisabled) {}

TModelEnv::TModelEnv(TGlobal& global, bool opcUaDisabled) : global_(global), opcUaDisabled_(opcUaDisabled) {}

TfastWithCacheDB* TModelEnv::Db() const { return global_.ConfigDB.get(); }

void TModelEnv::Log(const QString& line) const { global_.Log(line); }

TManager* TModelEnv::Manager(TSlot slot) const
{
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->GetManager(slot) : nullptr;
}

bool TModelEnv::SendText(const QString& frame) const
{
    TManager* can = Manager(TSlot::NewCan);
    if (!can)
        return false;
    can->HandleMessage(Code(TNewCanCode::Send), frame);
    return true;
}

bool TModelEnv::AutoConfig() const
{
    const auto* loops = Service<IShleyfLookup>(TSlot::Shleyf);
    return loops && loops->AutoConfig();
}

IOpcUaManager* TModelEnv::OpcUa() const { return Service<IOpcUaManager>(TSlot::OpcUa); }

// The switch is tested first, so with the server off no manager is looked up. The last test lets a
// caller use OpcUa() right after a true answer.
bool TModelEnv::BuildsAddressSpace() const { return !opcUaDisabled_ && !AutoConfig() && OpcUa(); }

int TModelEnv::NewNodeId() const
{
    IOpcUaManager* ua = OpcUa();
    return ua ? ua->NewNodeId() : 0;
}

}  // namespace norva
