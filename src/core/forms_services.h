#pragma once

// What the back end needs of the operator forms. The forms implement these;
// the back end never includes a widget header.

#include "core/command_runner.h"
#include "core/manager_code.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace norva {

class TNewShleyf;

// The full-screen info popup.
class IInfoPopup {
public:
    virtual ~IInfoPopup() = default;
    virtual void SetText(const QString& text) = 0;
    virtual void SetDuration(int seconds) = 0;
    // Made visible and brought to the front; hides itself after its duration.
    virtual void ShowPopup() = 0;
};

// The main window's inputs and controls that the back end drives.
class IMainForm {
public:
    virtual ~IMainForm() = default;
    virtual void SetButtonsPort(std::uint8_t value) = 0;
    virtual void SetPowerPort(std::uint8_t value) = 0;
    virtual void OnMainsInput(bool on) = 0;
    virtual void OnReserveInput(bool on) = 0;
    virtual void OnAuxPowerInput(bool on) = 0;
    virtual void OnDoorInput(bool open) = 0;
    virtual void OnEmergencyStartInput(bool on) = 0;
    virtual void OnEmergencyStopInput(bool on) = 0;
    virtual void HideLoadingPanel() = 0;
    virtual bool NextBootEngineerModeChecked() const = 0;
    virtual void SetEngineerModeChecked(bool on) = 0;
    virtual void HideServiceChecks() = 0;
    virtual void SetSoundOffPanelColor(std::uint32_t color) = 0;
    virtual void SetLinkIndicatorColor(int link, std::uint32_t color) = 0;
    // The stored front-panel states (1/0) that the Modbus map reads; until the
    // inputs are wired, their initial values.
    virtual int DoorState() const { return 1; }
    virtual int MainsState() const { return 0; }
    virtual int ReserveState() const { return 0; }
};

// Card readers: the password dialog and the card-binding window take card codes.
class ICardReceiver {
public:
    virtual ~ICardReceiver() = default;
    virtual void SetCardCode(const QString& code) = 0;
};

// The system-test window.
class ISystemTest {
public:
    virtual ~ISystemTest() = default;
    virtual void AddLoopPage(TNewShleyf* loop) = 0;
    virtual void AddLoopDevices(std::uint8_t systemId, std::uint8_t channel) = 0;
    // Drops the device tiles of a loop (number in decimal) before it is re-read.
    virtual void RemoveLoopTiles(const QString& /*loopNumber*/) {}
    // Frees every loop page and hides the loop buttons: the loops are going.
    virtual void FreeAllLoopPages() {}
};

// The password dialog as a gate before a privileged action. It opens without
// a nested event loop and answers once, by callback, when the operator is done:
// the level proved, or kCancelled. Callers carry their next steps in the callback
// and check again there that their objects still exist.
class IAccessGate {
public:
    static constexpr int kCancelled = -1;
    virtual ~IAccessGate() = default;
    virtual void AskLevel(std::function<void(int level)> done) = 0;
    // The dialog is open and waiting for an answer: a second caller must not open it.
    virtual bool IsWaiting() const = 0;
    // True once after "Отменить" ended the last check.
    virtual bool TakeCancelFlag() = 0;
    // The name of the user who passed the last check, for the archive; empty when unknown.
    virtual QString LastUserName() const { return {}; }
};

// Until the password dialog exists nothing privileged may pass.
class TCancelledAccessGate : public IAccessGate {
public:
    void AskLevel(std::function<void(int level)> done) override
    {
        if (done)
            done(kCancelled);
    }
    bool IsWaiting() const override { return false; }
    bool TakeCancelFlag() override { return false; }
};

// What a caller asks of the shared numeric keypad. No range when both bounds are 0.
struct TNumberRequest {
    QString prompt;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    bool floatMode = false;    // decimal entry; the separator key shows
    QString valueText;         // put into the edit first (the register editor)
    bool setValueText = false;
};

struct TNumberAnswer {
    bool accepted = false;         // "Ввод" accepted; false when cancelled
    std::int32_t intValue = -1;    // integer mode: the text as a whole number, -1 when not one
    float floatValue = 0.0F;       // decimal mode
    QString text;                  // the edit's text at "Ввод"
};

// The numeric keypad dialog, answering by callback like the gate.
class INumberEntry {
public:
    virtual ~INumberEntry() = default;
    virtual void AskNumber(const TNumberRequest& request, std::function<void(const TNumberAnswer&)> done) = 0;
    virtual bool IsWaiting() const = 0;
};

// Until the keypad exists every entry is cancelled.
class TCancelledNumberEntry : public INumberEntry {
public:
    void AskNumber(const TNumberRequest&, std::function<void(const TNumberAnswer&)> done) override
    {
        if (done)
            done(TNumberAnswer{});
    }
    bool IsWaiting() const override { return false; }
};

// The notes and questions of the tiles and forms. Questions answer by callback.
class IOperatorDialogs {
public:
    virtual ~IOperatorDialogs() = default;
    // An information box with an OK button.
    virtual void ShowInfo(const QString& text) = 0;
    // A confirmation with Yes and No; `done` gets true for Yes.
    virtual void AskYesNo(const QString& title, const QString& text, std::function<void(bool yes)> done) = 0;
};

// Ends the program (the engineering page's "DIE", a configuration change).
// One hook, so tests record the call instead of the process ending.
class IProgramExit {
public:
    virtual ~IProgramExit() = default;
    virtual void ExitProgram() = 0;
};

// The file chooser. Kinds of root: 0 the old configurations, 3 the whole file
// system, anything else the removable media.
struct TFileChoice {
    int rootKind = 1;
    QString mask = QStringLiteral("*.*");
    QString title;
    QString fileName;  // proposed name
};

class IFileChooser {
public:
    virtual ~IFileChooser() = default;
    // `done` gets true and the chosen path after "Ввод", false after cancel.
    virtual void ChooseFile(const TFileChoice& choice, std::function<void(bool chosen, const QString& path)> done) = 0;
    virtual bool IsWaiting() const = 0;
    // Ends a waiting choice as cancelled (the main window taking the screen back).
    virtual void Cancel() = 0;
};

// Until the chooser exists every choice is cancelled.
class TCancelledFileChooser : public IFileChooser {
public:
    void ChooseFile(const TFileChoice&, std::function<void(bool, const QString&)> done) override
    {
        if (done)
            done(false, QString());
    }
    bool IsWaiting() const override { return false; }
    void Cancel() override {}
};

// Long external commands (board set-up, clock, configuration changes) run in
// order on one worker thread; the result comes back on the GUI thread.
class ICommandWorker {
public:
    virtual ~ICommandWorker() = default;
    // Runs the commands in order; with stopOnFailure a command runs only when
    // the one before exited 0. `done` (GUI thread) gets one result per command run.
    virtual void RunInOrder(const QList<QStringList>& commands, bool stopOnFailure,
                            std::function<void(const QList<TCommandResult>& results)> done) = 0;
    // As RunInOrder, with the commands made on the worker as the batch starts
    // (`make` must be safe on any thread); a worker that runs each batch at
    // once makes them at once.
    virtual void RunMadeInOrder(std::function<QList<QStringList>()> make, bool stopOnFailure,
                                std::function<void(const QList<TCommandResult>& results)> done)
    {
        RunInOrder(make(), stopOnFailure, std::move(done));
    }
    // Runs `work` on the worker after the batches queued before it, then
    // `done` on the GUI thread: file work too long for the GUI thread.
    virtual void RunTask(std::function<void()> work, std::function<void()> done) = 0;
};

// The operator's dialogs and the program's hooks as the windows and tiles reach
// them. The windows' builder owns one and fills it as the windows are made, so a
// window asks the one in place at the time; a test fills its own with fakes.
// Null: none yet.
struct TOperatorServices {
    IAccessGate* accessGate = nullptr;        // the password dialog before a privileged action
    INumberEntry* numberEntry = nullptr;      // the shared numeric keypad
    IOperatorDialogs* dialogs = nullptr;      // notes and Yes/No questions
    IFileChooser* fileChooser = nullptr;
    IProgramExit* programExit = nullptr;      // ends the program; tests record it
    ICommandWorker* commandWorker = nullptr;  // long commands in order, off the GUI thread
    // Set when the operator leaves the system test; a dialog opened over it clears it,
    // so the test's polling goes on under the dialog.
    std::uint8_t* sysTestLeaveFlag = nullptr;
};

// One user of the panel.
struct tPassWord {
    QString id;
    std::int32_t level = 0;
    QString phone;  // 11 digits in international form without "+"
    QString name{};  // the user name
};

class IPasswordManager {
public:
    virtual ~IPasswordManager() = default;
    virtual bool FindById(std::int32_t id, tPassWord* user) const = 0;
    virtual bool UsersWithLevel(std::int32_t level, QList<tPassWord>* users) const = 0;
    virtual bool GetUsers(QList<tPassWord>* users) const = 0;
    // A login by name and password (the OPC UA session): true and the user when
    // both match one user exactly. The password never leaves the manager.
    virtual bool CheckUserPassword(const QString& /*name*/, const QString& /*password*/, tPassWord* /*user*/) const
    {
        return false;
    }
};

// The SMS settings window's monitor and balance label.
class ISmsMonitor {
public:
    virtual ~ISmsMonitor() = default;
    virtual void AppendMonitorLine(const QString& line) = 0;
    virtual void SetBalanceText(const QString& text) = 0;
};

// The on-screen message manager's codes (slot 7, TMsgManager); the core's
// senders need them too.
enum class TMsgCode {
    Clear = 0,
    Show = 2,
    RemoveZoneClass = 3,
    RemoveZone = 4,
    RemoveDevice = 5,
    Nothing = 6,
    RemoveMatching = 7,
};

// The on-screen message manager's own operations beside its coded messages.
class IMsgManager {
public:
    virtual ~IMsgManager() = default;
    virtual QString GetSoundText() const = 0;
    virtual bool RemoveByZone(const QString& zoneNumber) = 0;
    virtual bool RemoveByLoop(const QString& loopNumber) = 0;
    virtual bool RemoveByDevice(const QString& loopNumber, const QString& address) = 0;
    virtual bool RemoveByType(std::int32_t eventType) = 0;
    // The tiles of one event class in a zone; nothing to remove without tiles.
    virtual bool RemoveByZoneAndType(const QString& /*zoneNumber*/, int /*eventClass*/) { return false; }
    virtual void ResendAll(const QString& target) = 0;
    // The main window's list of all messages: its heading, its lines (the log
    // texts of one event class, every message for class 0) and its panel shown.
    virtual void SetEventTypeHeading(const QString& /*text*/) {}
    virtual void ShowMessagesOfType(std::int32_t /*eventType*/) {}
    virtual void ShowAllEventsPanel() {}
};

}  // namespace norva
