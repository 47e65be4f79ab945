/*
 * Lays out register lists as scrolling columns of tiles and builds a tabbed page of such columns
 * for a loop or device. The page's constructor fixes the sizes and the plan of tabs; BuildTab then
 * makes one tab per queued step, with four headers and four panels, and emits Built when the chain
 * ends. One panel at a time can be the active one, held in a shared guarded pointer that a tab
 * change moves to the data column of the shown sheet. RefreshVisible requests values just for the
 * tiles in the scrolled view.
 */
#include "tiles/adv_system2_widget_panel.h"

#include "core/color_helper.h"
#include "model/a_device.h"
#include "model/minimal_base_object.h"
#include "model/new_shleyf.h"
#include "model/register_list.h"
#include "model/sub_channel.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>

#include <cmath>

namespace norva {

namespace {

constexpr TColor kBoxColor = 0x401B01;
const QString kDataCaption = QStringLiteral("Регистры данных");

QPointer<TAdvSystem2WidgetPanel>& Active()
{
    static QPointer<TAdvSystem2WidgetPanel> panel;
    return panel;
}

int ScrollBarWidth() { return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

}  // namespace

TAdvSystem2WidgetPanel* ActiveRegisterPanel() { return Active().data(); }

void SetActiveRegisterPanel(TAdvSystem2WidgetPanel* panel) { Active() = panel; }

TAdvSystem2WidgetPanel::TAdvSystem2WidgetPanel(QWidget* host, int width, int height, int top, int left,
                                               int tileWidth, int tileHeight, int fontSize,
                                               const TRegisterList& registers, const TRegisterTileMaker& maker)
    : TWidgetPanel(host, QRect(left, top, width, height), QSize(tileWidth, tileHeight), fontSize),
      caption_(registers.Caption()),
      rowHeight_(tileHeight)
{
    SetHost(host);
    pitch_ = tileWidth - ScrollBarWidth() - 2 * kMargin;
    tileWidth_ = pitch_;
    SetColor(kBoxColor);
    ScrollBox()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox()->verticalScrollBar()->setValue(0);
    const int width1 = tileWidth - ScrollBarWidth();
    // The last register of the list stands on top.
    for (int i = registers.Count() - 1; i >= 0; --i) {
        TRegister* reg = registers.Get(i);
        QWidget* tile = maker ? maker(Canvas(), width1, tileHeight, fontSize, reg) : nullptr;
        if (!tile)
            continue;
        // The position is computed from tiles_.size(), so it has to be taken before the append. A
        // register without a tile is not counted and leaves no gap.
        const QPoint at = NextRegisterTilePosition();
        tile->move(at.x(), at.y() + 10);
        tiles_.append(TTile{tile, reg, reg->Owner});
        Append(tile);
    }
}

TAdvSystem2WidgetPanel::~TAdvSystem2WidgetPanel()
{
    // Cleared first, so that code reached from the deletions below cannot get this panel as the
    // active one.
    if (Active() == this)
        Active() = nullptr;
    for (const TTile& tile : std::as_const(tiles_))
        delete tile.tile.data();
    tiles_.clear();
    // The base must not look at events of a scroll box that is being destroyed.
    if (QScrollArea* box = ScrollBox()) {
        box->viewport()->removeEventFilter(this);
        if (box->widget())
            box->widget()->removeEventFilter(this);
        delete box;
    }
}

QWidget* TAdvSystem2WidgetPanel::RegisterTile(int index) const
{
    return index >= 0 && index < tiles_.size() ? tiles_[index].tile.data() : nullptr;
}

TRegister* TAdvSystem2WidgetPanel::RegisterOf(int index) const
{
    return index >= 0 && index < tiles_.size() && tiles_[index].owner ? tiles_[index].reg : nullptr;
}

QPoint TAdvSystem2WidgetPanel::NextRegisterTilePosition() const
{
    // With 100 px rows in one column, tiles 0, 1 and 2 get y = 3, 106 and 209. At least one column
    // is assumed, which also keeps the divisions below valid.
    const int n = int(tiles_.size());
    const int boxWidth = ScrollBox() ? ScrollBox()->width() : 0;
    const int columns = std::max(1, int(double(boxWidth) / double(pitch_ + kMargin)));
    return {(n % columns) * pitch_, (n / columns) * (rowHeight_ + kMargin) + kMargin};
}

void TAdvSystem2WidgetPanel::SetHost(QWidget* host)
{
    if (ScrollBox() && host && ScrollBox()->parentWidget() != host) {
        ScrollBox()->setParent(host);
        ScrollBox()->show();
    }
}

QWidget* TAdvSystem2WidgetPanel::Host() const { return ScrollBox() ? ScrollBox()->parentWidget() : nullptr; }

bool TAdvSystem2WidgetPanel::InView(int viewTop, int viewBottom, int tileTop, int tileHeight, int lastHeight)
{
    // A tile with both edges in view counts, one with neither does not; with one edge in view the
    // visible pixels decide. For a view of 0 to 300 and heights of 100, a tile at 250 shows 50 px
    // and counts, while one at 261 shows 39 and does not. With a last height of 80 the limit is 50
    // px, as 50 x 80 / 100 = 40.
    const int tileBottom = tileTop + tileHeight;
    const bool a = tileTop >= viewTop && tileTop < viewBottom;
    const bool b = tileBottom > viewTop && tileBottom < viewBottom;
    if (a && b)
        return true;
    if (!a && !b)
        return false;
    const int p = a ? viewBottom - tileTop : tileBottom - viewTop;
    return std::nearbyint(double(p) * lastHeight / 100.0) >= 40;
}

bool TAdvSystem2WidgetPanel::IsTileVisible(const QWidget* tile) const
{
    QScrollArea* box = ScrollBox();
    if (!tile || !box)
        return false;
    // The scroll value and the tile's y are both measured on the scrolled canvas, so they compare
    // directly.
    const int viewTop = box->verticalScrollBar()->value();
    const int viewBottom = viewTop + box->height();
    const QWidget* last = tiles_.isEmpty() ? nullptr : tiles_.last().tile.data();
    const int h = last ? last->height() : tile->height();
    return InView(viewTop, viewBottom, tile->y(), tile->height(), h);
}

void TAdvSystem2WidgetPanel::RefreshVisible()
{
    // Each request is a frame on the loop: only what the operator sees.
    for (const TTile& tile : std::as_const(tiles_)) {
        // reg is a plain pointer that can dangle once its owner is gone, so the owner is tested
        // before the request.
        if (tile.tile && tile.owner && tile.reg && IsTileVisible(tile.tile))
            tile.reg->Request();
    }
}

tAdvSystem2ObjectToWidgetPanel::tAdvSystem2ObjectToWidgetPanel(QTabWidget* host, TminimalBaseObject* object,
                                                               TRegisterTileMaker maker)
    : object_(object), host_(host), maker_(std::move(maker))
{
    if (!host || !object)
        return;
    const int sheetWidth = host->width() - 2 * host->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    columnWidth_ = (sheetWidth - 4 * 3) / 4;
    // A host 606 px high gives 600 usable, a unit of 100 and a font size of 16; BuildTab then
    // makes headers 50 px high and panels 500 px high at y = 53.
    usable_ = host->height() - 2 * 3;
    unit_ = usable_ / 6;
    fontSize_ = unit_ / 6;
    // Sub-channel visibility is read once, here; a later change adds or drops no tab. For an
    // object of another type the plan stays empty and BuildTab goes straight to Built.
    if (auto* device = dynamic_cast<TADevice*>(object)) {
        plan_.append({QStringLiteral("Основные"), object});
        for (TSubChannel* sub : device->SubChannels()) {
            if (sub->Visible)
                plan_.append({sub->Name, sub});
        }
    } else if (dynamic_cast<TNewShleyf*>(object)) {
        plan_.append({QStringLiteral("Основные"), object});
    }
    connect(host, &QTabWidget::currentChanged, this, [this](int index) {
        if (host_)
            TabShow(host_->widget(index));
    });
    building_ = true;
    // Queued, so the caller can connect to Built after the constructor returns. With this as the
    // context, the step is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { BuildTab(0); });
}


tAdvSystem2ObjectToWidgetPanel::~tAdvSystem2ObjectToWidgetPanel()
{
    // Panels go before the sheets, because deleting a sheet also deletes the scroll boxes that the
    // panels' destructors work on.
    for (int i = 0; i < panels_.size(); ++i) {
        delete panels_[i];
        if (i < headers_.size())
            delete headers_[i].data();
    }
    panels_.clear();
    for (const QPointer<QWidget>& tab : std::as_const(tabs_))
        delete tab.data();
}

void tAdvSystem2ObjectToWidgetPanel::BuildTab(int index)
{
    // The chain stops past the end of the plan, or as soon as the host, the object or this tab's
    // own target is gone. Built is emitted in each case, so it does not prove that all planned
    // tabs stand.
    TminimalBaseObject* target = index < plan_.size() ? plan_[index].object.data() : nullptr;
    if (!host_ || !object_ || index >= plan_.size() || !target) {
        building_ = false;
        emit Built();
        return;
    }
    auto* sheet = new QWidget;
    QFont font = FontOfHeight(30);
    sheet->setFont(font);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::WindowText,
                     ToQColor(ContrastColor(FromQColor(sheet->palette().color(QPalette::Window)))));
    sheet->setPalette(palette);
    tabs_.append(sheet);
    const TRegisterList* lists[4] = {&target->AlarmRegisters(), &target->ErrorRegisters(), &target->DataRegisters(),
                                     &target->CommandRegisters()};
    host_->addTab(sheet, plan_[index].caption);
    for (int k = 0; k < 4; ++k) {
        auto* header = new QLabel(lists[k]->Caption(), sheet);
        header->setAlignment(Qt::AlignCenter);
        header->setGeometry(k == 0 ? 0 : 3 + k * (columnWidth_ + 3), 0, columnWidth_, unit_ / 2);
        // The sheet may be on screen already: a late child stays hidden unless shown.
        header->show();
        headers_.append(header);
        auto* panel = new TAdvSystem2WidgetPanel(sheet, columnWidth_, usable_ - unit_, unit_ / 2 + 3,
                                                 3 + k * (columnWidth_ + 3), columnWidth_, unit_, fontSize_,
                                                 *lists[k], maker_);
        panels_.append(panel);
        // In a host without tabs, addTab makes the first sheet current before its panels exist, so
        // TabShow finds nothing then. The data column, k = 2 in lists, is therefore made active
        // here.
        if (index == 0 && k == 2)
            SetActiveRegisterPanel(panel);
    }
    QTimer::singleShot(0, this, [this, index] { BuildTab(index + 1); });
}

void tAdvSystem2ObjectToWidgetPanel::TabShow(QWidget* sheet)
{
    if (!sheet)
        return;
    // The data column is known by its caption, so kDataCaption has to match that of the data
    // register list. Without a match the active panel stays as it was.
    for (TAdvSystem2WidgetPanel* panel : std::as_const(panels_)) {
        if (panel->Host() == sheet && panel->ListCaption() == kDataCaption) {
            SetActiveRegisterPanel(panel);
            return;
        }
    }
}

QWidget* tAdvSystem2ObjectToWidgetPanel::Tab(int index) const
{
    return index >= 0 && index < tabs_.size() ? tabs_[index].data() : nullptr;
}

QList<TAdvSystem2WidgetPanel*> tAdvSystem2ObjectToWidgetPanel::Panels() const { return panels_; }

QList<QLabel*> tAdvSystem2ObjectToWidgetPanel::Headers() const
{
    QList<QLabel*> list;
    // A destroyed header stays in the list as null, which keeps header i matching panel i.
    for (const QPointer<QLabel>& header : headers_)
        list.append(header.data());
    return list;
}

}  // namespace norva
