#pragma once

// Readable names for parameterised cases, so a failing case can be named:
// ctest and gtest show "Rules/NamingTest.X/LoopNickname", not "/0".

#include <gtest/gtest.h>

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace norva::test {

// A text as a test name: letters, digits and '_' kept, every other run of
// characters one '_'. A text that lost characters, or had none, ends in the
// case's index, so two such cases never share a name.
inline std::string CaseName(std::string_view text, std::size_t index, bool alwaysIndexed = false)
{
    std::string name;
    bool lossy = text.empty();
    for (char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (kept)
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
        lossy = lossy || !kept;
    }
    if (lossy || alwaysIndexed)
        name += (name.empty() || name.back() == '_' ? "" : "_") + std::to_string(index);
    return name;
}

inline std::string CaseName(const QString& text, std::size_t index, bool alwaysIndexed = false)
{
    return CaseName(std::string_view(text.toStdString()), index, alwaysIndexed);
}

// The name generator for tables whose cases carry a unique `name` or `label`.
struct TNamedCase {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const
    {
        if constexpr (requires { info.param.name; })
            return CaseName(std::string_view(info.param.name), info.index);
        else
            return CaseName(std::string_view(info.param.label), info.index);
    }
};

// The name generator for tables whose cases carry only their input `text`,
// which may repeat: the index always ends the name.
struct TTextCase {
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const
    {
        return CaseName(std::string_view(info.param.text), info.index, true);
    }
};

}  // namespace norva::test
