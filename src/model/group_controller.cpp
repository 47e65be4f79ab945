/*
 * Numbers zones by first appearance: zones 7, 3, 7 get 1, 2, 1.
 */
#include "model/group_controller.h"

namespace norva {

int TGroupController::IndexOfZone(std::int32_t zone)
{
    qsizetype index = zones_.indexOf(zone);
    if (index < 0) {
        zones_.append(zone);
        index = zones_.size() - 1;
    }
    return static_cast<int>(index) + 1;
}

}  // namespace norva
