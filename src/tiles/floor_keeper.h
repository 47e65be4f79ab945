#pragma once

#include "core/tiles_services.h"
#include "model/guarded.h"
#include "tiles/floor.h"

#include <memory>
#include <vector>

namespace norva {

class TLog;
class TfastWithCacheDB;

// The floors of the installation, read from table floors. The loop manager
// owns the one keeper: it loads it with the installation and clears it with it.
class tFloorKeeper : public IFloorKeeper {
public:
    tFloorKeeper(TfastWithCacheDB* db, TLog* log);
    ~tFloorKeeper() override;

    bool Load() override;
    // The first floor with that id.
    Tfloor* FindFloor(int floorId) const override;
    void Clear() override;

    int Count() const { return static_cast<int>(floors_.size()); }
    Tfloor* Floor(int index) const;
    // Taps on the live plans go there; kept for floors loaded later.
    void SetTapTarget(IFloorTapTarget* target);

private:
    TfastWithCacheDB* db_;
    TLog* log_;
    TGuarded<IFloorTapTarget> tapTarget_;
    std::vector<std::unique_ptr<Tfloor>> floors_;
};

}  // namespace norva
