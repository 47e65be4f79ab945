#include "tiles/timer_widget.h"

#include "model/zone.h"
#include "tiles/adv_widget_fixture.h"

#include <QLabel>

namespace norva::test {
namespace {

class TSetDayClock : public IDayClock {
public:
    QTime TimeOfDay() const override { return now; }
    QTime now{12, 0, 0};
};

class TimerWidgetTest : public AdvWidgetTest {
protected:
    TimerWidgetTest() : timers(clock, &global.LogSink)
    {
        timers.SetExpiredHandler([this] { ++expiredCalls; });
        panel = new QWidget(host.get());
        panel->setGeometry(0, 0, 600, 200);
        panel->show();
    }
    // The captions a tile shows over a number of ticks, its start first;
    // "-" once it is hidden.
    static QStringList Steps(TtimerWidget* tile, int ticks)
    {
        QStringList shown{tile->Panel()->isVisible() ? tile->Panel()->text() : QStringLiteral("-")};
        for (int i = 0; i < ticks; ++i) {
            tile->Tick();
            shown << (tile->Panel()->isVisible() ? tile->Panel()->text() : QStringLiteral("-"));
        }
        return shown;
    }

    TSetDayClock clock;
    TtimerWidgetFactory timers;
    QWidget* panel = nullptr;
    int expiredCalls = 0;
};

TEST_F(TimerWidgetTest, FreeRunningTilesCountFromTheEventsTime)
{
    struct TCase {
        QTime now;
        const char* start;
        int delay;
        QStringList steps;
    };
    const TCase cases[] = {
        {QTime(12, 0, 0), "12:00:00", 0, {"0", "-", "-"}},
        {QTime(12, 2, 0), "12:00:00", 75, {"0", "-"}},                  // long past
        {QTime(12, 0, 5, 400), "12:00:00", 75, {"69", "68", "67"}},     // fraction dropped
        {QTime(11, 59, 0), "12:00:00", 30, {"30", "29"}},               // start ahead of the clock
        {QTime(12, 0, 0), "12:00:00", 400, {"400", "399"}},             // above one byte
        {QTime(0, 0, 10), "23:59:50", 30, {"10", "9"}},                 // an event from before midnight
    };
    for (const TCase& c : cases) {
        clock.now = c.now;
        TtimerWidget* tile = timers.AddTimer(panel, QString::fromLatin1(c.start), c.delay);
        ASSERT_NE(tile, nullptr) << c.start;
        EXPECT_EQ(Steps(tile, int(c.steps.size()) - 1), c.steps) << c.delay;
    }
    EXPECT_EQ(expiredCalls, 3);  // delay 0 hidden twice, 75 s long past once
    TtimerWidget* square = timers.Tile(0);
    EXPECT_EQ(square->Panel()->geometry(), QRect(400, 0, 200, 200));
    EXPECT_EQ(square->Panel()->palette().color(QPalette::WindowText), QColor(Qt::red));
}

// A time of day has no date: the start is the latest such time not more than
// half a day ago, and a start a little ahead of the clock has just begun.
TEST(TimerWidgetMidnight, CountdownsStartedBeforeMidnightRunAcrossIt)
{
    struct TCase {
        QTime start;
        QTime now;
        int delay;
        int left;
    };
    const TCase cases[] = {
        {QTime(23, 59, 50), QTime(0, 0, 10), 30, 10},
        {QTime(23, 59, 50), QTime(0, 0, 20), 30, 0},
        {QTime(23, 59, 50), QTime(0, 5, 0), 30, 0},          // long run out
        {QTime(23, 59, 59, 500), QTime(0, 0, 0), 30, 29},    // half a second gone, fraction dropped
        {QTime(23, 0, 0), QTime(0, 30, 0), 7200, 1800},      // a long delay over midnight
        {QTime(12, 0, 5), QTime(12, 0, 0), 30, 30},          // start ahead of the clock
        {QTime(12, 0, 1), QTime(0, 0, 0), 30, 0},            // just under half a day before: elapsed
        {QTime(11, 59, 59), QTime(0, 0, 0), 30, 30},         // more than half a day: ahead of the clock
        {QTime(0, 0, 0), QTime(0, 0, 0), 30, 30},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TtimerWidget::SecondsLeft(c.start, c.now, c.delay), c.left)
            << c.start.toString().toStdString() << " -> " << c.now.toString().toStdString();
}

TEST_F(TimerWidgetTest, AnUnreadableStartTimeMakesNoTile)
{
    EXPECT_EQ(timers.AddTimer(panel, QStringLiteral("пять минут"), 30), nullptr);
    EXPECT_EQ(timers.AddTimer(panel, QStringLiteral("25:00:00"), 30), nullptr);
    EXPECT_EQ(timers.Count(), 0);
    EXPECT_TRUE(global.LogSink.EarlyLog().join(u'\n').contains(QStringLiteral("\"пять минут\" не читается")));
    EXPECT_NE(timers.AddTimer(panel, QStringLiteral("9:05"), 30), nullptr);
}

TEST_F(TimerWidgetTest, ALinkedTileMirrorsItsZoneAndNeverHides)
{
    auto zone = std::make_unique<Tzone>(*env, 1, 2);
    TtimerWidget* tile = timers.AddLinkedTimer(panel, zone.get());
    EXPECT_EQ(Steps(tile, 3), (QStringList{"30", "30", "30", "30"}));
    EXPECT_EQ(expiredCalls, 0);
    zone.reset();  // the zone goes: the last count stays
    tile->Tick();
    EXPECT_EQ(tile->Panel()->text(), QStringLiteral("30"));
}

TEST_F(TimerWidgetTest, ClearThenTickAllTouchesNothing)
{
    EXPECT_TRUE(timers.Clear());
    timers.AddTimer(panel, QStringLiteral("12:00:00"), 0);
    EXPECT_EQ(panel->findChildren<QLabel*>().size(), 1);
    EXPECT_TRUE(timers.Clear());
    EXPECT_EQ(panel->findChildren<QLabel*>().size(), 0);
    timers.TickAll();
    EXPECT_EQ(expiredCalls, 0);
}

}  // namespace
}  // namespace norva::test
