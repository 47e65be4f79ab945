/*
 * Builds the operator's main screen on a fixed-size window and keeps it running: tile areas,
 * clock, sound-off and menu squares, a loading overlay and an engineering page. The constructor
 * lays out widgets, restores saved switches, queues the board's set-up commands and hands tile
 * areas to the loop and message managers; a delay timer then sends the load command. Taps arrive
 * through one event filter, which turns them into manager messages or requests to the window
 * stack. Services, managers and peer windows may be missing, so calls check for them first. The
 * destructor must stop the input poller and take back the pointers the managers hold.
 */
#include "forms/main_form.h"

#include "core/device_services.h"
#include "forms/engineering_page.h"

#include "core/core.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/paths.h"
#include "operator/speech_phrases.h"
#include "devices/input_poller.h"
#include "devices/led_manager.h"
#include "devices/new_can_manager.h"
#include "devices/trtc.h"
#include "forms/all_events_panel.h"
#include "forms/form_widgets.h"
#include "operator/front_panel_inputs.h"
#include "forms/journal_form.h"
#include "forms/update_po.h"
#include "forms/window_stack.h"
#include "modbus/modbus_server_manager.h"
#include "model/shleyf_manager.h"
#include "model/zone_manager.h"
#include "tiles/shleyf_widget_panel.h"
#include "tiles/tile_color.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace norva {
namespace {

// The bytes run blue, green, red from the high end, the reverse of the usual web order: 0xFF0000
// is blue here and 0x000080 is a dark red. 65535 is 0x00FFFF, full green plus full red, which
// makes yellow.
constexpr TColor kMainBlue = 0xFF0000;
constexpr TColor kMainGreen = 0x008000;
constexpr TColor kMaroon = 0x000080;
constexpr TColor kMainWhite = 0xFFFFFF;
constexpr TColor kMainYellow = 65535;
constexpr TColor kSystemTestColor = 1609984;
constexpr int kSoundOffLed = 12;
constexpr int kSquare = 293;
constexpr int kTapsToHideLoading = 10;

// The parent owns the panel, so nothing here deletes it. The geometry is relative to that parent,
// not to the window.
QWidget* Panel(QWidget* parent, const QRect& geometry, const QString& name)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    panel->setGeometry(geometry);
    return panel;
}

// The font is sized in pixels, not points, so the text keeps its proportion to the fixed pixel
// geometry whatever the screen's DPI.
QLabel* MainLabel(QWidget* parent, const QString& text, int pixelHeight, const QString& name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPixelSize(pixelHeight);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Meant for a command already known to have failed. An exit code has meaning only for a process
// that started and ended by itself, so the other two cases use the worker's error text.
QString Describe(const TCommandResult& result)
{
    if (!result.started || result.timedOut)
        return result.error.isEmpty() ? QStringLiteral("не запущена") : result.error;
    return QStringLiteral("код %1").arg(result.exitCode);
}

}  // namespace

// The gate is looked up at the moment of the call. With no gate the caller is still answered, at
// once and with kCancelled, so code waiting for a level is not left hanging.
void TmainForm::TCurrentGate::AskLevel(std::function<void(int level)> done)
{
    if (operators_.accessGate)
        operators_.accessGate->AskLevel(std::move(done));
    else if (done)
        done(IAccessGate::kCancelled);
}

bool TmainForm::TCurrentGate::IsWaiting() const { return operators_.accessGate && operators_.accessGate->IsWaiting(); }

bool TmainForm::TCurrentGate::TakeCancelFlag()
{
    return operators_.accessGate && operators_.accessGate->TakeCancelFlag();
}

// With no dialog service the text goes to the log, so the message is not lost.
void TmainForm::TCurrentDialogs::ShowInfo(const QString& text)
{
    if (operators_.dialogs)
        operators_.dialogs->ShowInfo(text);
    else
        global_.Log(text);
}

// A missing dialog service counts as the answer "no": the action being confirmed does not go ahead
// unasked.
void TmainForm::TCurrentDialogs::AskYesNo(const QString& title, const QString& text, std::function<void(bool)> done)
{
    if (operators_.dialogs)
        operators_.dialogs->AskYesNo(title, text, std::move(done));
    else if (done)
        done(false);
}

void TMsgTileWindowsPlaceholder::Note(const QString& window)
{
    if (log_)
        log_->Log(QStringLiteral("Окно «%1» ещё не создано: нажатие на сообщение пропущено").arg(window));
}

void TMsgTileWindowsPlaceholder::ShowSystemTest() { Note(QStringLiteral("Состояние адресных устройств")); }

void TMsgTileWindowsPlaceholder::ShowDisabling() { Note(QStringLiteral("Отключение устройств")); }

void TMsgTileWindowsPlaceholder::ShowBlocking() { Note(QStringLiteral("Блокировки")); }

void TMsgTileWindowsPlaceholder::ShowDetails() { Note(QStringLiteral("Сообщение")); }

// The message manager is looked up once, here, and stays null when there is no dispatcher; later
// code tests messages_ rather than asking the registry again. The three timers take their periods
// from the options but are not started until their signals are connected.
TmainForm::TmainForm(TGlobal& global, const TOperatorServices& operators, TWindowStack* stack,
                     const TMainFormOptions& options)
    : date_time_timer(options.clockTick),
      kostilTmr(options.loadDelay),
      testTmr(options.panelTestTick),
      global_(global),
      operators_(operators),
      stack_(stack),
      currentGate_(operators),
      currentDialogs_(global, operators),
      now_(options.now ? options.now : [] { return QDateTime::currentDateTime(); }),
      messages_(global.ManagerDispatcher ? global.ManagerDispatcher->Get<TMsgManager>(TSlot::Msg) : nullptr),
      tileWindows_(&global.LogSink)
{
    setObjectName(QStringLiteral("mainForm"));
    setWindowTitle(QStringLiteral("Norva A UI"));
    setFixedSize(kWidth, kHeight);
    Paint(this, kWindowColor);
    BuildLayout();
    BuildEngineeringPage();
    if (stack_) {
        stack_->Add(this);
        // The stack keeps this callback and may call it after the form is gone, so the form is
        // held through a QPointer, which reads null once the form is destroyed.
        stack_->SetReturnToMain([self = QPointer<TmainForm>(this)] {
            if (self)
                self->setActive222();
        });
        // Passing this as the context object makes Qt drop the connection with the form, so the
        // lambda cannot run on a dead one. The logged time is cut to whole seconds: 90500 ms reads
        // as 90.
        connect(stack_, &TWindowStack::GaveWay, this, [this](QWidget* window) {
            global_.Log(QStringLiteral("Окно \"%1\" закрыто: без касания %2 с, а новое событие ждёт главного экрана")
                            .arg(window->objectName())
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(stack_->GiveWayAfter()).count()));
        });
        // The all-events list shown again after a window over it: as the messages are now.
        connect(stack_, &TWindowStack::Activated, this, [this](QWidget* window) {
            if (window == this && messages_ && !allEventsPnl->isHidden())
                messages_->RefillListIfVisible();
        });
    }

    // Creation, in the panel's order.
    LoadingCFG->raise();
    allEventsPnl->setGeometry(rect());
    allEventsPnl->hide();
    setCursor(Qt::BlankCursor);
    // Has to be restored before SetUpBoard, which reads this box on board type 4 to choose between
    // 10% and 65% speaker volume.
    soundMuteCHK->setChecked(global_.Settings.IniReadBool(QStringLiteral("SoundMute"), QStringLiteral("enabled"), false));
    NextBOOOTEngeneerMode->setChecked(
        global_.Settings.IniReadBool(QStringLiteral("NextBOOOTEngeneerMode"), QStringLiteral("enabled"), false));
    SetUpBoard();
    LoadBaseCodes(global_);
    HookTiles();
    // DPnl lies over the engineering page outside its column layout, so no layout sizes it; it was
    // created with an empty rectangle and gets its size here.
    DPnl->setGeometry(DPnl->parentWidget()->rect());
    // setChecked does not emit clicked, the signal the saving handlers are tied to, so restoring a
    // switch does not write it back to the settings.
    for (auto [box, section, key] : {std::tuple{soundMuteCHK, "SoundMute", "enabled"},
                                     std::tuple{blockMsgM220CHK, "M220_ok", "blocked"},
                                     std::tuple{blockMsgR220CHK, "R220_ok", "blocked"},
                                     std::tuple{blockReverseAtEvent, "BlockRevAtEv", "blocked"},
                                     std::tuple{BlockCheckETH1, "BlockCheckEth1", "blocked"},
                                     std::tuple{BlockCheckETH2, "BlockCheckEth2", "blocked"}})
        box->setChecked(global_.Settings.IniReadBool(QString::fromLatin1(section), QString::fromLatin1(key), false));

    connect(&date_time_timer, &TNotifyTimer::Ticked, this, &TmainForm::date_time_timerTimer);
    // The first tick switches the timer off, which makes it a one-shot delay. The load hangs on
    // Stopped rather than on the tick, so stopping the timer early starts the load as well;
    // loadStarted_ keeps a second stop from loading again.
    connect(&kostilTmr, &TNotifyTimer::Ticked, this, [this] { kostilTmr.SetEnabled(false); });
    connect(&kostilTmr, &TNotifyTimer::Stopped, this, &TmainForm::StartLoad);
    connect(&testTmr, &TNotifyTimer::Started, this, &TmainForm::PanelTestStarted);
    connect(&testTmr, &TNotifyTimer::Ticked, this, &TmainForm::PanelTestTick);
    connect(&testTmr, &TNotifyTimer::Stopped, this, &TmainForm::PanelTestStopped);
    // Started after the connections above, so no tick or stop can go by without its handler.
    date_time_timer.SetEnabled(true);
    kostilTmr.SetEnabled(true);

    // Board type 0 and a start with the USB adapter get no poller. poller_ then stays null, and
    // StopInputPoller has nothing to do.
    if (global_.BoardType != 0 && !global_.UsbAdapterAtStart()) {
        poller_ = std::make_unique<TInputPoller>(global_);
        poller_->start();
    }
}

// The poller thread ends first, while the form and the managers are still whole. After that the
// managers lose their pointers to the tile panel, the tile windows and this form: those are
// members or child widgets that die right after this body, and a manager still holding one would
// call into freed memory.
TmainForm::~TmainForm()
{
    StopInputPoller();
    // Cleared only when it still names this form, so the end of an old form does not unregister a
    // newer one.
    if (global_.MainForm == this)
        global_.MainForm = nullptr;
    if (auto* loops = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf)
                                                : nullptr)
        loops->SetTilePanel(nullptr);
    if (messages_) {
        messages_->SetMainScreen(nullptr);
        messages_->SetTileWindows(nullptr);
        messages_->DropPanel();
    }
}

// Positions are fixed pixels, with no layouts. In the right column two 293-pixel squares share a
// 593-pixel row: the first covers 2 to 294, the second starts at 298 and ends at 590. A change to
// kSquare therefore means moving the second square's offset of 298 too.
void TmainForm::BuildLayout()
{
    mainPnl = Panel(this, rect(), QStringLiteral("mainPnl"));
    mainLeftPnl = Panel(mainPnl, {0, 0, 1327, kHeight}, QStringLiteral("mainLeftPnl"));
    ShleyfTargetPnl = Panel(mainLeftPnl, {0, 0, 1327, 590}, QStringLiteral("ShleyfTargetPnl"));
    msgTargetPnl = Panel(mainLeftPnl, {0, kHeight - 600, 1327, 600}, QStringLiteral("msgTargetPnl"));
    rightPnl = Panel(mainPnl, {kWidth - 593, 0, 593, kHeight}, QStringLiteral("rightPnl"));
    topRightPnl = Panel(rightPnl, {0, 0, 593, 303}, QStringLiteral("topRightPnl"));
    CenterRightPnl = Panel(rightPnl, {0, 303, 593, 303}, QStringLiteral("CenterRightPnl"));
    msgCntTargetPnl = Panel(rightPnl, {0, kHeight - 594, 593, 594}, QStringLiteral("msgCntTargetPnl"));

    Time_date_panel = Panel(topRightPnl, {2, 5, kSquare, kSquare}, QStringLiteral("Time_date_panel"));
    Paint(Time_date_panel, kMainBlue);
    timelbl = MainLabel(Time_date_panel, QStringLiteral("00:00:00"), 47, QStringLiteral("timelbl"));
    timelbl->setGeometry(0, 70, kSquare, 70);
    datelbl = MainLabel(Time_date_panel, QStringLiteral("00-00-00"), 47, QStringLiteral("datelbl"));
    datelbl->setGeometry(0, 150, kSquare, 70);
    LogVizCB = new QCheckBox(QStringLiteral("SP"), Time_date_panel);
    LogVizCB->setGeometry(2, 2, 50, 20);
    eCoreCHK = new QCheckBox(QStringLiteral("eCore"), Time_date_panel);
    eCoreCHK->setGeometry(2, kSquare - 24, 90, 22);
    eth0GB = MainLabel(Time_date_panel, QStringLiteral("A"), 20, QStringLiteral("eth0GB"));
    eth0GB->setGeometry(kSquare - 60, 2, 28, 28);
    eth0GB1 = MainLabel(Time_date_panel, QStringLiteral("B"), 20, QStringLiteral("eth0GB1"));
    eth0GB1->setGeometry(kSquare - 30, 2, 28, 28);
    // The two link markers stay out of sight until SetLinkIndicatorColor first gives them a
    // colour.
    eth0GB->hide();
    eth0GB1->hide();

    Sound_off_panel = Panel(topRightPnl, {298, 5, kSquare, kSquare}, QStringLiteral("Sound_off_panel"));
    Paint(Sound_off_panel, kMainGreen);
    SoFImage = MainLabel(Sound_off_panel, QStringLiteral("Звук\nоткл."), 56, QStringLiteral("SoFImage"));
    SoFImage->setGeometry(0, 0, kSquare, kSquare);

    OpenSystest2Pnl = Panel(CenterRightPnl, {2, 5, kSquare, kSquare}, QStringLiteral("OpenSystest2Pnl"));
    Paint(OpenSystest2Pnl, kSystemTestColor);
    Label1 = MainLabel(OpenSystest2Pnl, QStringLiteral("Состояние\nадресных\nустройств"), 40, QStringLiteral("Label1"));
    Label1->setGeometry(0, 0, kSquare, kSquare);
    // OpenSystemTestClick checks the enabled state, so taps on this square do nothing until
    // something enables it.
    OpenSystest2Pnl->setEnabled(false);

    menuPnl = Panel(CenterRightPnl, {298, 5, kSquare, kSquare}, QStringLiteral("menuPnl"));
    Paint(menuPnl, kMaroon);
    Image2 = MainLabel(menuPnl, QStringLiteral("☰"), 120, QStringLiteral("Image2"));
    Image2->setGeometry(0, 20, kSquare, 180);
    Label16 = MainLabel(menuPnl, QStringLiteral("Меню"), 47, QStringLiteral("Label16"));
    Label16->setGeometry(0, 200, kSquare, 70);

    // "Просмотр" opens a line's message through the manager that fills the list.
    allEventsPnl = new TAllEventsPanel(this, messages_);
    Paint(allEventsPnl, kWindowColor);

    LoadingCFG = MainLabel(this, QStringLiteral("Загрузка"), 68, QStringLiteral("LoadingCFG"));
    LoadingCFG->setGeometry(rect());
    Paint(LoadingCFG, kWindowColor);

    // Labels lie on top of their panels and receive the taps that land on them, so both are
    // watched. A new tappable panel needs its label in this list and in eventFilter's comparisons.
    for (QWidget* w : {static_cast<QWidget*>(Sound_off_panel), static_cast<QWidget*>(SoFImage),
                       static_cast<QWidget*>(timelbl), static_cast<QWidget*>(datelbl), menuPnl,
                       static_cast<QWidget*>(Image2), OpenSystest2Pnl, static_cast<QWidget*>(Label1),
                       static_cast<QWidget*>(LoadingCFG)})
        w->installEventFilter(this);
    // toggled also fires when code changes the box, so the core follows every change of state.
    // LogVizCB uses clicked instead, which lets CloseInnerScreens uncheck it without running its
    // handler.
    connect(eCoreCHK, &QCheckBox::toggled, this, &TmainForm::eCoreCHKChange);
    connect(LogVizCB, &QCheckBox::clicked, this, &TmainForm::LogVizCBClick);
}

// The page is a child of the window, not a window of its own: it covers the main screen when shown
// and is unknown to the window stack. CloseInnerScreens has to hide it separately for that reason.
void TmainForm::BuildEngineeringPage()
{
    MDPanel = Panel(this, rect(), QStringLiteral("MDPanel"));
    Paint(MDPanel, kWindowColor);
    auto* column = new QVBoxLayout(MDPanel);
    // Makes one switch and ties it to a settings key. With an empty section nothing is saved, as
    // for the autoconfiguration switch, whose state goes to the loop manager instead.
    const auto box = [this, column](const QString& caption, const QString& section, const QString& key) {
        auto* check = new QCheckBox(caption, MDPanel);
        QFont font = check->font();
        font.setPixelSize(28);
        check->setFont(font);
        column->addWidget(check);
        if (!section.isEmpty())
            connect(check, &QCheckBox::clicked, this, [this, section, key](bool on) {
                global_.Settings.IniWriteBool(section, key, on);
            });
        return check;
    };
    soundMuteCHK = box(QStringLiteral("Без звука"), QStringLiteral("SoundMute"), QStringLiteral("enabled"));
    NextBOOOTEngeneerMode = box(QStringLiteral("Инженерный режим при следующем запуске"),
                                QStringLiteral("NextBOOOTEngeneerMode"), QStringLiteral("enabled"));
    blockMsgM220CHK = box(QStringLiteral("Блокировать сообщения основного питания"), QStringLiteral("M220_ok"),
                          QStringLiteral("blocked"));
    blockMsgR220CHK = box(QStringLiteral("Блокировать сообщения резервного питания"), QStringLiteral("R220_ok"),
                          QStringLiteral("blocked"));
    blockReverseAtEvent = box(QStringLiteral("Не возвращаться на главный экран при событии"),
                              QStringLiteral("BlockRevAtEv"), QStringLiteral("blocked"));
    BlockCheckETH1 = box(QStringLiteral("Не проверять ETH1"), QStringLiteral("BlockCheckEth1"), QStringLiteral("blocked"));
    BlockCheckETH2 = box(QStringLiteral("Не проверять ETH2"), QStringLiteral("BlockCheckEth2"), QStringLiteral("blocked"));
    EmodeChangeCHK = box(QStringLiteral("Режим автоконфигурации"), QString(), QString());
    // Connected to toggled, so SetEngineerModeChecked reaches the handler just as a tap does.
    connect(EmodeChangeCHK, &QCheckBox::toggled, this, &TmainForm::EmodeChangeCHKChange);
    DPnl = Panel(MDPanel, {}, QStringLiteral("DPnl"));
    DPnl->hide();
    EngineeringPage = new TEngineeringPage(global_, operators_, DPnl, MDPanel);
    // The stretch of 1 gives this page the height left over by the switches and the exit button.
    column->addWidget(EngineeringPage, 1);
    closeDbgPnl = new QPushButton(QStringLiteral("Выход"), MDPanel);
    closeDbgPnl->setMinimumHeight(80);
    column->addWidget(closeDbgPnl);
    connect(closeDbgPnl, &QPushButton::clicked, MDPanel, &QWidget::hide);
    MDPanel->hide();
}

// Types 1, 3 and 4 set the clock, queue their own commands and put pcMode_ to 0; any other type
// runs no commands and gets pcMode_ 1. Must come after BuildEngineeringPage, because the type 4
// branch reads soundMuteCHK.
void TmainForm::SetUpBoard()
{
    const QString sudo = QStringLiteral("sudo");
    const QString amixer = QStringLiteral("amixer");
    const QString set = QStringLiteral("set");
    QList<QStringList> commands;
    // The clock's set is queued on the worker ahead of the board's commands.
    const auto clockFromChip = [&] {
        if (global_.RtcChip)
            global_.RtcChip->SyncSystemClock();
        else
            global_.Log(QStringLiteral("Часы: время микросхемы часов не прочитано, системное время не изменено"));
    };
    switch (global_.BoardType) {
    case 1:
    case 3: {
        clockFromChip();
        pcMode_ = 0;
        // Puts the serial port into raw mode, so bytes arrive without line editing or newline
        // translation. With canonical mode off, "min 100 time 2" lets a read return after 100
        // bytes, or once 0.2 s pass with no further byte after one has come.
        commands << QStringList{QStringLiteral("stty"),   QStringLiteral("-F"),     global_.Paths.Map(QStringLiteral("/dev/ttyS3")),
                                QStringLiteral("kill"),   QStringLiteral("^H"),     QStringLiteral("eol"),
                                QStringLiteral("^D"),     QStringLiteral("eol2"),   QStringLiteral("^A"),
                                QStringLiteral("min"),    QStringLiteral("100"),    QStringLiteral("time"),
                                QStringLiteral("2"),      QStringLiteral("-hupcl"), QStringLiteral("brkint"),
                                QStringLiteral("ignpar"), QStringLiteral("-icrnl"), QStringLiteral("-opost"),
                                QStringLiteral("-onlcr"), QStringLiteral("-isig"),  QStringLiteral("-icanon"),
                                QStringLiteral("-echo")};
        // Each argument is its own list element, so "headphone volume" stays one control name
        // despite the space and needs no quotes.
        if (global_.BoardType == 1)
            commands << QStringList{sudo, amixer, set, QStringLiteral("headphone volume"), QStringLiteral("10%")};
        else
            commands << QStringList{amixer, set, QStringLiteral("headphone volume"), QStringLiteral("70%")};
        // Failures do not stop the list: the volume is still set when the serial port could not be
        // configured.
        RunBoardCommands(commands, false);
        break;
    }
    case 4:
        clockFromChip();
        pcMode_ = 0;
        move(0, 0);
        commands << QStringList{sudo, amixer, set, QStringLiteral("Speaker"),
                                soundMuteCHK->isChecked() ? QStringLiteral("10%") : QStringLiteral("65%")};
        RunBoardCommands(commands, false);
        // The second link comes up only after the first did.
        RunBoardCommands({{sudo, QStringLiteral("nmcli"), QStringLiteral("c"), QStringLiteral("up"), QStringLiteral("eth1")},
                          {sudo, QStringLiteral("nmcli"), QStringLiteral("c"), QStringLiteral("up"), QStringLiteral("eth0")}},
                         true);
        break;
    default:
        pcMode_ = 1;
        break;
    }
}

// Hands the list to the worker and returns; failures show up later, in the log only. Without a
// worker the set-up is skipped with a log line and the form still comes up.
void TmainForm::RunBoardCommands(const QList<QStringList>& commands, bool stopOnFailure)
{
    ICommandWorker* worker = operators_.commandWorker;
    if (!worker) {
        global_.Log(QStringLiteral("Настройка платы пропущена: нет исполнителя команд"));
        return;
    }
    TLog* log = &global_.LogSink;
    // The callback captures the log and a copy of the commands, not the form, so it stays valid if
    // the form closes before the commands finish. It does need global_ to outlive the worker's
    // answer.
    worker->RunInOrder(commands, stopOnFailure, [log, commands](const QList<TCommandResult>& results) {
        // Results come in the order of the commands, so index i names the command that result i
        // belongs to.
        for (int i = 0; i < results.size(); ++i) {
            const TCommandResult& r = results[i];
            if (!r.started || r.timedOut || r.exitCode != 0)
                log->Log(QStringLiteral("Настройка платы: команда \"%1\" не выполнена: %2")
                             .arg(commands.value(i).join(u' '), Describe(r)));
        }
        // Fewer results than commands means the list was cut short. If eth1 fails to come up there
        // is 1 result for 2 commands, and commands[1], the eth0 one, is logged as not run. Of
        // several skipped commands just the first is named.
        if (results.size() < commands.size())
            log->Log(QStringLiteral("Настройка платы: команда \"%1\" не запускалась")
                         .arg(commands.value(results.size()).join(u' ')));
    });
}

// Gives the managers the places to draw in. The loop panel is created even without a loop manager,
// while the message part needs messages_. Whatever is handed over here must be taken back in the
// destructor.
void TmainForm::HookTiles()
{
    TManagerDispatcher* registry = global_.ManagerDispatcher.get();
    auto* loops = registry ? registry->Get<TShleyfManager>(TSlot::Shleyf) : nullptr;
    loopPanel_ = std::make_unique<TShleyfWidgetPanel>(ShleyfTargetPnl, 5, &global_.LogSink,
                                                      TLoopTileServices{&currentGate_, &currentDialogs_, &global_});
    if (loops)
        loops->SetTilePanel(loopPanel_.get());
    if (!messages_)
        return;
    messages_->SetTileWindows(&tileWindows_);
    messages_->CreatePanel(msgTargetPnl, 5);
    messages_->SetAllEventsControls(allEventsPnl, allEventsPnl->AllEventsListBox(), allEventsPnl->EventTypeLabel());
    messages_->CreateCounterPanel(msgCntTargetPnl, 4);
    messages_->SetMainScreen(this);
}

// A peer may be left null: the menu and system test taps check for it and then do nothing.
void TmainForm::SetPeers(const TMainFormPeers& peers)
{
    peers_.passwordForm = peers.passwordForm;
    peers_.journalForm = peers.journalForm;
    peers_.menuForm = peers.menuForm;
    peers_.systemTest = peers.systemTest;
    peers_.showMsg = peers.showMsg;
    peers_.updatePO = peers.updatePO;
}

// Stop asks the thread to end and wait blocks until it has; the object may be destroyed only after
// that. A second call finds poller_ null and returns, so an early stop and the destructor's own
// call do not clash.
void TmainForm::StopInputPoller()
{
    if (!poller_)
        return;
    poller_->Stop();
    poller_->wait();
    poller_.reset();
}

// One timer paces the clock, the inputs, the CAN wake-up, the zone countdowns and Modbus. They run
// one after another on the interface thread, so a slow step delays both the ones after it and the
// screen.
void TmainForm::date_time_timerTimer()
{
    // Fixed formats whatever the locale: the spoken time reads fixed characters.
    const QDateTime now = now_();
    timelbl->setText(now.toString(QStringLiteral("HH:mm:ss")));
    datelbl->setText(now.toString(QStringLiteral("dd.MM.yyyy")));
    // Stands before the registry check, so the inputs keep ticking without a dispatcher.
    if (inputs_)
        inputs_->Tick();
    TManagerDispatcher* registry = global_.ManagerDispatcher.get();
    if (!registry)
        return;
    if (auto* can = registry->Get<TNEWCanManager>(TSlot::NewCan))
        can->WakeTxTimer();
    if (auto* zones = registry->Get<TZoneManager>(TSlot::Zone))
        zones->TickCountdowns();
    if (auto* modbus = registry->Get<TModBusServerManager>(TSlot::ModBus))
        modbus->Process();
}

// Runs at most once per form. The flag is set before the registry is looked at, so a call made
// without a dispatcher also uses up the one load.
void TmainForm::StartLoad()
{
    if (loadStarted_)
        return;
    loadStarted_ = true;
    TManagerDispatcher* registry = global_.ManagerDispatcher.get();
    if (!registry)
        return;
    if (TManager* loops = registry->GetManager(TSlot::Shleyf))
        loops->HandleMessage(Code(TShleyfCode::Load), QString());
    // Modbus is switched on after the load command has been handed to the loop manager, not
    // before.
    if (auto* modbus = registry->Get<TModBusServerManager>(TSlot::ModBus))
        modbus->SetActive(true);
}

// Runs when testTmr is started, by whoever starts it. Clearing the event context first keeps
// details of an earlier event out of the one added here.
void TmainForm::PanelTestStarted()
{
    // The count restarts with each run; otherwise a second test would end on its first tick.
    testTmr.Tag = 0;
    if (global_.EventContext)
        global_.EventContext->Clear();
    if (global_.Core)
        global_.Core->AddEvent(QStringLiteral("34"));
}

// Ticks 1 to 4 just count; the fifth switches the timer off, and the Stopped signal then runs
// PanelTestStopped. A test stopped early ends through the same handler.
void TmainForm::PanelTestTick()
{
    if (++testTmr.Tag >= 5)
        testTmr.SetEnabled(false);
}

void TmainForm::PanelTestStopped()
{
    if (global_.EventContext)
        global_.EventContext->Clear();
    if (global_.Core)
        global_.Core->AddEvent(QStringLiteral("42"));
}

// Brings the main screen back when something calls for it. A password dialog or a message window
// in front postpones the return, and the stack remembers it. Otherwise the journal and the menu
// close in any case, and the rest happens only for an urgent return. With blockReverseAtEvent
// checked, an open menu still closes but the engineering page stays where it is.
void TmainForm::setActive222()
{
    if (!stack_)
        return;
    const bool urgent = !blockReverseAtEvent->isChecked();
    // The password dialog and the message window keep the front; the return
    // is owed to them and runs, whole, once they close.
    const bool passwordWaiting = operators_.accessGate && operators_.accessGate->IsWaiting();
    // The gate is asked as well as the stack, because a password request can be waiting while its
    // window is not the active one.
    if (stack_->IsActive(peers_.passwordForm) || passwordWaiting) {
        stack_->OweReturn(peers_.passwordForm, urgent);
        return;
    }
    // Only while the operator looks at it: one left open behind another window
    // comes forward again, as it was, from a tap on its tile.
    if (stack_->IsActive(peers_.showMsg)) {
        stack_->OweReturn(peers_.showMsg, urgent);
        return;
    }
    stack_->Hide(peers_.journalForm);
    stack_->Hide(peers_.menuForm);
    if (!urgent)
        return;
    // The screens inside the main window cover its tiles; they give way too.
    CloseInnerScreens();
    // With the main window already in front, nothing below needs interrupting: no save, update or
    // file choice is cancelled.
    if (stack_->IsActive(this))
        return;
    // The flags first: a chooser's cancel answers its caller at once.
    if (auto* journal = qobject_cast<TJournalForm*>(peers_.journalForm.data()))
        journal->InterruptSave();
    auto* update = qobject_cast<TupdatePO*>(peers_.updatePO.data());
    if (update)
        update->Interrupt();
    // Comes after InterruptSave and Interrupt: the caller answered by this cancel must already
    // find itself interrupted, or it would carry on as after an ordinary cancel.
    if (operators_.fileChooser && operators_.fileChooser->IsWaiting())
        operators_.fileChooser->Cancel();
    if (operators_.sysTestLeaveFlag)
        *operators_.sysTestLeaveFlag = 1;
    stack_->Show(this);
    // A waiting dialog above stays in front: the caller it answers may show
    // its window again, so the return is owed to the dialog as well.
    if (QWidget* above = stack_->Active(); above && above != this)
        stack_->OweReturn(above, urgent);
}

void TmainForm::SoundOffPress() { Paint(Sound_off_panel, kMainWhite); }

// Runs on any release, even one that slid off the square, so the colour changes and the LED lights
// without the sound being stopped; SoundOffClick is called separately for a release inside.
void TmainForm::SoundOffRelease()
{
    Paint(Sound_off_panel, kMainYellow);
    if (auto* leds = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TLedManager>(TSlot::Led) : nullptr)
        leds->LedOn(kSoundOffLed);
    // repaint draws at once, where update would wait for the event loop; the new colour is on
    // screen before SoundOffClick starts its work.
    Sound_off_panel->repaint();
}

void TmainForm::SoundOffClick()
{
    if (global_.ManagerDispatcher)
        global_.ManagerDispatcher->SendByName(QStringLiteral("Sound_manager"), Code(TSoundCode::Break), QString());
}

// Speaks the time shown on the label, not a fresh reading, so voice and screen agree. It relies on
// the HH:mm:ss format: "09:05:30" gives "09" as the hours and 5 as the minutes. Minutes that do
// not parse are spoken as 0.
void TmainForm::TimeLabelClick()
{
    const QString time = timelbl->text();
    bool ok = false;
    const int minute = time.mid(3, 2).toInt(&ok);
    const QString text = QStringLiteral("TIME Местное время ") + time.left(2) + QStringLiteral(" часов ") +
                         MinutesToSpeech(ok ? minute : 0);
    if (global_.ManagerDispatcher)
        global_.ManagerDispatcher->SendByName(QStringLiteral("Sound_manager"), Code(TSoundCode::SpeakText), text);
}

void TmainForm::MenuClick()
{
    if (stack_ && peers_.menuForm)
        stack_->Show(peers_.menuForm);
}

void TmainForm::OpenSystemTestClick()
{
    if (stack_ && peers_.systemTest && OpenSystest2Pnl->isEnabled())
        stack_->Show(peers_.systemTest);
}

// Counts double taps, however far apart. Nine leave the overlay in place, the tenth hides it and
// sets the count back to zero.
void TmainForm::LoadingDoubleClick()
{
    if (++loadingTaps_ < kTapsToHideLoading)
        return;
    loadingTaps_ = 0;
    HideLoadingPanel();
}

// eCoreCHK is read back from the core after the loop manager has been told, so it shows the state
// the core ended up in. If that flips the box, eCoreCHKChange writes the same value to the core,
// and it ends there because toggled fires only on a change.
void TmainForm::EmodeChangeCHKChange()
{
    if (auto* loops = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf)
                                                : nullptr)
        loops->SetAutoConfig(EmodeChangeCHK->isChecked());
    if (global_.Core)
        eCoreCHK->setChecked(global_.Core->ExtendedMode());
}

void TmainForm::eCoreCHKChange()
{
    if (global_.Core)
        global_.Core->SetExtendedMode(eCoreCHK->isChecked());
}

// Unchecking LogVizCB does not run LogVizCBClick, so the engineering page has to be hidden
// explicitly.
void TmainForm::CloseInnerScreens()
{
    allEventsPnl->closeAllEventsClick();
    MDPanel->hide();
    LogVizCB->setChecked(false);
}

void TmainForm::LogVizCBClick()
{
    MDPanel->setVisible(LogVizCB->isChecked());
    // Showing a widget does not change its place among its siblings, and the loading overlay was
    // raised above this page in the constructor; without the raise the page would open behind it.
    if (MDPanel->isVisible())
        MDPanel->raise();
}

// Most events are only observed and go on to the widget through the base class. A double tap on
// the overlay is the exception: returning true ends it here.
bool TmainForm::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == Sound_off_panel || watched == SoFImage) {
        if (type == QEvent::MouseButtonPress) {
            SoundOffPress();
        } else if (type == QEvent::MouseButtonRelease) {
            SoundOffRelease();
            auto* widget = static_cast<QWidget*>(watched);
            // The widget that was pressed also gets the release, wherever the finger is by then,
            // with a position relative to itself. A release outside its rectangle is a cancelled
            // tap.
            if (widget->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                SoundOffClick();
        }
    } else if (type == QEvent::MouseButtonRelease) {
        auto* widget = static_cast<QWidget*>(watched);
        // The same rule for the other tiles: on the 293 by 70 time label, a release at x 100, y 90
        // is below the edge and does nothing.
        if (!widget->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
            return QWidget::eventFilter(watched, event);
        if (watched == timelbl || watched == datelbl)
            TimeLabelClick();
        else if (watched == menuPnl || watched == Image2)
            MenuClick();
        else if (watched == OpenSystest2Pnl || watched == Label1)
            OpenSystemTestClick();
    } else if (type == QEvent::Paint && watched == LoadingCFG) {
        NoteFirstPaint();  // the overlay covers the window until the load
    } else if (type == QEvent::MouseButtonDblClick && watched == LoadingCFG) {
        LoadingDoubleClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TmainForm::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    NoteFirstPaint();
}

// Reached from the window's own paint and from the overlay's, whichever comes first; painted_
// keeps it to one log line.
void TmainForm::NoteFirstPaint()
{
    // Once: how long the start-up took until the operator saw the screen.
    if (painted_)
        return;
    painted_ = true;
    global_.Log(QStringLiteral("Главное окно показано"));
}

// Inputs: the front-panel handlers take them once they exist.
void TmainForm::NoteInputWithoutHandler(const char* input)
{
    global_.Log(QStringLiteral("Вход передней панели пропущен: обработчик не создан (%1)").arg(QLatin1String(input)));
}

// The input calls from here to OnEmergencyStopInput follow one pattern: pass the value on
// unchanged, or log that it was dropped. A dropped value is not kept, so a handler created later
// does not receive it.
void TmainForm::SetButtonsPort(std::uint8_t value)
{
    if (inputs_)
        inputs_->SetButtonsPort(value);
    else
        NoteInputWithoutHandler("кнопки");
}

void TmainForm::SetPowerPort(std::uint8_t value)
{
    if (inputs_)
        inputs_->SetPowerPort(value);
    else
        NoteInputWithoutHandler("питание");
}

void TmainForm::OnMainsInput(bool on)
{
    if (inputs_)
        inputs_->OnMainsInput(on);
    else
        NoteInputWithoutHandler("P0");
}

void TmainForm::OnReserveInput(bool on)
{
    if (inputs_)
        inputs_->OnReserveInput(on);
    else
        NoteInputWithoutHandler("P1");
}

void TmainForm::OnAuxPowerInput(bool on)
{
    if (inputs_)
        inputs_->OnAuxPowerInput(on);
    else
        NoteInputWithoutHandler("P2");
}

void TmainForm::OnDoorInput(bool open)
{
    if (inputs_)
        inputs_->OnDoorInput(open);
    else
        NoteInputWithoutHandler("B2");
}

void TmainForm::OnEmergencyStartInput(bool on)
{
    if (inputs_)
        inputs_->OnEmergencyStartInput(on);
    else
        NoteInputWithoutHandler("B0");
}

void TmainForm::OnEmergencyStopInput(bool on)
{
    if (inputs_)
        inputs_->OnEmergencyStopInput(on);
    else
        NoteInputWithoutHandler("B1");
}

// Without a handler the three state readers return fixed values, 1 for the door and 0 for mains
// and reserve. A caller cannot tell these from real readings.
int TmainForm::DoorState() const { return inputs_ ? inputs_->DoorState() : 1; }

int TmainForm::MainsState() const { return inputs_ ? inputs_->MainsState() : 0; }

int TmainForm::ReserveState() const { return inputs_ ? inputs_->ReserveState() : 0; }

void TmainForm::HideLoadingPanel()
{
    // isHidden reports an explicit hide, whereas isVisible is also false while the main window
    // itself is not shown. The overlay can thus be removed before the window appears, and repeated
    // calls log nothing.
    if (LoadingCFG->isHidden())
        return;
    LoadingCFG->hide();
    global_.Log(QStringLiteral("Экран загрузки скрыт"));
}

bool TmainForm::NextBootEngineerModeChecked() const { return NextBOOOTEngeneerMode->isChecked(); }

// A change of state runs EmodeChangeCHKChange and so reaches the loop manager; setting the value
// the box already has does nothing.
void TmainForm::SetEngineerModeChecked(bool on) { EmodeChangeCHK->setChecked(on); }

void TmainForm::HideServiceChecks()
{
    eCoreCHK->hide();
    LogVizCB->hide();
}

// Paints the same panel as SoundOffPress and SoundOffRelease, so the latest of these calls decides
// the colour. The value uses the blue, green, red byte order of the constants at the top.
void TmainForm::SetSoundOffPanelColor(std::uint32_t color) { Paint(Sound_off_panel, color); }

// Link 0 is marker A and link 1 is marker B; any other number is ignored. The first colour also
// makes the marker visible, and nothing here hides it again.
void TmainForm::SetLinkIndicatorColor(int link, std::uint32_t color)
{
    QLabel* marker = link == 0 ? eth0GB : link == 1 ? eth0GB1 : nullptr;
    if (!marker)
        return;
    Paint(marker, color);
    marker->show();
}

}  // namespace norva
