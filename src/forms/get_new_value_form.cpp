/*
 * Asks the operator for one whole or decimal number on a touch keypad and hands the result to a
 * callback. AskNumber stores the callback, limits and mode, then shows the form through the window
 * stack. Enter checks the entry against the limits: a rejected one starts the warning timer and
 * leaves the form open, an accepted one goes to Close. Cancel goes to Close too, with a default
 * answer. Close resets the form before it runs the callback, so one request is served at a time.
 */
#include "forms/get_new_value_form.h"

#include "core/global.h"
#include "forms/form_widgets.h"
#include "forms/keypad.h"
#include "forms/window_stack.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace norva {

namespace {

const QColor kValueFormBackground(1, 27, 64);

}  // namespace

TGetNewValueForm::TGetNewValueForm(TGlobal& global, TWindowStack& stack, std::chrono::milliseconds blinkInterval,
                                   QWidget* parent)
    : QWidget(parent), global_(global), stack_(stack), WrongValueTmr(blinkInterval)
{
    setObjectName(QStringLiteral("GetNewValueForm"));
    // Taken from the system locale, the same one GetFloatValue parses with, so the text delimBtn
    // inserts is understood on Enter.
    separator_ = QLocale::system().decimalPoint();
    BuildControls();
    connect(&WrongValueTmr, &TNotifyTimer::Started, this, &TGetNewValueForm::BlinkStarted);
    connect(&WrongValueTmr, &TNotifyTimer::Ticked, this, &TGetNewValueForm::BlinkTick);
    // The stack reports activation for its other windows too, hence the check for this one.
    connect(&stack_, &TWindowStack::Activated, this, [this](QWidget* window) {
        if (window == this)
            FormActivate();
    });
    stack_.Add(this, TWindowStack::TLayer::Dialog);
    // When the stack makes this form give way, an open request is cancelled rather than dropped,
    // so its caller still gets an answer.
    stack_.SetGiveWay(this, [this] {
        if (IsWaiting())
            btnCancelClick();
    });
}

void TGetNewValueForm::BuildControls()
{
    PaintRgb(this, kValueFormBackground);

    GetNewValueForm_editbox = new QLineEdit(this);
    GetNewValueForm_editbox->setObjectName(QStringLiteral("GetNewValueForm_editbox"));
    GetNewValueForm_editbox->setMaxLength(kMaxLength);
    GetNewValueForm_editbox->setAlignment(Qt::AlignCenter);
    GetNewValueForm_editbox->setFixedHeight(138);
    QFont editFont = GetNewValueForm_editbox->font();
    editFont.setPixelSize(107);
    GetNewValueForm_editbox->setFont(editFont);

    CaptionLabel = new QLabel(this);
    CaptionLabel->setAlignment(Qt::AlignCenter);
    CaptionLabel->setWordWrap(true);
    QFont captionFont = CaptionLabel->font();
    captionFont.setPixelSize(40);
    CaptionLabel->setFont(captionFont);

    wrongValueLbl = new QLabel(QStringLiteral("Недопустимое значение"), this);
    wrongValueLbl->setAlignment(Qt::AlignCenter);
    wrongValueLbl->setStyleSheet(QStringLiteral("color: red;"));
    wrongValueLbl->setFont(captionFont);
    wrongValueLbl->hide();
    // The fixed-height panel keeps its place while the label inside is hidden, so the keys below
    // do not shift as the warning blinks.
    auto* wrongPanel = new QWidget(this);
    wrongPanel->setFixedHeight(60);
    (new QHBoxLayout(wrongPanel))->addWidget(wrongValueLbl);

    keypad_ = new TKeypad({{"1", "2", "3", "4", "5"}, {"6", "7", "8", "9", "0"}}, GetNewValueForm_editbox, 107, this);
    delimBtn = TKeypad::MakeButton(separator_, 107, this);
    delimBtn->hide();
    btnBack = TKeypad::MakeButton(QStringLiteral("Стереть"), 58, this);
    btnCancel = TKeypad::MakeButton(QStringLiteral("Отменить"), 58, this);
    btnEnter = TKeypad::MakeButton(QStringLiteral("Ввод"), 80, this);
    connect(btnBack, &QPushButton::clicked, this, [this] { PressKey(GetNewValueForm_editbox, Qt::Key_Backspace); });
    connect(btnCancel, &QPushButton::clicked, this, &TGetNewValueForm::btnCancelClick);
    connect(btnEnter, &QPushButton::clicked, this, &TGetNewValueForm::btnEnterClick);
    connect(delimBtn, &QPushButton::clicked, this, &TGetNewValueForm::delimBtnClick);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(delimBtn);
    bottom->addWidget(btnBack);
    bottom->addWidget(btnCancel);
    auto* keys = new QVBoxLayout;
    keys->addWidget(keypad_, 2);
    keys->addLayout(bottom, 1);
    auto* keysAndEnter = new QHBoxLayout;
    keysAndEnter->addLayout(keys, 4);
    keysAndEnter->addWidget(btnEnter, 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(100, 30, 100, 30);
    column->addWidget(GetNewValueForm_editbox);
    column->addWidget(CaptionLabel);
    column->addWidget(wrongPanel);
    column->addLayout(keysAndEnter, 1);
}

void TGetNewValueForm::AskNumber(const TNumberRequest& request, std::function<void(const TNumberAnswer&)> done)
{
    // A request made while another is open is answered at once with a default answer; the open one
    // keeps its callback, limits and text.
    if (IsWaiting()) {
        global_.Log(QStringLiteral("Ввод числа уже идёт: второй запрос отменён"));
        if (done)
            done(TNumberAnswer{});
        return;
    }
    // A missing callback is replaced by one that does nothing, so done_ holds something callable
    // for as long as the request is open.
    done_ = done ? std::move(done) : [](const TNumberAnswer&) {};
    SetPrompt(request.prompt);
    Minimum = request.minimum;
    Maximum = request.maximum;
    intValue_ = -1;
    SetFloatMode(request.floatMode);
    if (request.setValueText)
        SetValueText(request.valueText);
    stack_.Show(this);
}

void TGetNewValueForm::SetPrompt(const QString& text)
{
    if (CaptionLabel->text() != text)
        CaptionLabel->setText(text);
}

void TGetNewValueForm::SetValueText(const QString& text)
{
    if (text == lastValueText_)
        return;
    lastValueText_ = text;
    GetNewValueForm_editbox->setText(text);
}

void TGetNewValueForm::SetFloatMode(bool on)
{
    decimalMode_ = on;
    delimBtn->setVisible(on);
}

// Gives -1 for text that is not a whole number in int range: empty, "1.5" and "3000000000" all
// yield -1. Limits such as 1 to 100 then reject it, but with both limits 0 it passes as the
// answer.
std::int32_t TGetNewValueForm::GetIntValue() const
{
    bool ok = false;
    const int value = GetNewValueForm_editbox->text().toInt(&ok, 10);
    return ok ? value : -1;
}

// Empty or unreadable text counts as 0, which the limits then judge like a typed 0.
float TGetNewValueForm::GetFloatValue() const
{
    const QString text = GetNewValueForm_editbox->text().trimmed();
    if (text.isEmpty())
        return 0.0F;
    bool ok = false;
    const float value = QLocale::system().toFloat(text, &ok);
    return ok ? value : 0.0F;
}

void TGetNewValueForm::FormActivate()
{
    intValue_ = -1;
    GetNewValueForm_editbox->setFocus();
    // Puts the caret after any preset text without selecting it, so the first key appends instead
    // of replacing the value.
    GetNewValueForm_editbox->end(false);
}

void TGetNewValueForm::delimBtnClick()
{
    QLineEdit* edit = GetNewValueForm_editbox;
    // A number takes one separator at most; further presses do nothing.
    if (edit->text().contains(separator_))
        return;
    const int caret = edit->cursorPosition();
    edit->setText(edit->text() + separator_);
    edit->setCursorPosition(caret + 1);
}

void TGetNewValueForm::btnEnterClick()
{
    if (!IsWaiting())
        return;
    bool accept = false;
    if (decimalMode_) {
        floatValue_ = GetFloatValue();
        // Both limits at 0 mean no limits. Otherwise the bounds are inclusive: with 1 and 100,
        // both 1 and 100 pass while 0 and 101 are refused.
        accept = (Minimum == 0 && Maximum == 0) ||
                 !(floatValue_ > static_cast<float>(Maximum) || floatValue_ < static_cast<float>(Minimum));
    } else {
        intValue_ = GetIntValue();
        accept = (Minimum == 0 && Maximum == 0) || !(intValue_ > Maximum || intValue_ < Minimum);
    }
    if (!accept) {
        // The request stays open after a refusal. The timer's Started signal clears the entry and
        // its ticks blink the warning, so the operator can simply type again.
        WrongValueTmr.SetEnabled(true);
        return;
    }
    TNumberAnswer answer;
    answer.accepted = true;
    answer.intValue = intValue_;
    // Only the field for the current mode carries the number: whole mode leaves the float at 0,
    // and decimal mode leaves intValue at the -1 set when the request opened.
    answer.floatValue = decimalMode_ ? floatValue_ : 0.0F;
    // The text must be copied before Close, which clears the edit.
    answer.text = GetNewValueForm_editbox->text();
    Close(answer);
}

void TGetNewValueForm::btnCancelClick()
{
    delimBtn->hide();
    Close(TNumberAnswer{});
}

void TGetNewValueForm::Close(const TNumberAnswer& answer)
{
    // The callback is moved out and run last, once the form is hidden and reset. It may therefore
    // call AskNumber again straight away without being refused or having its new prompt and limits
    // wiped.
    std::function<void(const TNumberAnswer&)> done = std::move(done_);
    // A moved-from std::function has no guaranteed state, so it is emptied explicitly.
    done_ = nullptr;
    stack_.Hide(this);
    FormClose();
    if (done)
        done(answer);
}

void TGetNewValueForm::FormClose()
{
    delimBtn->hide();
    // Zero limits switch the range check off, so one request's bounds do not carry over to the
    // next.
    Minimum = 0;
    Maximum = 0;
    GetNewValueForm_editbox->clear();
    CaptionLabel->clear();
    // An entry after a register edit would otherwise read its number as -1.
    decimalMode_ = false;
}

void TGetNewValueForm::BlinkStarted()
{
    // Drops the refused text as the warning starts, so the next digits begin a new number.
    GetNewValueForm_editbox->clear();
}

void TGetNewValueForm::BlinkTick() { BlinkWarning(WrongValueTmr, wrongValueLbl); }

}  // namespace norva
