#include "tiles/tile_font.h"

#include <QApplication>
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

}  // namespace norva
