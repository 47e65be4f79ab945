#pragma once

#include <QList>

#include <cstdint>

namespace norva {

// The zone groups of one loop: each distinct zone of the loop's devices gets
// one group number, which the zone sends in its group resets.
class TGroupController {
public:
    // The zone's group number on this loop, 1 for the first zone seen, 2 for
    // the next, ...; every device of one zone gets the same number.
    int IndexOfZone(std::int32_t zone);
    int Count() const { return static_cast<int>(zones_.size()); }

private:
    QList<std::int32_t> zones_;
};

}  // namespace norva
