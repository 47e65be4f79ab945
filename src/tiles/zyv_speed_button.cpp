/*
 * Paints a rounded button with two offset shadows, a body of one, two or three parts, a glyph and
 * up to two captions. LayoutParts turns the size, shadow and kind settings into rectangles, and
 * paintEvent draws from those, working out only the glyph's place itself. Setters store a value
 * and ask for a repaint, many laying out the parts first. Latching builds on the checked state of
 * QAbstractButton: nextCheckState decides whether a click may raise the button, and the toggled
 * signal releases the others of its group.
 */
#include "tiles/zyv_speed_button.h"

#include <QPainter>

#include <algorithm>

namespace norva {

namespace {

// A rectangle given by its edges, right and bottom excluded, as the layout computes them.
QRect Edges(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

void FillRounded(QPainter& p, const QRect& r, int ellipse, const QColor& color)
{
    p.setPen(QPen(color, 1));
    p.setBrush(color);
    // Half a pixel in on each side keeps the one-pixel pen inside the rectangle: for a width of 10
    // the outline runs from 0.5 to 9.5 and covers 0 to 10.
    const QRectF area = QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5);
    // The size is the diameter of the corner, so 24 gives a radius of 12.
    p.drawRoundedRect(area, ellipse / 2.0, ellipse / 2.0);
}

}  // namespace

// The right caption starts with a copy of the button's font; a later setFont does not change it,
// only SetRightFont does.
TZyvSpeedButton::TZyvSpeedButton(QWidget* parent) : QAbstractButton(parent), rightFont_(font())
{
    setFocusPolicy(Qt::NoFocus);
    // Also on a touch: the base checks the button without calling checkStateSet then.
    connect(this, &QAbstractButton::toggled, this, [this](bool down) {
        // Connected before an owner can connect its own slot, so by the time that slot hears of
        // the press the siblings are already up. Releasing them emits toggled(false), which does
        // nothing here, so the release does not come back.
        if (down)
            ReleaseGroupSiblings();
    });
    // Gives the rectangles values before the first resize event, for callers that read them early.
    LayoutParts();
}

TZyvSpeedButton::~TZyvSpeedButton() = default;

void TZyvSpeedButton::SetRoundSize(int value)
{
    if (value == roundSize_)
        return;
    // The test above sees the raw value and the clamp comes after it, so an out-of-range value is
    // laid out again on each call but never stored.
    roundSize_ = std::clamp(value, 0, 100);
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetShadowSize(int value)
{
    if (value == shadowSize_)
        return;
    shadowSize_ = std::clamp(value, 0, 10);
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetShadowAngle(int value)
{
    if (value == shadowAngle_)
        return;
    // Picks the corner of the first shadow, dark while the button is up: 0 top left, 1 top right,
    // 2 bottom right, 3 bottom left. The second shadow takes the opposite corner.
    shadowAngle_ = std::clamp(value, 0, 3);
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetShadowColorDark(const QColor& color)
{
    shadowDark_ = color;
    update();
}

void TZyvSpeedButton::SetShadowColorLight(const QColor& color)
{
    shadowLight_ = color;
    update();
}

void TZyvSpeedButton::SetPushColorPercent(int value)
{
    if (value == pushPercent_)
        return;
    pushPercent_ = std::clamp(value, 10, 100);
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetBtnKind(TZyvBtnKind kind)
{
    if (kind == kind_)
        return;
    kind_ = kind;
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetBtnKindLeftSize(int value)
{
    if (value == leftSize_)
        return;
    // The limit is the width at the time of the call, also for the stacked kind, where the value
    // is a height. A later resize does not clamp it again, so the button should have its size
    // first.
    leftSize_ = std::clamp(value, 0, std::max(0, width()));
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetRightFont(const QFont& font, const QColor& color)
{
    rightFont_ = font;
    rightFontColor_ = color;
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetRightAlignment(Qt::Alignment alignment)
{
    if (alignment == rightAlignment_)
        return;
    rightAlignment_ = alignment;
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetRightCaption(const QString& text)
{
    if (text == rightCaption_)
        return;
    rightCaption_ = text;
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetRightColor(const QColor& color)
{
    if (color == rightColor_)
        return;
    rightColor_ = color;
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetRightSingleLine(bool on)
{
    if (on == rightSingleLine_)
        return;
    rightSingleLine_ = on;
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetRightLayout(Qt::Alignment layout)
{
    rightLayout_ = layout;
    update();
}

void TZyvSpeedButton::SetGlyphSizeMode(TGlyphSizeMode mode)
{
    glyphMode_ = mode;
    LayoutParts();
    update();
}

void TZyvSpeedButton::SetColor(const QColor& color)
{
    color_ = color;
    update();
}

void TZyvSpeedButton::SetFontColor(const QColor& color)
{
    fontColor_ = color;
    update();
}

void TZyvSpeedButton::SetGlyph(const QPixmap& glyph)
{
    glyph_ = glyph;
    update();
}

// The list is read at each paint, so it must stay alive while it is set. Changing its pictures
// does not repaint the button.
void TZyvSpeedButton::SetImages(const QList<QPixmap>* images)
{
    images_ = images;
    update();
}

void TZyvSpeedButton::SetImageIndex(int index)
{
    imageIndex_ = index;
    update();
}

void TZyvSpeedButton::SetGroupIndex(int index)
{
    groupIndex_ = index;
    // Only a button in a group can be checked; with index 0 or below it is a plain push button and
    // SetDown has no effect.
    setCheckable(index > 0);
}

void TZyvSpeedButton::SetDown(bool down)
{
    // Goes past nextCheckState, so the owner can raise the last down button of a group even when a
    // click could not.
    if (isCheckable())
        setChecked(down);
}

void TZyvSpeedButton::nextCheckState()
{
    // In a group a down button stays down on a second press unless all may be up.
    if (groupIndex_ > 0 && isChecked() && !allowAllUp_)
        return;
    QAbstractButton::nextCheckState();
}

void TZyvSpeedButton::ReleaseGroupSiblings()
{
    if (groupIndex_ <= 0 || !parentWidget())
        return;
    // Direct children only: a button with the same index inside a nested container belongs to
    // another group.
    const auto siblings = parentWidget()->findChildren<TZyvSpeedButton*>(Qt::FindDirectChildrenOnly);
    for (TZyvSpeedButton* other : siblings) {
        if (other != this && other->groupIndex_ == groupIndex_ && other->isChecked())
            other->setChecked(false);
    }
}

bool TZyvSpeedButton::Pressed() const
{
    // A disabled button is drawn as up even when it is latched down.
    return isEnabled() && (isDown() || isChecked());
}

QColor TZyvSpeedButton::PushColor() const
{
    // Integer arithmetic, rounded down: a channel of 240 at 90 percent becomes 216.
    return QColor(color_.red() * pushPercent_ / 100, color_.green() * pushPercent_ / 100,
                  color_.blue() * pushPercent_ / 100);
}

void TZyvSpeedButton::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    LayoutParts();
}

void TZyvSpeedButton::LayoutParts()
{
    ++layoutCount_;
    // Remembered so that paintEvent can tell whether the rectangles still fit the size.
    laidOutSize_ = size();
    const int L = 0;
    const int T = 0;
    const int R = width();
    const int B = height();
    const int s = shadowSize_;
    const int n = leftSize_;
    // The body is inset by the shadow size on all sides, and each shadow is a rectangle of the
    // same size shifted towards one corner. A 100 x 40 button with shadow 1 has a 98 x 38 body at
    // (1, 1).
    body_ = Edges(L + s, T + s, R - s, B - s);
    switch (shadowAngle_) {
    case 0:
        shadow1_ = Edges(L, T, R - s, B - s);
        shadow2_ = Edges(L + s, T + s, R, B);
        break;
    case 1:
        shadow1_ = Edges(L + s, T, R, B - s);
        shadow2_ = Edges(L, T + s, R - s, B);
        break;
    case 2:
        shadow1_ = Edges(L + s, T + s, R, B);
        shadow2_ = Edges(L, T, R - s, B - s);
        break;
    default:
        shadow1_ = Edges(L, T + s, R - s, B);
        shadow2_ = Edges(L + s, T, R, B - s);
        break;
    }
    const int bL = body_.left();
    const int bT = body_.top();
    const int bR = body_.left() + body_.width();
    const int bB = body_.top() + body_.height();
    // n is the width of the left part in the side-by-side kind and the height of both the top and
    // the bottom strip in the stacked one. A 200 x 100 button with shadow 1 and n = 40 has its
    // body from 1 to 199 and 1 to 99. Side by side, the parts meet at x = 41; stacked, the middle
    // band runs from y = 41 to 59. The single kind does not set thirdPart_, which then keeps its
    // former value.
    switch (kind_) {
    case TZyvBtnKind::bkSingle:
        firstPart_ = glyphArea_ = body_;
        break;
    case TZyvBtnKind::bkDuoHor:
        firstPart_ = Edges(bL, bT, bL + n, bB);
        thirdPart_ = Edges(bL + n, bT, bR, bB);
        glyphArea_ = firstPart_;
        break;
    case TZyvBtnKind::bkTrioVert:
        firstPart_ = Edges(bL, bT, bR, bT + n);
        thirdPart_ = Edges(bL, bB - n, bR, bB);
        glyphArea_ = Edges(bL, bT + n, bR, bB - n);
        break;
    }
    // QRect::right() and bottom() name the last pixel inside, one less than the excluded edge that
    // Edges expects.
    const auto right = [](const QRect& r) { return r.left() + r.width(); };
    const auto bottom = [](const QRect& r) { return r.top() + r.height(); };
    captionRect_ = Edges(firstPart_.left() + 5, firstPart_.top(), right(firstPart_) - 5, bottom(firstPart_) - 2);
    rightCaptionRect_ = Edges(thirdPart_.left() + 5, thirdPart_.top(), right(thirdPart_) - 5, bottom(thirdPart_));
}

const QPixmap* TZyvSpeedButton::ImageListPicture() const
{
    if (!images_ || imageIndex_ < 0 || imageIndex_ >= images_->size())
        return nullptr;
    return &images_->at(imageIndex_);
}

// The button's own glyph goes before the image list. Without a picture the size of the first part
// stands in, so the result alone does not tell that there is something to draw.
QSize TZyvSpeedButton::GlyphSize() const
{
    QSize size(0, 0);
    if (glyph_.width() > 0 && glyph_.height() > 0)
        size = glyph_.size();
    else if (const QPixmap* image = ImageListPicture())
        size = image->size();
    if (size.width() == 0)
        size.setWidth(firstPart_.width());
    if (size.height() == 0)
        size.setHeight(firstPart_.height());
    return size;
}

QRect TZyvSpeedButton::GlyphRect() const
{
    QSize size = GlyphSize();
    const int cx = glyphArea_.left() + glyphArea_.width() / 2;
    const int cy = glyphArea_.top() + glyphArea_.height() / 2;
    QRect rect;
    if (glyphMode_ == TGlyphSizeMode::gsStretch) {
        rect = glyphArea_;
    } else {
        // The smaller ratio makes the picture fit both ways, and it may enlarge as well as shrink.
        // A 64 x 64 glyph in a 98 x 38 area at (1, 1) gets min(1.53, 0.59) and becomes 38 x 38,
        // centred on (50, 20) with its corner at (31, 1). The actual-size mode skips this step, so
        // a large picture can reach past the area.
        if (glyphMode_ == TGlyphSizeMode::gsStretchProportional && size.width() > 0 && size.height() > 0) {
            const float sx = float(glyphArea_.width()) / float(size.width());
            const float sy = float(glyphArea_.height()) / float(size.height());
            const float k = sx < sy ? sx : sy;
            size = QSize(int(float(size.width()) * k), int(float(size.height()) * k));
        }
        rect = QRect(cx - size.width() / 2, cy - size.height() / 2, size.width(), size.height());
    }
    // Two pixels or less either way count as no room; the null rectangle makes paintEvent skip the
    // glyph.
    if (rect.width() <= 2 || rect.height() <= 2)
        return {};
    return rect;
}

void TZyvSpeedButton::paintEvent(QPaintEvent*)
{
    // A hidden button gets its resize event only when shown.
    if (size() != laidOutSize_)
        LayoutParts();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRect glyphRect = GlyphRect();
    const bool pressed = Pressed();
    const QColor bodyColor = pressed ? PushColor() : color_;

    // The shadows get rounder corners than the body by the shadow size.
    const int c = roundSize_ + shadowSize_;
    // The dark shadow is painted first in both states and the light one over it. Pressing swaps
    // which rectangle gets which colour, so the dark edge moves to the opposite corner; the body
    // then covers all but a rim.
    if (pressed) {
        FillRounded(p, shadow2_, c, shadowDark_);
        FillRounded(p, shadow1_, c, shadowLight_);
    } else {
        FillRounded(p, shadow1_, c, shadowDark_);
        FillRounded(p, shadow2_, c, shadowLight_);
    }

    switch (kind_) {
    case TZyvBtnKind::bkSingle:
        FillRounded(p, body_, roundSize_, bodyColor);
        break;
    case TZyvBtnKind::bkDuoHor:
        FillRounded(p, body_, roundSize_, bodyColor);
        if (leftSize_ > 0) {
            // The right part keeps its own colour when pressed; only the left one darkens.
            FillRounded(p, thirdPart_, roundSize_, rightColor_);
            // Squares off the corners where the two parts meet.
            p.setRenderHint(QPainter::Antialiasing, false);
            // The corner radius is half of roundSize_, so a strip that wide covers both left
            // corners. Without antialiasing the seam stays sharp.
            p.fillRect(QRect(thirdPart_.left(), thirdPart_.top(), roundSize_, thirdPart_.height()), rightColor_);
            p.setRenderHint(QPainter::Antialiasing, true);
        }
        break;
    case TZyvBtnKind::bkTrioVert:
        // The rounded body first takes the strips' colour, then the middle band is laid over it,
        // so the strips get the rounded corners and pressing darkens the middle alone.
        FillRounded(p, body_, roundSize_, rightColor_);
        p.fillRect(glyphArea_, bodyColor);
        break;
    }

    if (glyphRect.isValid()) {
        // GlyphRect can be valid with no picture set, so both sources are tested again, in the
        // order GlyphSize uses.
        if (glyph_.width() > 0 && glyph_.height() > 0)
            p.drawPixmap(glyphRect, glyph_);
        else if (const QPixmap* image = ImageListPicture())
            p.drawPixmap(glyphRect, *image);
    }

    p.setBrush(Qt::NoBrush);
    if (!text().isEmpty()) {
        p.setFont(font());
        p.setPen(fontColor_);
        p.drawText(captionRect_, Qt::AlignCenter | Qt::TextWordWrap, text());
    }
    // The right caption needs a third part: the single kind has none, and a left size of 0 means
    // the split is not in use.
    if (kind_ != TZyvBtnKind::bkSingle && leftSize_ > 0 && !rightCaption_.isEmpty()) {
        p.setFont(rightFont_);
        p.setPen(rightFontColor_);
        // The horizontal and vertical settings are kept apart and joined only here, together with
        // either a single line or word wrap.
        const int flags = int(rightAlignment_ | rightLayout_) |
                          (rightSingleLine_ ? int(Qt::TextSingleLine) : int(Qt::TextWordWrap));
        p.drawText(rightCaptionRect_, flags, rightCaption_);
        p.setFont(font());
    }
}

}  // namespace norva
