#pragma once

#include "forms/device_list_logic.h"

namespace norva {

// The blocked zones and devices: a blocked device stays connected and is
// only marked; blocking raises "49" for a zone, "48" for a device.
class TBlockListForm : public TDeviceListForm {
    Q_OBJECT
public:
    TBlockListForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack)
        : TDeviceListForm(global, operators, stack, TDeviceListKind::Blocking())
    {
    }
};

}  // namespace norva
