/*
 * Builds an icon tile from two caption labels and a picture, lays them out in proportion to its
 * size, and turns mouse events on its parts into taps and drags. The factories run the constructor
 * and then Build, which needs the labels to exist. Changes of text, font, margin or size end in
 * LayoutCaptions, which places the labels from the current state. Build also measures whether each
 * caption is too wide, and FitCaptions later scrolls or shrinks it accordingly. Pointer events
 * pass through eventFilter to the virtual Pointer methods, which serve both the tap and the drag
 * panel.
 */
#include "tiles/widget.h"

#include "core/color_helper.h"
#include "core/forms_services.h"
#include "tiles/caption_label.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"
#include "tiles/widget_panel.h"

#include <QIODevice>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>

namespace norva {
namespace {

// Drops the fraction: for a 70-pixel tile, 0.25 * 70 = 17.5 becomes 17 and 0.08 * 70 = 5.6 becomes
// 5.
int TruncPixels(double value) { return int(std::trunc(value)); }

}  // namespace

// Only stores the nominal size; geometry waits for Build. The labels are children of the tile and
// are freed with it, as the tile is with its host.
Twidget::Twidget(QWidget* host, const QString& topCaption, const QString& bottomCaption, int width, int height)
    : QFrame(host),
      topLabel_(new TCaptionLabel(this)),
      whitePicture_(new QLabel(this)),
      bottomLabel_(new TCaptionLabel(this)),
      tileWidth_(width),
      tileHeight_(height)
{
    topLabel_->setText(topCaption);
    bottomLabel_->setText(bottomCaption);
    topLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    bottomLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Without this a child widget would not paint its Window colour, which is where SetColor keeps
    // the tile's colour.
    setAutoFillBackground(true);
}

Twidget* Twidget::Create(const QString& topCaption, const QString& bottomCaption, QIODevice* picture, TColor color,
                         TColor textColor, QWidget* host, int left, int top)
{
    auto* tile = new Twidget(host, topCaption, bottomCaption, kDefaultSize, kDefaultSize);
    tile->Build(picture, color, textColor, left, top, TFrameKind::None);
    return tile;
}

Twidget* Twidget::CreateWithSize(const QString& topCaption, const QString& bottomCaption, QIODevice* picture,
                                 TColor color, TColor textColor, QWidget* host, int left, int top, int width,
                                 int height)
{
    auto* tile = new Twidget(host, topCaption, bottomCaption, width, height);
    tile->Build(picture, color, textColor, left, top, TFrameKind::Raised);
    return tile;
}

Twidget* Twidget::CreateSquare(const QString& topCaption, const QString& bottomCaption, QIODevice* picture,
                               TColor color, TColor textColor, QWidget* host, int left, int top, int size)
{
    auto* tile = new Twidget(host, topCaption, bottomCaption, size, size);
    tile->Build(picture, color, textColor, left, top, TFrameKind::Raised);
    // Read after Build, because the labels get their width only in LayoutCaptions.
    tile->topOffset_ = tile->topLabel_->width();
    tile->bottomOffset_ = tile->bottomLabel_->width();
    return tile;
}

// Runs after construction, so the SetWidgetColor call reaches a descendant's override. The order
// matters: fonts and size come before the captions are measured, and the background colour before
// the text colour.
void Twidget::Build(QIODevice* picture, TColor color, TColor textColor, int left, int top, TFrameKind frame)
{
    if (frame == TFrameKind::Raised) {
        // The one-pixel frame shrinks contentsRect by a pixel on each side, and the captions with
        // it.
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        setLineWidth(1);
    }
    LayoutForWidth(tileWidth_);
    // LayoutForWidth keeps the current height, so the tile's own height is set here.
    resize(width(), tileHeight_);
    SetWidgetColor(color);
    move(left, top);

    const QImage image = ReadPicture(picture);
    whitePicture_->setScaledContents(true);
    whitePicture_->setPixmap(QPixmap::fromImage(image));
    // LayoutForWidth left the picture's height alone and took its top from the width; this sets
    // both from the tile's height. A 70 x 70 tile gets a 35 x 35 picture at (17, 17).
    SetPictureGeometry(TruncPixels(0.25 * tileWidth_), TruncPixels(0.25 * tileHeight_), TruncPixels(0.5 * tileWidth_),
                       TruncPixels(0.5 * tileHeight_));
    whitePicture_->lower();

    const QColor text = ToQColor(textColor);
    // Overrides the contrast colour SetWidgetColor has just given the captions, so it must come
    // later.
    for (TCaptionLabel* label : {topLabel_, bottomLabel_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
    }
    topLabel_->raise();
    LayoutCaptions();

    // The tile filters its own events too, so a press on the bare background takes the same path
    // as one on a label or picture.
    WatchPointer(this);
    WatchPointer(whitePicture_);
    WatchPointer(topLabel_);
    WatchPointer(bottomLabel_);

    // The flags are set only here, with the fonts LayoutForWidth chose; later captions or sizes do
    // not change them.
    topTooWide_ = tileWidth_ < topLabel_->TextWidth();
    bottomTooWide_ = tileWidth_ < bottomLabel_->TextWidth();
}

// Gives a null image without a device or when the bytes do not decode. A device that was closed is
// opened here and left open.
QImage Twidget::ReadPicture(QIODevice* picture)
{
    if (!picture)
        return {};
    if (!picture->isOpen())
        picture->open(QIODevice::ReadOnly);
    // Several tiles may share one device, and an earlier read leaves it at its end.
    picture->seek(0);
    const QByteArray bytes = picture->readAll();
    // Tiles come and go with the same few icons: decode each once, keyed by
    // the bytes themselves so that a changed icon is decoded afresh.
    struct TDecoded {
        QByteArray bytes;
        QImage image;
    };
    static std::mutex lock;
    static std::list<TDecoded> recent;
    constexpr std::size_t kRecentLimit = 16;
    // Held through the decoding as well; the returned image is copied before the lock is released.
    const std::lock_guard guard(lock);
    for (auto it = recent.begin(); it != recent.end(); ++it) {
        if (it->bytes == bytes) {
            // Moves the hit to the front without copying, so the entry dropped from the back is
            // the one unused for longest.
            recent.splice(recent.begin(), recent, it);
            return recent.front().image;
        }
    }
    QImage image = QImage::fromData(bytes);
    recent.push_front({bytes, image});
    if (recent.size() > kRecentLimit)
        recent.pop_back();
    return image;
}

// The new label takes the white picture's place and size, and the colour rule then decides which
// of the two shows.
void Twidget::AddBlackPicture(const QImage& image)
{
    blackPicture_ = new QLabel(this);
    blackPicture_->setScaledContents(true);
    blackPicture_->setPixmap(QPixmap::fromImage(image));
    blackPicture_->setGeometry(whitePicture_->geometry());
    blackPicture_->hide();
    // Keeps the picture beneath the captions, since a new child starts on top of its siblings.
    blackPicture_->lower();
    WatchPointer(blackPicture_);
    ApplyPictureColorRule();
}

void Twidget::SetPictureGeometry(int left, int top, int width, int height)
{
    // Remembered so that LayoutForWidth and LayoutForHeight can change one dimension and keep the
    // other.
    pictureRect_ = QRect(left, top, width, height);
    whitePicture_->setGeometry(pictureRect_);
    if (blackPicture_)
        blackPicture_->setGeometry(pictureRect_);
}

void Twidget::SetCaptionStyle(int sideMargin, Qt::Alignment topAlign, Qt::Alignment bottomAlign)
{
    sideMargin_ = sideMargin;
    topLabel_->setAlignment(topAlign | Qt::AlignTop);
    bottomLabel_->setAlignment(bottomAlign | Qt::AlignTop);
    LayoutCaptions();
}

void Twidget::SetCaptionFontPoints(int points)
{
    topLabel_->setFont(FontOfPoints(points));
    bottomLabel_->setFont(FontOfPoints(points));
    LayoutCaptions();
}

// Places both captions inside the frame, each as high as its size hint, so it must run again after
// a change of text, font or margin.
void Twidget::LayoutCaptions()
{
    const QRect inner = contentsRect();
    // Side margins wider than the tile give width 0, never a negative one.
    const int width = std::max(0, inner.width() - 2 * sideMargin_);
    const int topHeight = topLabel_->sizeHint().height();
    const int bottomHeight = bottomLabel_->sizeHint().height();
    topLabel_->setGeometry(inner.left() + sideMargin_, inner.top() + topMargin_, width, topHeight);
    // QRect's bottom() is the last row inside, hence the + 1. With rows 0 to 69, margin 2 and
    // label height 12, the top is 69 + 1 - 2 - 12 = 56, leaving rows 68 and 69 free.
    bottomLabel_->setGeometry(inner.left() + sideMargin_, inner.bottom() + 1 - bottomMargin_ - bottomHeight, width,
                              bottomHeight);
}

void Twidget::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    LayoutCaptions();
}

// Takes margins, fonts and the picture's place and width from the width; the tile's and the
// picture's heights stay. The nominal size FitCaptions works with is not touched.
void Twidget::LayoutForWidth(int width)
{
    resize(width, height());
    topMargin_ = bottomMargin_ = TruncPixels(0.04 * width);
    topLabel_->setFont(FontOfPoints(TruncPixels(0.08 * width)));
    bottomLabel_->setFont(FontOfPoints(TruncPixels(0.08 * width)));
    const int side = TruncPixels(0.25 * width);
    SetPictureGeometry(side, side, TruncPixels(0.5 * width), pictureRect_.height());
    // Called directly because Qt delays the resize event of a hidden widget until it is shown.
    LayoutCaptions();
}

// The counterpart of LayoutForWidth: everything follows the height, and both widths stay.
void Twidget::LayoutForHeight(int height)
{
    resize(width(), height);
    topMargin_ = bottomMargin_ = TruncPixels(0.04 * height);
    topLabel_->setFont(FontOfPoints(TruncPixels(0.08 * height)));
    bottomLabel_->setFont(FontOfPoints(TruncPixels(0.08 * height)));
    const int side = TruncPixels(0.25 * height);
    SetPictureGeometry(side, side, pictureRect_.width(), TruncPixels(0.5 * height));
    LayoutCaptions();
}

void Twidget::SetTileSize(int size)
{
    // FitOne reads these, so later fitting uses the new size.
    tileWidth_ = tileHeight_ = size;
    LayoutForWidth(size);
    resize(width(), size);
    const int side = TruncPixels(0.25 * size);
    // LayoutForWidth kept the old picture height; this makes the picture square again.
    SetPictureGeometry(side, side, TruncPixels(0.5 * size), TruncPixels(0.5 * size));
    LayoutCaptions();
}

void Twidget::SetTopCaption(const QString& text)
{
    topLabel_->setText(text);
    LayoutCaptions();
}

void Twidget::SetBottomCaption(const QString& text)
{
    bottomLabel_->setText(text);
    LayoutCaptions();
}

QString Twidget::GetTopCaption() const { return topLabel_->text(); }

QString Twidget::GetBottomCaption() const { return bottomLabel_->text(); }

TColor Twidget::GetColor() const { return FromQColor(palette().color(QPalette::Window)); }

void Twidget::SetColor(TColor color)
{
    QPalette own = palette();
    own.setColor(QPalette::Window, ToQColor(color));
    setPalette(own);
    topLabel_->SetScrollBackground(ToQColor(color));
    bottomLabel_->SetScrollBackground(ToQColor(color));
}

void Twidget::SetTextColor(TColor color)
{
    // Both labels are compared because GetTextColor reads only the top one.
    if (GetTextColor() == color && FromQColor(bottomLabel_->palette().color(QPalette::WindowText)) == color)
        return;
    for (TCaptionLabel* label : {topLabel_, bottomLabel_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ToQColor(color));
        label->setPalette(palette);
    }
}

TColor Twidget::GetTextColor() const { return FromQColor(topLabel_->palette().color(QPalette::WindowText)); }

void Twidget::SetWidgetColor(TColor color)
{
    SetColor(color);
    const TColor text = ContrastColor(color);
    QPalette own = palette();
    own.setColor(QPalette::WindowText, ToQColor(text));
    setPalette(own);
    for (TCaptionLabel* label : {topLabel_, bottomLabel_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ToQColor(text));
        label->setPalette(palette);
    }
    // Must come last: the rule reads the caption colour set just above.
    ApplyPictureColorRule();
}

void Twidget::ApplyPictureColorRule()
{
    // Only exact white counts as white. Any other colour hides the white picture, and a tile
    // without a black one then shows none.
    const bool white = GetTextColor() == 0xFFFFFF;
    whitePicture_->setVisible(white);
    if (blackPicture_)
        blackPicture_->setVisible(!white);
}

int Twidget::TopFontPoints() const { return PointsOf(topLabel_->font()); }

int Twidget::BottomFontPoints() const { return PointsOf(bottomLabel_->font()); }

void Twidget::FitCaptions()
{
    // Each call moves a too-wide top caption by 1 pixel and a bottom one by 10, so the caller's
    // timing sets the speed.
    FitOne(topLabel_, topTooWide_, &topOffset_, 1, true);
    FitOne(bottomLabel_, bottomTooWide_, &bottomOffset_, 10, false);
    // Both captions share the smaller size. A scrolling caption is not resized by FitOne, but its
    // current size still counts here.
    const int points = std::min(TopFontPoints(), BottomFontPoints());
    topLabel_->setFont(FontOfPoints(points));
    bottomLabel_->setFont(FontOfPoints(points));
    LayoutCaptions();
}

void Twidget::FitOne(TCaptionLabel* label, bool tooWide, int* offset, int step, bool top)
{
    if (tooWide) {
        *offset -= step;
        // The offset runs down to minus the text width and starts over. With text 100 wide, a
        // label of 70 and step 10, it goes 70, 60, ... -90, and then 70 again.
        if (*offset <= -label->TextWidth())
            *offset = top ? label->width() : label->width() - contentsMargins().left();
        label->SetScrollOffset(*offset);
        return;
    }
    int points = int(std::nearbyint(0.1 * tileHeight_));
    // Leaves 22.4 percent free on each side: a 70-pixel tile allows 70 - 31.36 = 38.64 pixels of
    // text.
    const double limit = tileWidth_ - tileWidth_ * 22.4 * 2 / 100;
    label->setFont(FontOfPoints(points));
    // Starting from a tenth of the tile's height, the size shrinks until the text fits or drops
    // just below a fiftieth of that height, but not under 1 point.
    while (label->TextWidth() > limit && points >= tileHeight_ / 50.0 && points > 1) {
        --points;
        label->setFont(FontOfPoints(points));
    }
}

// Held in a QPointer, so a tile that outlives its panel simply stops forwarding.
void Twidget::SetDragPanel(TWidgetPanel* panel) { dragPanel_ = panel; }

void Twidget::WatchPointer(QWidget* part) { part->installEventFilter(this); }

// Returning true ends the event here; false lets it go on to the part. Positions are mapped to the
// tile first: (5, 5) on a picture at (17, 17) becomes (22, 22).
bool Twidget::eventFilter(QObject* watched, QEvent* event)
{
    auto* part = qobject_cast<QWidget*>(watched);
    if (!part)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        pressed_ = true;
        PointerDown(part->mapTo(this, mouse->position().toPoint()));
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressed_)
            PointerMove(part->mapTo(this, mouse->position().toPoint()));
        // Moves are swallowed even with no button down, but forwarded only during a press.
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !pressed_)
            return false;
        pressed_ = false;
        const QPoint pos = part->mapTo(this, mouse->position().toPoint());
        // The tap may delete the tile, so nothing of it is touched afterwards, and Qt needs true
        // returned when a filter has deleted the receiver.
        PointerUp(pos, rect().contains(pos));
        return true;
    }
    // Qt sends this in place of the second press, so pressed_ stays false and the second release
    // is ignored: a double tap clicks once.
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return false;
    }
}

void Twidget::PointerDown(QPoint pos)
{
    if (dragPanel_)
        dragPanel_->HostMouseDown(this, pos);
}

void Twidget::PointerMove(QPoint pos)
{
    if (dragPanel_)
        dragPanel_->HostMouseMove(this, pos);
}

void Twidget::PointerUp(QPoint pos, bool inside)
{
    // The tile decides first, so that a tap ending a drag still sees the mark.
    QPointer<Twidget> self(this);
    if (inside && !dragged_)
        Click();
    // Click may have destroyed the tile, for example by closing its window.
    if (!self)
        return;
    if (dragPanel_)
        dragPanel_->HostMouseUp(this, pos);
    // Cleared only after the panel has handled the release, so the next tap starts unmarked.
    dragged_ = false;
}

void Twidget::Click()
{
    if (dialogs_)
        dialogs_->ShowInfo(GetBottomCaption());
}

}  // namespace norva
