#pragma once

#include "core/fast_with_cache_db.h"

#include <QString>

#include <optional>

namespace norva::row_fields {

// The loop manager's parts read installation rows and message items alike:
// a field is a number only when it parses whole, a byte only in 0..255.
inline bool Blank(const QString& text) { return text.trimmed().isEmpty(); }

inline std::optional<int> Int(const QString& text)
{
    int value = 0;
    if (!TfastWithCacheDB::ParseInt(text.trimmed(), &value))
        return std::nullopt;
    return value;
}

inline std::optional<int> Byte(const QString& text)
{
    const auto value = Int(text);
    if (!value || *value < 0 || *value > 255)
        return std::nullopt;
    return value;
}

}  // namespace norva::row_fields
