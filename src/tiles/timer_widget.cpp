#include "tiles/timer_widget.h"

#include "core/log.h"
#include "model/zone.h"

#include <QLabel>

#include <algorithm>

namespace norva {

const IDayClock& TSystemDayClock::Instance()
{
    static const TSystemDayClock clock;
    return clock;
}

QTime ParseTimeOfDay(const QString& text)
{
    const QString trimmed = text.trimmed();
    for (const char* format : {"H:m:s", "H:m:s.z", "H:m"}) {
        const QTime time = QTime::fromString(trimmed, QString::fromLatin1(format));
        if (time.isValid())
            return time;
    }
    return {};
}

int TtimerWidget::SecondsLeft(QTime start, QTime now, int delaySeconds)
{
    if (delaySeconds <= 0)
        return 0;
    // A time of day carries no date: a start "later" than now by more than
    // half a day was before midnight; a little later is the source's clock
    // running ahead, and the countdown has just begun.
    constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
    qint64 elapsedMs = qint64(start.msecsTo(now));
    if (elapsedMs < 0)
        elapsedMs = elapsedMs + kDayMs <= kDayMs / 2 ? elapsedMs + kDayMs : 0;
    const qint64 remainingMs = qint64(delaySeconds) * 1000 - elapsedMs;
    return int(std::clamp<qint64>(remainingMs / 1000, 0, delaySeconds));
}

TtimerWidget::TtimerWidget(QWidget* host, int secondsLeft, std::function<void()> expired)
    : secondsLeft_(std::max(0, secondsLeft)), expired_(std::move(expired))
{
    MakePanel(host);
    panel_->setText(QString::number(secondsLeft_));
}

TtimerWidget::TtimerWidget(QWidget* host, Tzone* zone) : linked_(true), zone_(zone)
{
    MakePanel(host);
    ShowZoneCount();
}

TtimerWidget::~TtimerWidget() { delete panel_.data(); }

// Square, at the right edge of the host and as high as it, red digits in the
// host's font.
void TtimerWidget::MakePanel(QWidget* host)
{
    panel_ = new QLabel(host);
    const int side = host ? host->height() : 0;
    panel_->setGeometry((host ? host->width() : 0) - side, 0, side, side);
    panel_->setAlignment(Qt::AlignCenter);
    panel_->setFrameShape(QFrame::NoFrame);
    QPalette own = panel_->palette();
    own.setColor(QPalette::WindowText, Qt::red);
    panel_->setPalette(own);
    panel_->show();
}

void TtimerWidget::ShowZoneCount()
{
    // A zone freed under the tile leaves its last count on screen.
    if (zone_ && panel_)
        panel_->setText(QString::number(zone_->Countdown()));
}

void TtimerWidget::Tick()
{
    if (linked_) {
        ShowZoneCount();
        return;
    }
    if (secondsLeft_ >= 1) {
        --secondsLeft_;
        if (panel_)
            panel_->setText(QString::number(secondsLeft_));
        return;
    }
    if (panel_)
        panel_->hide();
    if (expired_)
        expired_();
}

TtimerWidget* TtimerWidgetFactory::AddTimer(QWidget* host, const QString& startTime, int delaySeconds)
{
    const QTime start = ParseTimeOfDay(startTime);
    if (!start.isValid()) {
        if (log_)
            log_->Log(QStringLiteral("Отсчёт: время начала \"%1\" не читается, отсчёт не показан").arg(startTime));
        return nullptr;
    }
    const int left = TtimerWidget::SecondsLeft(start, clock_.TimeOfDay(), delaySeconds);
    auto* tile = new TtimerWidget(host, left, [this] {
        if (expired_)
            expired_();
    });
    tiles_ << tile;
    return tile;
}

TtimerWidget* TtimerWidgetFactory::AddLinkedTimer(QWidget* host, Tzone* zone)
{
    auto* tile = new TtimerWidget(host, zone);
    tiles_ << tile;
    return tile;
}

void TtimerWidgetFactory::TickAll()
{
    // The expiry handler may clear the list (the window closing), so walk a copy by index.
    for (int i = 0; i < tiles_.size(); ++i)
        tiles_[i]->Tick();
}

bool TtimerWidgetFactory::Clear()
{
    while (!tiles_.isEmpty())
        delete tiles_.takeFirst();
    return true;
}

}  // namespace norva
