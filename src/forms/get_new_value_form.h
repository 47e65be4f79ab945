#pragma once

#include "core/forms_services.h"
#include "core/notify_timer.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace norva {

class TGlobal;
class TKeypad;
class TWindowStack;

// The shared numeric keypad. A caller gives a prompt and a range (none when
// both bounds are 0); "Ввод" accepts a value in range, "Отменить" ends the
// entry. It lives on the stack's dialog layer and answers once, by callback.
// Closing resets range, prompt, edit and the decimal mode, so every caller
// starts from integer entry.
class TGetNewValueForm : public QWidget, public INumberEntry {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 100;

    TGetNewValueForm(TGlobal& global, TWindowStack& stack,
                     std::chrono::milliseconds blinkInterval = std::chrono::milliseconds(1000),
                     QWidget* parent = nullptr);

    // INumberEntry. A second ask while one waits is answered as cancelled at once.
    void AskNumber(const TNumberRequest& request, std::function<void(const TNumberAnswer&)> done) override;
    bool IsWaiting() const override { return static_cast<bool>(done_); }

    void SetPrompt(const QString& text);
    void SetValueText(const QString& text);
    void SetFloatMode(bool on);
    bool FloatMode() const { return decimalMode_; }
    // The edit as a signed whole number; -1 when it is not one.
    std::int32_t GetIntValue() const;
    // The edit as a decimal number; 0 when blank or not a number.
    float GetFloatValue() const;

    std::int32_t Minimum = 0;
    std::int32_t Maximum = 0;

    QLineEdit* Edit() const { return GetNewValueForm_editbox; }
    QLabel* Prompt() const { return CaptionLabel; }
    QLabel* WrongValueLabel() const { return wrongValueLbl; }
    TKeypad* Keypad() const { return keypad_; }
    QPushButton* EnterButton() const { return btnEnter; }
    QPushButton* DelimButton() const { return delimBtn; }
    QPushButton* BackButton() const { return btnBack; }
    QPushButton* CancelButton() const { return btnCancel; }
    TNotifyTimer& WrongValueTimer() { return WrongValueTmr; }

private:
    void BuildControls();
    void FormActivate();
    void btnEnterClick();
    void btnCancelClick();
    void delimBtnClick();
    void BlinkStarted();
    void BlinkTick();
    void Close(const TNumberAnswer& answer);
    void FormClose();

    TGlobal& global_;
    TWindowStack& stack_;
    QLineEdit* GetNewValueForm_editbox = nullptr;
    QLabel* CaptionLabel = nullptr;
    QLabel* wrongValueLbl = nullptr;
    TKeypad* keypad_ = nullptr;
    QPushButton* btnEnter = nullptr;
    QPushButton* delimBtn = nullptr;
    QPushButton* btnBack = nullptr;
    QPushButton* btnCancel = nullptr;
    TNotifyTimer WrongValueTmr;

    float floatValue_ = 0.0F;
    std::int32_t intValue_ = -1;
    bool decimalMode_ = false;
    QString lastValueText_;
    QString separator_;
    std::function<void(const TNumberAnswer&)> done_;  // set while an entry waits
};

}  // namespace norva
