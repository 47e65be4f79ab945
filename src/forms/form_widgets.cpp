/*
 * Holds small helpers that forms share: two button factories, two background painters and one
 * warning-blink step. The factories return buttons owned by the given parent, and Paint converts
 * its panel colour before handing over to PaintRgb.
 */
#include "forms/form_widgets.h"

#include "core/notify_timer.h"
#include "tiles/tile_color.h"

#include <QLabel>
#include <QPushButton>

namespace norva {

QPushButton* BarButton(const QString& text, int width, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setMinimumHeight(140);
    if (width > 0)
        button->setFixedWidth(width);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QPushButton* ListBarButton(QWidget* parent, const QString& text, const QString& name, int width)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    QFont font = button->font();
    font.setPixelSize(53);
    button->setFont(font);
    if (width > 0)
        button->setFixedSize(width, 130);
    else
        button->setMinimumHeight(130);
    button->setStyleSheet(QStringLiteral("color: white; background: #011B40;"));
    return button;
}

void PaintRgb(QWidget* widget, const QColor& background)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::white);
    widget->setPalette(palette);
    // Without this a child widget would not paint its own Window colour, and the palette change
    // above would leave its background unfilled.
    widget->setAutoFillBackground(true);
}

void Paint(QWidget* widget, TColor background) { PaintRgb(widget, ToQColor(background)); }

void BlinkWarning(TNotifyTimer& timer, QLabel* label)
{
    // Tag counts the ticks. From a hidden label, ticks 1, 3 and 5 show it and 2, 4 and 6 hide it;
    // the seventh stops the timer and zeroes Tag.
    if (timer.Tag < 6) {
        label->setHidden(!label->isHidden());
        ++timer.Tag;
        return;
    }
    timer.SetEnabled(false);
    label->hide();
    timer.Tag = 0;
}

}  // namespace norva
