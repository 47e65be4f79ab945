#pragma once

#include "forms/window_stack.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace norva {

// Runs `left` when the operator leaves `window` for another screen: an
// ordinary window (not a dialog or the popup) becomes active after `window`
// was, while `window` still shows beneath it. A password dialog, keypad or
// note over it is not leaving. Hiding the window is left to its own hideEvent.
inline void WhenLeft(TWindowStack& stack, QWidget* window, std::function<void()> left)
{
    auto engaged = std::make_shared<bool>(false);
    QObject::connect(&stack, &TWindowStack::Activated, window,
                     [&stack, window, engaged, left = std::move(left)](QWidget* active) {
                         if (active == window) {
                             *engaged = true;
                             return;
                         }
                         // A window going away is no longer in the stack: nothing to leave.
                         if (*engaged && active && stack.LayerOf(active) == TWindowStack::TLayer::Window &&
                             stack.IsShowing(window)) {
                             *engaged = false;
                             left();
                         }
                     });
}

}  // namespace norva
