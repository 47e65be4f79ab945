#pragma once

#include <type_traits>

namespace norva {

// A manager's code as the int that HandleMessage and the registry carry. Each
// manager names its codes in an enum class beside its handler; the rules table
// of the configuration database carries the same values as numbers.
template <class TCode>
    requires std::is_enum_v<TCode>
constexpr int Code(TCode code)
{
    return static_cast<int>(code);
}

}  // namespace norva
