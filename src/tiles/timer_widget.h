#pragma once

#include <QList>
#include <QPointer>
#include <QTime>

#include <functional>
#include <memory>

class QLabel;
class QWidget;

namespace norva {

class TLog;
class Tzone;

// The time of day a countdown starts from; tests set it.
class IDayClock {
public:
    virtual ~IDayClock() = default;
    virtual QTime TimeOfDay() const = 0;
};

class TSystemDayClock : public IDayClock {
public:
    QTime TimeOfDay() const override { return QTime::currentTime(); }
    static const IDayClock& Instance();
};

// A square tile with red digits at the right of its host counting the seconds
// of a start delay: free-running from the event's time, or mirroring a zone's
// own countdown. It reads the clock once; after that it counts ticks.
class TtimerWidget {
public:
    // Seconds left: the delay less the time since the start, the fraction of a
    // second dropped, never below 0 nor above the delay (a start ahead of the
    // clock gives the whole delay).
    static int SecondsLeft(QTime start, QTime now, int delaySeconds);

    TtimerWidget(QWidget* host, int secondsLeft, std::function<void()> expired);
    TtimerWidget(QWidget* host, Tzone* zone);
    ~TtimerWidget();
    TtimerWidget(const TtimerWidget&) = delete;
    TtimerWidget& operator=(const TtimerWidget&) = delete;

    // One second: a linked tile shows its zone's count; a free-running one
    // counts down and, once past 0, hides and reports it at every later tick.
    void Tick();

    QLabel* Panel() const { return panel_; }
    int SecondsLeftNow() const { return secondsLeft_; }
    bool Linked() const { return linked_; }

private:
    void MakePanel(QWidget* host);
    void ShowZoneCount();

    QPointer<QLabel> panel_;
    int secondsLeft_ = 0;
    bool linked_ = false;
    QPointer<Tzone> zone_;
    std::function<void()> expired_;
};

// The countdown tiles of the event message window, ticked together.
class TtimerWidgetFactory {
public:
    explicit TtimerWidgetFactory(const IDayClock& clock = TSystemDayClock::Instance(), TLog* log = nullptr)
        : clock_(clock), log_(log)
    {
    }

    // Called by a free-running tile at every tick after it ran out.
    void SetExpiredHandler(std::function<void()> handler) { expired_ = std::move(handler); }

    // Null, with a log line, when the start time is no time of day.
    TtimerWidget* AddTimer(QWidget* host, const QString& startTime, int delaySeconds);
    TtimerWidget* AddLinkedTimer(QWidget* host, Tzone* zone);
    void TickAll();
    // Frees every tile; true.
    bool Clear();
    int Count() const { return int(tiles_.size()); }
    TtimerWidget* Tile(int index) const { return tiles_.value(index); }

    ~TtimerWidgetFactory() { Clear(); }

private:
    const IDayClock& clock_;
    TLog* log_;
    std::function<void()> expired_;
    QList<TtimerWidget*> tiles_;
};

// "hh:mm:ss" (also without seconds, hours without a leading zero); invalid otherwise.
QTime ParseTimeOfDay(const QString& text);

}  // namespace norva
