#include "integration/modbus_model_adapter.h"

#include "core/core.h"
#include "core/global.h"

namespace norva {

bool TModBusModelAdapter::EngineBusy() const
{
    // The engine is created after the managers; the server listens only later.
    const TCore* core = global_.Core.get();
    return core && core->Busy();
}

}  // namespace norva
