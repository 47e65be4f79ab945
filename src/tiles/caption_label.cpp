/*
 * Paints a caption as QLabel does or, once an offset is set, as one line of its own that repeated
 * SetScrollOffset calls move along.
 */
#include "tiles/caption_label.h"

#include <QFontMetrics>
#include <QPainter>

namespace norva {

TCaptionLabel::TCaptionLabel(QWidget* parent) : QLabel(parent)
{
    // Markup in a caption stays literal, so TextWidth measures the same characters that are
    // painted.
    setTextFormat(Qt::PlainText);
}

void TCaptionLabel::SetScrollOffset(std::optional<int> offset)
{
    if (offset == offset_)
        return;
    offset_ = offset;
    update();
}

int TCaptionLabel::TextWidth() const
{
    return QFontMetrics(font()).horizontalAdvance(text());
}

void TCaptionLabel::paintEvent(QPaintEvent* event)
{
    if (!offset_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area(0, 0, width(), height());
    painter.fillRect(area, background_);
    painter.setClipRect(area);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    // drawText takes the baseline, so the ascent puts the line's top at the widget's upper edge.
    painter.drawText(QPoint(*offset_, metrics.ascent()), text());
}

}  // namespace norva
