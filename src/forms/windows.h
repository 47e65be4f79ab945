#pragma once

#include "core/forms_services.h"
#include "tiles/msg_widget.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>

class QTimer;

namespace norva {

class TBlockListForm;
class TCommandWorker;
class TDisablingDevicesForm;
class TFrontPanelInputs;
class TGetNewValueForm;
class TGlobal;
class TLogger;
class TPasswordForm;
class TShowAlertForm;
class TmainForm;
class Tmy_msgform;
class TOperatorDialogs;
class TWindowStack;
class TpwdChangeForm;
class Tupsform;
class Tupzform;

// Ends the program by leaving the main loop.
class TQuitProgram : public IProgramExit {
public:
    void ExitProgram() override;
};

// A message tile's taps that name another window than the event message
// window: that window, shown on the stack.
class TTileTapWindows : public IMsgTileWindows {
public:
    void Set(TWindowStack* stack, QWidget* systemTest, QWidget* disabling, QWidget* blocking);
    void ShowSystemTest() override { Show(systemTest_); }
    void ShowDisabling() override { Show(disabling_); }
    void ShowBlocking() override { Show(blocking_); }
    // The event message window takes these itself.
    void ShowDetails() override {}

private:
    void Show(const QPointer<QWidget>& window);
    TWindowStack* stack_ = nullptr;
    QPointer<QWidget> systemTest_;
    QPointer<QWidget> disabling_;
    QPointer<QWidget> blocking_;
};

struct TWindowsOptions {
    // The panel's second: the main window's clock. End-to-end tests shorten it.
    std::chrono::milliseconds clockTick{1000};
    // Null: the program's own (leaving the main loop; a worker thread).
    IProgramExit* programExit = nullptr;
    ICommandWorker* commandWorker = nullptr;
    // The main window's delayed load and panel test; tests shorten them.
    std::chrono::milliseconds loadDelay{2000};
    std::chrono::milliseconds panelTestTick{1000};
};

// The program's windows, one member per window in the order they are made,
// all full-screen children of one screen widget and kept in order by one stack.
struct TWindows {
    explicit TWindows(TGlobal& global);
    ~TWindows();
    TWindows(const TWindows&) = delete;
    TWindows& operator=(const TWindows&) = delete;

    // Stops what runs beside the GUI thread (the input poller, the command
    // worker); before the back end shuts down. Once; the destructor calls it too.
    void Shutdown();
    // Shows the screen: full screen without a frame and without a cursor on a
    // board with panel hardware, an ordinary window on a PC.
    void ShowScreen();

    TGlobal& global;
    std::unique_ptr<QWidget> Screen;
    TWindowStack* Stack = nullptr;

    // The windows' dialogs and hooks, filled as the windows are made; every window and
    // tile reads it at the time of asking.
    TOperatorServices Services;
    std::uint8_t SysTestLeaveFlag = 0;
    // Services, and the stand-ins that answer "cancelled" until their windows are made.
    std::unique_ptr<TCommandWorker> OwnWorker;
    TQuitProgram Quit;
    TCancelledAccessGate CancelledGate;
    TCancelledNumberEntry CancelledEntry;
    TCancelledFileChooser CancelledChooser;
    TOperatorDialogs* Dialogs = nullptr;
    std::unique_ptr<TFrontPanelInputs> Inputs;
    TTileTapWindows TileTaps;

    // The windows, in the order they are made; each a child of Screen.
    TmainForm* mainForm = nullptr;
    TPasswordForm* PasswordForm = nullptr;
    TLogger* Logger = nullptr;
    QWidget* JournalForm = nullptr;
    TBlockListForm* BlockListForm = nullptr;
    QWidget* MenuForm = nullptr;
    QWidget* SetDateAndTimeForm = nullptr;
    Tupzform* upzform = nullptr;
    Tmy_msgform* my_msgform = nullptr;
    Tupsform* upsform = nullptr;
    TpwdChangeForm* pwdChangeForm = nullptr;
    QWidget* updatePO = nullptr;
    QWidget* system_test2 = nullptr;
    QWidget* showMSG = nullptr;
    TGetNewValueForm* GetNewValueForm = nullptr;
    TShowAlertForm* ShowAlertForm = nullptr;
    TDisablingDevicesForm* DisablingDevicesForm = nullptr;
    QWidget* opendlgForm = nullptr;

private:
    bool shutDown_ = false;
};

// Builds every window in the program's order and sets the windows' services
// in TGlobal and in TWindows::Services; the back end must have started. Used by main and by the tests.
std::unique_ptr<TWindows> BuildWindows(TGlobal& global, const TWindowsOptions& options = {});

}  // namespace norva
