/*
 * Lays out loop tiles as a grid of squares and finds or removes them by channel or system. The
 * constructor wires the one press timer that the panel hands to its tiles: a start zeroes Tag and
 * a tick adds one, and the tile reads the count on release. Channel and system numbers are stored
 * on a tile as decimal text, and lookup and removal compare that text.
 */
#include "tiles/shleyf_widget_panel.h"

#include "core/log.h"

#include <QWidget>

#include <algorithm>

namespace norva {
namespace {

int LoopSquareTile(QWidget* host, int columns)
{
    const int n = std::max(1, columns);
    // Leaves room for n + 1 gaps of one pixel. A host 1000 wide with 4 columns gives 250 - 5 =
    // 245, and four such tiles with five gaps take 985. The max above keeps a column count of 0
    // from dividing by zero.
    return host->width() / n - (n + 1);
}

}  // namespace

TShleyfWidgetPanel::TShleyfWidgetPanel(QWidget* host, int columns, TLog* log, const TLoopTileServices& services,
                                       std::chrono::milliseconds pressTick)
    : TWidgetPanel(host, QRect(0, 0, host->width(), host->height()), LoopSquareTile(host, columns),
                   LoopSquareTile(host, columns) / 12),
      pressTimer_(pressTick),
      services_(services)
{
    if (log)
        log->Log(QStringLiteral("shleyfWP wsize=%1 tH=%2 tW=%3").arg(tileSize_).arg(host->height()).arg(host->width()));
    SetGap(1);
    kind_ = TTileKind::Loop;
    // The tiles share this Tag, so it must restart from zero at each press, or a short press would
    // inherit the ticks of an earlier long one.
    connect(&pressTimer_, &TNotifyTimer::Started, this, [this] { pressTimer_.Tag = 0; });
    connect(&pressTimer_, &TNotifyTimer::Ticked, this, [this] { ++pressTimer_.Tag; });
}

Tshleyfwidget* TShleyfWidgetPanel::AddWidget(const QString& topCaption, const QString& bottomCaption,
                                             QIODevice* picture, TColor color, TColor fontColor, int channel,
                                             int systemId, int loopNumber)
{
    const QPoint at = NextTilePosition();
    Tshleyfwidget* tile =
        Tshleyfwidget::Create(topCaption, bottomCaption, QString::number(loopNumber), picture, color, fontColor,
                              Canvas(), at.x(), at.y(), tileSize_, FontSize, &pressTimer_, services_);
    // The plain QString::number form matters: a tile given "07" would not be found for channel 7.
    tile->SetChannelText(QString::number(channel));
    tile->SetSystemIdText(QString::number(systemId));
    Append(tile);
    return tile;
}

// Null also for a tile of another class, which is why the searches below test the result.
Tshleyfwidget* TShleyfWidgetPanel::LoopTile(int index) const { return qobject_cast<Tshleyfwidget*>(Tile(index)); }

Tshleyfwidget* TShleyfWidgetPanel::FindWidget(int channel, int systemId) const
{
    const QString channelText = QString::number(channel);
    const QString systemText = QString::number(systemId);
    for (int i = 0; i < Count(); ++i) {
        Tshleyfwidget* tile = LoopTile(i);
        if (tile && tile->SystemIdText() == systemText && tile->ChannelText() == channelText)
            return tile;
    }
    return nullptr;
}

void TShleyfWidgetPanel::RemoveBySystemId(int systemId)
{
    const QString text = QString::number(systemId);
    // Goes from the end, so that a deletion does not shift the tiles still to be visited. Each
    // match is deleted, whereas FindWidget() stops at the first.
    for (int i = Count() - 1; i >= 0; --i) {
        if (Tshleyfwidget* tile = LoopTile(i); tile && tile->SystemIdText() == text)
            DeleteTile(i);
    }
}

void TShleyfWidgetPanel::RemoveByChannel(int channel)
{
    const QString text = QString::number(channel);
    for (int i = Count() - 1; i >= 0; --i) {
        if (Tshleyfwidget* tile = LoopTile(i); tile && tile->ChannelText() == text)
            DeleteTile(i);
    }
}

// Qt's isVisible() is false while an ancestor is hidden, so this can be false right after
// SetVisible(true).
bool TShleyfWidgetPanel::GetVisible() const { return ScrollBox() && ScrollBox()->isVisible(); }

void TShleyfWidgetPanel::SetVisible(bool on)
{
    if (ScrollBox())
        ScrollBox()->setVisible(on);
}

int TShleyfWidgetPanel::TileFontSize() const
{
    const Tshleyfwidget* first = LoopTile(0);
    // AddWidget() gives its tiles one common font size, so the first tile speaks for the rest; 0
    // means there is none.
    return first ? first->BottomFontSize() : 0;
}

}  // namespace norva
