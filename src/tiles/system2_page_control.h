#pragma once

#include "model/guarded.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QTabWidget>
#include <QWidget>

namespace norva {

class ISystem2Window;
class TADevice;
class TNewShleyf;
class TminimalBaseObject;
class TsysTestAuWidget;

// One page of system-test tiles in a grid.
class TShWidgetTabSheet : public QWidget {
    Q_OBJECT
public:
    TShWidgetTabSheet(QTabWidget* pageControl, const QString& caption, int tileHeight, int tileWidth, int fontSize,
                      int gap, int columns, ISystem2Window* window);

    QPoint NextTilePosition() const;
    // Null when a tile with that caption is on the page already.
    TsysTestAuWidget* AddTile(const QString& caption, TADevice* device);
    TsysTestAuWidget* AddFittedTile(const QString& caption, TNewShleyf* loop);
    // Drops the page's references past the first `count` tiles.
    void CutTiles(int count);
    QList<TsysTestAuWidget*> Tiles() const;
    QString Caption() const { return caption_; }

private:
    bool HasCaption(const QString& caption) const;

    QList<QPointer<TsysTestAuWidget>> tiles_;
    QString caption_;
    int tileHeight_;
    int tileWidth_;
    int fontSize_;
    int gap_;
    int columns_;
    TGuarded<ISystem2Window> window_;
};

// The pages of one loop: the loop tile first, then a tile per device; a page
// is opened when the ones before are full.
class System2WidgetPageControl : public QTabWidget {
    Q_OBJECT
public:
    System2WidgetPageControl(QWidget* host, const QString& loopNumber, int tileWidth, int tileHeight, int fontSize,
                             int gap, int columns, int rows, ISystem2Window* window);

    TShWidgetTabSheet* AddPage(const QString& caption);
    // True when this call opened the first page.
    bool AddDeviceTile(const QString& caption, TminimalBaseObject* object);
    // Frees the device tiles and every page but the first.
    void RemoveTiles();

    const QString& LoopNumber() const { return loopNumber_; }
    int TileCount() const { return int(tiles_.size()); }
    QList<TsysTestAuWidget*> Tiles() const;
    int PageCount() const { return int(pages_.size()); }
    TShWidgetTabSheet* Page(int index) const;
    int TilesPerPage() const { return tilesPerPage_; }

private:
    int tileHeight_;
    int tileWidth_;
    int fontSize_;
    int gap_;
    int tilesPerPage_;
    QString loopNumber_;
    QList<QPointer<TsysTestAuWidget>> tiles_;
    QList<QPointer<TShWidgetTabSheet>> pages_;
    int columns_;
    int rows_;
    TGuarded<ISystem2Window> window_;
};

// One page control per loop on the window's tile area, one shown at a time.
class Tsystem2ShAuWidgetsController {
public:
    static constexpr int kTileSize = 230;

    Tsystem2ShAuWidgetsController(QWidget* host, int columns, int screenHeight, ISystem2Window* window);
    ~Tsystem2ShAuWidgetsController();
    Tsystem2ShAuWidgetsController(const Tsystem2ShAuWidgetsController&) = delete;
    Tsystem2ShAuWidgetsController& operator=(const Tsystem2ShAuWidgetsController&) = delete;

    System2WidgetPageControl* FindLoopPage(const QString& number) const;
    System2WidgetPageControl* AddShleyfPage(const QString& number, TNewShleyf* loop);
    void AddDevice(const QString& number, int address, TADevice* device);
    System2WidgetPageControl* ShowFirstLoop();
    void ShowLoop(const QString& number);
    void HideAll();
    void FreeAll();
    void RemoveLoopTiles(const QString& number);

    System2WidgetPageControl* Current() const { return current_.data(); }
    int PageControlCount() const { return int(pages_.size()); }
    System2WidgetPageControl* PageControl(int index) const;
    int Gap() const { return gap_; }
    int Rows() const { return rows_; }
    int Columns() const { return columns_; }
    int FontSize() const { return fontSize_; }

private:
    int tileWidth_ = kTileSize;
    int tileHeight_ = kTileSize;
    int fontSize_ = kTileSize / 3;
    int gap_;
    int rows_;
    int columns_;
    QList<QPointer<System2WidgetPageControl>> pages_;
    QPointer<QWidget> host_;
    QPointer<System2WidgetPageControl> current_;
    TGuarded<ISystem2Window> window_;
};

}  // namespace norva
