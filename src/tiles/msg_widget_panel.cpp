/*
 * Keeps the list of shown messages free of duplicates, in order and in step with the counter
 * tiles. AddMessage rejects an equal message, then appends, sorts, lays out and recounts;
 * RenewMessage changes a tile in place and repeats the last three steps if its class moved. The
 * removing methods just take tiles out and delete them, so after one or several of them the caller
 * has to call Relayout and UpdateCounters. UpdateCounters derives the numbers from the tiles
 * themselves, so no running totals can drift.
 */
#include "tiles/msg_widget_panel.h"

#include "core/color_helper.h"
#include "core/fast_with_cache_db.h"
#include "core/log.h"
#include "core/text_grid.h"
#include "tiles/msg_cnt_widget.h"
#include "tiles/msg_widget_cnt_panel.h"

#include <QScrollBar>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace norva {
namespace {

constexpr int kGap = 1;
constexpr int kBlockedClass = 6;
constexpr TColor kGreen = 0x008000;
constexpr TColor kGrey = 0x808080;

// The share of the host's width less n + 1 gaps: 800 pixels in 5 columns give 160 - 6 = 154. A
// column count below 1 is taken as 1.
int SquareTile(const QWidget* host, int columns)
{
    const int n = std::max(1, columns);
    return host->width() / n - (n + 1) * kGap;
}

// Tiles equal in class and arrival answer false both ways, as a sort's comparison must. The
// unchecked casts rely on the panel holding nothing but tMsgWidget tiles.
bool ArrivesBefore(const QWidget* a, const QWidget* b)
{
    const auto* x = static_cast<const tMsgWidget*>(a);
    const auto* y = static_cast<const tMsgWidget*>(b);
    if (x->EventClass() != y->EventClass())
        return x->EventClass() < y->EventClass();
    return x->ArrivalTime() < y->ArrivalTime();
}

}  // namespace

TmsgWidgetPanel::TmsgWidgetPanel(QWidget* host, int columns, TMsgPanelServices services)
    : TWidgetPanel(host, QRect(0, 0, host->width(), host->height()), SquareTile(host, columns),
                   SquareTile(host, columns) / 12),
      services_(std::move(services))
{
    // Reads the member, not the parameter, which has been moved from by now.
    if (services_.log)
        services_.log->Log(
            QStringLiteral("msgWP wsize=%1 tH=%2 tW=%3").arg(tileSize_).arg(host->height()).arg(host->width()));
    SetGap(kGap);
    ShowOnlyNearViewport();
}

TmsgWidgetPanel::~TmsgWidgetPanel()
{
    // Clear does not go through UpdateCounters, so teardown neither sets the counters to zero nor
    // replays a sound.
    Clear();
    counters_.reset();
}

bool TmsgWidgetPanel::CreateCounterPanel(QWidget* host, int perRow)
{
    // A second call replaces the earlier counter panel. The new counters start at 0 and show the
    // present messages after the next UpdateCounters.
    counters_ = std::make_unique<TmsgWidgetCntPanel>(host, perRow, services_.outputs, services_.messages);
    counterTiles_.clear();
    TTextGrid rows;
    if (services_.db)
        services_.db->SelectToGrid(QStringLiteral("SELECT id,rus_name,color FROM events_types WHERE ID>0;"), &rows);
    for (int row = 0; row < rows.RowCount(); ++row) {
        const QString idText = rows.Cell(0, row);
        const QString name = rows.Cell(1, row);
        const QString colorText = rows.Cell(2, row);
        bool isInt = false;
        const int id = idText.trimmed().toInt(&isInt, 10);
        // An empty colour is allowed and means green; a text that ColorFromText cannot read leaves
        // no value, and the row is skipped below.
        const std::optional<TColor> color = colorText.isEmpty() ? std::optional<TColor>(kGreen) : ColorFromText(colorText);
        if (!isInt || !color) {
            // One bad row must not cost the operator the other counters.
            if (services_.log)
                services_.log->Log(QStringLiteral("msgWP: тип событий \"%1\" пропущен: %2")
                                       .arg(name, !isInt ? QStringLiteral("id \"%1\" не целое число").arg(idText)
                                                         : QStringLiteral("цвет \"%1\" не распознан").arg(colorText)));
            continue;
        }
        // A row repeating both name and id gets null here and adds no second tile.
        if (tMsgCntWidget* tile = counters_->AddWidget(name, QStringLiteral("0"), *color, kGrey, id))
            counterTiles_.append(tile);
    }
    // The total goes last and is there even without a database. The query asks for ids above 0, so
    // no row takes its class 0.
    if (tMsgCntWidget* all = counters_->AddWidget(QStringLiteral("ВСЕ"), QStringLiteral("0"), kGrey, kGrey, 0))
        counterTiles_.append(all);
    return true;
}

tMsgWidget* TmsgWidgetPanel::GetWidget(int index) const { return static_cast<tMsgWidget*>(Tile(index)); }

bool TmsgWidgetPanel::Shows(const QString& messageText, const QString& topCaption, const QString& bottomCaption,
                            int eventClass) const
{
    for (QWidget* shown : Tiles()) {
        if (static_cast<tMsgWidget*>(shown)->Matches(messageText, topCaption, bottomCaption, eventClass))
            return true;
    }
    return false;
}

tMsgWidget* TmsgWidgetPanel::AddMessage(const QString& messageText, const QString& topCaption,
                                        const QString& bottomCaption, QIODevice* picture, TColor color,
                                        TColor textColor, const TAliase& params, int eventClass)
{
    if (Shows(messageText, topCaption, bottomCaption, eventClass))
        return nullptr;
    if (services_.debug && services_.debug() && services_.log)
        services_.log->Log(QStringLiteral("new msg=%1 msgWS=%2").arg(topCaption).arg(tileSize_));
    // Position 0, 0 is provisional: Relayout gives the tile its place once the sort has settled
    // its order.
    auto* tile = new tMsgWidget(messageText, topCaption, bottomCaption, picture, color, textColor, Canvas(), 0, 0,
                                tileSize_, FontSize, params, eventClass, services_.tiles);
    tile->SetDragPanel(this);
    // Must precede Append. Once in the list, the new tile would count its own initial index 0 as
    // taken, and the first message would get 1.
    tile->MsgIndex = FreeMsgIndex();
    Append(tile);
    SortTiles(ArrivesBefore);
    Relayout();
    UpdateCounters();
    if (ScrollBox())
        ScrollBox()->verticalScrollBar()->setValue(0);
    return tile;
}

// Goes on past the match because the count covers the tiles of every neighbour, not just the one
// asked for. An empty neighbour finds nothing, as the panel's own tiles are skipped.
tMsgWidget* TmsgWidgetPanel::NeighbourTile(const QString& neighbour, const QString& zone, const QString& eventId,
                                           int* neighbourTiles) const
{
    tMsgWidget* found = nullptr;
    int count = 0;
    for (QWidget* shown : Tiles()) {
        auto* tile = static_cast<tMsgWidget*>(shown);
        if (tile->Neighbour().isEmpty())
            continue;
        ++count;
        if (!found && tile->Neighbour() == neighbour && tile->ZoneText == zone && tile->EventId() == eventId)
            found = tile;
    }
    if (neighbourTiles)
        *neighbourTiles = count;
    return found;
}

void TmsgWidgetPanel::RenewMessage(tMsgWidget* tile, const QString& messageText, const QString& topCaption,
                                   const QString& bottomCaption, TColor color, TColor textColor, const TAliase& params,
                                   int eventClass)
{
    // Read before Renew overwrites the class.
    const bool moved = tile->EventClass() != eventClass;
    tile->Renew(messageText, topCaption, bottomCaption, color, textColor, params, eventClass);
    // With class and arrival unchanged, neither the order nor a count can differ; replaySound is
    // not called either.
    if (!moved)
        return;
    SortTiles(ArrivesBefore);
    Relayout();
    UpdateCounters();
}

int TmsgWidgetPanel::FreeMsgIndex() const
{
    // One slot more than there are tiles, so one always stays free. Indexes 0, 1 and 3 give 2; 0,
    // 1 and 2 give 3. An index beyond the slots cannot affect the smallest free one and is passed
    // over.
    std::vector<bool> taken(std::size_t(Count()) + 1, false);
    for (QWidget* shown : Tiles()) {
        const int index = static_cast<tMsgWidget*>(shown)->MsgIndex;
        if (index >= 0 && index < int(taken.size()))
            taken[std::size_t(index)] = true;
    }
    return int(std::find(taken.begin(), taken.end(), false) - taken.begin());
}

// The list is added to, not cleared. True says that the panel has tiles, not that one matched, so
// the caller must look at the list.
bool TmsgWidgetPanel::CollectByType(int eventClass, QList<QPointer<tMsgWidget>>* list) const
{
    for (QWidget* shown : Tiles()) {
        auto* tile = static_cast<tMsgWidget*>(shown);
        if (eventClass == 0 || tile->EventClass() == eventClass)
            list->append(tile);
    }
    return Count() > 0;
}

bool TmsgWidgetPanel::RemoveWhere(const std::function<bool(const tMsgWidget&)>& qualifies, QString* indexes)
{
    Busy = true;
    QStringList removed;
    // Runs backwards so that taking a tile out does not shift those still to be checked. Tiles
    // with indexes 4, 0 and 2, of which the first and last qualify, give "2,4"; no match gives an
    // empty text.
    for (int i = Count() - 1; i >= 0; --i) {
        if (!qualifies(*GetWidget(i)))
            continue;
        QWidget* tile = TakeTile(i);
        removed << QString::number(static_cast<tMsgWidget*>(tile)->MsgIndex);
        // Deleted at once, so a plain pointer to the tile dangles from here on, while a QPointer
        // such as SelectedMsgWidget turns null.
        delete tile;
    }
    Busy = false;
    if (indexes)
        *indexes = removed.join(u',');
    return !removed.isEmpty();
}

bool TmsgWidgetPanel::RemoveByZone(const QString& zone, QString* indexes)
{
    // Tiles of kBlockedClass survive removal by zone or loop; they go when their class is named,
    // as in RemoveByZoneAndType and RemoveByType.
    return RemoveWhere([&](const tMsgWidget& t) { return t.ZoneText == zone && t.EventClass() != kBlockedClass; },
                       indexes);
}

bool TmsgWidgetPanel::RemoveByZoneAndType(const QString& zone, int eventClass, QString* indexes)
{
    return RemoveWhere([&](const tMsgWidget& t) { return t.ZoneText == zone && t.EventClass() == eventClass; },
                       indexes);
}

bool TmsgWidgetPanel::RemoveByType(int eventClass, QString* indexes)
{
    // Class 0 is no wildcard here, unlike in CollectByType: it matches just tiles whose own class
    // is 0.
    return RemoveWhere([&](const tMsgWidget& t) { return t.EventClass() == eventClass; }, indexes);
}

bool TmsgWidgetPanel::RemoveByPlumeController(const QString& loopNumber, QString* indexes)
{
    // An empty loop number matches the tiles whose parameters gave none.
    return RemoveWhere(
        [&](const tMsgWidget& t) { return t.LoopNumberText() == loopNumber && t.EventClass() != kBlockedClass; },
        indexes);
}

bool TmsgWidgetPanel::RemoveByPlumeAndSub(const QString& loopNumber, const QString& subId, QString* indexes)
{
    return RemoveWhere(
        [&](const tMsgWidget& t) {
            // The tile's constructor leaves SubId empty, so a filled subId matches once whoever
            // added the tile has set it.
            return t.LoopNumberText() == loopNumber && t.SubId == subId && t.EventClass() != kBlockedClass;
        },
        indexes);
}

bool TmsgWidgetPanel::RemoveMessage(const QString& messageText, const QString& topCaption,
                                    const QString& bottomCaption, int eventClass, QString* indexes)
{
    Busy = true;
    bool found = false;
    if (indexes)
        indexes->clear();
    for (int i = 0; i < Count(); ++i) {
        if (!GetWidget(i)->Matches(messageText, topCaption, bottomCaption, eventClass))
            continue;
        QWidget* tile = TakeTile(i);
        if (indexes)
            *indexes = QString::number(static_cast<tMsgWidget*>(tile)->MsgIndex);
        delete tile;
        found = true;
        // Leaving here also keeps the loop from going on over positions that TakeTile has shifted.
        break;
    }
    Busy = false;
    return found;
}

bool TmsgWidgetPanel::Clear()
{
    Busy = true;
    // Ends when TakeTile finds no tile at position 0 and returns null.
    while (QWidget* tile = TakeTile(0))
        delete tile;
    Busy = false;
    UpdateCanvasSize();
    return true;
}

void TmsgWidgetPanel::UpdateCounters()
{
    std::array<int, 8> counts{};
    for (QWidget* shown : Tiles()) {
        const int eventClass = static_cast<tMsgWidget*>(shown)->EventClass();
        // A class outside 1 to 7 has no counter but still counts in the total: classes 1, 1, 6 and
        // 9 give 2 for class 1, 1 for class 6 and 4 for class 0.
        if (eventClass >= 1 && eventClass <= 7)
            ++counts[std::size_t(eventClass)];
    }
    if (counters_) {
        for (int eventClass = 1; eventClass <= 7; ++eventClass)
            counters_->SetCount(eventClass, counts[std::size_t(eventClass)]);
        counters_->SetCount(0, Count());
    }
    // Runs without a counter panel too, and after the counts are set.
    if (services_.replaySound)
        services_.replaySound();
}

}  // namespace norva
