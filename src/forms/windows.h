#pragma once

#include "core/forms_services.h"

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

// A window not built yet: an empty full-screen page that says so in the log
// when something shows it.
class TWindowPlaceholder : public QWidget {
    Q_OBJECT
public:
    TWindowPlaceholder(const QString& name, TGlobal& global);
    const QString& Name() const { return name_; }
    void NoteShown();

private:
    QString name_;
    TGlobal& global_;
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

    // Services, and the stand-ins of the windows that are not built yet.
    std::unique_ptr<TCommandWorker> OwnWorker;
    TQuitProgram Quit;
    TCancelledAccessGate CancelledGate;
    TCancelledNumberEntry CancelledEntry;
    TCancelledFileChooser CancelledChooser;
    TOperatorDialogs* Dialogs = nullptr;
    std::unique_ptr<TFrontPanelInputs> Inputs;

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
// in TGlobal; the back end must have started. Used by main and by the tests.
std::unique_ptr<TWindows> BuildWindows(TGlobal& global, const TWindowsOptions& options = {});

}  // namespace norva
