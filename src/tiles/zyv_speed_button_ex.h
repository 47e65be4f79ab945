#pragma once

#include "tiles/zyv_speed_button.h"

namespace norva {

// The rounded button with a reference for its owner: the panel button list
// keeps the panel a button stands for there. Not owned; the button never reads it.
class TZyvSpeedButtonEx : public TZyvSpeedButton {
    Q_OBJECT
public:
    using TZyvSpeedButton::TZyvSpeedButton;

    void* DataObject = nullptr;
};

}  // namespace norva
