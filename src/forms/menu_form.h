#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QListWidget;
class QPushButton;

namespace norva {

class TNotifyTimer;
class TWindowStack;

// The service menu: nine entries, each opening its dialog over the menu; the
// last one, "Тест", closes the menu and starts the panel test.
class TMenuForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTestEntry = 8;

    explicit TMenuForm(TWindowStack& stack);

    // The windows of entries 0 to 7, in the menu's order; a null one opens nothing.
    void SetTargets(const QList<QWidget*>& windows);
    // The main window's panel test timer, started by "Тест".
    void SetPanelTestTimer(TNotifyTimer* timer) { testTimer_ = timer; }

    static const QStringList& Entries();

    void MenuLBDblClick();
    void UpBtnClick();
    void DownBtnClick();
    void ExitBtnClick();

    QListWidget* MenuLB = nullptr;
    QPushButton* UpBtn = nullptr;
    QPushButton* DownBtn = nullptr;
    QPushButton* EnterBtn = nullptr;
    QPushButton* ExitBtn = nullptr;

private:
    void RunEntry(int index);

    TWindowStack& stack_;
    QList<QPointer<QWidget>> targets_;
    TNotifyTimer* testTimer_ = nullptr;
};

}  // namespace norva
