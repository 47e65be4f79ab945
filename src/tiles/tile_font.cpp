/*
 * Derives fonts from the application's default font, so its family and style carry over unless a
 * function replaces them. UsePanelFont changes that default, and only fonts requested after it
 * start from the panel family. FitWrappedCaption instead takes a finished font and shrinks it to
 * an area.
 */
#include "tiles/tile_font.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>

#include <cmath>

namespace norva {

QFont FontOfPoints(int points)
{
    QFont font = QApplication::font();
    if (points > 0)
        font.setPointSize(points);
    return font;
}

QFont FontOfHeight(int height)
{
    QFont font = QApplication::font();
    if (height < 0) {
        font.setPixelSize(-height);
    } else if (height > 0) {
        // The cell height grows with the pixel size, not quite in proportion:
        // scale once, then step down until the cell fits.
        font.setPixelSize(height);
        const int cell = QFontMetrics(font).height();
        // For height 20, a 20-pixel font whose cell measures 23 gives 400 / 23 = 17.4, so 17; the
        // loop below removes what rounding leaves over.
        int size = std::max(1, int(std::lround(double(height) * height / std::max(1, cell))));
        font.setPixelSize(size);
        while (size > 1 && QFontMetrics(font).height() > height)
            font.setPixelSize(--size);
    }
    return font;
}

int PointsOf(const QFont& font)
{
    return font.pointSize();
}

bool PanelFontInstalled()
{
    return QFontDatabase::families().contains(QString::fromLatin1(kPanelFontFamily), Qt::CaseInsensitive);
}

bool UsePanelFont()
{
    if (!PanelFontInstalled())
        return false;
    QFont font = QApplication::font();
    font.setFamilies({QString::fromLatin1(kPanelFontFamily)});
    QApplication::setFont(font);
    return true;
}

QFont FontOfArial(int points)
{
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Arial"), QString::fromLatin1(kPanelFontFamily)});
    if (points > 0)
        font.setPointSize(points);
    return font;
}

}  // namespace norva

namespace norva {

QFont FitWrappedCaption(QFont font, const QString& text, const QRect& area)
{
    // A font sized in pixels reports -1 points and comes back unchanged.
    if (area.isEmpty() || font.pointSize() <= 0)
        return font;
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    const auto fits = [&](const QFont& f) {
        const QFontMetrics metrics(f);
        // Word wrap breaks only between words, so one long word could stick out sideways while the
        // height still fits.
        for (const QString& word : words)
            if (metrics.horizontalAdvance(word) > area.width())
                return false;
        return metrics.boundingRect(area, Qt::AlignCenter | Qt::TextWordWrap, text).height() <= area.height();
    };
    // Six points is the floor: the text may still not fit there.
    while (font.pointSize() > 6 && !fits(font))
        font.setPointSize(font.pointSize() - 1);
    return font;
}

}  // namespace norva
