/*
 * Checks when a timer announces its start, stop and ticks. TimerLog puts all three signals into
 * one list, so their order relative to each other can be compared. The first test ticks by hand,
 * the others wait for real ticks at a period of 1 ms.
 */
#include "core/notify_timer.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace norva {
namespace {

using namespace std::chrono_literals;

// Records the notifications in order.
struct TimerLog {
    // The connections hold the address of this object, so it must not be copied or moved.
    explicit TimerLog(TNotifyTimer& timer)
    {
        QObject::connect(&timer, &TNotifyTimer::Started, [this] { events << "start"; });
        QObject::connect(&timer, &TNotifyTimer::Stopped, [this] { events << "stop"; });
        QObject::connect(&timer, &TNotifyTimer::Ticked, [this] { events << "tick"; });
    }
    QStringList events;
};

TEST(NotifyTimer, NotifiesEveryChangeOfItsEnabledStateOnly)
{
    // An hour is too long for a real tick during the test, so the one tick recorded comes from the
    // call to Tick.
    TNotifyTimer timer(1h);
    TimerLog log(timer);
    timer.SetEnabled(false);
    timer.SetEnabled(true);
    timer.SetEnabled(true);  // running already: no restart, no second start
    timer.Tick();
    timer.SetEnabled(false);
    timer.SetEnabled(false);
    timer.Tick();  // a stopped timer does not tick
    EXPECT_EQ(log.events, (QStringList{"start", "tick", "stop"}));
    EXPECT_FALSE(timer.Enabled());
}

TEST(NotifyTimer, StoppingFromItsOwnTickNotifiesAndEndsTheTicks)
{
    TNotifyTimer timer(1ms);
    TimerLog log(timer);
    // Connected after the log, and Qt calls slots in order of connection, so the third tick is
    // recorded before the stop it causes.
    QObject::connect(&timer, &TNotifyTimer::Ticked, [&timer] {
        if (++timer.Tag == 3)
            timer.SetEnabled(false);
    });
    timer.SetEnabled(true);
    ASSERT_TRUE(test::WaitUntil([&] { return !timer.Enabled(); }));
    EXPECT_EQ(log.events, (QStringList{"start", "tick", "tick", "tick", "stop"}));
    // Real ticks come from the running timer only.
    test::WaitUntil([] { return true; });
    EXPECT_EQ(timer.Tag, 3);
}

TEST(NotifyTimer, EnablingWhileRunningKeepsTheTicksComing)
{
    TNotifyTimer timer(1ms);
    TimerLog log(timer);
    timer.SetEnabled(true);
    for (int i = 0; i < 3; ++i) {
        // Counted before enabling again, so each round needs a further tick.
        const qsizetype before = log.events.count("tick");
        timer.SetEnabled(true);
        ASSERT_TRUE(test::WaitUntil([&] { return log.events.count("tick") > before; }));
    }
    EXPECT_EQ(log.events.count("start"), 1);
    EXPECT_EQ(log.events.count("stop"), 0);
}

}  // namespace
}  // namespace norva
