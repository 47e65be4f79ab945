#pragma once

#include "core/manager.h"

namespace norva {

class TGlobal;

// Slot 13 ("Old_Can_manager"): copies a text to the serial device "/dev/ttyUSB0" and
// puts single frames directly on the board's CAN interface.
class TOldCanManager : public TManager {
public:
    static constexpr int kCodeCopyText = 1;
    static constexpr int kCodeSendRaw = 2;

    explicit TOldCanManager(TGlobal& global);

    // 1: the text to "/dev/ttyUSB0" with no line end, true when written;
    // 2: SendRawCan with the text, true; other codes nothing, false.
    bool HandleMessage(int code, const QString& text) override;

private:
    TGlobal& global_;
};

}  // namespace norva
