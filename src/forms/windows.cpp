#include "forms/windows.h"

#include "operator/command_worker.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/rs_manager.h"
#include "operator/front_panel_inputs.h"
#include "forms/engineering_page.h"
#include "forms/block_list_form.h"
#include "forms/disabling_devices_form.h"
#include "forms/get_new_value_form.h"
#include "forms/journal_form.h"
#include "forms/logger.h"
#include "forms/main_form.h"
#include "forms/menu_form.h"
#include "forms/msg_manager.h"
#include "forms/my_msg_form.h"
#include "forms/opendlg_form.h"
#include "forms/operator_dialogs.h"
#include "forms/password_form.h"
#include "operator/password_manager.h"
#include "forms/pwd_change_form.h"
#include "forms/set_date_time_form.h"
#include "forms/system_test2.h"
#include "forms/show_alert_form.h"
#include "forms/show_msg.h"
#include "forms/update_po.h"
#include "forms/ups_form.h"
#include "forms/upz_form.h"
#include "forms/window_stack.h"
#include "model/shleyf_manager.h"
#include "tiles/adv_widget_factory.h"
#include "tiles/floor_keeper.h"

#include <QCoreApplication>
#include <QTimer>

namespace norva {

void TQuitProgram::ExitProgram()
{
    // Queued, so the caller's handler finishes before the loop ends.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void TTileTapWindows::Set(TWindowStack* stack, QWidget* systemTest, QWidget* disabling, QWidget* blocking)
{
    stack_ = stack;
    systemTest_ = systemTest;
    disabling_ = disabling;
    blocking_ = blocking;
}

void TTileTapWindows::Show(const QPointer<QWidget>& window)
{
    // Does nothing before Set has run or after the window was deleted, when the QPointer reads
    // null.
    if (stack_ && window)
        stack_->Show(window);
}

TWindows::TWindows(TGlobal& g) : global(g) {}

TWindows::~TWindows()
{
    Shutdown();
    // The back end must not reach a window that is going.
    global.LogSink.DetachView();
    global.MainForm = nullptr;
    global.InfoPopup = nullptr;
    global.SystemTest = nullptr;
    if (auto* rs = global.ManagerDispatcher ? global.ManagerDispatcher->Get<TRsManager>(TSlot::Rs) : nullptr)
        rs->SetCardReceivers(nullptr, nullptr);
    global.SmsMonitor = nullptr;
    global.PasswordManager = nullptr;
    Services = {};
    // The factory is held by TGlobal and can outlive this object, while its services point at
    // Services and SysTestLeaveFlag, which are members here.
    if (auto* registerTiles = dynamic_cast<TAdvWidgetFactory*>(global.AdvWidgetFactory.get())) {
        registerTiles->Services().operators = nullptr;
        registerTiles->Services().beforeDialogs = {};
    }
    if (auto* messages = global.ManagerDispatcher ? global.ManagerDispatcher->Get<TMsgManager>(TSlot::Msg) : nullptr)
        messages->SetTileWindows(nullptr);
    Screen.reset();
}

void TWindows::Shutdown()
{
    if (shutDown_)
        return;
    shutDown_ = true;
    if (mainForm)
        mainForm->StopInputPoller();
    // Withdrawn before the worker stops, so the clock setter does not hand work to a stopped one.
    global.ClockSetter.SetWorker(nullptr);
    // A worker passed in the options belongs to the caller and is not stopped here.
    if (OwnWorker)
        OwnWorker->Stop();
}

void TWindows::ShowScreen()
{
    if (global.BoardType == 0) {
        Screen->show();
        return;
    }
    // Comes before the show, as Qt hides a visible window when its flags change.
    Screen->setWindowFlag(Qt::FramelessWindowHint, true);
    Screen->setCursor(Qt::BlankCursor);
    Screen->showFullScreen();
}

std::unique_ptr<TWindows> BuildWindows(TGlobal& global, const TWindowsOptions& options)
{
    // Addresses of members such as Quit, Services and TileTaps are handed out below. They stay
    // valid after the return, since only the pointer moves and not the object.
    auto windows = std::make_unique<TWindows>(global);
    TWindows& w = *windows;
    w.Screen = std::make_unique<QWidget>(nullptr, Qt::Window);
    w.Screen->setWindowTitle(QStringLiteral("Norva A UI"));
    w.Screen->setFixedSize(1920, 1200);
    // A waiting dialog's give-way counts the panel's seconds.
    w.Stack = new TWindowStack(w.Screen.get(), options.clockTick * TWindowStack::kGiveWaySeconds);

    // The services the windows use from their first moment.
    TOperatorServices& services = w.Services;
    if (options.commandWorker) {
        services.commandWorker = options.commandWorker;
    } else {
        w.OwnWorker = std::make_unique<TCommandWorker>(global.Runner, &global.LogSink);
        services.commandWorker = w.OwnWorker.get();
    }
    global.ClockSetter.SetWorker(services.commandWorker);
    services.programExit = options.programExit ? options.programExit : &w.Quit;
    // These answer until the real forms replace them further down, so a window that asks during
    // its construction finds an object and not a null pointer.
    services.accessGate = &w.CancelledGate;
    services.numberEntry = &w.CancelledEntry;
    services.fileChooser = &w.CancelledChooser;
    services.sysTestLeaveFlag = &w.SysTestLeaveFlag;

    TMainFormOptions mainOptions;
    mainOptions.clockTick = options.clockTick;
    mainOptions.loadDelay = options.loadDelay;
    mainOptions.panelTestTick = options.panelTestTick;
    w.mainForm = new TmainForm(global, services, w.Stack, mainOptions);
    global.MainForm = w.mainForm;
    w.Inputs = std::make_unique<TFrontPanelInputs>(global, services);
    w.mainForm->SetInputs(w.Inputs.get());
    w.PasswordForm = new TPasswordForm(global, services, *w.Stack);
    services.accessGate = w.PasswordForm;
    global.PasswordManager = &w.PasswordForm->PasswordManager();
    // The service code opens the engineering page behind the dialog.
    w.PasswordForm->PasswordManager().SetEngineeringPageHook([main = w.mainForm] {
        main->MDPanel->show();
        main->MDPanel->raise();
    });
    w.Logger = new TLogger(global.ManagerDispatcher.get());
    w.Stack->Add(w.Logger);
    global.LogSink.AttachView(w.Logger);
    auto* journal = new TJournalForm(global, services, *w.Stack);
    journal->ShowErrorsButton(w.mainForm->PcMode() != 0);
    w.JournalForm = journal;
    w.BlockListForm = new TBlockListForm(global, services, *w.Stack);
    auto* menu = new TMenuForm(*w.Stack);
    w.MenuForm = menu;
    w.SetDateAndTimeForm = new TSetDateAndTimeForm(global, services, *w.Stack);
    w.upzform = new Tupzform(global, services, *w.Stack);
    w.my_msgform = new Tmy_msgform(w.Screen.get());
    w.upsform = new Tupsform(global, services, *w.Stack);
    global.SmsMonitor = w.upsform;
    w.pwdChangeForm = new TpwdChangeForm(global, services, *w.Stack, w.PasswordForm->PasswordManager());
    // Has to follow both forms, as the password form and the password change form are named as
    // receivers together.
    if (auto* rs = global.ManagerDispatcher ? global.ManagerDispatcher->Get<TRsManager>(TSlot::Rs) : nullptr)
        rs->SetCardReceivers(w.PasswordForm, w.pwdChangeForm);
    w.updatePO = new TupdatePO(global, services, *w.Stack);
    // The loop manager keeps the floors; the system test takes taps on their live plans.
    auto* loops = global.ManagerDispatcher ? global.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf) : nullptr;
    // A floor keeper or a tile factory that is already in place, say from an earlier build on the
    // same TGlobal, is kept.
    if (loops && !loops->FloorKeeper())
        loops->OwnFloorKeeper(std::make_unique<tFloorKeeper>(global.ConfigDB.get(), &global.LogSink));
    if (!global.AdvWidgetFactory)
        global.AdvWidgetFactory = std::make_shared<TAdvWidgetFactory>(TAdvWidgetServices{&global, {}});
    // Null when TGlobal came with another kind of factory; then its tile services stay as they
    // were and the system test gets no tiles from the function below.
    auto* registerTiles = dynamic_cast<TAdvWidgetFactory*>(global.AdvWidgetFactory.get());
    if (registerTiles) {
        registerTiles->Services().operators = &services;
        registerTiles->Services().beforeDialogs = [flag = &w.SysTestLeaveFlag] { *flag = 0; };
    }
    // The function holds the plain factory pointer, so the factory in TGlobal must not be replaced
    // while the system test lives.
    auto* systemTest = new Tsystem_test2(
        global, services, w.Stack,
        [registerTiles](QWidget* host, int width, int height, int fontSize, TRegister* reg) -> QWidget* {
            return registerTiles ? registerTiles->CreateWidget(host, width, height, fontSize, reg) : nullptr;
        });
    w.system_test2 = systemTest;
    global.SystemTest = systemTest;
    w.mainForm->OpenSystest2Pnl->setEnabled(true);
    TShowMsgServices showMsgServices;
    showMsgServices.stack = w.Stack;
    showMsgServices.mainWindow = w.mainForm;
    showMsgServices.operators = &services;
    auto* showMsg = new TshowMSG(global, showMsgServices, w.Screen.get());
    w.showMSG = showMsg;
    // A message tile's tap opens it; the other taps reach their windows below.
    if (auto* messages = global.ManagerDispatcher ? global.ManagerDispatcher->Get<TMsgManager>(TSlot::Msg) : nullptr)
        messages->SetTileWindows(showMsg->TileWindows());
    w.GetNewValueForm = new TGetNewValueForm(global, *w.Stack);
    services.numberEntry = w.GetNewValueForm;
    w.ShowAlertForm = new TShowAlertForm(*w.Stack);
    global.InfoPopup = w.ShowAlertForm;
    w.DisablingDevicesForm = new TDisablingDevicesForm(global, services, *w.Stack);
    // Needs all three windows, so it follows the last of them to be made, DisablingDevicesForm.
    w.TileTaps.Set(w.Stack, w.system_test2, w.DisablingDevicesForm, w.BlockListForm);
    showMsg->TileWindows()->SetOthers(&w.TileTaps);
    auto* chooser = new TopendlgForm(global, *w.Stack);
    w.opendlgForm = chooser;
    services.fileChooser = chooser;

    // Not one of the program's windows: the notes and questions above them.
    w.Dialogs = new TOperatorDialogs(w.Stack);
    // The last service to be filled: the constructors above run before services.dialogs is set and
    // must not rely on it.
    services.dialogs = w.Dialogs;

    // The targets go by position, and several are plain QWidget pointers, so two swapped entries
    // would still compile and lead to the wrong window.
    menu->SetTargets({w.DisablingDevicesForm, w.BlockListForm, w.JournalForm, w.SetDateAndTimeForm, w.upzform,
                      w.upsform, w.pwdChangeForm, w.updatePO});
    menu->SetPanelTestTimer(&w.mainForm->testTmr);
    w.mainForm->EngineeringPage->SetShowLog([stack = w.Stack, logger = w.Logger] { stack->Show(logger); });
    if (auto* details = dynamic_cast<TshowMSG*>(w.showMSG))
        journal->SetOpenDetails([details](const QString& aliasd) { details->OpenJournal(aliasd); });
    w.mainForm->SetPeers({w.PasswordForm, w.JournalForm, w.MenuForm, w.system_test2, w.showMSG, w.updatePO});

    // The stack emits Activated for the main window inside this call, so peers, menu targets and
    // services have to be in place first. The screen itself is not shown here; that is left to
    // ShowScreen.
    w.Stack->Show(w.mainForm);
    return windows;
}

}  // namespace norva
