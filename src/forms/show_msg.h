#pragma once

#include "core/aliase.h"
#include "core/device_services.h"
#include "core/forms_services.h"
#include "core/notify_timer.h"
#include "tiles/msg_widget.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class QGroupBox;
class QLabel;
class QScrollArea;

namespace norva {

class ICamera;
class IDayClock;
class IMsgManager;
class TADevice;
class TAdvWidgetFactory;
class TGlobal;
class TNewShleyf;
class TRegister;
class TSubChannel;
class TWindowStack;
class TshowMsgBtnFactory;
class TtimerWidgetFactory;
class Tzone;
class tAdvWidget;

// What the event message window and its actions reach of the back end.
class IShowMsgModel {
public:
    virtual ~IShowMsgModel() = default;
    virtual TNewShleyf* FindShleyfByNumber(int number) const = 0;
    virtual Tzone* FindZone(const QString& number) const = 0;
    virtual void ResetZone(const QString& number) = 0;
    virtual bool ClearZoneCounters(const QString& number) = 0;
    // Null without a message manager.
    virtual IMsgManager* Messages() const = 0;
    virtual bool RemoveByZoneAndType(const QString& zone, int eventClass) = 0;
    virtual void SendToSound(TSoundCode code, const QString& text) = 0;
    virtual void AddEvent(const QString& eventId) = 0;
};

// The same through the manager registry and the event engine.
class TRegistryShowMsgModel : public IShowMsgModel {
public:
    explicit TRegistryShowMsgModel(TGlobal& global) : global_(global) {}
    TNewShleyf* FindShleyfByNumber(int number) const override;
    Tzone* FindZone(const QString& number) const override;
    void ResetZone(const QString& number) override;
    bool ClearZoneCounters(const QString& number) override;
    IMsgManager* Messages() const override;
    bool RemoveByZoneAndType(const QString& zone, int eventClass) override;
    void SendToSound(TSoundCode code, const QString& text) override;
    void AddEvent(const QString& eventId) override;

private:
    TGlobal& global_;
};

// The message as the window took it at opening: the tile may go meanwhile.
struct TShownMessage {
    QString text;      // the display text
    TAliase params;    // the message items
    QString loopText;
    QString addressText;
    QString zoneText;
};

// The seven lines of a display text: "$Строка<k>=" marks line k, ";" ends it.
QStringList SplitTemplateLines(const QString& displayText);

struct TShowMsgServices {
    TAdvWidgetFactory* tiles = nullptr;  // read-only register tiles; null: its own
    IShowMsgModel* model = nullptr;  // null: the registry's
    ICamera* camera = nullptr;  // null: the panel's stream player
    const IDayClock* clock = nullptr;  // null: the system's
    TWindowStack* stack = nullptr;     // null: plain show and hide
    QWidget* mainWindow = nullptr;     // on the stack: in front when a message cannot be shown
    const TOperatorServices* operators = nullptr;  // the password dialog; null: none
    // Puts the event plan of the device's floor, in the colours of the list,
    // into the scroll box centred on the device; false without a plan.
    std::function<bool(TADevice* device, QScrollArea* box, const QString& colorList)> showEventPlan;
};

// A message tile's tap: the details open this window, the rest goes on to the
// windows set beside it (logged while there are none).
class TShowMsgTileWindows : public IMsgTileWindows {
public:
    TShowMsgTileWindows(class TshowMSG* window, TGlobal& global) : window_(window), global_(global) {}
    void SetOthers(IMsgTileWindows* others) { others_ = others; }
    void ShowSystemTest() override;
    void ShowDisabling() override;
    void ShowBlocking() override;
    void ShowDetails() override;

private:
    void Note(const QString& window) const;
    TshowMSG* window_;
    TGlobal& global_;
    IMsgTileWindows* others_ = nullptr;
};

// The event plan of the device's floor in the box, centred on the device.
bool ShowFloorEventPlan(TADevice* device, QScrollArea* box, const QString& colorList);

// One alarm message in detail over the whole screen: its lines, time and date,
// live register tiles of the object that raised it, start-delay countdowns and
// the operator's actions. Opened by a message tile or by the journal; filled in
// queued steps under the loading panel, so the GUI stays responsive.
class TshowMSG : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1200;
    static constexpr std::uint32_t kBackground = 0x401B01;

    TshowMSG(TGlobal& global, const TShowMsgServices& services, QWidget* parent = nullptr);
    ~TshowMSG() override;

    // Message mode: the tile in SelectedMsgWidget. Journal mode: an archived
    // event context. Both bring the window to the front whatever it showed
    // before: the same tile's message stays as it is, any other is filled anew.
    // A tile already gone puts the main window in front instead.
    void OpenSelected();
    void OpenJournal(const QString& aliasdText);
    // Filled or filling, and not closing: the operator has it open, wherever it sits.
    bool IsOpen() const;
    // What a message tile's tap reaches: the message manager gets it.
    TShowMsgTileWindows* TileWindows() { return &tileWindows_; }
    // The countdown ran out; closes like "Выход".
    void hideStopBtn();
    // Starts the 300 ms closing; a second request within it changes nothing.
    void RequestClose();
    void line7PnlRightClick();
    bool WindowBuilt() const { return built_; }
    bool Filling() const { return filling_; }
    bool Closing() const { return closeTmr->Enabled(); }

    // What the actions work on.
    const TShownMessage& Shown() const { return shown_; }
    bool JournalMode() const { return journal_; }
    // Null once their object has gone.
    TNewShleyf* CurLoop() const;
    TADevice* CurDevice() const;
    TSubChannel* CurSubChannel() const;
    Tzone* CurZone() const;
    const QString& HlistText() const { return hlist_; }
    TGlobal& Global() const { return global_; }
    IShowMsgModel* Model() const { return services_.model; }
    ICamera* Camera() const { return services_.camera; }
    IAccessGate* AccessGate() const { return services_.operators ? services_.operators->accessGate : nullptr; }
    TshowMsgBtnFactory* MsgBtnFactory() const { return btnFactory_.get(); }
    TtimerWidgetFactory* MsgTimerFactory() const { return timerFactory_.get(); }
    const QList<QPointer<tAdvWidget>>& RegisterTiles() const { return registerTiles_; }
    const QStringList& TemplateLines() const { return templateLines_; }

    // Zone camera and zone information views.
    void ShowCameraFor(const QString& zoneText);
    void closeZoneCameraGBClick();
    void ShowZoneInfo();
    void closeZoneInfoGBClick();
    void closeZoneInfoGB1Click();

    // Controls, named as on the form.
    QLabel* loadingPnl;
    QWidget* mainPnl;
    QScrollArea* ScrollBox1;
    QList<QWidget*> LinePanels;  // line1Pnl .. line6Pnl, line7Pnl
    QList<QLabel*> LineLabels;   // LinePnl1 .. LinePnl6
    QLabel* timeLbl;
    QLabel* dateLbl;
    QWidget* line8Pnl;
    QWidget* line7PnlMain;
    QWidget* line7Pnl;
    QLabel* line7PnlRight;
    QGroupBox* ZoneCameraGb;
    QWidget* CameraPlayer;
    QLabel* closeZoneCameraGB;
    QGroupBox* ZoneInfoGb;
    QWidget* InfoZOnePnl;
    QLabel* InfoZoneNumLbl;
    QLabel* InfoBuildLbl;
    QLabel* InfoFloorLBL;
    QLabel* InfoRoomLBL;
    QLabel* infoCellphoneLbl;
    QLabel* infoPersonLbl;
    QScrollArea* ZoneSchemeSCbox;
    QLabel* closeZoneInfoGB1;
    QLabel* closeZoneInfoGB;
    QWidget* TimerPnl;
    TNotifyTimer* CustomesTimersTimer;
    TNotifyTimer* closeTmr;

signals:
    // The fill ended with the window complete ("Загрузка" hidden).
    void Filled();
    // The closing clean-up ran and the window is hidden.
    void Closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void Begin();
    void Queue(std::function<void()> step);
    void RunNextStep(quint64 pass);
    void FillJournal();
    void FillMessage();
    bool ResolveObjects(const QString& sender, const QString& loopText, const QString& addressText, bool strict);
    void AddRegisterTiles(int line);
    void AddCountdowns(int line);
    void FinishMessage();
    void MissingObject(const QString& firstText);
    void ShowLines();
    TRegister* FindRegister(const QString& name) const;
    void closeTmrStopTimer();
    void ClearContent();
    void BringForward();
    void ToMainScreen(const QString& why);
    void ReleasePlan();
    void Hide();
    void Log(const QString& line) const;

    TGlobal& global_;
    TShowMsgServices services_;
    std::unique_ptr<IShowMsgModel> ownModel_;
    std::unique_ptr<TAdvWidgetFactory> ownTiles_;
    std::unique_ptr<ICamera> ownCamera_;
    TShowMsgTileWindows tileWindows_;
    std::unique_ptr<TshowMsgBtnFactory> btnFactory_;
    std::unique_ptr<TtimerWidgetFactory> timerFactory_;

    TShownMessage shown_;
    bool journal_ = false;
    QPointer<tMsgWidget> openedBy_;
    bool toMainAfterClose_ = false;
    QStringList templateLines_;
    QList<QPointer<tAdvWidget>> registerTiles_;
    QPointer<TNewShleyf> curLoop_;
    QPointer<TADevice> curDevice_;
    QPointer<TSubChannel> curSubChannel_;
    QPointer<Tzone> curZone_;
    QString hlist_;
    bool built_ = false;
    bool filling_ = false;
    bool anyCountdown_ = false;
    QList<std::function<void()>> steps_;
    quint64 pass_ = 0;
    bool dragging_ = false;
    bool dragMoved_ = false;
    QPoint dragLast_;
};

}  // namespace norva
