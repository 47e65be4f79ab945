#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace norva {

// A repeating timer that says when it starts and stops, which QTimer does not:
// Started and Stopped come on every change of the enabled state, also when the
// tick handler itself disables the timer. Enabling a running timer neither
// restarts it nor notifies. Tag is free for the owner, as counters need one.
class TNotifyTimer : public QObject {
    Q_OBJECT
public:
    explicit TNotifyTimer(std::chrono::milliseconds interval, QObject* parent = nullptr);

    void SetEnabled(bool on);
    bool Enabled() const { return enabled_; }
    void SetInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds Interval() const { return interval_; }

    // One tick as if the interval had passed; the real timer calls it too.
    void Tick();

    int Tag = 0;

signals:
    void Started();
    void Stopped();
    void Ticked();

private:
    QTimer timer_;
    std::chrono::milliseconds interval_;
    bool enabled_ = false;
};

}  // namespace norva
