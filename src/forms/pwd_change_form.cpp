/*
 * Lists the users and binds a card held to the reader to the selected one. SetRfidKeyBtnClick asks
 * the access gate for a level, StartBinding compares it with the user's and enables rfidTmr, and
 * the timer's start, tick and stop handlers carry the binding through. SetCardCode only stores a
 * code in cardCode_, which the next tick examines. A bound card, a refused one, a timeout and
 * hiding the window all end by disabling the timer, whose stop handler turns the reader off and
 * routes cards back to the password dialog.
 */
#include "forms/pwd_change_form.h"

#include "core/global.h"
#include "devices/rs_manager.h"
#include "forms/form_widgets.h"
#include "operator/password_manager.h"
#include "forms/window_stack.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norva {

TpwdChangeForm::TpwdChangeForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack,
                               tPasswordManager& users, std::chrono::milliseconds tick)
    : global_(global), operators_(operators), stack_(stack), users_(users), rfidTmr(tick)
{
    setObjectName(QStringLiteral("pwdChangeForm"));
    setWindowTitle(QStringLiteral("Изменение паролей"));
    BuildControls();
    setCursor(Qt::BlankCursor);
    // With opened_, FormActivate runs once per opening. If it ran again when the password dialog
    // closes over this form, the selection would jump to the first row before StartBinding reads
    // it.
    stack_.AddActivatedOnce(this, opened_, [this] { FormActivate(); });
    connect(&rfidTmr, &TNotifyTimer::Started, this, &TpwdChangeForm::rfidTmrStartTimer);
    connect(&rfidTmr, &TNotifyTimer::Ticked, this, &TpwdChangeForm::rfidTmrTimer);
    connect(&rfidTmr, &TNotifyTimer::Stopped, this, &TpwdChangeForm::rfidTmrStopTimer);
}

void TpwdChangeForm::BuildControls()
{
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#pwdChangeForm, QWidget#rFidPan { background-color: #011b40; }"
                                 "QLabel { color: white; } QPushButton { font-size: 27px; }"));
    QFont big = font();
    big.setPixelSize(40);

    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Изменение паролей"), this);
    QFont title = big;
    title.setUnderline(true);
    Label1->setFont(title);
    Label1->setAlignment(Qt::AlignCenter);
    layout->addWidget(Label1);
    UsersLb = new QListWidget(this);
    UsersLb->setFont(big);
    UsersLb->setStyleSheet(QStringLiteral("QListWidget { color: white; background-color: #2f3485; }"
                                          "QListWidget::item { height: 55px; }"));
    layout->addWidget(UsersLb, 1);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("BottomBtnPnl"));
    bar->setFixedHeight(150);
    auto* barLayout = new QHBoxLayout(bar);
    UpBtn = BarButton(QStringLiteral("Вверх"), 200, bar);
    DownBtn = BarButton(QStringLiteral("Вниз"), 200, bar);
    SetRfidKeyBtn = BarButton(QStringLiteral("Привязать карту доступа"), 0, bar);
    exitBtn = BarButton(QStringLiteral("Выход"), 200, bar);
    barLayout->addWidget(UpBtn);
    barLayout->addWidget(DownBtn);
    barLayout->addWidget(SetRfidKeyBtn, 1);
    barLayout->addWidget(exitBtn);
    layout->addWidget(bar);

    // Covers the whole window while a binding runs.
    rFidPan = new QWidget(this);
    rFidPan->setObjectName(QStringLiteral("rFidPan"));
    rFidPan->setAttribute(Qt::WA_StyledBackground, true);
    auto* panel = new QVBoxLayout(rFidPan);
    panel->setContentsMargins(0, 100, 0, 0);
    Label6 = new QLabel(QStringLiteral("Прислоните карту к считывателю"), rFidPan);
    Label6->setFont(big);
    Label6->setAlignment(Qt::AlignHCenter);
    rFidCaption = new QLabel(rFidPan);
    rFidCaption->setFont(big);
    rFidCaption->setAlignment(Qt::AlignCenter);
    auto* arrow = new QWidget(rFidPan);
    arrow->setObjectName(QStringLiteral("arrowPnl"));
    arrow->setFixedSize(637 + 139, 107);
    arrow->setStyleSheet(QStringLiteral("QWidget#arrowPnl { border: 2px solid white; }"));
    panel->addWidget(Label6);
    panel->addWidget(rFidCaption, 1);
    panel->addWidget(arrow, 0, Qt::AlignHCenter);
    rFidPan->hide();

    connect(UpBtn, &QPushButton::clicked, this, &TpwdChangeForm::UpBtnClick);
    connect(DownBtn, &QPushButton::clicked, this, &TpwdChangeForm::DownBtnClick);
    connect(SetRfidKeyBtn, &QPushButton::clicked, this, &TpwdChangeForm::SetRfidKeyBtnClick);
    connect(exitBtn, &QPushButton::clicked, this, &TpwdChangeForm::exitBtnClick);
}

void TpwdChangeForm::Open() { stack_.Show(this); }

void TpwdChangeForm::hideEvent(QHideEvent* event)
{
    opened_ = false;
    // The reader must not stay on, nor cards routed here, once the window is gone.
    rfidTmr.SetEnabled(false);
    QWidget::hideEvent(event);
}

void TpwdChangeForm::FormActivate()
{
    LoadUsers();
    if (UsersLb->count() > 0)
        UsersLb->setCurrentRow(0);
}

void TpwdChangeForm::LoadUsers()
{
    UsersLb->clear();
    QList<tPassWord> users;
    users_.GetUsers(&users);
    for (const tPassWord& user : users)
        UsersLb->addItem(user.name);
}

void TpwdChangeForm::UpBtnClick()
{
    if (UsersLb->currentRow() >= 1)
        UsersLb->setCurrentRow(UsersLb->currentRow() - 1);
}

void TpwdChangeForm::DownBtnClick()
{
    // With no selection currentRow is -1: a filled list then moves to row 0, while an empty one
    // fails 0 < 0 and stays.
    if (UsersLb->currentRow() + 1 < UsersLb->count())
        UsersLb->setCurrentRow(UsersLb->currentRow() + 1);
}

void TpwdChangeForm::exitBtnClick() { stack_.Hide(this); }

void TpwdChangeForm::SetRfidKeyBtnClick()
{
    IAccessGate* gate = operators_.accessGate;
    if (!gate) {
        global_.Log(QStringLiteral("Привязка карты: нет окна пароля, карта не привязана"));
        return;
    }
    // A second press while the password dialog waits or a binding runs must not start another
    // request.
    if (gate->IsWaiting() || rfidTmr.Enabled())
        return;
    // The answer comes later, when this form may already be gone, hence the QPointer.
    gate->AskLevel([self = QPointer<TpwdChangeForm>(this)](int level) {
        if (self)
            self->StartBinding(level);
    });
}

void TpwdChangeForm::StartBinding(int level)
{
    if (level < 2)
        return;
    const QListWidgetItem* item = UsersLb->currentItem();
    // The name is copied now, so moving the selection later does not change who gets the card.
    bindingUser_ = item ? item->text() : QString();
    if (item) {
        // A card must not give more than the operator's own password does.
        QList<tPassWord> users;
        users_.GetUsers(&users);
        int userLevel = 0;
        bool found = false;
        for (const tPassWord& user : users)
            if (user.name == bindingUser_) {
                // Names can repeat, and the highest level among them counts: with 1 and 3 under
                // one name, an operator of level 2 is refused. The first match sets the level
                // outright.
                userLevel = found ? std::max(userLevel, user.level) : user.level;
                found = true;
            }
        // A listed user may have left the table since the list was filled; that is refused like a
        // level too high.
        if (!found || userLevel > level) {
            global_.ShowInfo(QStringLiteral("Ошибка доступа"));
            global_.Log(QStringLiteral("Привязка карты: уровень пользователя %1 выше уровня оператора").arg(bindingUser_));
            return;
        }
    }
    RouteCards(true);
    rfidTmr.SetEnabled(true);
    rFidPan->setGeometry(rect());
    rFidPan->show();
    rFidPan->raise();
}

void TpwdChangeForm::rfidTmrStartTimer()
{
    // A code left from before would be bound on the first tick.
    cardCode_.clear();
    // The caption doubles as the counter: rfidTmrTimer reads the number back from it.
    rFidCaption->setText(QString::number(kSeconds));
    rFidPan->setGeometry(rect());
    rFidPan->show();
    rFidPan->raise();
    // Cards are routed here before the reader is switched on, so the first line does not go to the
    // password dialog.
    RouteCards(true);
    Reader(true);
}

void TpwdChangeForm::rfidTmrTimer()
{
    // The card is looked at before the time, so one that arrived ahead of the last tick still
    // counts. Blank text is taken as no card.
    if (!cardCode_.trimmed().isEmpty()) {
        QString owner;
        users_.FindByKey(cardCode_, &owner);
        QString text;
        // A null owner means nobody holds the key; an empty but non-null name would still count as
        // taken.
        if (!owner.isNull()) {
            text = QStringLiteral("Карта уже привязанна к пользователю: ") + owner;
        } else if (bindingUser_.isEmpty()) {
            global_.Log(QStringLiteral("Привязка карты: пользователь не выбран, карта не привязана"));
        } else if (users_.BindKey(bindingUser_, cardCode_)) {
            cardCode_.clear();
            text = QStringLiteral("Карта привязанна к пользователю: ") + bindingUser_;
        } else {
            text = QStringLiteral("Карта не привязана к пользователю: ") + bindingUser_;
        }
        if (!text.isEmpty())
            global_.ShowInfo(text);
        // Whatever the outcome, one card ends the binding; another try starts again from the
        // button and the password.
        rfidTmr.SetEnabled(false);
        return;
    }
    // Starting from 10, the first tick shows 9 and the tenth reaches 0 and ends the wait.
    const int left = rFidCaption->text().toInt() - 1;
    rFidCaption->setText(QString::number(left));
    if (left <= 0) {
        global_.ShowInfo(QStringLiteral("Время Истекло"));
        rfidTmr.SetEnabled(false);
    }
}

void TpwdChangeForm::rfidTmrStopTimer()
{
    rFidPan->hide();
    // The target goes back to the password dialog before the reader is off; a late line there is
    // ignored unless a request waits.
    RouteCards(false);
    cardCode_.clear();
    Reader(false);
}

void TpwdChangeForm::SetCardCode(const QString& code)
{
    // Only stored: the next tick acts on it, and a newer code replaces an older one.
    if (code != cardCode_)
        cardCode_ = code;
}

void TpwdChangeForm::RouteCards(bool here)
{
    if (auto* rs = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TRsManager>(TSlot::Rs) : nullptr)
        rs->SetCardTarget(here ? 0 : 1);
}

void TpwdChangeForm::Reader(bool on)
{
    auto* rs = global_.ManagerDispatcher ? global_.ManagerDispatcher->GetManager(TSlot::Rs) : nullptr;
    if (!rs) {
        global_.Log(QStringLiteral("Привязка карты: нет последовательного канала, считыватель не переключён"));
        return;
    }
    rs->HandleMessage(Code(TRsCode::SendLine), on ? QStringLiteral("k1") : QStringLiteral("k0"));
}

}  // namespace norva
