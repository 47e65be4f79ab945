#pragma once

#include "devices/copy_text_can_manager.h"

namespace norva {

// Slot 13 ("Old_Can_manager"): copies a text to the serial device "/dev/ttyUSB0"
// (code 1) and puts single frames directly on the board's CAN interface (code 2).
class TOldCanManager : public TCopyTextCanManager {
public:
    explicit TOldCanManager(TGlobal& global);
};

}  // namespace norva
