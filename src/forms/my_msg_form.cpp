/*
 * Draws the three status icons once, when the box is built, and later shows one of them over a
 * text for a limited time. ShowMessage fills the labels, centres the box on its parent and starts
 * the timer; the tick hides the box again, so nobody has to close it. Nothing is queued: a call
 * while the box is up replaces its text and icon at once.
 */
#include "forms/my_msg_form.h"

#include "forms/form_widgets.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPen>

#include <algorithm>

namespace norva {

namespace {

// There is no alpha in this value; QColor ignores the alpha of a QRgb, so the background comes out
// opaque.
constexpr QRgb kBackground = 0x011B40;
constexpr int kIconSize = 120;

// A mark on a round or square badge, as the box's three states.
QPixmap MakeIcon(Tmy_msgform::TIcon kind)
{
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF badge(4, 4, kIconSize - 8, kIconSize - 8);
    QPen mark(kind == Tmy_msgform::Warning ? Qt::black : Qt::white, 12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (kind) {
    case Tmy_msgform::Warning:
        painter.fillRect(badge, QColor(0xFF, 0xD7, 0x00));
        break;
    case Tmy_msgform::Done:
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x2E, 0xA0, 0x43));
        painter.drawEllipse(badge);
        break;
    case Tmy_msgform::Error:
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xD0, 0x21, 0x21));
        painter.drawEllipse(badge);
        break;
    }
    painter.setPen(mark);
    if (kind == Tmy_msgform::Done) {
        painter.drawPolyline(QPolygonF({QPointF(32, 62), QPointF(52, 82), QPointF(88, 40)}));
    } else {
        // The exclamation mark: a stroke, then a single point that the 12-pixel pen with its round
        // cap turns into a dot.
        painter.drawLine(QPointF(60, 26), QPointF(60, 72));
        painter.drawPoint(QPointF(60, 94));
    }
    return pixmap;
}

}  // namespace

Tmy_msgform::Tmy_msgform(QWidget* screen)
    : QWidget(screen), image1_(new QLabel(this)), label1_(new QLabel(this)), timer_(kDefaultTime, this)
{
    setObjectName(QStringLiteral("my_msgform"));
    setFixedSize(kWidth, kHeight);
    PaintRgb(this, QColor(kBackground));
    setCursor(Qt::BlankCursor);

    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setGeometry(160, 16, kIconSize, kIconSize);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setGeometry(8, 152, 424, 32);
    label1_->setAlignment(Qt::AlignCenter);
    QFont font = label1_->font();
    font.setPixelSize(21);
    label1_->setFont(font);
    // The order must follow TIcon, as ShowMessage uses the icon number as the index here.
    icons_ = {MakeIcon(Warning), MakeIcon(Done), MakeIcon(Error)};

    // The tick switches the timer off first, so one message gives one hide and no further ticks.
    connect(&timer_, &TNotifyTimer::Ticked, this, [this] {
        timer_.SetEnabled(false);
        hide();
    });
    hide();
}

Tmy_msgform::~Tmy_msgform() = default;

void Tmy_msgform::ShowMessage(const QString& text, int icon, int timeMs)
{
    // A number outside the array gives a null pixmap, which also clears the icon of the message
    // before. A negative time counts as 0. On a parent of 1920 by 1080 the box goes to (1920 -
    // 449) / 2 = 735 and (1080 - 209) / 2 = 435.
    image1_->setPixmap(icon >= 0 && icon < int(icons_.size()) ? icons_.at(std::size_t(icon)) : QPixmap());
    label1_->setText(text);
    timer_.SetInterval(std::chrono::milliseconds(std::max(0, timeMs)));
    if (QWidget* screen = parentWidget())
        move((screen->width() - width()) / 2, (screen->height() - height()) / 2);
    show();
    // Sibling widgets raised since the last message would otherwise cover the box.
    raise();
    timer_.SetEnabled(true);
}

QString Tmy_msgform::Text() const { return label1_->text(); }

QPixmap Tmy_msgform::Icon() const { return image1_->pixmap(); }

}  // namespace norva
