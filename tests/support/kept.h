#pragma once

#include <memory>
#include <utility>

namespace norva::test {

// Makes an object whose ownership goes to the registry while the test keeps
// a plain pointer to look at it.
template <class T, class... Args>
std::unique_ptr<T> MakeKept(T** keep, Args&&... args)
{
    auto made = std::make_unique<T>(std::forward<Args>(args)...);
    *keep = made.get();
    return made;
}

}  // namespace norva::test
