#pragma once

// What the screen tests share: the offscreen platform with DejaVu Sans as its
// only font at 96 DPI, pointer helpers and grabs sampled at given points.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace norva::test {

// Once per process: checks the platform, installs the font; a failed check
// fails the calling test.
void SetUpScreen();

// Base fixture of the screen tests.
class TScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SetUpScreen(); }
};

// The widget's current picture, also saved as <build>/screens/<name>.png.
QImage Grab(QWidget* widget, const QString& name);
QColor PixelAt(const QImage& image, QPoint point);
// True when some pixel of the rectangle has that colour exactly.
bool AnyPixelIs(const QImage& image, const QRect& area, const QColor& color);

// Pointer gestures through Qt's own event path (the pressed widget keeps the
// pointer until release). Positions in the widget's coordinates.
void Press(QWidget* widget, QPoint pos);
void MoveTo(QWidget* widget, QPoint pos);
void Release(QWidget* widget, QPoint pos);
void Tap(QWidget* widget, QPoint pos);

}  // namespace norva::test
