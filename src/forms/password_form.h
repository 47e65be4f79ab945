#pragma once

#include "core/forms_services.h"
#include "core/notify_timer.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace norva {

class TGlobal;
class TKeypad;
class TWindowStack;
class tPasswordManager;

// The password dialog before every privileged action. A password typed on the
// keypad or a presented card ends it with the user's level; an empty user table
// gives 2 to any four characters; "Отменить" and Escape give kCancelled. It
// lives on the stack's dialog layer and answers its caller once, by callback.
class TPasswordForm : public QWidget, public IAccessGate, public ICardReceiver {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 5;

    // Creating the dialog creates and loads the user list.
    TPasswordForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack,
                  std::chrono::milliseconds blinkInterval = std::chrono::milliseconds(300), QWidget* parent = nullptr);
    ~TPasswordForm() override;

    // IAccessGate. A second ask while one waits is answered kCancelled at once.
    void AskLevel(std::function<void(int level)> done) override;
    bool IsWaiting() const override { return static_cast<bool>(done_); }
    bool TakeCancelFlag() override;
    // The user whose password or card the last check accepted; empty after a
    // cancel and when an empty user table let any four characters pass.
    QString LastUserName() const override { return lastUserName_; }
    // ICardReceiver: the serial link's card lines while the reader is on.
    void SetCardCode(const QString& code) override;

    tPasswordManager& PasswordManager() const { return *manager_; }

    QLineEdit* Edit() const { return passwd_editbox; }
    QLabel* WrongPasswordLabel() const { return wrongPswdLbl; }
    TKeypad* Keypad() const { return firstvariant; }
    QPushButton* BackButton() const { return btnBack; }
    QPushButton* CancelButton() const { return btnCancel; }
    TNotifyTimer& WrongPasswordTimer() { return wrongPswdTmr; }

private:
    void BuildControls();
    void FormActivate();
    void FormDeactivate();
    void passwd_editboxChange(const QString& text);
    void BlinkStarted();
    void BlinkTick();
    void Cancel();
    void Finish(int level, const QString& user = {});
    void SendToReader(const QString& line);
    void RouteCardsHere();
    bool eventFilter(QObject* watched, QEvent* event) override;

    TGlobal& global_;
    const TOperatorServices& operators_;
    TWindowStack& stack_;
    std::unique_ptr<tPasswordManager> manager_;
    QLineEdit* passwd_editbox = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* wrongPswdLbl = nullptr;
    TKeypad* firstvariant = nullptr;
    QPushButton* btnBack = nullptr;
    QPushButton* btnCancel = nullptr;
    TNotifyTimer wrongPswdTmr;

    bool cancelFlag_ = false;
    QString lastCardCode_;
    QString lastUserName_;
    std::function<void(int)> done_;  // set while a check waits
};

}  // namespace norva
