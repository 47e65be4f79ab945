#pragma once

#include <QString>

namespace norva {

// True when the file exists. `line` gets its first line without the line end,
// or the empty text when reading fails; it is left alone when the file is missing.
bool ReadFirstLine(const QString& path, QString* line);

}  // namespace norva
