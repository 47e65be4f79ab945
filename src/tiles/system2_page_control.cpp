/*
 * Arranges system-test tiles on three levels: the controller keeps a tabbed page control per loop,
 * the page control spreads the loop's tiles over pages, and a page places them in a grid.
 * AddShleyfPage() must come before AddDevice() for the same number, since devices are routed by
 * the loop number of an existing page control. The loop's own tile sits at index 0, and counting,
 * paging and removal rely on that. The lists hold QPointers, because Qt parents may free the
 * widgets first, so an entry can be null and is tested before use.
 */
#include "tiles/system2_page_control.h"

#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "tiles/sys_test_au_widget.h"
#include "tiles/system2_window.h"
#include "tiles/tile_font.h"

#include <QGuiApplication>
#include <QTabBar>

#include <cmath>

namespace norva {

namespace {

// Skips tiles deleted elsewhere, so the result can be shorter than the list and its indexes need
// not match.
template <class T>
QList<T*> Alive(const QList<QPointer<T>>& list)
{
    QList<T*> alive;
    for (const QPointer<T>& item : list) {
        if (item)
            alive.append(item.data());
    }
    return alive;
}

}  // namespace

TShWidgetTabSheet::TShWidgetTabSheet(QTabWidget* pageControl, const QString& caption, int tileHeight, int tileWidth,
                                     int fontSize, int gap, int columns, ISystem2Window* window)
    : QWidget(pageControl),
      caption_(caption),
      tileHeight_(tileHeight),
      tileWidth_(tileWidth),
      fontSize_(fontSize),
      gap_(gap),
      columns_(std::max(1, columns)),
      window_(window)
{
    setFont(FontOfPoints(fontSize));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    pageControl->addTab(this, caption);
}

QPoint TShWidgetTabSheet::NextTilePosition() const
{
    // An entry counts even when its tile was deleted, so a cell is not reused until CutTiles()
    // drops the entry. With 3 columns, tiles of 230 and a gap of 5, n = 5 gives x = 2 * 235 + 5 =
    // 475 and y = 1 * 235 + 5 = 240.
    const int n = int(tiles_.size());
    return {(n % columns_) * (tileWidth_ + gap_) + gap_, (n / columns_) * (tileHeight_ + gap_) + gap_};
}

bool TShWidgetTabSheet::HasCaption(const QString& caption) const
{
    for (const QPointer<TsysTestAuWidget>& tile : tiles_) {
        if (tile && tile->Caption() == caption)
            return true;
    }
    return false;
}

TsysTestAuWidget* TShWidgetTabSheet::AddTile(const QString& caption, TADevice* device)
{
    // Refusing a repeated caption keeps this list and the page control's in step, as the caller
    // appends only a non-null tile.
    if (HasCaption(caption))
        return nullptr;
    const QPoint at = NextTilePosition();
    TsysTestAuWidget* tile =
        TsysTestAuWidget::Create(this, at.y(), at.x(), tileWidth_, tileHeight_, fontSize_, caption, device,
                                 window_.Get());
    if (device) {
        if (IFloor* floor = device->Floor())
            floor->DrawDevice(device);
    }
    tiles_.append(tile);
    return tile;
}

TsysTestAuWidget* TShWidgetTabSheet::AddFittedTile(const QString& caption, TNewShleyf* loop)
{
    if (HasCaption(caption))
        return nullptr;
    const QPoint at = NextTilePosition();
    TsysTestAuWidget* tile = TsysTestAuWidget::CreateFitted(this, at.y(), at.x(), tileWidth_, tileHeight_, fontSize_,
                                                            caption, loop, window_.Get());
    tiles_.append(tile);
    return tile;
}

void TShWidgetTabSheet::CutTiles(int count)
{
    // Drops list entries only; the widgets are deleted in RemoveTiles(). Entries left behind would
    // push the next tile past empty cells. count must not be negative, since removeLast() needs an
    // element.
    while (tiles_.size() > count)
        tiles_.removeLast();
}

QList<TsysTestAuWidget*> TShWidgetTabSheet::Tiles() const { return Alive(tiles_); }

// A page takes at least one tile, even when rows is 0 because the host is missing or lower than
// one tile; the division in AddDeviceTile() depends on it.
System2WidgetPageControl::System2WidgetPageControl(QWidget* host, const QString& loopNumber, int tileWidth,
                                                   int tileHeight, int fontSize, int gap, int columns, int rows,
                                                   ISystem2Window* window)
    : QTabWidget(host),
      tileHeight_(tileHeight),
      tileWidth_(tileWidth),
      fontSize_(fontSize),
      gap_(gap),
      tilesPerPage_(std::max(1, columns * rows)),
      loopNumber_(loopNumber),
      columns_(columns),
      rows_(rows),
      window_(window)
{
    setTabPosition(QTabWidget::East);
    // The window's white text is for the tiles; the page numbers keep the
    // default tab face and dark text, else they vanish white on white.
    QPalette tabs = tabBar()->palette();
    const QPalette standard = QGuiApplication::palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Window,
                                           QPalette::Button, QPalette::Text, QPalette::Base})
        tabs.setColor(role, standard.color(role));
    tabBar()->setPalette(tabs);
    // The host's size is taken once; a later resize of the host is not followed here.
    if (host)
        setGeometry(host->rect());
    // Stays hidden until ShowFirstLoop() or ShowLoop() picks it: a child hidden explicitly does
    // not appear together with its parent.
    hide();
}

TShWidgetTabSheet* System2WidgetPageControl::AddPage(const QString& caption)
{
    auto* page = new TShWidgetTabSheet(this, caption, tileHeight_, tileWidth_, fontSize_, gap_, columns_,
                                       window_.Get());
    pages_.append(page);
    return page;
}

TShWidgetTabSheet* System2WidgetPageControl::Page(int index) const
{
    return index >= 0 && index < pages_.size() ? pages_[index].data() : nullptr;
}

QList<TsysTestAuWidget*> System2WidgetPageControl::Tiles() const { return Alive(tiles_); }

bool System2WidgetPageControl::AddDeviceTile(const QString& caption, TminimalBaseObject* object)
{
    // The first object is taken as the loop and gets a fitted tile at index 0, the slot that
    // RemoveTiles() spares.
    if (pages_.isEmpty()) {
        TShWidgetTabSheet* page = AddPage(QString::number(tiles_.size() + 1));
        if (TsysTestAuWidget* tile = page->AddFittedTile(caption, dynamic_cast<TNewShleyf*>(object)))
            tiles_.append(tile);
        return true;
    }
    // Pages fill in order. With 16 tiles to a page, a count of 15 still gives page 0, while 16
    // gives page 1, which is added if it does not exist yet.
    const int index = int(tiles_.size()) / tilesPerPage_;
    TShWidgetTabSheet* page = index < pages_.size() ? pages_[index].data() : AddPage(QString::number(tiles_.size()));
    auto* device = dynamic_cast<TADevice*>(object);
    if (device && page) {
        if (TsysTestAuWidget* tile = page->AddTile(caption, device))
            tiles_.append(tile);
    }
    return false;
}

void System2WidgetPageControl::RemoveTiles()
{
    // Runs backwards so that removeAt() does not shift entries still to be visited, and stops at 1
    // to leave the loop tile.
    for (int i = int(tiles_.size()) - 1; i >= 1; --i) {
        TsysTestAuWidget* tile = tiles_[i].data();
        // A tile whose device went already goes too.
        if (!tile || !tile->Object() || dynamic_cast<TADevice*>(tile->Object())) {
            // The tile pointer was copied above, so the entry can go first. For a tile freed
            // already it is null, and deleting null does nothing.
            tiles_.removeAt(i);
            delete tile;
        }
    }
    for (int i = int(pages_.size()) - 1; i >= 0; --i) {
        if (i == 0) {
            // With the device tiles gone, the page is cut to the loop tile's entry, and the next
            // device lands in the second cell again.
            if (pages_[0])
                pages_[0]->CutTiles(int(tiles_.size()));
            continue;
        }
        // Deleting a page widget also takes its tab out of the QTabWidget.
        delete pages_.takeAt(i).data();
    }
}

// gap_ is declared before rows_ in the class and so is initialised first, which the rows formula
// needs; keep that order. A screen 1080 high gives 5.4, rounded to 5, and a host 1000 high then
// holds 1000 / 235 = 4 rows.
Tsystem2ShAuWidgetsController::Tsystem2ShAuWidgetsController(QWidget* host, int columns, int screenHeight,
                                                             ISystem2Window* window)
    : gap_(int(std::nearbyint(screenHeight * 0.005))),
      rows_(host ? host->height() / (kTileSize + gap_) : 0),
      columns_(columns),
      host_(host),
      window_(window)
{
}

// Deletes no page control: they are Qt children of the host and go with it, or earlier through
// FreeAll().
Tsystem2ShAuWidgetsController::~Tsystem2ShAuWidgetsController() = default;

System2WidgetPageControl* Tsystem2ShAuWidgetsController::PageControl(int index) const
{
    return index >= 0 && index < pages_.size() ? pages_[index].data() : nullptr;
}

System2WidgetPageControl* Tsystem2ShAuWidgetsController::FindLoopPage(const QString& number) const
{
    // Searches from the end, so if two page controls carry the same number, the one added last is
    // found.
    for (int i = int(pages_.size()) - 1; i >= 0; --i) {
        if (pages_[i] && pages_[i]->LoopNumber() == number)
            return pages_[i].data();
    }
    return nullptr;
}

System2WidgetPageControl* Tsystem2ShAuWidgetsController::AddShleyfPage(const QString& number, TNewShleyf* loop)
{
    auto* pages = new System2WidgetPageControl(host_.data(), number, tileWidth_, tileHeight_, fontSize_, gap_,
                                               columns_, rows_, window_.Get());
    pages_.append(pages);
    current_ = pages;
    // The loop has to be the first object added, because AddDeviceTile() treats the first one as
    // the loop.
    pages->AddDeviceTile(QStringLiteral("Шлейф ") + number, loop);
    if (ISystem2Window* window = window_.Get())
        window->SetLoopButtonVisible(number.toInt(), true);
    return pages;
}

void Tsystem2ShAuWidgetsController::AddDevice(const QString& number, int address, TADevice* device)
{
    // A device whose loop has no page control is ignored. The address serves as the caption, so
    // the same address twice on one page gives a single tile.
    if (System2WidgetPageControl* pages = FindLoopPage(number))
        pages->AddDeviceTile(QString::number(address), device);
}

System2WidgetPageControl* Tsystem2ShAuWidgetsController::ShowFirstLoop()
{
    // Hiding everything first leaves at most one loop visible. If no loop qualifies, the result is
    // null and the area stays empty.
    HideAll();
    // The loop tile alone does not count: a loop without devices is passed over.
    for (const QPointer<System2WidgetPageControl>& pages : pages_) {
        if (pages && pages->TileCount() > 1) {
            pages->show();
            pages->update();
            current_ = pages;
            if (ISystem2Window* window = window_.Get())
                window->SetChosenLoopCaption(pages->LoopNumber());
            return pages.data();
        }
    }
    return nullptr;
}

void Tsystem2ShAuWidgetsController::ShowLoop(const QString& number)
{
    // Remembered before current_ moves on, so that the old loop can be hidden once the new one is
    // shown. A number without a page control leaves the display as it was.
    System2WidgetPageControl* current = current_.data();
    if (current && current->LoopNumber() == number)
        return;
    for (const QPointer<System2WidgetPageControl>& pages : pages_) {
        if (pages && pages->LoopNumber() == number) {
            pages->show();
            pages->update();
            current_ = pages;
            if (current && current != pages)
                current->hide();
            return;
        }
    }
}

void Tsystem2ShAuWidgetsController::HideAll()
{
    for (const QPointer<System2WidgetPageControl>& pages : pages_) {
        if (pages)
            pages->hide();
    }
}

void Tsystem2ShAuWidgetsController::FreeAll()
{
    // Works on a copy while the member list is already empty, so a call coming back from the
    // window during the loop finds no half-freed pages.
    const QList<QPointer<System2WidgetPageControl>> pages = pages_;
    pages_.clear();
    current_ = nullptr;
    for (const QPointer<System2WidgetPageControl>& page : pages) {
        if (!page)
            continue;
        // The button is hidden before the delete because the loop number is read from the page
        // control itself.
        if (ISystem2Window* window = window_.Get())
            window->SetLoopButtonVisible(page->LoopNumber().toInt(), false);
        delete page.data();
    }
}

void Tsystem2ShAuWidgetsController::RemoveLoopTiles(const QString& number)
{
    // Each page control with this number loses its device tiles but keeps its loop tile, so
    // AddDevice() can fill it again.
    for (const QPointer<System2WidgetPageControl>& pages : pages_) {
        if (pages && pages->LoopNumber() == number)
            pages->RemoveTiles();
    }
}

}  // namespace norva
