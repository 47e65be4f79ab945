/*
 * Tests the debounce of power events tick by tick. A code with a rule waits for the rule's delay,
 * seven ticks for the power codes, and is then raised through the engine; its opposite arriving in
 * time removes it. The count outlives such a cancel, so a renewed change does not start from zero.
 * A busy engine ends the tick early, and whatever still waits is tried again on the next one.
 */
#include "operator/delay_manager.h"

#include "support/qt_print.h"
#include <gtest/gtest.h>

#include <QStringList>

#include <set>
#include <vector>

namespace norva {
namespace {

// The engine as the debounce sees it: records "tick:code" and is busy on the
// ticks it is told, or from a raise to the end of that tick.
class TFakeEngine : public IDelayEngine {
public:
    // busyAfterRaise lets the first raise of a tick through and blocks those behind it, which
    // busyTicks cannot do.
    bool Busy() const override { return busyTicks.count(tick) > 0 || (busyAfterRaise.count(tick) && raisedThisTick); }
    void Raise(const QString& code) override
    {
        raised << QStringLiteral("%1:%2").arg(tick).arg(code);
        raisedThisTick = true;
    }

    int tick = 0;
    bool raisedThisTick = false;
    std::set<int> busyTicks;
    std::set<int> busyAfterRaise;
    QStringList raised;
};

struct TArrival {
    int after;  // arrives after this many ticks
    const char* code;
};

struct TDebounceCase {
    const char* name;
    std::vector<TArrival> arrivals;
    std::set<int> busyTicks;
    std::set<int> busyAfterRaise;
    QStringList expected;
};

QStringList RunTicks(const TDebounceCase& c, int ticks)
{
    TFakeEngine engine;
    engine.busyTicks = c.busyTicks;
    engine.busyAfterRaise = c.busyAfterRaise;
    TdelayManager manager(engine);
    manager.AddPowerRules();
    // Arrivals at t come before tick t + 1, so a code given at 0 is first counted on tick 1 and,
    // with a delay of 7, raised on tick 7. The bound is inclusive: 20 makes 21 ticks.
    for (int t = 0; t <= ticks; ++t) {
        for (const TArrival& a : c.arrivals) {
            if (a.after == t)
                manager.Filter(QString::fromLatin1(a.code));
        }
        engine.tick = t + 1;
        engine.raisedThisTick = false;
        manager.Tick();
    }
    return engine.raised;
}

TEST(DelayManagerTest, PowerCodesOverTicks)
{
    // The doubled 17 follows from both entries advancing one count: it stands at 1, 3 and 5 after
    // the first three ticks, reaches 7 within tick 4 and starts over, and the entry left over
    // needs seven more ticks, up to 11. In the undone change the count of 3 is kept, so four more
    // ticks are enough.
    const TDebounceCase cases[] = {
        {"mains off and back within five ticks raises nothing", {{0, "17"}, {5, "16"}}, {}, {}, {}},
        {"mains off and back after eight ticks raises both, each seven ticks on",
         {{0, "17"}, {8, "16"}}, {}, {}, {"7:17", "15:16"}},
        {"an undone change keeps its count: off again fires four ticks later",
         {{0, "17"}, {3, "16"}, {3, "17"}}, {}, {}, {"7:17"}},
        {"the same code twice, a tick apart, is raised twice",
         {{0, "17"}, {1, "17"}}, {}, {}, {"4:17", "11:17"}},
        {"the three inputs wait side by side", {{0, "17"}, {1, "19"}, {2, "20"}}, {}, {}, {"7:17", "8:19", "9:20"}},
        {"a busy engine postpones the event tick by tick", {{0, "17"}}, {7, 8}, {}, {"9:17"}},
        {"a busy engine holds back the entries behind the one it stopped at",
         {{0, "19"}, {0, "17"}}, {}, {7}, {"7:19", "8:17"}},
        // 17 was raised at tick 7 while the engine turned busy; the mains'
        // return must be raised, not taken as the cancel of an event already raised.
        {"an entry raised in a tick cut short is no longer pending",
         {{0, "17"}, {0, "19"}, {7, "16"}}, {}, {7}, {"7:17", "8:19", "14:16"}},
        {"a code without a rule is never raised", {{0, "99"}, {0, "16"}}, {}, {}, {"7:16"}},
    };
    for (const TDebounceCase& c : cases)
        EXPECT_EQ(RunTicks(c, 20), c.expected) << c.name;
}

TEST(DelayManagerTest, FilterAnswersWhetherACodeHasARule)
{
    TFakeEngine engine;
    TdelayManager manager(engine);
    manager.AddPowerRules();
    EXPECT_FALSE(manager.Filter(QStringLiteral("32")));
    EXPECT_TRUE(manager.Filter(QStringLiteral("17")));
    EXPECT_TRUE(manager.Filter(QStringLiteral("16")));  // cancels
    // The code that cancels is used up by doing so and does not wait itself, hence the empty list.
    EXPECT_TRUE(manager.PendingCodes().isEmpty());
    ASSERT_NE(manager.Rule(QStringLiteral("21")), nullptr);
    EXPECT_EQ(manager.Rule(QStringLiteral("21"))->CancelCode, QStringLiteral("20"));
    EXPECT_EQ(manager.Rule(QStringLiteral("21"))->Delay, 7);
}

}  // namespace
}  // namespace norva
