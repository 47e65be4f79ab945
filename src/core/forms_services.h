#pragma once

// What the back end needs of the operator forms. The forms implement these;
// the back end never includes a widget header.

#include <QList>
#include <QString>

#include <cstdint>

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

// The password dialog as a gate before a privileged action.
class IPasswordGate {
public:
    static constexpr int kCancelled = -1;
    virtual ~IPasswordGate() = default;
    // Modal: the access level the operator proved, or kCancelled.
    virtual int AskLevel() = 0;
};

// Until the password dialog exists nothing privileged may pass.
class TCancelledPasswordGate : public IPasswordGate {
public:
    int AskLevel() override { return kCancelled; }
};

// The modal notes and questions of the tiles.
class IOperatorDialogs {
public:
    virtual ~IOperatorDialogs() = default;
    // An information box with an OK button.
    virtual void ShowInfo(const QString& text) = 0;
    // A confirmation with Yes and No; true for Yes.
    virtual bool AskYesNo(const QString& title, const QString& text) = 0;
};

// One user of the panel.
struct tPassWord {
    QString id;
    std::int32_t level = 0;
    QString phone;  // 11 digits in international form without "+"
};

class IPasswordManager {
public:
    virtual ~IPasswordManager() = default;
    virtual bool FindById(std::int32_t id, tPassWord* user) const = 0;
    virtual bool UsersWithLevel(std::int32_t level, QList<tPassWord>* users) const = 0;
    virtual bool GetUsers(QList<tPassWord>* users) const = 0;
};

// The SMS settings window's monitor and balance label.
class ISmsMonitor {
public:
    virtual ~ISmsMonitor() = default;
    virtual void AppendMonitorLine(const QString& line) = 0;
    virtual void SetBalanceText(const QString& text) = 0;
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
    virtual void ResendAll(const QString& target) = 0;
    // The main window's list of all messages: its heading, its lines (the log
    // texts of one event class, every message for class 0) and its panel shown.
    virtual void SetEventTypeHeading(const QString& /*text*/) {}
    virtual void ShowMessagesOfType(std::int32_t /*eventType*/) {}
    virtual void ShowAllEventsPanel() {}
};

}  // namespace norva
