#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QHideEvent;
class QLabel;
class QListWidget;
class QPushButton;

namespace norva {

class TADevice;
class TGlobal;
struct TOperatorServices;
class TNewShleyf;
class TWindowStack;
class Tzone;

// What tells the blocking list from the disabling dialog; the rest is shared.
struct TDeviceListKind {
    enum class TFlag { Blocked, Disabled };
    TFlag flag = TFlag::Blocked;
    QString objectName;
    QString title;
    QString chooserText;
    QString applyText;  // the action that opens the chooser
    QString undoText;   // the action on the selected line
    QString zoneSuffix;
    QString deviceSuffix;
    QString noneLine;
    QString zoneEvent;
    QString deviceEvent;
    // A blocked device is only marked; a disabled one is told so on its loop.
    bool busyNoteForDevice = false;
    // The zone block lets the note paint before the work.
    bool queueZoneWork = false;

    static const TDeviceListKind& Blocking();
    static const TDeviceListKind& Disabling();
};

// The lines, the counters and the changes of both lists, without widgets.
// Zones, loops and devices are found anew for every step: the installation
// may be reloaded while a dialog waits.
class TDeviceListLogic {
public:
    TDeviceListLogic(TGlobal& global, const TDeviceListKind& kind);

    // Rebuilds the lines and the counters: zones in the zone manager's order,
    // then every existing device of every loop by loop number and address.
    QStringList BuildLines();
    int ZoneCount() const { return zoneCount_; }
    int DeviceCount() const { return deviceCount_; }

    // The selected line's object switched back; a summary line changes nothing.
    // True when an object was found.
    bool Undo(const QString& line);
    // Once nothing is listed, the class-6 messages go from the screen.
    void RemoveClassSixWhenNone();

    Tzone* FindZone(int number) const;
    TNewShleyf* FindLoop(int number) const;
    TADevice* FindDevice(int loopNumber, int address) const;
    // The keypad's upper limits.
    int ZoneEntryMax() const;
    int LoopEntryMax() const;
    int AddressEntryMax(int loopNumber) const;

    // Sets the flag and raises the zone's or device's event. False when not found.
    bool ApplyToZone(int number);
    bool ApplyToDevice(int loopNumber, int address);

    const TDeviceListKind& Kind() const { return kind_; }

private:
    bool Flagged(const Tzone& zone) const;
    bool Flagged(const TADevice& device) const;
    QList<TNewShleyf*> LoopsByNumber() const;
    void RaiseZoneEvent(const Tzone& zone);
    void RaiseDeviceEvent(const TADevice& device);

    TGlobal& global_;
    const TDeviceListKind& kind_;
    int zoneCount_ = 0;
    int deviceCount_ = 0;
};

// The window both lists share: the list, the chooser over it and the bottom bar.
class TDeviceListForm : public QWidget {
    Q_OBJECT
public:
    TDeviceListForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack,
                    const TDeviceListKind& kind);

    // Shows the window; its activation refreshes the list.
    void Open();
    void RefreshList();
    TDeviceListLogic& Logic() { return logic_; }

    void upBtnClick();
    void downBtnClick();
    void DoBlockBtnClick();
    void doUnblockBtnClick();
    void doBlockZoneBtnClick();
    void doBlockAuBtnClick();
    void CancelChooseBtnClick();
    void ExitBtnClick();

    QLabel* MainLbl = nullptr;
    QListWidget* BlockingListBox = nullptr;
    QWidget* ChooseActionPanel = nullptr;
    QLabel* doBlockingLBl = nullptr;
    QPushButton* doBlockZoneBtn = nullptr;
    QPushButton* doBlockAuBtn = nullptr;
    QPushButton* CancelChooseBtn = nullptr;
    QWidget* bottomBar = nullptr;
    QPushButton* upbtn = nullptr;
    QPushButton* downbtn = nullptr;
    QPushButton* DoBlockBtn = nullptr;
    QPushButton* doUnblockBtn = nullptr;
    QPushButton* ExitBtn = nullptr;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void BuildControls();
    void FormActivate();
    void ApplyAction(bool apply);
    // Asks the keypad for a number from 1 to `max` (the "%1" of `prompt`);
    // `then` gets an accepted one while this window lives. Nothing while the
    // keypad is missing or busy.
    void AskNumberUpTo(const QString& prompt, int max, std::function<void(int)> then);
    void AskAddress(int loopNumber);
    void ApplyDevice(int loopNumber, int address);
    void Done();
    // The chooser up on a proven level; it goes with the grant.
    void OpenChooser();
    void CloseChooser();
    // Another screen took over: chooser, grant and selection go.
    void Leave();

    TGlobal& global_;
    const TOperatorServices& operators_;
    TWindowStack& stack_;
    TDeviceListLogic logic_;
    bool opened_ = false;  // activated since it was last hidden
    bool granted_ = false;  // the chooser's password was given for this opening
};

}  // namespace norva
