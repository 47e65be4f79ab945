#include "core/clock.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <ctime>

namespace norva {
namespace {

// Sets the process's zone for one test and puts the old one back.
class TZoneScope {
public:
    explicit TZoneScope(const char* zone) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TZoneScope()
    {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }
    void Set(const char* zone)
    {
        qputenv("TZ", zone);
        tzset();
    }

private:
    QByteArray old_;
    bool had_;
};

// Returns once the wall clock has moved on by at least a millisecond.
void PassOneMillisecond()
{
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    while (QDateTime::currentMSecsSinceEpoch() == start) {
    }
}

TEST(LocalMomentTest, OneScopeNestedOrNotAnswersOneMoment)
{
    const TLocalMoment outer;
    const QDateTime first = LocalNow();
    PassOneMillisecond();
    {
        const TLocalMoment inner;  // an event raised inside a line
        EXPECT_EQ(LocalNow(), first);
    }
    PassOneMillisecond();
    EXPECT_EQ(LocalNow(), first);
}

TEST(LocalMomentTest, EachScopeAndEachCallOutsideTakesTheTimeAfresh)
{
    QDateTime held;
    {
        const TLocalMoment moment;
        held = LocalNow();
    }
    PassOneMillisecond();
    EXPECT_GT(LocalNow(), held);
    PassOneMillisecond();
    const TLocalMoment next;
    EXPECT_GT(LocalNow(), held);
}

// The hour as the panel's texts show it, and as it is in a zone east of UTC.
QString Hour(const QDateTime& t) { return t.toString(QStringLiteral("HH")); }
QString UtcHourPlus(int hours) { return Hour(QDateTime::currentDateTimeUtc().addSecs(hours * 3600)); }

TEST(LocalMomentTest, ZoneChangeIsFollowedFromTheNextScope)
{
    TZoneScope zone("UTC0");
    EXPECT_EQ(Hour(LocalNow()), UtcHourPlus(0));
    {
        const TLocalMoment moment;
        const QString held = Hour(LocalNow());
        zone.Set("MSK-3");
        EXPECT_EQ(Hour(LocalNow()), held);  // the moment already taken stands
    }
    EXPECT_EQ(Hour(LocalNow()), UtcHourPlus(3));
    const TLocalMoment moment;
    EXPECT_EQ(Hour(LocalNow()), UtcHourPlus(3));
}

}  // namespace
}  // namespace norva
