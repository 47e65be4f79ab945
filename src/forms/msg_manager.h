#pragma once

#include "core/episode.h"
#include "core/forms_services.h"
#include "core/log_episode.h"
#include "core/manager.h"
#include "tiles/msg_widget.h"
#include "tiles/panel_outputs.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

class QLabel;
class QListWidget;
class QWidget;

namespace norva {

class IUdpSender;
class TGlobal;
class TmsgWidgetPanel;

// The main window as the message manager sees it.
class IMainScreen {
public:
    virtual ~IMainScreen() = default;
    // Brings the main screen back to the front, unless the operator is busy elsewhere.
    virtual void setActive222() = 0;
};

// Manager 7, "Msg_manager": puts the template manager's messages on the main
// screen as tiles, removes them on request, keeps the counter tiles and the
// all-events list current, tells the peers and the upper level, and answers
// the text to speak. Until the main window makes its panel it does nothing.
class TMsgManager : public TManager, public IMsgManager {
public:
    static constexpr int kUnknownClass = 255;
    // Neighbours' tiles shown at most: far more than the zones of an installation.
    static constexpr int kNeighbourTileLimit = 256;

    explicit TMsgManager(TGlobal& global);
    ~TMsgManager() override;

    bool HandleMessage(int code, const QString& text) override;

    // The main window's part: the panels on its hosts, and its controls.
    TmsgWidgetPanel* CreatePanel(QWidget* host, int columns);
    // Always false.
    bool CreateCounterPanel(QWidget* host, int perRow);
    TmsgWidgetPanel* Panel() const { return panel_.get(); }
    // The main window is going: its tiles go first, and messages are ignored again.
    void DropPanel();
    void SetMainScreen(IMainScreen* screen) { mainScreen_ = screen; }
    void SetTileWindows(IMsgTileWindows* windows) { windows_.target = windows; }
    void SetAllEventsControls(QWidget* panel, QListWidget* list, QLabel* heading);
    // Before CreateCounterPanel; by default the registry's LED, relay and sound managers.
    void SetPanelOutputs(IPanelOutputs* outputs);

    // IMsgManager
    QString GetSoundText() const override;
    bool RemoveByZone(const QString& zone) override;
    bool RemoveByLoop(const QString& loopNumber) override;
    bool RemoveByDevice(const QString& loopNumber, const QString& subId) override;
    bool RemoveByType(std::int32_t eventClass) override;
    void ResendAll(const QString& address) override;
    void SetEventTypeHeading(const QString& text) override;
    // Refills the all-events list with the log texts of a class, 0 for all.
    void ShowMessagesOfType(std::int32_t eventClass) override;
    void ShowAllEventsPanel() override;
    // The open all-events list again as the messages are now, the line the
    // operator chose kept on its message while that is still listed.
    void RefillListIfVisible();

    bool RemoveByZoneAndType(const QString& zone, int eventClass) override;
    // Only the first tile equal in all four.
    bool RemoveMatching(const QString& displayText, const QString& topCaption, const QString& bottomCaption,
                        int eventClass);
    bool ClearAll();
    bool RemoveAt(int position);
    // The removals of one turn of the event loop (a client resetting a hundred
    // devices) are told to the upper level in one report at the turn's end.
    void ReportRemoved(const QString& indexes);
    // Sends the turn's report now, if one is waiting.
    void FlushRemovedReport();
    // The most indexes one report carries.
    static constexpr int kIndexesPerReport = 1000;
    // Reports logged one by one in a second; past that they are counted.
    static constexpr int kReportsLogged = 10;

    // The tile behind a line of the all-events list; null once it is gone.
    tMsgWidget* SelectionAt(int line) const;
    int SelectionCount() const { return int(selection_.size()); }
    int TypeFilter() const { return typeFilter_; }

    // Neighbours' events past the bound of their tiles: archived, not tiled.
    void SetNeighbourTileLimit(int limit) { neighbourTileLimit_ = limit; }
    std::uint64_t NeighbourEventsNotTiled() const { return neighbourEventsNotTiled_; }

    // The class of an "event_type_id" text: kUnknownClass unless a whole number.
    static int ClassOf(const QString& text);

private:
    // Forwards a tile's tap to the windows set now, which may come after the panel.
    struct TWindowsForward : IMsgTileWindows {
        void ShowSystemTest() override;
        void ShowDisabling() override;
        void ShowBlocking() override;
        void ShowDetails() override;
        IMsgTileWindows* target = nullptr;
    };

    bool Show();
    // A neighbour's event whose tile is shown renews it; past the bound it gets none. True when it was handled so.
    bool RenewOrRefuseNeighbourTile(const QString& display, const QString& top, const QString& bottom, TColor color,
                                    TColor textColor, int eventClass);
    void KeepTileTexts(tMsgWidget* tile) const;
    QString UpperLevelReport(const tMsgWidget& tile) const;
    bool AfterRemoval(bool removed, const QString& indexes);
    TAliase CurrentParams() const;
    IUdpSender* Udp() const;
    void SendRemovedReport(const QString& indexes);
    void LogRemovedReport(const QString& text);
    void EndReportLogEpisode();

    TGlobal& global_;
    TRegistryOutputs registryOutputs_;
    IPanelOutputs* outputs_;
    TWindowsForward windows_;
    IMainScreen* mainScreen_ = nullptr;
    QPointer<QLabel> eventTypeLabel_;
    std::unique_ptr<TmsgWidgetPanel> panel_;
    QPointer<QWidget> allEventsPanel_;
    QPointer<QListWidget> allEventsList_;
    int typeFilter_ = 0;
    QList<QPointer<tMsgWidget>> selection_;
    int neighbourTileLimit_ = kNeighbourTileLimit;
    std::uint64_t neighbourEventsNotTiled_ = 0;
    TLogEpisode neighbourTilesFull_;
    QStringList removedIndexes_;  // this turn's, for its report
    bool removedReportPending_ = false;
    // Reports a client sets off at its own rate are logged up to a rate, then counted.
    TEpisode reportLog_{{kReportsLogged, std::chrono::seconds(1)}, std::chrono::seconds(5)};
    QTimer reportLogQuiet_;  // ends the counting once reports stop
    QObject reportContext_;  // the pending report dies with the manager
};

}  // namespace norva
