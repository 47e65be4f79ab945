#pragma once

#include "core/manager.h"
#include "support/null_shleyf_lookup.h"

#include <QString>

#include <cstddef>
#include <map>
#include <tuple>
#include <utility>

namespace norva {
class TfastWithCacheDB;
class TGlobal;
}

namespace norva::test {

// The loop and device types of one panel of the demo installation, as the loop
// manager will load them: loops in row order get controller and channel 1/0,
// 1/1, 2/0 ..., the stored loop type is the type id minus 1. Stands in for the
// loop manager's lookups until that manager exists.
class TDemoLoopTypes {
public:
    TDemoLoopTypes(TfastWithCacheDB& db, const QString& panelId);

    int DeviceType(int sysId, int shnum, int subId) const;
    int ShleyfType(int sysId, int shnum) const;
    int ShleyfNumber(int sysId, int shnum) const;
    std::size_t DeviceCount() const { return devices_.size(); }

private:
    std::map<std::pair<int, int>, std::pair<int, int>> loops_;  // (sysid, channel) -> (number, type)
    std::map<std::tuple<int, int, int>, int> devices_;          // (sysid, channel, address) -> type
};

// A loop manager that answers the demo's types and takes every message, as
// the real one will once it is in its slot.
class TDemoLoopManager : public TManager, public TNullShleyfLookup {
public:
    explicit TDemoLoopManager(TGlobal& global);

    bool HandleMessage(int code, const QString& text) override;
    int DeviceType(int sysId, int shnum, int subId) const override { return types_.DeviceType(sysId, shnum, subId); }
    int ShleyfType(int sysId, int shnum) const override { return types_.ShleyfType(sysId, shnum); }
    int ShleyfNumber(int sysId, int shnum) const override { return types_.ShleyfNumber(sysId, shnum); }

private:
    TDemoLoopTypes types_;
};

}  // namespace norva::test
