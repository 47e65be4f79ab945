#pragma once

#include <QString>

namespace norva {

class TminimalBaseObject;

// What the system-test tiles and pages call on their window.
class ISystem2Window {
public:
    virtual ~ISystem2Window() = default;
    virtual void ShowObjectRegisters(TminimalBaseObject* object) = 0;
    virtual void SetShowDevOnFloorEnabled(bool on) = 0;
    virtual void SetLoopButtonVisible(int number, bool visible) = 0;
    // The loop button "ChoosenSHbtn" shows the loop chosen.
    virtual void SetChosenLoopCaption(const QString& caption) = 0;
};

}  // namespace norva
