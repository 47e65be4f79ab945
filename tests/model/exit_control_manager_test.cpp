// Monitored control lines: the start-up lines, the state table and its
// events, status texts, and a table that is missing or empty.

#include "core/aliase.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "model/exit_control_manager.h"
#include "model/shleyf_fixture.h"
#include "support/qt_print.h"

namespace norva::test {
namespace {

class ExitControlTest : public ShleyfTest {
protected:
    // Asks the dispatcher on each call, so a test keeps no manager pointer of its own.
    TExitControlManager* Lines() { return global->ManagerDispatcher->Get<TExitControlManager>(TSlot::ExitControl); }
};

TEST_F(ExitControlTest, StartUpConfiguresEveryLineThenStarts)
{
    Start();
    // SG comes last, after one CS string for each of the three configured controls.
    EXPECT_EQ(rs->lines, (QStringList{"CS111", "CS210", "CS311", "SG"}));
    EXPECT_EQ(Lines()->ControlCount(), 3);
    // Indexes start at 0, so 3 is one past the last control and yields null.
    EXPECT_EQ(Lines()->GetControl(3), nullptr);
    EXPECT_EQ(Lines()->GetControl(2)->Nickname(), "Контроль РИП");
}

TEST_F(ExitControlTest, EmptyTableStillStartsAndMissingTableSendsNothing)
{
    Exec(QStringLiteral("DELETE FROM cl_cfg"));
    Start();
    EXPECT_EQ(rs->lines, QStringList{"SG"});
    // Drops the SG from Start, so the check below sees only what LoadConfig itself sends.
    rs->lines.clear();
    Exec(QStringLiteral("DROP TABLE cl_cfg"));
    EXPECT_FALSE(Lines()->LoadConfig());
    EXPECT_EQ(rs->lines, QStringList{});
    EXPECT_EQ(Lines()->ControlCount(), 0);
}

TEST_F(ExitControlTest, EachChangedStateRaisesItsEventOnAClearedContext)
{
    Start();
    tlControl* line = Lines()->GetControl(0);
    const struct {
        const char* state;
        const char* event;  // empty: none
        int number;
    } steps[] = {
        {"1", "52", 1}, {"1", "", 1}, {"2", "53", 2}, {"3", "54", 4}, {"4", "", 0}, {"0", "51", 0}, {"7", "", 0},
    };
    // The steps share one line and depend on their order: the second "1" raises nothing because
    // the state is already 1. States 4 and 7 are stored as given but have number 0 and no event.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.state);
        events->events.clear();
        events->contexts.clear();
        // Plants a leftover value that must be gone from the context recorded with the next event.
        global->EventContext->SetValue(QStringLiteral("zonesource"), QStringLiteral("прошлое событие"));
        Lines()->SetLineState(QStringLiteral("1"), QString::fromLatin1(step.state));
        EXPECT_EQ(line->GetState(), step.state);
        EXPECT_EQ(line->StateNumber(), step.number);
        if (*step.event == 0) {
            EXPECT_EQ(events->events, QStringList{});
            continue;
        }
        // Has to be an ASSERT, since contexts[0] is read next and an empty list would be indexed
        // out of range.
        ASSERT_EQ(events->events, QStringList{step.event});
        const QStringList& ctx = events->contexts[0];
        EXPECT_TRUE(ctx.contains("nickname=Контроль 1"));
        EXPECT_TRUE(ctx.contains("zonenum=Контроль 1"));
        EXPECT_FALSE(ctx.contains("zonesource=прошлое событие"));
    }
    EXPECT_TRUE(Logged(QStringLiteral("Линия Контроль 1: короткое замыкание")));
    EXPECT_TRUE(Logged(QStringLiteral("Линия Контроль 1: неизвестное состояние «7»")));
}

TEST_F(ExitControlTest, StatusTextsUpdateEveryLineOfThatName)
{
    // This fourth row repeats the name '2', so one status text has to reach both index 1 and index
    // 3.
    Exec(QStringLiteral("INSERT INTO cl_cfg VALUES (4, 1, '2', '0', '0', 'Контроль 2 дубль')"));
    Start();
    Lines()->ParseStatus(QStringLiteral("2=3=0=1"));
    EXPECT_EQ(events->events, (QStringList{"54", "54"}));
    for (int i : {1, 3}) {
        EXPECT_EQ(Lines()->GetControl(i)->GetState(), "3");
        EXPECT_EQ(Lines()->GetControl(i)->Value1, "0");
        EXPECT_EQ(Lines()->GetControl(i)->Value2, "1");
    }
    // The same state again raises nothing but still takes the values.
    Lines()->HandleMessage(Code(TExitControlCode::Status), QStringLiteral("2=3=1=1"));
    // The event list is not cleared in between, so a size of 2 means the repeated state added
    // none.
    EXPECT_EQ(events->events.size(), 2);
    EXPECT_EQ(Lines()->GetControl(1)->Value1, "1");

    // Too short: logged, nothing changes.
    Lines()->ParseStatus(QStringLiteral("1=2"));
    EXPECT_EQ(Lines()->GetControl(0)->GetState(), "0");
    EXPECT_TRUE(Logged(QStringLiteral("в строке состояния «1=2» меньше 4 полей")));
}

}  // namespace
}  // namespace norva::test
