#pragma once

#include "core/forms_services.h"

#include <QString>
#include <QWidget>

#include <deque>
#include <functional>

class QLabel;
class QPushButton;

namespace norva {

class TWindowStack;

// The notes and Yes/No questions of the tiles and forms: one full-screen
// window on the stack's dialog layer. A question asked while another waits
// is shown after it, so no answer is lost.
class TOperatorDialogs : public QWidget, public IOperatorDialogs {
    Q_OBJECT
public:
    explicit TOperatorDialogs(TWindowStack* stack);

    void ShowInfo(const QString& text) override;
    void AskYesNo(const QString& title, const QString& text, std::function<void(bool yes)> done) override;

    bool IsWaiting() const { return waiting_; }
    QLabel* TitleLabel() const { return title_; }
    QLabel* TextLabel() const { return text_; }
    QPushButton* YesButton() const { return yes_; }
    QPushButton* NoButton() const { return no_; }
    QPushButton* OkButton() const { return ok_; }

private:
    struct TRequest {
        bool question = false;
        QString title;
        QString text;
        std::function<void(bool)> done;
    };
    void ShowNext();
    void Answer(bool yes);

    TWindowStack* stack_;
    QLabel* title_;
    QLabel* text_;
    QPushButton* yes_;
    QPushButton* no_;
    QPushButton* ok_;
    std::deque<TRequest> requests_;  // the first is on screen while waiting_
    bool waiting_ = false;
};

}  // namespace norva
