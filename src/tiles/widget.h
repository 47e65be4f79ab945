#pragma once

#include "core/tiles_services.h"
#include "tiles/drag_tile.h"

#include <QFrame>
#include <QPointer>

class QIODevice;
class QLabel;

namespace norva {

class IOperatorDialogs;
class TCaptionLabel;
class TWidgetPanel;

// The icon tile: a caption across the top, a picture in the middle and a
// caption across the bottom, all sized from the tile's width. Built in two
// phases: the constructor makes the parts, Build() lays them out and colours
// them, so that a descendant's SetWidgetColor already runs at creation.
class Twidget : public QFrame, public IWidget, public IDragTile {
    Q_OBJECT
public:
    static constexpr int kDefaultSize = 70;

    // 70 x 70, no frame.
    static Twidget* Create(const QString& topCaption, const QString& bottomCaption, QIODevice* picture, TColor color,
                           TColor textColor, QWidget* host, int left, int top);
    // Raised frame.
    static Twidget* CreateWithSize(const QString& topCaption, const QString& bottomCaption, QIODevice* picture,
                                   TColor color, TColor textColor, QWidget* host, int left, int top, int width,
                                   int height);
    // Raised frame; each caption's scroll offset starts at its label's width.
    static Twidget* CreateSquare(const QString& topCaption, const QString& bottomCaption, QIODevice* picture,
                                 TColor color, TColor textColor, QWidget* host, int left, int top, int size);

    // IWidget
    void SetTopCaption(const QString& text) override;
    void SetBottomCaption(const QString& text) override;
    QString GetBottomCaption() const override;
    TColor GetColor() const override;
    void SetWidgetColor(TColor color) override;

    // IDragTile
    bool Dragged() const override { return dragged_; }
    void SetDragged(bool on) override { dragged_ = on; }

    QString GetTopCaption() const;
    void SetColor(TColor color);
    void SetTextColor(TColor color);
    TColor GetTextColor() const;

    void LayoutForWidth(int width);
    void LayoutForHeight(int height);
    void SetTileSize(int size);
    // One step of scrolling the too-wide captions and shrinking the others.
    void FitCaptions();

    int TileWidth() const { return tileWidth_; }
    int TileHeight() const { return tileHeight_; }
    bool TopTooWide() const { return topTooWide_; }
    bool BottomTooWide() const { return bottomTooWide_; }
    int TopScrollOffset() const { return topOffset_; }
    int BottomScrollOffset() const { return bottomOffset_; }
    int TopFontPoints() const;
    int BottomFontPoints() const;
    TCaptionLabel* TopLabel() const { return topLabel_; }
    TCaptionLabel* BottomLabel() const { return bottomLabel_; }
    QLabel* WhitePicture() const { return whitePicture_; }
    QLabel* BlackPicture() const { return blackPicture_; }

    // Where a tap shows the bottom caption; without one a tap does nothing.
    void SetDialogs(IOperatorDialogs* dialogs) { dialogs_ = dialogs; }
    // Tiles that scroll their panel by finger hand their pointer events to it.
    void SetDragPanel(TWidgetPanel* panel);

protected:
    enum class TFrameKind { None, Raised };

    Twidget(QWidget* host, const QString& topCaption, const QString& bottomCaption, int width, int height);
    // Steps after the parts exist: layout, colour, place, picture, captions, measures.
    void Build(QIODevice* picture, TColor color, TColor textColor, int left, int top, TFrameKind frame);

    // A second picture, shown while the captions are black.
    void AddBlackPicture(const QImage& image);
    // Left and right caption margins and text alignment, for descendants.
    void SetCaptionStyle(int sideMargin, Qt::Alignment topAlign, Qt::Alignment bottomAlign);
    void SetCaptionFontPoints(int points);
    void LayoutCaptions();
    void ApplyPictureColorRule();

    // Pointer handling of the tile and its parts; `inside` tells whether the
    // release happened over the tile.
    virtual void PointerDown(QPoint pos);
    virtual void PointerMove(QPoint pos);
    virtual void PointerUp(QPoint pos, bool inside);
    virtual void Click();
    void WatchPointer(QWidget* part);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    static QImage ReadPicture(QIODevice* picture);

    TCaptionLabel* topLabel_;
    QLabel* whitePicture_;
    QLabel* blackPicture_ = nullptr;
    TCaptionLabel* bottomLabel_;

private:
    void FitOne(TCaptionLabel* label, bool tooWide, int* offset, int step, bool top);
    void SetPictureGeometry(int left, int top, int width, int height);

    int tileWidth_;
    int tileHeight_;
    int topMargin_ = 0;
    int bottomMargin_ = 0;
    int sideMargin_ = 0;
    int topOffset_ = 0;
    int bottomOffset_ = 0;
    bool topTooWide_ = false;
    bool bottomTooWide_ = false;
    bool dragged_ = false;
    bool pressed_ = false;
    QRect pictureRect_;
    IOperatorDialogs* dialogs_ = nullptr;
    QPointer<TWidgetPanel> dragPanel_;
};

}  // namespace norva
