#pragma once

#include "core/forms_services.h"
#include "core/notify_timer.h"

#include <QString>
#include <QWidget>

#include <chrono>

class QHideEvent;
class QLabel;
class QListWidget;
class QPushButton;

namespace norva {

class TGlobal;
class TWindowStack;
class tPasswordManager;

// Card binding: the selected user gets the card held to the reader within
// ten ticks. While a binding runs the reader is on and card lines come here;
// it is bound only to a user whose level the operator's password reaches.
class TpwdChangeForm : public QWidget, public ICardReceiver {
    Q_OBJECT
public:
    static constexpr int kSeconds = 10;

    TpwdChangeForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack, tPasswordManager& users,
                   std::chrono::milliseconds tick = std::chrono::milliseconds(1000));

    void Open();

    // ICardReceiver: every card line while cards are routed here.
    void SetCardCode(const QString& code) override;
    const QString& CardCode() const { return cardCode_; }

    void LoadUsers();
    void UpBtnClick();
    void DownBtnClick();
    void SetRfidKeyBtnClick();
    void exitBtnClick();

    TNotifyTimer& RfidTimer() { return rfidTmr; }

    QLabel* Label1 = nullptr;
    QListWidget* UsersLb = nullptr;
    QPushButton* UpBtn = nullptr;
    QPushButton* DownBtn = nullptr;
    QPushButton* SetRfidKeyBtn = nullptr;
    QPushButton* exitBtn = nullptr;
    QWidget* rFidPan = nullptr;
    QLabel* rFidCaption = nullptr;  // the seconds left
    QLabel* Label6 = nullptr;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void BuildControls();
    void FormActivate();
    void StartBinding(int level);
    void rfidTmrStartTimer();
    void rfidTmrTimer();
    void rfidTmrStopTimer();
    void RouteCards(bool here);
    void Reader(bool on);

    TGlobal& global_;
    const TOperatorServices& operators_;
    TWindowStack& stack_;
    tPasswordManager& users_;
    TNotifyTimer rfidTmr;
    QString cardCode_;
    QString bindingUser_;   // the user chosen when the binding started
    bool opened_ = false;   // activated since it was last hidden
};

}  // namespace norva
