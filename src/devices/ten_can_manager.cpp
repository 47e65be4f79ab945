/*
 * Configures the base manager with its name and serial device.
 */
#include "devices/ten_can_manager.h"

namespace norva {

TTenCanManager::TTenCanManager(TGlobal& global)
    : TCopyTextCanManager(global, QStringLiteral("Ten_Can_manager"), QStringLiteral("/dev/ttyS2"))
{
}

}  // namespace norva
