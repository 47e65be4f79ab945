#pragma once

#include "forms/msg_manager.h"
#include "tiles/msg_widget.h"

#include <QWidget>

namespace norva {

class TAllEventsPanel;
class TGlobal;
class TLog;

// What a message tile's tap would open, until those windows exist: a log line.
class TMsgTileWindowsPlaceholder : public IMsgTileWindows {
public:
    explicit TMsgTileWindowsPlaceholder(TLog* log) : log_(log) {}
    void ShowSystemTest() override;
    void ShowDisabling() override;
    void ShowBlocking() override;
    void ShowDetails() override;

private:
    void Note(const QString& window);
    TLog* log_;
};

// The main screen until the main window is built: a borderless 1920 x 1200
// window holding the hosts of the message tiles and the counter tiles where
// the main window has them, and the all-events list over the whole window.
class TMainStandIn : public QWidget, public IMainScreen {
    Q_OBJECT
public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1200;
    static constexpr QRect kMsgTargetPnl{0, 600, 1327, 600};
    static constexpr QRect kMsgCntTargetPnl{1327, 606, 593, 594};

    TMainStandIn(TGlobal& global, TMsgManager* messages);
    ~TMainStandIn() override;

    // IMainScreen
    void setActive222() override;

    QWidget* MsgTargetPnl() const { return msgTargetPnl_; }
    QWidget* MsgCntTargetPnl() const { return msgCntTargetPnl_; }
    TAllEventsPanel* AllEventsPnl() const { return allEventsPnl_; }

private:
    TMsgManager* messages_;
    TMsgTileWindowsPlaceholder windows_;
    QWidget* msgTargetPnl_;
    QWidget* msgCntTargetPnl_;
    TAllEventsPanel* allEventsPnl_;
};

}  // namespace norva
