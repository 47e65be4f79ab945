#pragma once

#include <chrono>
#include <functional>

namespace norva::test {

// Polls until `done` holds, delivering queued calls and timer events of this
// thread between looks. The bound only keeps a broken build from hanging; it
// measures nothing.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(60));

// The same without delivering events: the GUI thread stays busy meanwhile.
bool WaitWithoutEvents(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(60));

}  // namespace norva::test
