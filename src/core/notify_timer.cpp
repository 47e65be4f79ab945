#include "core/notify_timer.h"

namespace norva {

TNotifyTimer::TNotifyTimer(std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), interval_(interval)
{
    timer_.setInterval(interval_);
    connect(&timer_, &QTimer::timeout, this, &TNotifyTimer::Tick);
}

void TNotifyTimer::SetEnabled(bool on)
{
    if (on == enabled_)
        return;
    enabled_ = on;
    if (on) {
        timer_.start();
        emit Started();
    } else {
        timer_.stop();
        emit Stopped();
    }
}

void TNotifyTimer::SetInterval(std::chrono::milliseconds interval)
{
    interval_ = interval;
    // QTimer restarts a running timer on a new interval; only a change does that.
    if (timer_.intervalAsDuration() != interval)
        timer_.setInterval(interval);
}

void TNotifyTimer::Tick()
{
    if (enabled_)
        emit Ticked();
}

}  // namespace norva
