#pragma once

#include "core/tiles_services.h"

class QColor;
class QLabel;
class QPushButton;
class QString;
class QWidget;

namespace norva {

class TNotifyTimer;

// A tall touch button of a form's bar that never takes the focus; a `width`
// of 0 leaves its width to the layout.
QPushButton* BarButton(const QString& text, int width, QWidget* parent);

// A button of a list window's bar, named `name`: large white text on dark
// blue, 130 high; a `width` of 0 leaves its width, and room to grow, to the layout.
QPushButton* ListBarButton(QWidget* parent, const QString& text, const QString& name, int width = 0);

// Fills the widget with `background` under white text.
void PaintRgb(QWidget* widget, const QColor& background);
// The same with a panel colour (blue in the high byte).
void Paint(QWidget* widget, TColor background);

// One tick of a wrong-entry warning: the label blinks three times, then
// hides and the timer stops, ready for the next wrong entry.
void BlinkWarning(TNotifyTimer& timer, QLabel* label);

}  // namespace norva
