#pragma once

#include "tiles/widget_panel.h"

namespace norva {

class IMsgManager;
class IPanelOutputs;
class tMsgCntWidget;

// The counter tiles under the message tiles: n per row, two rows, no gap.
class TmsgWidgetCntPanel : public TWidgetPanel {
    Q_OBJECT
public:
    TmsgWidgetCntPanel(QWidget* host, int perRow, IPanelOutputs* outputs, IMsgManager* messages);

    // Null when a tile of that caption and class is there already.
    tMsgCntWidget* AddWidget(const QString& caption, const QString& valueText, TColor captionColor,
                             TColor valueColor, int eventClass);
    QPoint NextCounterPosition() const;
    // False when no tile counts that class.
    bool SetCount(int eventClass, int count);
    tMsgCntWidget* Counter(int index) const;

    int CounterWidth() const { return tileWidth_; }
    int CounterHeight() const { return tileHeight_; }

private:
    IPanelOutputs* outputs_;
    IMsgManager* messages_;
};

}  // namespace norva
