#pragma once

#include "core/notify_timer.h"
#include "core/tiles_services.h"
#include "tiles/shleyf_widget.h"
#include "tiles/widget_panel.h"

#include <chrono>

namespace norva {

class TLog;

// The main screen's loop tiles, n to a row, square, gap 1. Holds the one
// press timer whose tag counts the seconds a loop tile is held.
class TShleyfWidgetPanel : public TWidgetPanel, public IShleyfWidgetPanel {
    Q_OBJECT
public:
    TShleyfWidgetPanel(QWidget* host, int columns, TLog* log, const TLoopTileServices& services,
                       std::chrono::milliseconds pressTick = std::chrono::seconds(1));

    // IShleyfWidgetPanel
    Tshleyfwidget* AddWidget(const QString& topCaption, const QString& bottomCaption, QIODevice* picture,
                             TColor color, TColor fontColor, int channel, int systemId, int loopNumber) override;
    int Count() const override { return TWidgetPanel::Count(); }
    void Clear() override { TWidgetPanel::Clear(); }

    Tshleyfwidget* FindWidget(int channel, int systemId) const;
    Tshleyfwidget* LoopTile(int index) const;
    void RemoveBySystemId(int systemId);
    void RemoveByChannel(int channel);
    bool GetVisible() const;
    void SetVisible(bool on);
    int TileFontSize() const override;

    TNotifyTimer& PressTimer() { return pressTimer_; }

private:
    TNotifyTimer pressTimer_;
    TLoopTileServices services_;
};

}  // namespace norva
