/*
 * Turns a message and its parameters into a square tile, then keeps its captions readable and its
 * tap action current. Construction and Renew share one path: TakeParams picks the action and ids
 * out of the parameters, FitCaptionFonts shrinks captions wider than the tile, and
 * LayoutWrappedCaptions wraps them into the bands above and below the picture. A resize repeats
 * just the last step. Click acts on what TakeParams stored, and for details it publishes the tile
 * through SelectedMsgWidget before the window opens.
 */
#include "tiles/msg_widget.h"

#include "core/color_helper.h"
#include "tiles/caption_label.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"

#include <QFontMetrics>
#include <QLabel>

#include <cmath>

namespace norva {

QPointer<tMsgWidget> SelectedMsgWidget;

namespace {

int Trunc(double value) { return int(std::trunc(value)); }

// The comparison is exact, case included. An empty "callv" means details, while a filled but
// unknown one becomes Ignored, so a misspelt name opens nothing rather than the details.
tMsgWidget::TClickAction ActionOf(const QString& callv)
{
    using A = tMsgWidget::TClickAction;
    if (callv.isEmpty())
        return A::Details;
    if (callv == u"SeeAdrUst")
        return A::SystemTest;
    if (callv == u"None")
        return A::None;
    if (callv == u"DisabledScreen")
        return A::Disabling;
    if (callv == u"BlockedScreen")
        return A::Blocking;
    return A::Ignored;
}

}  // namespace

// 12 points give -16 and 10 points give -13 (13.33 rounded).
int FontHeightOfPoints(int points) { return -int(std::lround(points * 96.0 / 72.0)); }

// Both divisions are whole-number ones. Height -16 with text 250 on a tile of 100 has k = 2 and
// gives -16 - (-8) = -8; text 150 has k = 1 and gives 0, the default font. A tile width of 0
// leaves the height as it is.
int ShrunkFontHeight(int height, int textWidth, int tileWidth)
{
    const int k = tileWidth > 0 ? textWidth / tileWidth : 0;
    return k > 0 ? height - height / k : height;
}

tMsgWidget::tMsgWidget(const QString& messageText, const QString& topCaption, const QString& bottomCaption,
                       QIODevice* picture, TColor color, TColor textColor, QWidget* host, int left, int top,
                       int size, int fontSize, const TAliase& params, int eventClass,
                       const TMsgTileServices& services)
    : Twidget(host, topCaption, bottomCaption, size, size),
      messageText_(messageText),
      eventClass_(eventClass),
      fontSize_(fontSize),
      arrival_(services.clock ? services.clock->Now() : TSteadyClock::Instance().Now()),
      services_(services)
{
    TakeParams(params);
    Build(picture, color, textColor, left, top, TFrameKind::None);
    // Both margins must be set before LayoutWrappedCaptions reads them. A tile of 150 gets 6 and
    // 10 pixels (10.5 cut off).
    captionMargin_ = Trunc(0.04 * size);
    sideMargin_ = Trunc(0.07 * size);
    for (TCaptionLabel* label : {topLabel_, bottomLabel_}) {
        label->setWordWrap(true);
        label->setFont(FontOfPoints(fontSize));
    }
    SetCaptionStyle(sideMargin_, Qt::AlignHCenter, Qt::AlignHCenter);
    FitCaptionFonts(fontSize);
    LayoutWrappedCaptions();
}

// Overwrites ZoneText as well, so a zone set from outside is lost on Renew. SubId, LogText,
// ReportText, SoundText and MsgIndex are not touched here.
void tMsgWidget::TakeParams(const TAliase& params)
{
    params_ = params;
    action_ = ActionOf(params_.GetValue(u"callv"));
    ZoneText = params_.GetValue(u"zonenum");
    loopNumber_ = params_.GetValue(u"plumecontroller");
    neighbour_ = params_.GetValue(u"networkSender");
    eventId_ = params_.GetValue(u"event_id");
}

void tMsgWidget::Renew(const QString& messageText, const QString& topCaption, const QString& bottomCaption,
                       TColor color, TColor textColor, const TAliase& params, int eventClass)
{
    messageText_ = messageText;
    eventClass_ = eventClass;
    TakeParams(params);
    SetColor(color);
    SetTextColor(textColor);
    // Unchanged captions keep their fitted fonts and geometry, so the common repeat costs no new
    // measuring.
    if (GetTopCaption() == topCaption && GetBottomCaption() == bottomCaption)
        return;
    topLabel_->setText(topCaption);
    bottomLabel_->setText(bottomCaption);
    // A caption shrunk for the old text starts again from the panel's font.
    for (TCaptionLabel* label : {topLabel_, bottomLabel_})
        label->setFont(FontOfPoints(fontSize_));
    FitCaptionFonts(fontSize_);
    LayoutWrappedCaptions();
}

void tMsgWidget::FitCaptionFonts(int fontSize)
{
    // Without a point size the height is 0, and ShrunkFontHeight leaves 0 at 0: a too-wide caption
    // then takes the default font.
    const int given = fontSize > 0 ? FontHeightOfPoints(fontSize) : 0;
    for (TCaptionLabel* label : {topLabel_, bottomLabel_}) {
        const int textWidth = label->TextWidth();
        if (width() >= textWidth)
            continue;
        const int height = ShrunkFontHeight(given, textWidth, width());
        label->setFont(FontOfHeight(height));
    }
}

// Word-wrapped captions take the height their text needs at the caption width,
// within the band between the picture and the tile's edge: drawn over the
// picture, a caption in the tile's text colour can vanish (white on a white
// icon). A caption too tall for its band gets a smaller font.
void tMsgWidget::LayoutWrappedCaptions()
{
    const QRect inner = contentsRect();
    const int width = std::max(0, inner.width() - 2 * sideMargin_);
    const QRect picture = whitePicture_->geometry();
    const int topBand = std::max(0, picture.top() - (inner.top() + captionMargin_));
    // QRect::bottom() is the last row inside, hence the + 1. With inner rows 0 to 149, margin 6
    // and a picture ending at row 109, the band is 150 - 6 - 110 = 34 pixels.
    const int bottomBand = std::max(0, inner.bottom() + 1 - captionMargin_ - (picture.bottom() + 1));
    // The outer min cuts a caption that is still too tall at the smallest font, so it cannot reach
    // over the picture.
    const int topHeight = std::min(FitCaptionInBand(topLabel_, width, topBand), topBand);
    const int bottomHeight = std::min(FitCaptionInBand(bottomLabel_, width, bottomBand), bottomBand);
    topLabel_->setGeometry(inner.left() + sideMargin_, inner.top() + captionMargin_, width, topHeight);
    bottomLabel_->setGeometry(inner.left() + sideMargin_, inner.bottom() + 1 - captionMargin_ - bottomHeight, width,
                              bottomHeight);
}

int tMsgWidget::FitCaptionInBand(TCaptionLabel* label, int width, int band)
{
    int height = label->heightForWidth(width);
    if (height <= band || label->text().isEmpty())
        return height;
    // Starts at the measured line height and goes down a pixel at a time, wrapping anew at each
    // step because a smaller font may need fewer lines. At kMinCaptionPixels it gives up and
    // returns a height that may exceed the band.
    int pixels = QFontMetrics(label->font()).height();
    while (height > band && pixels > kMinCaptionPixels) {
        label->setFont(FontOfHeight(--pixels));
        height = label->heightForWidth(width);
    }
    return height;
}

void tMsgWidget::resizeEvent(QResizeEvent* event)
{
    Twidget::resizeEvent(event);
    // This can lower a caption's font but not raise it: after the tile grows, a shrunk caption
    // stays small until Renew brings different captions.
    LayoutWrappedCaptions();
}

void tMsgWidget::SetWidgetColor(TColor color)
{
    SetColor(color);
    const TColor text = ContrastColor(color);
    QPalette own = palette();
    own.setColor(QPalette::WindowText, ToQColor(text));
    setPalette(own);
    SetTextColor(text);
}

bool tMsgWidget::Matches(const QString& messageText, const QString& topCaption, const QString& bottomCaption,
                         int eventClass) const
{
    return messageText_ == messageText && GetTopCaption() == topCaption && GetBottomCaption() == bottomCaption &&
           eventClass_ == eventClass;
}

void tMsgWidget::Click()
{
    if (Dragged())
        return;
    IMsgTileWindows* windows = services_.windows;
    switch (action_) {
    case TClickAction::Details:
        // Must come before ShowDetails, which reads it. It is set even when there are no windows.
        SelectedMsgWidget = this;
        if (windows)
            windows->ShowDetails();
        break;
    case TClickAction::SystemTest:
        if (windows)
            windows->ShowSystemTest();
        break;
    case TClickAction::Disabling:
        if (windows)
            windows->ShowDisabling();
        break;
    case TClickAction::Blocking:
        if (windows)
            windows->ShowBlocking();
        break;
    // Both do nothing here; ClickAction() still tells a deliberate "None" from an unknown name.
    case TClickAction::None:
    case TClickAction::Ignored:
        break;
    }
}

}  // namespace norva
