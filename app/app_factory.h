#pragma once

#include "core/global.h"
#include "core/placeholder_manager.h"

namespace norva {

// Builds the program's managers and start-up objects. Managers not built yet
// stand in their slots as placeholders.
class TAppFactory : public IGlobalFactory {
public:
    explicit TAppFactory(TGlobal& global);

    std::shared_ptr<TI2cBus> CreateI2cBus(TGlobal& global) override;
    std::shared_ptr<TTRTC> CreateRtcChip(TGlobal& global) override;
    std::shared_ptr<TNewStatParser> CreateStatusParser(TGlobal& global) override;
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override;
    QStringList RecoverConfig(const QString& workingFolder) override;

private:
    TGlobal& global_;
};

}  // namespace norva
