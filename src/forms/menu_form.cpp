/*
 * Shows a list of service entries and turns the chosen row into an action. Double click and the
 * Enter button meet in MenuLBDblClick, which passes the current row to RunEntry; that either has
 * the window stack show the target at that index or, for the test entry, hides the menu and
 * enables a timer. The captions, the targets and kTestEntry share one numbering, so they must
 * change together. Until SetTargets and SetPanelTestTimer have run, choosing an entry opens no
 * window and starts no test.
 */
#include "forms/menu_form.h"

#include "core/notify_timer.h"
#include "forms/form_widgets.h"
#include "forms/window_stack.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace norva {

TMenuForm::TMenuForm(TWindowStack& stack) : stack_(stack)
{
    setObjectName(QStringLiteral("MenuForm"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x01, 0x1B, 0x40));
    setPalette(palette);
    setCursor(Qt::BlankCursor);

    auto* column = new QVBoxLayout(this);
    auto* caption = new QLabel(QStringLiteral("Меню"), this);
    caption->setObjectName(QStringLiteral("MainCaptionLabel"));
    QFont captionFont = caption->font();
    captionFont.setPixelSize(40);
    caption->setFont(captionFont);
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet(QStringLiteral("color: white;"));
    column->addWidget(caption);

    MenuLB = new QListWidget(this);
    MenuLB->setObjectName(QStringLiteral("MenuLB"));
    QFont listFont = MenuLB->font();
    listFont.setPixelSize(53);
    MenuLB->setFont(listFont);
    MenuLB->setFrameShape(QFrame::NoFrame);
    MenuLB->setStyleSheet(QStringLiteral("QListWidget { background: #2F3485; color: white; } "
                                         "QListWidget::item { height: 71px; }"));
    MenuLB->addItems(Entries());
    // A row is current from the start, so Enter works before the list has been touched.
    MenuLB->setCurrentRow(0);
    column->addWidget(MenuLB, 1);

    auto* bottomBtnsPnl = new QWidget(this);
    bottomBtnsPnl->setObjectName(QStringLiteral("bottomBtnsPnl"));
    bottomBtnsPnl->setFixedHeight(150);
    auto* bar = new QHBoxLayout(bottomBtnsPnl);
    UpBtn = ListBarButton(bottomBtnsPnl, QStringLiteral("Вверх"), QStringLiteral("UpBtn"), 200);
    DownBtn = ListBarButton(bottomBtnsPnl, QStringLiteral("Вниз"), QStringLiteral("DownBtn"), 200);
    EnterBtn = ListBarButton(bottomBtnsPnl, QStringLiteral("Ввод"), QStringLiteral("EnterBtn"), 200);
    ExitBtn = ListBarButton(bottomBtnsPnl, QStringLiteral("Выход"), QStringLiteral("ExitBtn"), 200);
    bar->addWidget(UpBtn);
    bar->addWidget(DownBtn);
    bar->addStretch();
    bar->addWidget(EnterBtn);
    bar->addWidget(ExitBtn);
    column->addWidget(bottomBtnsPnl);

    connect(MenuLB, &QListWidget::itemDoubleClicked, this, [this] { MenuLBDblClick(); });
    connect(EnterBtn, &QPushButton::clicked, this, &TMenuForm::MenuLBDblClick);
    connect(UpBtn, &QPushButton::clicked, this, &TMenuForm::UpBtnClick);
    connect(DownBtn, &QPushButton::clicked, this, &TMenuForm::DownBtnClick);
    connect(ExitBtn, &QPushButton::clicked, this, &TMenuForm::ExitBtnClick);
    stack_.Add(this);
}

const QStringList& TMenuForm::Entries()
{
    // The position decides the action: row 3 opens targets_[3], and row 8 is matched with
    // kTestEntry. An entry inserted higher up would push the test caption to row 9, while row 8
    // would start the test under another caption.
    static const QStringList entries{
        QStringLiteral("Отключенные устройтва"),     QStringLiteral("Блокированные устройства"),
        QStringLiteral("Журнал Событий"),            QStringLiteral("Установка даты и времени"),
        QStringLiteral("Установка параметров зон"),  QStringLiteral("Установка sms уведомлений"),
        QStringLiteral("Изменение паролей"),         QStringLiteral("Замена ПО"),
        QStringLiteral("Тест")};
    return entries;
}

// Each QPointer turns null when its window is destroyed, so RunEntry finds an empty slot instead
// of a dangling address.
void TMenuForm::SetTargets(const QList<QWidget*>& windows)
{
    targets_.clear();
    for (QWidget* window : windows)
        targets_ << QPointer<QWidget>(window);
}

void TMenuForm::MenuLBDblClick()
{
    // currentRow is -1 when no row is current; that must not reach RunEntry, where it would pass
    // the upper bound check and index targets_.
    const int index = MenuLB->currentRow();
    if (index >= 0)
        RunEntry(index);
}

void TMenuForm::RunEntry(int index)
{
    if (index == kTestEntry) {
        stack_.Hide(this);
        // The panel test starts after what is pending has run, as the menu's
        // close must reach the screen first.
        QPointer<TMenuForm> self(this);
        // Passing this as the context drops the queued call if the menu is destroyed first.
        // testTimer_ is read when the call runs, not when the entry is chosen.
        QTimer::singleShot(0, this, [self] {
            if (self && self->testTimer_)
                self->testTimer_->SetEnabled(true);
        });
        return;
    }
    // A short target list is allowed: with three windows set, row 5 fails the size test and
    // nothing opens.
    if (index < targets_.size() && targets_[index])
        stack_.Show(targets_[index]);
}

void TMenuForm::UpBtnClick()
{
    // The selection does not wrap: row 0 stays where it is.
    if (MenuLB->currentRow() >= 1)
        MenuLB->setCurrentRow(MenuLB->currentRow() - 1);
}

void TMenuForm::DownBtnClick()
{
    // With nine rows the last is 8, and 8 < 8 fails, so the selection stops there.
    if (MenuLB->currentRow() < MenuLB->count() - 1)
        MenuLB->setCurrentRow(MenuLB->currentRow() + 1);
}

void TMenuForm::ExitBtnClick() { stack_.Hide(this); }

}  // namespace norva
