/*
 * Keeps an ordered list of tiles on a canvas inside a scroll area and places them in a grid, row
 * by row. A new tile is positioned first and then joins through Append, which resizes the canvas
 * to cover it; deleting one closes the hole through Relayout. List changes raise a generation
 * number, which the queued caption pass compares at each step so that it never goes on with a
 * stale index. Mouse events on the viewport and canvas reach the drag methods through eventFilter,
 * and tiles can feed the same methods in their own coordinates.
 */
#include "tiles/widget_panel.h"

#include "tiles/drag_tile.h"
#include "tiles/tile_color.h"
#include "tiles/widget.h"

#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace norva {

TWidgetPanel::TWidgetPanel(QWidget* host, QRect box)
{
    kind_ = TTileKind::Icon;
    gap_ = 30;
    MakeScrollBox(host, box);
}

TWidgetPanel::TWidgetPanel(QWidget* host, QRect box, QSize tile, int fontSize)
{
    kind_ = TTileKind::IconWithSize;
    gap_ = 7;
    // AddTile hands these two to new tiles; tiles already in the list do not follow them.
    tileWidth_ = tile.width();
    tileHeight_ = tile.height();
    FontSize = fontSize;
    MakeScrollBox(host, box);
}

TWidgetPanel::TWidgetPanel(QWidget* host, QRect box, int tileSize, int fontSize)
{
    kind_ = TTileKind::SquareIcon;
    gap_ = 3;
    tileSize_ = tileWidth_ = tileHeight_ = tileSize;
    FontSize = fontSize;
    MakeScrollBox(host, box);
    // Has to follow MakeScrollBox, which creates box_.
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// The tiles go with the scroll box and its host, or a descendant clears them.
TWidgetPanel::~TWidgetPanel()
{
    // box_ is a QPointer, so it is null here when the host was freed before the panel.
    if (box_) {
        box_->viewport()->removeEventFilter(this);
        if (QWidget* canvas = box_->widget())
            canvas->removeEventFilter(this);
    }
}

void TWidgetPanel::MakeScrollBox(QWidget* host, QRect box)
{
    panelWidth_ = box.width();
    panelHeight_ = box.height();
    box_ = new QScrollArea(host);
    box_->setGeometry(box);
    box_->setFrameShape(QFrame::NoFrame);
    // The canvas keeps the size UpdateCanvasSize gives it; a resizable one would be stretched by
    // the scroll area instead.
    box_->setWidgetResizable(false);
    box_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* canvas = new QWidget;
    canvas->setAutoFillBackground(false);
    // Sized before setWidget, which would otherwise resize the canvas to its size hint. setWidget
    // also makes the scroll area its owner.
    canvas->resize(box.size());
    box_->setWidget(canvas);
    // A child added to a host that is already visible stays hidden until it is shown explicitly.
    box_->show();
    box_->viewport()->installEventFilter(this);
    canvas->installEventFilter(this);
    // A host freed first takes the tiles with it; the list must not keep them.
    connect(box_, &QObject::destroyed, this, [this] {
        tiles_.clear();
        ListChanged();
    });
}

QWidget* TWidgetPanel::Canvas() const { return box_ ? box_->widget() : nullptr; }

QWidget* TWidgetPanel::Tile(int index) const
{
    return index >= 0 && index < Count() ? tiles_[index] : nullptr;
}

int TWidgetPanel::TileWidth() const
{
    // A descendant may list widgets of other types; the cast then gives null and the size counts
    // as 0.
    const auto* first = tiles_.isEmpty() ? nullptr : qobject_cast<Twidget*>(tiles_.first());
    return first ? first->width() : 0;
}

int TWidgetPanel::TileHeight() const
{
    const auto* first = tiles_.isEmpty() ? nullptr : qobject_cast<Twidget*>(tiles_.first());
    return first ? first->height() : 0;
}

int TWidgetPanel::TileFontSize() const { return 0; }

// The grid cell is the first tile's size plus the gap, whatever size the other tiles have. An
// index past the end is valid and gives the place of a tile still to come. With a box 400 wide,
// tiles of 100 x 50 and a gap of 30 there are int(400 / 130) = 3 columns, so index 4 falls in
// column 1 of row 1, at x = 130 + 30 = 160 and y = 80 + 30 = 110.
QPoint TWidgetPanel::TilePosition(int index) const
{
    if (tiles_.isEmpty())
        return {gap_, gap_};
    const int w = TileWidth();
    const int h = TileHeight();
    // The outer width of the box, not the viewport's: a vertical scroll bar that appears does not
    // change the number of columns.
    const int boxWidth = box_ ? box_->width() : panelWidth_;
    // Narrower than one cell still gives one column.
    const int columns = std::max(1, int(double(boxWidth) / double(w + gap_)));
    return {(index % columns) * (w + gap_) + gap_, (index / columns) * (h + gap_) + gap_};
}

// Needed after a change of order, gap or tile size, since the methods that make those changes
// leave the positions alone. The canvas comes last because its size is read from the moved tiles.
void TWidgetPanel::Relayout()
{
    for (int i = 0; i < Count(); ++i)
        tiles_[i]->move(TilePosition(i));
    UpdateCanvasSize();
}

void TWidgetPanel::UpdateCanvasSize()
{
    QWidget* canvas = Canvas();
    if (!canvas)
        return;
    int right = 0;
    int bottom = 0;
    for (QWidget* tile : tiles_) {
        // QRect::right() is left + width - 1, so the 1 gives the edge just past the tile; the same
        // holds for bottom().
        right = std::max(right, tile->geometry().right() + 1);
        bottom = std::max(bottom, tile->geometry().bottom() + 1);
    }
    const QSize viewport = box_->maximumViewportSize();
    // With few or no tiles the canvas still fills the height of the viewport. A tile that reaches
    // further makes it larger than the viewport, and that excess is the scroll range.
    canvas->resize(std::max(right, std::min(viewport.width(), box_->viewport()->width())),
                   std::max(bottom, box_->viewport()->height()));
    CullTiles();
}

void TWidgetPanel::ShowOnlyNearViewport()
{
    // Culling cannot be switched off again; the flag also keeps a second call from connecting the
    // scroll bar twice.
    if (cull_ || !box_)
        return;
    cull_ = true;
    connect(box_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { CullTiles(); });
    CullTiles();
}

void TWidgetPanel::CullTiles()
{
    if (!cull_ || !box_ || !box_->widget())
        return;
    // The finger stays on screen, so a tile being dragged never leaves this band.
    const int height = box_->viewport()->height();
    // The canvas sits at a negative offset when scrolled. With a viewport 400 high and the canvas
    // at y = -1000, top is 1000 and the band runs from 600 to 1800: one viewport height above the
    // visible part and one below.
    const int top = -box_->widget()->y();
    const QRect band(-box_->widget()->x(), top - height, box_->viewport()->width(), 3 * height);
    for (QWidget* tile : std::as_const(tiles_)) {
        const bool near = band.intersects(tile->geometry());
        // isHidden() tells the tile's own state, even while the host is not visible, so setVisible
        // is called only on tiles whose state has to change.
        if (tile->isHidden() == near)
            tile->setVisible(near);
    }
}

// The tile must already be a child of the canvas and stand at its place, because the canvas size
// and the culling band are both compared with its geometry.
void TWidgetPanel::Append(QWidget* tile)
{
    tiles_.append(tile);
    ListChanged();
    // With culling on, the tile stays hidden until CullTiles, reached through UpdateCanvasSize,
    // finds it near the viewport.
    if (!cull_)
        tile->show();
    UpdateCanvasSize();
}

QWidget* TWidgetPanel::TakeTile(int index)
{
    if (index < 0 || index >= Count())
        return nullptr;
    // The tile stays a child of the canvas and the others keep their places; the caller decides
    // what happens to both.
    ListChanged();
    return tiles_.takeAt(index);
}

void TWidgetPanel::SortTiles(const std::function<bool(const QWidget*, const QWidget*)>& less)
{
    std::stable_sort(tiles_.begin(), tiles_.end(), less);
    ListChanged();
}

Twidget* TWidgetPanel::AddTile(const QString& topCaption, const QString& bottomCaption, QIODevice* picture,
                               TColor color, TColor textColor)
{
    // Taken before the tile joins the list, while Count() is still its future index.
    const QPoint at = NextTilePosition();
    Twidget* tile = nullptr;
    switch (kind_) {
    case TTileKind::Icon:
        tile = Twidget::Create(topCaption, bottomCaption, picture, color, textColor, Canvas(), at.x(), at.y());
        break;
    case TTileKind::IconWithSize:
        tile = Twidget::CreateWithSize(topCaption, bottomCaption, picture, color, textColor, Canvas(), at.x(), at.y(),
                                       tileWidth_, tileHeight_);
        break;
    case TTileKind::SquareIcon:
        tile = Twidget::CreateSquare(topCaption, bottomCaption, picture, color, textColor, Canvas(), at.x(), at.y(),
                                     tileSize_);
        break;
    case TTileKind::Loop:
        return nullptr;
    }
    // The pointer is passed on at creation, so a later SetDialogs on the panel does not reach this
    // tile.
    tile->SetDialogs(dialogs_);
    Append(tile);
    return tile;
}

void TWidgetPanel::DeleteTile(int index)
{
    if (index < 0 || index >= Count())
        return;
    // Out of the list before it is freed, so code that runs during the destruction cannot find a
    // dying tile there.
    QWidget* tile = tiles_.takeAt(index);
    ListChanged();
    delete tile;
    Relayout();
}

void TWidgetPanel::Clear()
{
    while (!tiles_.isEmpty()) {
        QWidget* tile = tiles_.takeLast();
        ListChanged();
        delete tile;
    }
    UpdateCanvasSize();
}

// Remembers the size for later square tiles and applies it to the icon tiles present. Nothing is
// moved here; Relayout does that.
void TWidgetPanel::SetTileSize(int size)
{
    tileSize_ = size;
    for (QWidget* tile : tiles_) {
        if (auto* icon = qobject_cast<Twidget*>(tile))
            icon->SetTileSize(size);
    }
}

void TWidgetPanel::SetTileWidth(int width)
{
    for (QWidget* tile : tiles_) {
        if (auto* icon = qobject_cast<Twidget*>(tile))
            icon->LayoutForWidth(width);
    }
}

void TWidgetPanel::SetTileHeight(int height)
{
    for (QWidget* tile : tiles_) {
        if (auto* icon = qobject_cast<Twidget*>(tile))
            icon->resize(icon->width(), height);
    }
}

TColor TWidgetPanel::GetColor() const
{
    return box_ ? FromQColor(box_->viewport()->palette().color(QPalette::Window)) : 0;
}

void TWidgetPanel::SetColor(TColor color)
{
    if (!box_)
        return;
    // Starts from the current palette so that only the window role changes; the viewport paints it
    // because of the auto-fill flag below.
    QPalette palette = box_->viewport()->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    box_->viewport()->setPalette(palette);
    box_->viewport()->setAutoFillBackground(true);
}

// The generation is captured now, so a list change before the first step already ends the pass.
// The panel is the timer's context: if it is destroyed, the queued step is dropped.
void TWidgetPanel::FitAllCaptions()
{
    fitRunning_ = true;
    const quint64 generation = generation_;
    QTimer::singleShot(0, this, [this, generation] { FitStep(0, generation); });
}

void TWidgetPanel::FitStep(int index, quint64 generation)
{
    // Running off the end of the list is the normal finish: with three tiles, steps 0 to 2 fit
    // captions and step 3 gets null from Tile and emits FitPassEnded. A pass cut short ends with
    // the same signal.
    auto* tile = qobject_cast<Twidget*>(Tile(index));
    if (Busy || generation != generation_ || !tile) {
        fitRunning_ = false;
        emit FitPassEnded();
        return;
    }
    tile->FitCaptions();
    emit CaptionsFitted(index);
    QTimer::singleShot(0, this, [this, index, generation] { FitStep(index + 1, generation); });
}

void TWidgetPanel::ScrollBy(int dx, int dy)
{
    if (!box_)
        return;
    // Subtracting makes the content follow the finger: a move down by 10 lowers the scroll value
    // by 10. The scroll bar keeps the value within its range.
    box_->verticalScrollBar()->setValue(box_->verticalScrollBar()->value() - dy);
    box_->horizontalScrollBar()->setValue(box_->horizontalScrollBar()->value() - dx);
}

void TWidgetPanel::HostMouseDown(QObject* /*sender*/, QPoint pos)
{
    press_ = pos;
    dragging_ = true;
}

void TWidgetPanel::HostMouseMove(QObject* sender, QPoint pos)
{
    if (!dragging_)
        return;
    const int dx = pos.x() - press_.x();
    const int dy = pos.y() - press_.y();
    // The viewport stands still during the scroll, so the press point moves along and each event
    // scrolls by just the step since the last one.
    if (sender == box_) {
        ScrollBy(dx, dy);
        press_ = pos;
        return;
    }
    auto* tile = dynamic_cast<IDragTile*>(sender);
    if (!tile)
        return;
    // Up to 3 pixels each way do not count as a drag. The press point is kept, so slow small moves
    // add up until they pass the limit.
    if (std::abs(dx) <= 3 && std::abs(dy) <= 3)
        return;
    // press_ is left alone on this path. Pressed at y = 20 and moved to 30, the content scrolls by
    // 10 and the tile with it, which puts the finger back at 20 in the tile; moving press_ as well
    // would count the step twice.
    tile->SetDragged(true);
    // The tile moves with the content, so its own coordinates stay comparable
    // with the press point.
    ScrollBy(dx, dy);
}

void TWidgetPanel::HostMouseUp(QObject* sender, QPoint /*pos*/)
{
    dragging_ = false;
    if (auto* tile = dynamic_cast<IDragTile*>(sender))
        tile->SetDragged(false);
}

bool TWidgetPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (!box_ || (watched != box_->viewport() && watched != box_->widget()))
        return false;
    const auto type = event->type();
    // A new viewport size changes which tiles lie in the band. The event itself still goes on to
    // its receiver.
    if (type == QEvent::Resize && watched == box_->viewport())
        CullTiles();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Positions in the viewport, which does not move while the content scrolls.
    const QPoint pos = static_cast<QWidget*>(watched)->mapTo(box_, mouse->position().toPoint());
    // Returning true ends the event here, also for a move with no press before it. Presses and
    // releases of other buttons pass through.
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
        HostMouseDown(box_, pos);
    else if (type == QEvent::MouseMove)
        HostMouseMove(box_, pos);
    else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
        HostMouseUp(box_, pos);
    else
        return false;
    return true;
}

}  // namespace norva
