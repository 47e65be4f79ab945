/*
 * Fixes the font setup so that widget pictures can be checked by pixel, and supplies grabs, colour
 * checks and mouse gestures. SetUpScreen() has to succeed before widgets are drawn, because it
 * sets the application font. The colour checks read the QImage from Grab(), not the live widget,
 * so a later change needs a new grab.
 */
#include "support/screen/screen_kit.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace norva::test {

namespace {

constexpr auto kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}  // namespace

void SetUpScreen()
{
    // Set only at the end, so a failed attempt is repeated on the next call; the two checks below
    // run each time.
    static bool done = false;
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 96.0);
    if (done)
        return;
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
    ASSERT_GE(id, 0) << "fonts-dejavu-core is missing: " << kFontFile;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    ASSERT_FALSE(families.isEmpty());
    QFont font(families.first());
    // Without merging, a glyph missing from this font is not borrowed from another one.
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
    done = true;
}

QImage Grab(QWidget* widget, const QString& name)
{
    const QImage image = widget->grab().toImage();
    const QString dir = QStringLiteral(NORVA_BINARY_DIR "/screens");
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

QColor PixelAt(const QImage& image, QPoint point)
{
    return image.pixelColor(point);
}

bool AnyPixelIs(const QImage& image, const QRect& area, const QColor& color)
{
    // Clipping keeps pixelColor() within the image, and an area wholly outside gives false. rgb()
    // leaves alpha out of the comparison.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (image.pixelColor(x, y).rgb() == color.rgb())
                return true;
        }
    }
    return false;
}

void Press(QWidget* widget, QPoint pos) { QTest::mousePress(widget, Qt::LeftButton, {}, pos); }

void MoveTo(QWidget* widget, QPoint pos) { QTest::mouseMove(widget, pos); }

void Release(QWidget* widget, QPoint pos) { QTest::mouseRelease(widget, Qt::LeftButton, {}, pos); }

void Tap(QWidget* widget, QPoint pos)
{
    Press(widget, pos);
    Release(widget, pos);
}

}  // namespace norva::test
