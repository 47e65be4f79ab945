/*
 * Puts notes and questions through one queue and shows them one at a time in the same window, with
 * either Yes and No or OK. The front request stays queued while it is on screen; a button press
 * removes it, runs its callback and brings up the next. Since the calls return at once, the
 * callback is how a caller learns the answer.
 */
#include "forms/operator_dialogs.h"

#include "forms/window_stack.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace norva {
namespace {

QPushButton* MakeButton(const QString& caption, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setMinimumSize(220, 90);
    QFont font = button->font();
    font.setPixelSize(36);
    button->setFont(font);
    return button;
}

}  // namespace

// Without a stack the window still works, shown and hidden as a plain widget. The grey fill covers
// the whole window around the white box.
TOperatorDialogs::TOperatorDialogs(TWindowStack* stack) : stack_(stack)
{
    setAutoFillBackground(true);
    QPalette shade = palette();
    shade.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
    setPalette(shade);

    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::Box);
    box->setLineWidth(3);
    box->setAutoFillBackground(true);
    QPalette light = box->palette();
    light.setColor(QPalette::Window, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    box->setPalette(light);
    box->setFixedSize(1000, 500);

    title_ = new QLabel(box);
    text_ = new QLabel(box);
    for (QLabel* label : {title_, text_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    QFont font = text_->font();
    font.setPixelSize(36);
    text_->setFont(font);
    font.setBold(true);
    title_->setFont(font);
    yes_ = MakeButton(QStringLiteral("Да"), box);
    no_ = MakeButton(QStringLiteral("Нет"), box);
    ok_ = MakeButton(QStringLiteral("OK"), box);

    auto* buttons = new QHBoxLayout;
    // Hidden buttons take no room in the layout, so the stretches centre whichever are shown.
    buttons->addStretch();
    buttons->addWidget(yes_);
    buttons->addWidget(no_);
    buttons->addWidget(ok_);
    buttons->addStretch();
    auto* column = new QVBoxLayout(box);
    column->addWidget(title_);
    column->addWidget(text_, 1);
    column->addLayout(buttons);
    auto* centre = new QVBoxLayout(this);
    centre->addWidget(box, 0, Qt::AlignCenter);

    connect(yes_, &QPushButton::clicked, this, [this] { Answer(true); });
    connect(no_, &QPushButton::clicked, this, [this] { Answer(false); });
    connect(ok_, &QPushButton::clicked, this, [this] { Answer(true); });
    if (stack_)
        stack_->Add(this, TWindowStack::TLayer::Dialog);
}

void TOperatorDialogs::ShowInfo(const QString& text)
{
    // A note has no title and no callback, so its title line is hidden and its answer goes to
    // nobody.
    requests_.push_back({false, QString(), text, {}});
    ShowNext();
}

void TOperatorDialogs::AskYesNo(const QString& title, const QString& text, std::function<void(bool yes)> done)
{
    requests_.push_back({true, title, text, std::move(done)});
    ShowNext();
}

void TOperatorDialogs::ShowNext()
{
    if (waiting_ || requests_.empty())
        return;
    const TRequest& request = requests_.front();
    // Set before the window is shown, so a request made meanwhile only joins the queue.
    waiting_ = true;
    title_->setText(request.title);
    title_->setVisible(!request.title.isEmpty());
    text_->setText(request.text);
    yes_->setVisible(request.question);
    no_->setVisible(request.question);
    ok_->setVisible(!request.question);
    if (stack_)
        stack_->Show(this);
    else
        show();
}

// Takes the request out of the queue and clears waiting_ before the callback, because the callback
// may add requests and show one itself. With A on screen and B queued, answering A leaves the
// window up; if A's callback asks C, the queue is B, C and B is shown. With nothing queued the
// window is hidden first, and C appears at once.
void TOperatorDialogs::Answer(bool yes)
{
    // A press with nothing on screen must stop here, as front() on an empty queue is undefined.
    if (!waiting_)
        return;
    TRequest request = std::move(requests_.front());
    requests_.pop_front();
    waiting_ = false;
    if (requests_.empty()) {
        if (stack_)
            stack_->Hide(this);
        else
            hide();
    }
    // The answer may ask the next question; it then waits behind those queued.
    if (request.done)
        request.done(request.question && yes);
    // Shows the next request when the callback asked nothing; if it did ask, waiting_ is set
    // already and this returns at once.
    ShowNext();
}

}  // namespace norva
