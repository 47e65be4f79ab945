#include "forms/show_alert_form.h"

#include "forms/form_widgets.h"
#include "forms/window_stack.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

namespace norva {

namespace {

constexpr QRgb kAlertBackground = 0x011B40;  // the panel's dark blue
constexpr int kFontPixels = 80;

}  // namespace

TShowAlertForm::TShowAlertForm(TWindowStack& stack, std::chrono::milliseconds tickInterval)
    : stack_(stack), textLbl_(new QLabel(this)), timer_(tickInterval, this)
{
    setObjectName(QStringLiteral("ShowAlertForm"));
    PaintRgb(this, QColor(kAlertBackground));
    setCursor(Qt::BlankCursor);

    textLbl_->setObjectName(QStringLiteral("textLbl"));
    textLbl_->setAlignment(Qt::AlignCenter);
    textLbl_->setWordWrap(true);
    QFont font = textLbl_->font();
    font.setPixelSize(kFontPixels);
    textLbl_->setFont(font);
    // Touches fall through to nothing: the popup closes only by its time.
    textLbl_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textLbl_);

    connect(&timer_, &TNotifyTimer::Started, this, [this] { timer_.Tag = 0; });
    connect(&timer_, &TNotifyTimer::Ticked, this, [this] { OnTick(); });
    connect(&timer_, &TNotifyTimer::Stopped, this, [this] { OnStopped(); });
    stack_.Add(this, TWindowStack::TLayer::Popup);
}

TShowAlertForm::~TShowAlertForm() = default;

void TShowAlertForm::SetText(const QString& text) { textLbl_->setText(text); }

void TShowAlertForm::SetDuration(int seconds) { duration_ = seconds; }

QString TShowAlertForm::Text() const { return textLbl_->text(); }

void TShowAlertForm::ShowPopup()
{
    stack_.Show(this);
    // A running count goes on: a second text closes on the first one's schedule.
    timer_.SetEnabled(true);
}

void TShowAlertForm::OnTick()
{
    // Compares first, then counts: the popup stays up for the duration plus two ticks.
    if (timer_.Tag <= duration_)
        ++timer_.Tag;
    else
        timer_.SetEnabled(false);
}

void TShowAlertForm::OnStopped()
{
    stack_.Hide(this);
    duration_ = kDefaultDuration;
}

}  // namespace norva
