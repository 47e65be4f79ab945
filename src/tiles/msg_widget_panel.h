#pragma once

#include "tiles/msg_widget.h"
#include "tiles/widget_panel.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

namespace norva {

class IMsgManager;
class IPanelOutputs;
class TLog;
class TfastWithCacheDB;
class TmsgWidgetCntPanel;
class tMsgCntWidget;

// What the message panel reaches beyond its tiles. Null members do nothing.
struct TMsgPanelServices {
    TLog* log = nullptr;
    TfastWithCacheDB* db = nullptr;     // the event classes of the counter tiles
    IPanelOutputs* outputs = nullptr;   // switched by the counter tiles
    IMsgManager* messages = nullptr;    // what a counter tile's tap asks for
    std::function<void()> replaySound;  // after every recount
    std::function<bool()> debug;        // the message manager's debug switch
    TMsgTileServices tiles;
};

// The main screen's message tiles, n to a row, square, gap 1: sorted by event
// class, then by arrival; an equal message is shown once. Owns the row of
// counter tiles below and recounts it after every addition.
class TmsgWidgetPanel : public TWidgetPanel {
    Q_OBJECT
public:
    TmsgWidgetPanel(QWidget* host, int columns, TMsgPanelServices services);
    ~TmsgWidgetPanel() override;

    // Always true.
    bool CreateCounterPanel(QWidget* host, int perRow);
    TmsgWidgetCntPanel* CounterPanel() const { return counters_.get(); }

    // Null when an equal message is shown already. The new tile carries the
    // smallest message index that no shown tile carries.
    tMsgWidget* AddMessage(const QString& messageText, const QString& topCaption, const QString& bottomCaption,
                           QIODevice* picture, TColor color, TColor textColor, const TAliase& params,
                           int eventClass);
    // Whether a tile equal in all four is shown, as AddMessage looks.
    bool Shows(const QString& messageText, const QString& topCaption, const QString& bottomCaption,
               int eventClass) const;
    // The shown tile of a neighbour's event in a zone, null when there is
    // none; `neighbourTiles` gets the number of neighbours' tiles shown.
    tMsgWidget* NeighbourTile(const QString& neighbour, const QString& zone, const QString& eventId,
                              int* neighbourTiles) const;
    // A repeated message renews its tile; sorted and recounted only when its class changed.
    void RenewMessage(tMsgWidget* tile, const QString& messageText, const QString& topCaption,
                      const QString& bottomCaption, TColor color, TColor textColor, const TAliase& params,
                      int eventClass);
    tMsgWidget* GetWidget(int index) const;
    // Appends the tiles of a class, every tile for class 0; true when the panel holds any tile.
    bool CollectByType(int eventClass, QList<QPointer<tMsgWidget>>* list) const;

    // Each answers whether it removed a tile and lists the removed tiles'
    // message indexes, last list position first. None of them re-lays out
    // or recounts: the caller does.
    bool RemoveByZone(const QString& zone, QString* indexes);
    bool RemoveByZoneAndType(const QString& zone, int eventClass, QString* indexes);
    bool RemoveByType(int eventClass, QString* indexes);
    bool RemoveByPlumeController(const QString& loopNumber, QString* indexes);
    bool RemoveByPlumeAndSub(const QString& loopNumber, const QString& subId, QString* indexes);
    // Only the first equal tile from the start of the list.
    bool RemoveMessage(const QString& messageText, const QString& topCaption, const QString& bottomCaption,
                       int eventClass, QString* indexes);

    // Frees every tile; always true.
    bool Clear();
    void UpdateCounters();
    int TileSize() const { return tileSize_; }

private:
    bool RemoveWhere(const std::function<bool(const tMsgWidget&)>& qualifies, QString* indexes);
    int FreeMsgIndex() const;

    TMsgPanelServices services_;
    std::unique_ptr<TmsgWidgetCntPanel> counters_;
    QList<QPointer<tMsgCntWidget>> counterTiles_;
};

}  // namespace norva
