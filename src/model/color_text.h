#pragma once

// TEMPORARY: the model's own colour-text reading and writing until the one
// converter lands in core/color_helper; then these go and the callers use it.
// Only the model calls them.

#include "core/tiles_services.h"

#include <QString>

namespace norva::model_color {

// "clRed", a decimal number or "$BBGGRR"; false when the text is none of them.
bool ColorFromText(const QString& text, TColor* color);
// The colour identifier when the value has one, else "$" and eight hex digits.
QString TextFromColor(TColor color);
// White on dark colours, black on light ones (the tiles' rule).
TColor ContrastColor(TColor color);

}  // namespace norva::model_color
