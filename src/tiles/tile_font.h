#pragma once

#include <QFont>
#include <QRect>
#include <QString>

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

// Captions are sized for Arial's metrics: Liberation Sans has them. The
// family the screen asks for; empty when it is not installed, and then the
// default font stays.
inline constexpr const char* kPanelFontFamily = "Liberation Sans";
bool PanelFontInstalled();
// Makes the application's default font the panel family (the size stays);
// false when the family is missing and the default stays.
bool UsePanelFont();
// The font, a point at a time smaller, until the text word-wrapped in the
// area fits it: no word wider, no more lines than its height holds. Three
// long captions of the configuration screen need it at the panel's 96 DPI.
QFont FitWrappedCaption(QFont font, const QString& text, const QRect& area);

// What the forms call Arial: Arial itself, else the family with its metrics,
// else the default.
QFont FontOfArial(int points);

}  // namespace norva
