/*
 * Places counter tiles row by row and finds them again by event class. AddWidget refuses a
 * repeated caption and class, takes the next free place from the number of tiles so far and
 * appends the tile; SetCount later writes a number into it.
 */
#include "tiles/msg_widget_cnt_panel.h"

#include "tiles/msg_cnt_widget.h"

#include <QScrollArea>

#include <algorithm>

namespace norva {

// The max keeps a perRow of 0 or less from dividing by zero; such a panel gets one tile across the
// host's width.
TmsgWidgetCntPanel::TmsgWidgetCntPanel(QWidget* host, int perRow, IPanelOutputs* outputs, IMsgManager* messages)
    : TWidgetPanel(host, QRect(0, 0, host->width(), host->height()),
                   QSize(host->width() / std::max(1, perRow), host->height() / 2),
                   host->width() / std::max(1, perRow) / 6),
      outputs_(outputs),
      messages_(messages)
{
    SetGap(0);
    ScrollBox()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QPoint TmsgWidgetCntPanel::NextCounterPosition() const
{
    const int gap = Gap();
    const int count = Count();
    if (count == 0)
        return {0, gap};
    // At least one column, or the remainder below would divide by zero in a box narrower than a
    // tile. With 6 columns, gap 0, tiles 100 by 80 and 7 tiles present, the next goes to (100,
    // 80).
    const int columns = std::max(1, int(double(ScrollBox()->width()) / double(tileWidth_ + gap)));
    return {(count % columns) * tileWidth_, (count / columns) * (tileHeight_ + gap) + gap};
}

tMsgCntWidget* TmsgWidgetCntPanel::Counter(int index) const { return qobject_cast<tMsgCntWidget*>(Tile(index)); }

tMsgCntWidget* TmsgWidgetCntPanel::AddWidget(const QString& caption, const QString& valueText, TColor captionColor,
                                             TColor valueColor, int eventClass)
{
    for (int i = 0; i < Count(); ++i) {
        if (tMsgCntWidget* tile = Counter(i); tile && tile->Matches(caption, eventClass))
            return nullptr;
    }
    // Asked before Append, since the position follows from the tile count without the new one.
    const QPoint at = NextCounterPosition();
    auto* tile = new tMsgCntWidget(Canvas(), caption, valueText, captionColor, valueColor, at.x(), at.y(),
                                   tileHeight_, tileWidth_, FontSize, eventClass, outputs_, messages_);
    Append(tile);
    return tile;
}

bool TmsgWidgetCntPanel::SetCount(int eventClass, int count)
{
    // Stops at the first tile of the class; a second one with another caption keeps its value.
    for (int i = 0; i < Count(); ++i) {
        if (tMsgCntWidget* tile = Counter(i); tile && tile->EventClass() == eventClass) {
            tile->SetValue(QString::number(count));
            return true;
        }
    }
    return false;
}

}  // namespace norva
