/*
 * Shows a caption above a message count and mirrors the count on the panel's LEDs, relays and
 * sound. SetValue stores a changed text and, if it is a whole number, passes it to SwitchOutputs,
 * which picks the outputs by event class. A left press and release on the tile ends in Click,
 * which has the message manager list the events of this class. Outputs and message manager may
 * each be null; the tile then still shows its texts.
 */
#include "tiles/msg_cnt_widget.h"

#include "core/color_helper.h"
#include "core/forms_services.h"
#include "tiles/panel_outputs.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"

#include <QLabel>
#include <QMouseEvent>

namespace norva {
namespace {

// A label does not fill its background by default, so without autoFillBackground the Window colour
// would not show. The text colour is derived from the background to stay readable.
void Paint(QLabel* part, TColor background)
{
    QPalette palette = part->palette();
    palette.setColor(QPalette::Window, ToQColor(background));
    palette.setColor(QPalette::WindowText, ToQColor(ContrastColor(background)));
    part->setPalette(palette);
    part->setAutoFillBackground(true);
}

}  // namespace

tMsgCntWidget::tMsgCntWidget(QWidget* host, const QString& caption, const QString& valueText, TColor captionColor,
                             TColor valueColor, int left, int top, int height, int width, int fontHeight,
                             int eventClass, IPanelOutputs* outputs, IMsgManager* messages)
    : QFrame(host),
      eventClass_(eventClass),
      captionPart_(new QLabel(this)),
      valuePart_(new QLabel(this)),
      outputs_(outputs),
      messages_(messages)
{
    // The constructor takes height before width, setGeometry the other way round.
    setGeometry(left, top, width, height);
    // Integer halves: a height of 101 gives two parts of 50 and leaves the bottom row to the
    // frame.
    captionPart_->setGeometry(0, 0, width, height / 2);
    captionPart_->setFont(FontOfHeight(fontHeight));
    captionPart_->setAlignment(Qt::AlignCenter);
    captionPart_->setWordWrap(true);
    captionPart_->setTextFormat(Qt::PlainText);
    captionPart_->setText(caption);
    Paint(captionPart_, captionColor);

    valuePart_->setGeometry(0, height / 2, width, height / 2);
    valuePart_->setFont(FontOfHeight(2 * fontHeight));
    valuePart_->setAlignment(Qt::AlignCenter);
    valuePart_->setTextFormat(Qt::PlainText);
    valuePart_->setText(valueText);
    Paint(valuePart_, valueColor);

    // The labels cover the tile and receive the pointer events first, so the filter sits on them
    // as well as on the tile.
    for (QWidget* part : {static_cast<QWidget*>(this), static_cast<QWidget*>(captionPart_),
                          static_cast<QWidget*>(valuePart_)})
        part->installEventFilter(this);
    // The outputs start as for no message, so relay 5 is on from the start.
    SwitchOutputs(0);
}

QString tMsgCntWidget::Value() const { return valuePart_->text(); }

QString tMsgCntWidget::Caption() const { return captionPart_->text(); }

void tMsgCntWidget::SetCaption(const QString& text) { captionPart_->setText(text); }

bool tMsgCntWidget::Matches(const QString& caption, int eventClass) const
{
    return Caption() == caption && eventClass_ == eventClass;
}

void tMsgCntWidget::SetValue(const QString& text)
{
    // An unchanged text switches nothing again, so a repeated "0" does not call ResetSound each
    // time.
    if (valuePart_->text() == text)
        return;
    valuePart_->setText(text);
    bool ok = false;
    const int count = text.toInt(&ok, 10);
    // A text that is no whole number is shown, but the outputs keep their last state.
    if (ok)
        SwitchOutputs(count);
}

void tMsgCntWidget::SwitchOutputs(int count)
{
    if (!outputs_)
        return;
    // Only zero against non-zero matters: going from 1 to 5 repeats the same commands.
    const bool on = count != 0;
    IPanelOutputs& out = *outputs_;
    switch (eventClass_) {
    // Class 0 never turns anything on here; it only resets the sound once its count is zero.
    case 0:
        if (!on)
            out.ResetSound();
        break;
    // The comma joins an LED and a relay call in each branch. For class 1, SetValue("3") turns on
    // LED 10 and relay 4, and a later "0" turns both off.
    case 1:
        on ? (out.LedOn(10), out.ReleOn(4)) : (out.LedOff(10), out.ReleOff(4));
        break;
    case 2:
        on ? (out.LedOn(9), out.ReleOn(3)) : (out.ReleOff(3), out.LedOff(9));
        break;
    case 3:
        on ? (out.LedOn(3), out.ReleOn(2)) : (out.LedOff(3), out.ReleOff(2));
        break;
    case 4:
        on ? (out.LedOn(2), out.ReleOn(1)) : (out.LedOff(2), out.ReleOff(1));
        break;
    case 5:
        // Relay 5 is on while no class-5 message is up.
        on ? (out.LedOn(4), out.ReleOff(5)) : (out.LedOff(4), out.ReleOn(5));
        break;
    case 6:
        on ? out.LedOn(11) : out.LedOff(11);
        break;
    // Other classes have no outputs and just show their count.
    default:
        break;
    }
}

void tMsgCntWidget::Click()
{
    if (!messages_)
        return;
    // Heading and list are set before the panel is shown, so it opens with this class's events.
    messages_->SetEventTypeHeading(Caption());
    messages_->ShowMessagesOfType(eventClass_);
    messages_->ShowAllEventsPanel();
}

bool tMsgCntWidget::eventFilter(QObject* watched, QEvent* event)
{
    auto* part = qobject_cast<QWidget*>(watched);
    if (!part)
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        // Another button pressed meanwhile clears the flag, so the tap is dropped. Presses of
        // other buttons are not eaten and go on to the part.
        pressed_ = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        return pressed_;
    }
    if (event->type() == QEvent::MouseButtonRelease && pressed_) {
        pressed_ = false;
        // The position is relative to the pressed part. In a tile 100 high, y 10 in the value part
        // is y 60 in the tile, so a release over the other label still counts as a tap.
        const QPoint pos = part->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint());
        if (rect().contains(pos))
            Click();
        // Eaten even when released outside the tile, because the press was eaten too.
        return true;
    }
    return false;
}

}  // namespace norva
