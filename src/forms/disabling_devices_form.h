#pragma once

#include "forms/device_list_logic.h"

namespace norva {

// The zones and devices switched off: a disabled device is told so on its
// loop; disabling raises "27" for a zone, "26" for a device.
class TDisablingDevicesForm : public TDeviceListForm {
    Q_OBJECT
public:
    TDisablingDevicesForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack)
        : TDeviceListForm(global, operators, stack, TDeviceListKind::Disabling())
    {
    }
};

}  // namespace norva
