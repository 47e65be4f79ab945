#pragma once

#include "core/tiles_services.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScrollArea>
#include <QSize>

#include <functional>

class QIODevice;
class QScrollArea;
class QWidget;

namespace norva {

class IOperatorDialogs;
class Twidget;

// The base of every tile panel: an ordered list of tiles in a scroll box on
// a host, laid out in a grid whose cell is the first tile's size, scrolled by
// finger. Not a widget itself; the host owns the scroll box and its tiles.
class TWidgetPanel : public QObject {
    Q_OBJECT
public:
    enum class TTileKind { Icon = 1, IconWithSize = 2, SquareIcon = 3, Loop = 4 };

    // Icon tiles of their default size, gap 30.
    TWidgetPanel(QWidget* host, QRect box);
    // Icon tiles of the given width and height, gap 7.
    TWidgetPanel(QWidget* host, QRect box, QSize tile, int fontSize);
    // Square icon tiles, gap 3; no horizontal scroll bar.
    TWidgetPanel(QWidget* host, QRect box, int tileSize, int fontSize);
    ~TWidgetPanel() override;

    int Count() const { return int(tiles_.size()); }
    QWidget* Tile(int index) const;
    const QList<QWidget*>& Tiles() const { return tiles_; }
    QScrollArea* ScrollBox() const { return box_; }
    QWidget* Canvas() const;

    // Of the first tile when it is an icon tile; 0 otherwise.
    int TileWidth() const;
    int TileHeight() const;
    virtual int TileFontSize() const;

    QPoint NextTilePosition() const { return TilePosition(Count()); }
    QPoint TilePosition(int index) const;
    void Relayout();

    // Appends an icon tile of the panel's kind; null for the other kinds.
    Twidget* AddTile(const QString& topCaption, const QString& bottomCaption, QIODevice* picture, TColor color,
                     TColor textColor);
    void DeleteTile(int index);
    void Clear();

    void SetTileSize(int size);
    void SetTileWidth(int width);
    void SetTileHeight(int height);
    void SetGap(int gap) { gap_ = gap; }
    int Gap() const { return gap_; }
    TColor GetColor() const;
    void SetColor(TColor color);
    void SetDialogs(IOperatorDialogs* dialogs) { dialogs_ = dialogs; }

    // Fits one tile's captions per queued step, in list order; pending events
    // run between steps. The pass stops when the busy flag is set, the tile
    // list changes or a tile is not an icon tile.
    void FitAllCaptions();
    bool FitPassRunning() const { return fitRunning_; }

    // Drag scrolling. The sender is the scroll box (positions in its viewport)
    // or a tile taking part (positions in the tile).
    void HostMouseDown(QObject* sender, QPoint pos);
    void HostMouseMove(QObject* sender, QPoint pos);
    void HostMouseUp(QObject* sender, QPoint pos);
    bool Dragging() const { return dragging_; }

    bool Busy = false;
    int FontSize = 0;

signals:
    // One step of FitAllCaptions ran on the tile at this index.
    void CaptionsFitted(int index);
    void FitPassEnded();

protected:
    // Appends a tile made by a descendant and grows the scrolled area.
    void Append(QWidget* tile);
    // Takes a tile out of the list without freeing it; null for a bad index.
    QWidget* TakeTile(int index);
    // Reorders the list, keeping equal tiles in their order. No relayout.
    void SortTiles(const std::function<bool(const QWidget*, const QWidget*)>& less);
    // The list changed: a running caption pass must not go on.
    void ListChanged() { ++generation_; }
    void UpdateCanvasSize();
    // Only tiles within a viewport's height of the visible area stay shown:
    // with hundreds of tiles a full repaint would otherwise paint them all.
    void ShowOnlyNearViewport();
    bool eventFilter(QObject* watched, QEvent* event) override;

    TTileKind kind_ = TTileKind::Icon;
    int panelWidth_ = 0;
    int panelHeight_ = 0;
    int tileWidth_ = 0;
    int tileHeight_ = 0;
    int tileSize_ = 0;
    int gap_ = 30;
    IOperatorDialogs* dialogs_ = nullptr;

private:
    void MakeScrollBox(QWidget* host, QRect box);
    void FitStep(int index, quint64 generation);
    void ScrollBy(int dx, int dy);
    void CullTiles();

    QPointer<QScrollArea> box_;
    QList<QWidget*> tiles_;
    QPoint press_;
    bool dragging_ = false;
    quint64 generation_ = 0;
    bool fitRunning_ = false;
    bool cull_ = false;
};

}  // namespace norva
