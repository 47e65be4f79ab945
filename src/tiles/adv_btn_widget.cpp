/*
 * Fills a tile with push buttons that all execute the tile's register. The constructor chooses
 * among three layouts: one button with a fixed caption, a row of buttons for single bits of the
 * value, or one button for the whole value. Captions and colours come from the tile's parameters
 * and the value at construction, and PlaceButtons lays the row out again on every resize.
 */
#include "tiles/adv_btn_widget.h"

#include "core/color_helper.h"
#include "model/register.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"

#include <QGuiApplication>
#include <QPushButton>

#include <algorithm>

namespace norva {

namespace {

void SetButtonColours(QPushButton* button, TColor color, TColor font)
{
    QPalette own = button->palette();
    own.setColor(QPalette::Button, ToQColor(color));
    own.setColor(QPalette::ButtonText, ToQColor(font));
    button->setPalette(own);
    // A flat button does not paint its face by itself, so without this the background colour would
    // not show.
    button->setAutoFillBackground(true);
}

}  // namespace

TadvBtnWidget::TadvBtnWidget(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                             const TAdvWidgetServices& services)
    : tAdvWidget(host, width, height, fontSize, reg, services)
{
    const std::int32_t value = reg ? reg->GetValue() : 0;
    const QString caption = Params().Value(QStringLiteral("Caption")).trimmed();
    if (!caption.isEmpty()) {
        QPushButton* button = AddButton(Params().Value(QStringLiteral("Caption")));
        // Only the text is set black: the face stays the default button's, not the tile's.
        SetButtonColours(button, FromQColor(QGuiApplication::palette().color(QPalette::Button)), 0x000000);
        // A drag that starts on the button scrolls the panel like one on the tile.
        WatchPointer(button);
    } else if (ValueTarget() == u"Value") {
        // Makes Count() + 1 buttons, the first for bit 0. With the value 5, binary 101, buttons 0
        // and 2 take the explanation of 1 and button 1 that of 0. The shift stops at 31, since
        // shifting a 32-bit value further is undefined.
        for (int i = 0; i <= Count(); ++i) {
            const QString explanation = Params().ExplanationOf((std::uint32_t(value) >> std::min(i, 31)) & 1U);
            ColourButton(AddButton(Params().explains.isEmpty() ? QString::number(value) : explanation), explanation);
        }
    } else {
        const QString explanation = Params().ExplanationOf(value);
        ColourButton(AddButton(Params().explains.isEmpty() ? QString::number(value) : explanation), explanation);
    }
    PlaceButtons();
}

QPushButton* TadvBtnWidget::AddButton(const QString& caption)
{
    auto* button = new QPushButton(caption, this);
    button->setFlat(true);
    button->setFont(FontOfPoints(FontSize()));
    connect(button, &QPushButton::clicked, this, &TadvBtnWidget::ButtonClick);
    button->show();
    buttons_ << button;
    return button;
}

void TadvBtnWidget::ColourButton(QPushButton* button, const QString& explanation)
{
    const QWidget* parent = parentWidget();
    // The parent's window colour is the fallback; it stays when the parameters hold no colour for
    // this explanation.
    TColor color = parent ? FromQColor(parent->palette().color(QPalette::Window)) : Color();
    if (!Params().colours.isEmpty()) {
        if (const auto own = Params().ColourOf(explanation))
            color = *own;
    }
    SetButtonColours(button, color, ContrastColor(color));
}

void TadvBtnWidget::resizeEvent(QResizeEvent* event)
{
    tAdvWidget::resizeEvent(event);
    PlaceButtons();
}

// Right-aligned, first button rightmost, 5 px around each. A button is as
// wide as the host less 10 px, narrowed so that all of them stay in the tile.
void TadvBtnWidget::PlaceButtons()
{
    if (buttons_.isEmpty())
        return;
    const QRect inner = contentsRect().adjusted(5, 5, -5, -5);
    const int n = int(buttons_.size());
    const int hostWidth = Host() ? Host()->width() - 10 : inner.width();
    // The gaps between buttons are taken off before dividing: 300 px and three buttons give (300 -
    // 20) / 3 = 93 px each, used unless the host's width asks for less.
    const int fit = (inner.width() - 10 * (n - 1)) / n;
    const int width = std::max(1, std::min(hostWidth, fit));
    // QRect::right() is the last column inside, so one is added to get the edge from which widths
    // are subtracted.
    int right = inner.right() + 1;
    for (QPushButton* button : buttons_) {
        button->setGeometry(right - width, inner.top(), width, std::max(1, inner.height()));
        right -= width + 10;
    }
}

void TadvBtnWidget::ButtonClick()
{
    // A drag that began on a button may still end in a click, which must not execute the register.
    if (Dragged())
        return;
    if (TRegister* reg = Register())
        reg->Execute();
}

}  // namespace norva
