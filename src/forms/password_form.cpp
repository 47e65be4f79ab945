/*
 * Asks the operator for a password or a card and hands the access level found to the callback
 * given to AskLevel. Showing the form on the stack leads to FormActivate, which empties the field
 * and turns the card reader on; typed text then goes through passwd_editboxChange and card lines
 * through SetCardCode, and an accepted one ends in Finish. The shared state is done_, set only
 * while a request waits: both checks ignore input without it, and Finish empties it before
 * answering.
 */
#include "forms/password_form.h"

#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/rs_manager.h"
#include "forms/form_widgets.h"
#include "forms/keypad.h"
#include "operator/password_manager.h"
#include "forms/window_stack.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace norva {

namespace {

const QColor kPasswordBackground(1, 27, 64);

QLabel* MakeLabel(const QString& text, int fontPixels, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(fontPixels);
    label->setFont(font);
    return label;
}

}  // namespace

TPasswordForm::TPasswordForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack,
                             std::chrono::milliseconds blinkInterval, QWidget* parent)
    : QWidget(parent),
      global_(global),
      operators_(operators),
      stack_(stack),
      manager_(std::make_unique<tPasswordManager>(global)),
      wrongPswdTmr(blinkInterval)
{
    setObjectName(QStringLiteral("PasswordForm"));
    manager_->Load();
    BuildControls();
    connect(passwd_editbox, &QLineEdit::textChanged, this, &TPasswordForm::passwd_editboxChange);
    connect(&wrongPswdTmr, &TNotifyTimer::Started, this, &TPasswordForm::BlinkStarted);
    connect(&wrongPswdTmr, &TNotifyTimer::Ticked, this, &TPasswordForm::BlinkTick);
    // The stack's signals carry the window concerned, which may be another one, so both handlers
    // compare the pointer first.
    connect(&stack_, &TWindowStack::Activated, this, [this](QWidget* window) {
        if (window == this)
            FormActivate();
    });
    connect(&stack_, &TWindowStack::Deactivated, this, [this](QWidget* window) {
        if (window == this)
            FormDeactivate();
    });
    stack_.Add(this, TWindowStack::TLayer::Dialog);
    // Without the IsWaiting test, giving way while nobody asks would raise cancelFlag_ and leave a
    // cancel for a later TakeCancelFlag to report.
    stack_.SetGiveWay(this, [this] {
        if (IsWaiting())
            Cancel();
    });
}

TPasswordForm::~TPasswordForm() = default;

void TPasswordForm::BuildControls()
{
    PaintRgb(this, kPasswordBackground);

    passwd_editbox = new QLineEdit(this);
    passwd_editbox->setObjectName(QStringLiteral("passwd_editbox"));
    passwd_editbox->setMaxLength(kMaxLength);
    passwd_editbox->setEchoMode(QLineEdit::Password);
    passwd_editbox->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    passwd_editbox->setAlignment(Qt::AlignCenter);
    passwd_editbox->setFixedHeight(81);
    QFont editFont = passwd_editbox->font();
    editFont.setPixelSize(58);
    passwd_editbox->setFont(editFont);
    passwd_editbox->installEventFilter(this);

    Label5 = MakeLabel(QStringLiteral("Введите пароль"), 40, this);

    auto* Panel1 = new QWidget(this);
    Panel1->setFixedHeight(70);
    auto* panelLayout = new QHBoxLayout(Panel1);
    wrongPswdLbl = MakeLabel(QStringLiteral("Неверный пароль"), 48, Panel1);
    wrongPswdLbl->setStyleSheet(QStringLiteral("color: red;"));
    wrongPswdLbl->hide();
    panelLayout->addWidget(wrongPswdLbl);

    firstvariant = new TKeypad({{"1", "2", "3", "4", "5"}, {"6", "7", "8", "9", "0"}}, passwd_editbox, 113, this);
    firstvariant->setObjectName(QStringLiteral("firstvariant"));

    auto* pnlbottombtn = new QWidget(this);
    pnlbottombtn->setFixedHeight(160);
    auto* bottomLayout = new QHBoxLayout(pnlbottombtn);
    btnBack = TKeypad::MakeButton(QStringLiteral("Стереть"), 58, pnlbottombtn);
    btnCancel = TKeypad::MakeButton(QStringLiteral("Отменить"), 58, pnlbottombtn);
    bottomLayout->addWidget(btnBack);
    bottomLayout->addWidget(btnCancel);
    connect(btnBack, &QPushButton::clicked, this, [this] { PressKey(passwd_editbox, Qt::Key_Backspace); });
    connect(btnCancel, &QPushButton::clicked, this, &TPasswordForm::Cancel);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(200, 40, 200, 40);
    column->addWidget(passwd_editbox);
    column->addWidget(Label5);
    column->addWidget(Panel1);
    column->addWidget(firstvariant, 1);
    column->addWidget(pnlbottombtn);
}

void TPasswordForm::AskLevel(std::function<void(int level)> done)
{
    if (IsWaiting()) {
        global_.Log(QStringLiteral("Пароль уже запрашивается: второй запрос отменён"));
        if (done)
            done(kCancelled);
        return;
    }
    // IsWaiting tests done_ itself, so a null callback becomes an empty lambda; otherwise the
    // dialog just shown would count as idle and ignore what is typed.
    done_ = done ? std::move(done) : [](int) {};
    stack_.Show(this);
}

bool TPasswordForm::TakeCancelFlag()
{
    // Reading resets the flag, so one cancel is reported once. Cancel sets it; Escape goes
    // straight to Finish and does not.
    const bool was = cancelFlag_;
    cancelFlag_ = false;
    return was;
}

void TPasswordForm::FormActivate()
{
    // Opened over the system test, the test's refresh goes on behind it.
    if (operators_.sysTestLeaveFlag)
        *operators_.sysTestLeaveFlag = 0;
    // A table that could not be read is tried again rather than taken as "no
    // users"; a panel without a database is looked at again for one installed since.
    if (!manager_->TableRead())
        manager_->Reload();
    passwd_editbox->clear();
    RouteCardsHere();
    // Forgetting the last card lets the same card be checked again at a new opening.
    lastCardCode_.clear();
    if (stack_.IsActive(this))
        passwd_editbox->setFocus();
    // Sent after RouteCardsHere, so the first card read already has this dialog as its target.
    SendToReader(QStringLiteral("k1"));
}

void TPasswordForm::FormDeactivate()
{
    SendToReader(QStringLiteral("k0"));
    lastCardCode_.clear();
}

void TPasswordForm::RouteCardsHere()
{
    // Target 1 is this dialog; the card binding form takes 0 for itself and restores 1 afterwards.
    if (global_.ManagerDispatcher) {
        if (auto* rs = global_.ManagerDispatcher->Get<TRsManager>(TSlot::Rs))
            rs->SetCardTarget(1);
    }
}

void TPasswordForm::SendToReader(const QString& line)
{
    TManager* rs = global_.ManagerDispatcher ? global_.ManagerDispatcher->GetManager(TSlot::Rs) : nullptr;
    if (rs)
        rs->HandleMessage(Code(TRsCode::SendLine), line);
}

void TPasswordForm::passwd_editboxChange(const QString& text)
{
    // Checking starts at the fourth character: 123 is left alone, 1234 is looked up at once
    // without an enter key. The empty text from clear() also stops here.
    if (text.size() <= 3 || !IsWaiting())
        return;
    if (manager_->NoUsers()) {
        Finish(2);
        return;
    }
    const int level = manager_->CheckPassword(text);
    if (level != 0) {
        Finish(level, manager_->LastAcceptedName());
        return;
    }
    // Level 0 means no match. The timer's start clears the field through BlinkStarted and its
    // ticks blink the warning.
    wrongPswdTmr.SetEnabled(true);
}

void TPasswordForm::BlinkStarted()
{
    passwd_editbox->clear();
}

void TPasswordForm::BlinkTick() { BlinkWarning(wrongPswdTmr, wrongPswdLbl); }

void TPasswordForm::SetCardCode(const QString& code)
{
    // A repeat of the last code is not looked up again, so a card that keeps sending its line
    // costs one check. A refused card leaves the dialog waiting.
    if (!IsWaiting() || code == lastCardCode_)
        return;
    lastCardCode_ = code;
    const int level = manager_->CheckKey(code);
    if (level != 0)
        Finish(level, manager_->LastAcceptedName());
}

void TPasswordForm::Cancel()
{
    cancelFlag_ = true;
    Finish(kCancelled);
}

void TPasswordForm::Finish(int level, const QString& user)
{
    // The callback is moved out and done_ nulled first, since a moved-from std::function has no
    // specified content and IsWaiting must turn false. The callback runs last: it can read
    // LastUserName and ask again, and no later Hide closes a dialog it reopened.
    std::function<void(int)> done = std::move(done_);
    done_ = nullptr;
    lastUserName_ = user;
    passwd_editbox->clear();
    stack_.Hide(this);
    if (done)
        done(level);
}

bool TPasswordForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == passwd_editbox && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        if (IsWaiting())
            Finish(kCancelled);
        else
            passwd_editbox->clear();
        // Returning true consumes Escape, so it goes neither to the line edit nor to its parents.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace norva
