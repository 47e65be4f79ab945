#pragma once

#include "core/forms_services.h"
#include "core/notify_timer.h"

#include <QWidget>

#include <chrono>

class QLabel;

namespace norva {

class TWindowStack;

// The full-screen info popup: one large text that stays up for a few seconds
// above everything, a waiting dialog too, and then hides itself.
class TShowAlertForm : public QWidget, public IInfoPopup {
    Q_OBJECT
public:
    static constexpr int kDefaultDuration = 3;
    static constexpr std::chrono::milliseconds kTickInterval{1000};

    // Adds itself to the stack's popup layer.
    explicit TShowAlertForm(TWindowStack& stack, std::chrono::milliseconds tickInterval = kTickInterval);
    ~TShowAlertForm() override;

    // IInfoPopup
    void SetText(const QString& text) override;
    void SetDuration(int seconds) override;
    void ShowPopup() override;

    QString Text() const;
    int Duration() const { return duration_; }
    // Its ticks count the seconds up; tests drive them.
    TNotifyTimer& Timer() { return timer_; }

private:
    void OnTick();
    void OnStopped();

    TWindowStack& stack_;
    QLabel* textLbl_;
    TNotifyTimer timer_;
    int duration_ = kDefaultDuration;
};

}  // namespace norva
