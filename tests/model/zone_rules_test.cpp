/*
 * Checks how a zone turns repeated events of one class into the event a rule names. The zone tests
 * build single zones on the fixture's environment, without loading loops or the installation, and
 * read the rules straight from the database. LookupRule both counts an event and gives the answer,
 * with -1 for no rule, so the number and order of the calls are part of each test. The last test
 * uses the counter and rule containers alone.
 */
#include "model/zone_fixture.h"

#include "model/zone.h"
#include "model/zone_event_cnt.h"
#include "model/zone_rules.h"

namespace norva::test {
namespace {

using RulesTest = ZoneTest;

struct TEscalation {
    const char* name;
    int zone;
    int eventType;
    std::vector<int> answers;  // per event, in order
};

// Zone 5: class 3 rules at counts 1 and 2; zone 7 names count 4 for the same
// class, which changes only zone 7's escalation. Class 5 has two equal rules.
const TEscalation kEscalations[] = {
    {"zone5_first_then_last_rule_for_ever", 5, 3, {40, 41, 41, 41, 41}},
    {"zone7_own_cap", 7, 3, {-1, -1, -1, 70, 70, 70}},
    {"first_loaded_of_equal_rules", 5, 5, {50, 50}},
    {"class_without_rules", 5, 4, {-1, -1}},
};

TEST_F(RulesTest, EscalationFollowsEachZonesOwnRules)
{
    for (const TEscalation& c : kEscalations) {
        SCOPED_TRACE(c.name);
        Tzone zone(*env, c.zone, 2);
        std::vector<int> answers;
        // In zone 7 the counts 1 to 3 find no rule and give -1, count 4 gives 70, and counts 5 and
        // 6 stay at 70. The answer stops at the last rule while the stored count goes on to 6.
        for (std::size_t i = 0; i < c.answers.size(); ++i)
            answers.push_back(zone.LookupRule(c.eventType));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(zone.Counters().Find(c.eventType)->Count, int(c.answers.size())) << "the count is never capped";
        EXPECT_TRUE(zone.IsCounting(c.eventType));
    }
}

// The event in mode 3 gets no answer but is still counted, so the count ends at 3. The answer 41
// alone would not show this, as both count 2 and count 3 lead to it.
TEST_F(RulesTest, WorkModeAtTheEventDecidesAndCountsGoOn)
{
    Tzone zone(*env, 5, 2);
    EXPECT_EQ(zone.LookupRule(3), 40);
    zone.SetWorkMode(3);
    EXPECT_EQ(zone.LookupRule(3), -1);
    zone.SetWorkMode(2);
    EXPECT_EQ(zone.LookupRule(3), 41);
    EXPECT_EQ(zone.Counters().Find(3)->Count, 3);
}

TEST_F(RulesTest, ClearingStartsTheEscalationAgain)
{
    Tzone zone(*env, 5, 2);
    zone.LookupRule(3);
    zone.LookupRule(3);
    EXPECT_TRUE(zone.ClearCounters());
    EXPECT_FALSE(zone.IsCounting(3));
    EXPECT_EQ(zone.LookupRule(3), 40);
}

TEST_F(RulesTest, BadRowsAndUnknownClassesAreLoggedNotCounted)
{
    Tzone zone(*env, 5, 2);
    // Two rules for class 3 and two equal ones for class 5; duplicates are kept.
    EXPECT_EQ(zone.Rules().Count(), 4) << "the row with class 'x' is skipped";
    EXPECT_TRUE(Logged(QStringLiteral("Зона 5: правило zone_rules пропущено")));
    EXPECT_EQ(zone.Counters().Count(), 8) << "one counter per events_types row";

    EXPECT_EQ(zone.LookupRule(99), -1);
    EXPECT_EQ(zone.LookupRule(99), -1);
    EXPECT_FALSE(zone.IsCounting(99));
    // Two lookups of the unknown class leave one log line between them.
    EXPECT_EQ(LogCount(QStringLiteral("класса событий 99 нет в events_types")), 1);
}

// The third text in the first rule ends in the letter O, not a zero, so the whole row is refused.
// An absent counter gives no value, which differs from the 0 of a counter whose class has no rule
// yet.
TEST(ZoneCounters, TextsThatAreNoNumbersGetNoCounterOrRule)
{
    TzoneCntController counters;
    EXPECT_EQ(counters.AddFromText(QStringLiteral("x")), nullptr);
    EXPECT_EQ(counters.AddFromText(QString()), nullptr);
    ASSERT_NE(counters.AddFromText(QStringLiteral("4")), nullptr);
    EXPECT_FALSE(counters.Increment(5).has_value());
    EXPECT_EQ(counters.Increment(4), 0) << "cap 0 until a rule names the class";

    TzoneRulesController rules(5);
    EXPECT_FALSE(rules.AddFromText(QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("4O"), QStringLiteral("2")));
    EXPECT_TRUE(rules.AddFromText(QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("40"), QStringLiteral("2")));
    EXPECT_EQ(rules.Lookup(3, 1, 2), 40);
    EXPECT_EQ(rules.Lookup(3, 1, 3), -1);
}

}  // namespace
}  // namespace norva::test
