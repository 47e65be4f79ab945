#pragma once

#include "core/forms_services.h"
#include "core/notify_timer.h"
#include "forms/msg_manager.h"
#include "tiles/msg_widget.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace norva {

class TAllEventsPanel;
class TEngineeringPage;
class TFrontPanelInputs;
class TGlobal;
class TInputPoller;
class TLog;
class TShleyfWidgetPanel;
class TWindowStack;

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

struct TMainFormOptions {
    std::chrono::milliseconds clockTick{1000};    // date_time_timer
    std::chrono::milliseconds loadDelay{2000};    // kostilTmr
    std::chrono::milliseconds panelTestTick{1000};  // testTmr
    std::function<QDateTime()> now;               // the clock labels' time; the system's when empty
};

// The windows the main window shows or steps aside for; set once they exist.
struct TMainFormPeers {
    QWidget* passwordForm = nullptr;
    QWidget* journalForm = nullptr;
    QWidget* menuForm = nullptr;
    QWidget* systemTest = nullptr;
    QWidget* showMsg = nullptr;
    QWidget* updatePO = nullptr;
};

// The operator's main screen: loop, message and counter tiles, the clock, the
// sound-off button, the menu, and the engineering page with its settings. Its
// one-second clock drives the debounce, the CAN send timer, the zones'
// countdowns and the Modbus server; two seconds after creation it starts the
// installation's load.
class TmainForm : public QWidget, public IMainForm, public IMainScreen {
    Q_OBJECT
public:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1200;
    static constexpr std::uint32_t kWindowColor = 4201217;

    TmainForm(TGlobal& global, const TOperatorServices& operators, TWindowStack* stack,
              const TMainFormOptions& options = {});
    ~TmainForm() override;

    void SetPeers(const TMainFormPeers& peers);
    // Hands the inputs to the debounce and the emergency handlers; until then
    // they are logged and dropped.
    void SetInputs(TFrontPanelInputs* inputs) { inputs_ = inputs; }
    // Stops and joins the front-panel input thread; before the back end goes.
    void StopInputPoller();
    TInputPoller* InputPoller() const { return poller_.get(); }

    // IMainForm
    void SetButtonsPort(std::uint8_t value) override;
    void SetPowerPort(std::uint8_t value) override;
    void OnMainsInput(bool on) override;
    void OnReserveInput(bool on) override;
    void OnAuxPowerInput(bool on) override;
    void OnDoorInput(bool open) override;
    void OnEmergencyStartInput(bool on) override;
    void OnEmergencyStopInput(bool on) override;
    void HideLoadingPanel() override;
    bool NextBootEngineerModeChecked() const override;
    void SetEngineerModeChecked(bool on) override;
    void HideServiceChecks() override;
    void SetSoundOffPanelColor(std::uint32_t color) override;
    void SetLinkIndicatorColor(int link, std::uint32_t color) override;

    // The stored front-panel states the Modbus map reads; the initial ones
    // until the inputs are handed over.
    int DoorState() const override;
    int MainsState() const override;
    int ReserveState() const override;

    // IMainScreen: back to the main screen after a new alarm tile.
    void setActive222() override;
    // The all-events list and the engineering page close, the tiles show.
    void CloseInnerScreens();
    // The delayed load of the installation has been asked for.
    bool LoadStarted() const { return loadStarted_; }

    // The one-second clock's duties, in order.
    void date_time_timerTimer();
    void SoundOffPress();
    void SoundOffRelease();
    void SoundOffClick();
    void TimeLabelClick();
    void MenuClick();
    void OpenSystemTestClick();
    void LoadingDoubleClick();
    void EmodeChangeCHKChange();
    void eCoreCHKChange();
    void LogVizCBClick();

    // Controls, as the other windows and the tests reach them.
    QLabel* LoadingCFG = nullptr;
    QWidget* mainPnl = nullptr;
    QWidget* mainLeftPnl = nullptr;
    QWidget* ShleyfTargetPnl = nullptr;
    QWidget* msgTargetPnl = nullptr;
    QWidget* rightPnl = nullptr;
    QWidget* topRightPnl = nullptr;
    QWidget* CenterRightPnl = nullptr;
    QWidget* msgCntTargetPnl = nullptr;
    QWidget* Time_date_panel = nullptr;
    QLabel* timelbl = nullptr;
    QLabel* datelbl = nullptr;
    QCheckBox* LogVizCB = nullptr;
    QCheckBox* eCoreCHK = nullptr;
    QLabel* eth0GB = nullptr;
    QLabel* eth0GB1 = nullptr;
    QWidget* Sound_off_panel = nullptr;
    QLabel* SoFImage = nullptr;
    QWidget* OpenSystest2Pnl = nullptr;
    QLabel* Label1 = nullptr;
    QWidget* menuPnl = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Label16 = nullptr;
    TAllEventsPanel* allEventsPnl = nullptr;
    QWidget* MDPanel = nullptr;
    QWidget* DPnl = nullptr;
    TEngineeringPage* EngineeringPage = nullptr;  // the pages on MDPanel
    // The engineering page's settings boxes.
    QCheckBox* soundMuteCHK = nullptr;
    QCheckBox* NextBOOOTEngeneerMode = nullptr;
    QCheckBox* blockMsgM220CHK = nullptr;
    QCheckBox* blockMsgR220CHK = nullptr;
    QCheckBox* blockReverseAtEvent = nullptr;
    QCheckBox* BlockCheckETH1 = nullptr;
    QCheckBox* BlockCheckETH2 = nullptr;
    QCheckBox* EmodeChangeCHK = nullptr;
    QPushButton* closeDbgPnl = nullptr;

    TNotifyTimer date_time_timer;
    TNotifyTimer kostilTmr;
    TNotifyTimer testTmr;

    TShleyfWidgetPanel* LoopPanel() const { return loopPanel_.get(); }
    int LoadingTaps() const { return loadingTaps_; }
    // 1 on a PC without panel hardware, 0 on a board; set at creation.
    std::uint8_t PcMode() const { return pcMode_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildLayout();
    void BuildEngineeringPage();
    void SetUpBoard();
    void RunBoardCommands(const QList<QStringList>& commands, bool stopOnFailure);
    void HookTiles();
    void StartLoad();
    void PanelTestStarted();
    void PanelTestTick();
    void PanelTestStopped();
    void NoteInputWithoutHandler(const char* input);
    void NoteFirstPaint();

    // What the loop tiles ask: the gate and dialogs the operator services hold at the time
    // of asking, as the real ones come after this window.
    class TCurrentGate : public IAccessGate {
    public:
        explicit TCurrentGate(const TOperatorServices& operators) : operators_(operators) {}
        void AskLevel(std::function<void(int level)> done) override;
        bool IsWaiting() const override;
        bool TakeCancelFlag() override;

    private:
        const TOperatorServices& operators_;
    };
    class TCurrentDialogs : public IOperatorDialogs {
    public:
        TCurrentDialogs(TGlobal& global, const TOperatorServices& operators) : global_(global), operators_(operators) {}
        void ShowInfo(const QString& text) override;
        void AskYesNo(const QString& title, const QString& text, std::function<void(bool yes)> done) override;

    private:
        TGlobal& global_;
        const TOperatorServices& operators_;
    };

    TGlobal& global_;
    const TOperatorServices& operators_;
    TWindowStack* stack_;
    TCurrentGate currentGate_;
    TCurrentDialogs currentDialogs_;
    std::function<QDateTime()> now_;
    TMsgManager* messages_ = nullptr;
    TMsgTileWindowsPlaceholder tileWindows_;
    std::unique_ptr<TShleyfWidgetPanel> loopPanel_;
    TFrontPanelInputs* inputs_ = nullptr;
    std::unique_ptr<TInputPoller> poller_;
    struct {
        QPointer<QWidget> passwordForm, journalForm, menuForm, systemTest, showMsg, updatePO;
    } peers_;
    bool loadStarted_ = false;
    bool painted_ = false;
    int loadingTaps_ = 0;
    std::uint8_t pcMode_ = 0;
};

}  // namespace norva
