/*
 * Supplies only a name and a device path; the behaviour is inherited from TCopyTextCanManager.
 */
#include "devices/old_can_manager.h"

namespace norva {

TOldCanManager::TOldCanManager(TGlobal& global)
    : TCopyTextCanManager(global, QStringLiteral("Old_Can_manager"), QStringLiteral("/dev/ttyUSB0"))
{
}

}  // namespace norva
