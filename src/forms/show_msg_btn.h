#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace norva {

class IShowMsgModel;
class TshowMSG;

// A row that docks its buttons as the form does: left ones from the left,
// right ones from the right (the first rightmost), a filling one in between.
class TDockRow : public QWidget {
    Q_OBJECT
public:
    enum class TSide { Left, Right, Fill };
    explicit TDockRow(QWidget* parent);
    void Dock(QWidget* widget, TSide side);
    // Takes out every widget and spacer docked so far: the next opening lays out as the first.
    void Clear();

private:
    QHBoxLayout* left_;
    QHBoxLayout* middle_;
    QHBoxLayout* right_;
    bool filled_ = false;
};

// A group button: opens its sub-panel, behind the password when asked.
class tShowMsgBtn : public QPushButton {
    Q_OBJECT
public:
    tShowMsgBtn(QWidget* parent, QWidget* linkedPanel, std::function<void(std::function<void()>)> askPassword);
    void OpenLinkedPanel();
    QWidget* LinkedPanel() const { return linked_; }
    bool AskPassword = true;

private:
    QPointer<QWidget> linked_;
    std::function<void(std::function<void()>)> askPassword_;
};

// The action buttons of the event message window, rebuilt at every opening
// from the button tokens of the message. Every action works on what the
// window took of the message and on the objects it resolved; most close it.
class TshowMsgBtnFactory : public QObject {
    Q_OBJECT
public:
    TshowMsgBtnFactory(TshowMSG* window, QWidget* line7, QWidget* line8);
    ~TshowMsgBtnFactory() override;

    // One token: a keyword, or a group "Prefix[item:item]". Always true.
    bool AddButton(const QString& spec);
    void Clear();

    const QList<QPointer<QPushButton>>& Buttons() const { return buttons_; }
    const QList<QPointer<QWidget>>& SubPanels() const { return subPanels_; }
    // The button with this caption, first in creation order; null when none.
    QPushButton* FindButton(const QString& caption) const;

    // The actions.
    void SilenceSound();
    void ResetLoop();
    void ResetDevice();
    void ResetZone();
    void AutomationOn();
    void DisableDevice();
    void DisableZone();
    void StopZoneStart();
    void StartZone();
    void SubChannelOff();
    void SubChannelOn();
    void LoopOff();
    void ShowCamera();
    void ShowZoneInfo();

private:
    void AddGroupButton(const QString& prefix, const QStringList& items);
    QPushButton* AddKeywordButton(const QString& keyword, TDockRow* host);
    // Runs `next` once the password dialog proved level 2 or more, and only
    // while the same message is still shown.
    void AskPassword(std::function<void()> next);
    void ApplyContext();
    // Silences the sound and, when the message names a zone, removes that
    // zone's messages of `eventClass`; the model then, else null.
    IShowMsgModel* RemoveShownZoneStarts(int eventClass);
    void Close();
    // The device of the message's loop and address texts; null when either is
    // blank, "0" or not a whole number (`guardsPassed` false then), or the device is missing.
    class TADevice* MessageDevice(bool* guardsPassed) const;
    class TNewShleyf* MessageLoop() const;

    TshowMSG* window_;
    QPointer<TDockRow> line7_;
    QPointer<QWidget> line8_;
    QList<QPointer<QPushButton>> buttons_;
    QList<QPointer<QWidget>> subPanels_;
    QStringList items_;
    quint64 generation_ = 0;
};

}  // namespace norva
