#pragma once

#include "core/manager.h"
#include "core/manager_code.h"

namespace norva {

class TGlobal;

// The core manager's codes.
enum class TCoreCode {
    RunEvent = 1,
};

// Slot 1 ("COre_manager"): lets an action row run another event inline.
class TcoreManager : public TManager {
public:
    explicit TcoreManager(TGlobal& global);

    // RunEvent runs the event named by event_id at once, also while the engine is
    // busy; the calling event continues with its next row afterwards.
    bool HandleMessage(int code, const QString& text) override;

private:
    TGlobal& global_;
};

}  // namespace norva
