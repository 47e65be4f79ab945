#pragma once

#include "devices/copy_text_can_manager.h"

namespace norva {

// Slot 12 ("Ten_Can_manager"): copies a text to the serial device "/dev/ttyS2"
// (code 1) and puts single frames directly on the board's CAN interface (code 2).
class TTenCanManager : public TCopyTextCanManager {
public:
    explicit TTenCanManager(TGlobal& global);
};

}  // namespace norva
