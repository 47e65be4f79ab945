#pragma once

#include "core/tiles_services.h"

#include <QColor>

namespace norva {

// Panel colours keep red in the low byte, blue in the third.
inline QColor ToQColor(TColor color)
{
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

inline TColor FromQColor(const QColor& color)
{
    return TColor(color.red()) | (TColor(color.green()) << 8) | (TColor(color.blue()) << 16);
}

}  // namespace norva
