// The loop manager's configuration writer.

#include "core/global.h"
#include "model/a_device.h"
#include "model/configuration_writer.h"
#include "model/new_shleyf.h"
#include "model/shleyf_fixture.h"
#include "model/sub_channel.h"
#include "support/qt_print.h"

namespace norva::test {
namespace {

// ---------------------------------------------------------------------------
// Writing the configuration

class TBar : public IProgressBar {
public:
    void SetPosition(int p) override { position = p; }
    int Position() const override { return position; }
    void SetMaximum(int m) override { maximum = m; }
    int Maximum() const override { return maximum; }
    // Starting at 7 exposes a missing reset: the write advances the bar 17 times, so a writer that
    // only added to the old value would end at 24.
    int position = 7;
    int maximum = 0;
};

TEST_F(ShleyfTest, WritingTheConfigurationKeepsEveryLoopsState)
{
    // Only loop 1 is enabled here, so the loops enter the write in different states, and the last
    // four assertions check that both the live flags and the settings come out the same way.
    root.WriteFile(root.Under(QStringLiteral("/norva/norva.ini")), QStringLiteral("[ШС:1]\nenabled=true\n").toUtf8());
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    TakeFrames();
    TBar bar;
    bool done = false;
    ASSERT_TRUE(loops->Writer().WriteConfiguration(&bar, [&] { done = true; }));
    EXPECT_FALSE(done);
    int pauses = 0;
    // WriteConfiguration returns before the work is done; the rest runs in timer steps, ticked
    // here by hand. The inner assertion leaves the test if the timer is off while Writing() still
    // holds, where the loop might not end.
    while (loops->Writer().Writing()) {
        ASSERT_TRUE(loops->Writer().WriteTimerObject().Enabled());
        loops->Writer().WriteTimerObject().Tick();
        ++pauses;
    }
    EXPECT_TRUE(done);
    // Loop 1: its own configured register (nickname); each device two (zone,
    // nickname); the extinguishing output's delay. Loop 2 likewise.
    const QStringList frames = TakeFrames();
    EXPECT_EQ(bar.maximum, bar.position);
    EXPECT_EQ(bar.position, 1 + 4 * 2 + 1 + 1 + 3 * 2);
    // There are 17 registers but 15 pauses: the 14 device registers and the delay take a timer
    // step each, the two loops' own registers none.
    EXPECT_EQ(pauses, 4 * 2 + 1 + 3 * 2);
    const QString enableAll1 = Frame(128, 0, 1, 0, {1, 0xFF});
    const QString enableAll2 = Frame(128, 0, 1, 1, {1, 0xFF});
    const QString disable2 = Frame(128, 0, 1, 1, {2});
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.first(), enableAll1);
    EXPECT_TRUE(frames.contains(Frame(1, 4, 1, 0, {0, 140, 5, 30})));
    EXPECT_FALSE(frames.contains(Frame(128, 0, 1, 0, {2})));  // loop 1 is never switched off
    // Loop 2 was off, so its off command must close the sequence, sent three times.
    EXPECT_EQ(frames.mid(frames.size() - 3), (QStringList{disable2, disable2, disable2}));
    EXPECT_EQ(frames.indexOf(enableAll2) < frames.indexOf(disable2), true);
    EXPECT_TRUE(loops->GetShleyf(0)->Enabled);
    EXPECT_FALSE(loops->GetShleyf(1)->Enabled);
    EXPECT_TRUE(global->Settings.IniReadBool(QStringLiteral("ШС:1"), QStringLiteral("enabled"), false));
    EXPECT_FALSE(global->Settings.IniReadBool(QStringLiteral("ШС:2"), QStringLiteral("enabled"), false));
}

TEST_F(ShleyfTest, ClearCancelsARunningWrite)
{
    Start();
    ASSERT_TRUE(Send(TShleyfCode::Load));
    bool done = false;
    ASSERT_TRUE(loops->Writer().WriteConfiguration(nullptr, [&] { done = true; }));
    ASSERT_TRUE(loops->Writer().Writing());
    EXPECT_TRUE(Send(TShleyfCode::Clear));
    // The completion callback also runs on a cancelled write, so done alone does not mean the
    // configuration was written.
    EXPECT_TRUE(done);
    EXPECT_FALSE(loops->Writer().Writing());
    EXPECT_TRUE(Logged(QStringLiteral("Запись конфигурации прервана")));
}

}  // namespace
}  // namespace norva::test
