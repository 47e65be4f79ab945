#pragma once

#include <QFont>

namespace norva {

// The tiles give font sizes as the screen's class library does; these turn
// them into QFonts of the application's family.

// A size in points (96 DPI on the panel's screen); 0 or less: the default font.
QFont FontOfPoints(int points);

// A font height: positive, the cell height in pixels (ascent plus descent);
// negative, the character height in pixels; 0, the default font.
QFont FontOfHeight(int height);

// The point size a font was made with, as the tiles read it back.
int PointsOf(const QFont& font);

}  // namespace norva
