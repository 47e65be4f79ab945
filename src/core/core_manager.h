#pragma once

#include "core/manager.h"

namespace norva {

class TGlobal;

// Slot 1 ("COre_manager"): lets an action row run another event inline.
class TcoreManager : public TManager {
public:
    static constexpr int kRunEvent = 1;

    explicit TcoreManager(TGlobal& global);

    // Code 1 runs the event named by event_id at once, also while the engine is
    // busy; the calling event continues with its next row afterwards.
    bool HandleMessage(int code, const QString& text) override;

private:
    TGlobal& global_;
};

}  // namespace norva
