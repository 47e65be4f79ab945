/*
 * Checks how long the popup stays in front and what comes forward after it. A test sets the text
 * and perhaps a duration, calls ShowPopup to put the popup on the window stack, and then ticks its
 * timer by hand, so nothing here waits for real seconds. The same popup is shown repeatedly within
 * a test, because what must not carry over from one showing to the next is part of what is
 * checked.
 */
#include "forms/show_alert_form.h"

#include "core/global.h"
#include "forms/window_stack.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace norva {
namespace {

struct ShowAlertFormTest : ::testing::Test {
    ShowAlertFormTest()
    {
        screen.resize(1920, 1200);
        stack.Add(&main);
        stack.Add(&password, TWindowStack::TLayer::Dialog);
        stack.Show(&main);
    }
    // Ticks until the popup hides; the tick on which it did, 0 if it did not within `limit`.
    int TicksUntilHidden(int limit = 20)
    {
        // The limit keeps a popup that does not hide from looping for ever.
        for (int tick = 1; tick <= limit; ++tick) {
            popup.Timer().Tick();
            if (!stack.IsShowing(&popup))
                return tick;
        }
        return 0;
    }
    QWidget screen;
    TWindowStack stack{&screen};
    QWidget main, password;
    TShowAlertForm popup{stack};
};

// The popup hides two ticks past its duration: the default 3 gives 5, and 10 gives 12. The last
// row repeats the default right after the 10 to show that it did not stick.
TEST_F(ShowAlertFormTest, ClosesOnTheTickAfterItsDurationPlusOne)
{
    const struct {
        std::optional<int> duration;  // ShowInfoFor; none: ShowInfo
        int closingTick;
    } cases[] = {{std::nullopt, 5}, {0, 2}, {1, 3}, {10, 12}, {std::nullopt, 5}};
    for (const auto& c : cases) {
        popup.SetText(QStringLiteral("Готово"));
        if (c.duration)
            popup.SetDuration(*c.duration);
        popup.ShowPopup();
        ASSERT_TRUE(stack.IsActive(&popup));
        // A printed -1 stands for a row without a set duration.
        EXPECT_EQ(TicksUntilHidden(), c.closingTick) << c.duration.value_or(-1);
        EXPECT_FALSE(popup.Timer().Enabled());
        // A set duration holds for one showing only.
        EXPECT_EQ(popup.Duration(), 3);
    }
}

TEST_F(ShowAlertFormTest, ASecondTextReplacesTheFirstAndKeepsItsSchedule)
{
    popup.SetText(QStringLiteral("Первое"));
    popup.ShowPopup();
    popup.Timer().Tick();
    popup.Timer().Tick();
    popup.SetText(QStringLiteral("Второе"));
    popup.ShowPopup();
    EXPECT_EQ(popup.Text(), QStringLiteral("Второе"));
    // Two ticks had gone by before the second text, and 2 + 3 is the usual 5, so showing again
    // does not restart the count.
    EXPECT_EQ(TicksUntilHidden(), 3);
}

TEST_F(ShowAlertFormTest, ShowsAboveAWaitingDialogAndGivesItTheFrontBack)
{
    stack.Show(&password);
    popup.SetText(QStringLiteral("не достаточно прав"));
    popup.ShowPopup();
    EXPECT_EQ(stack.Active(), &popup);
    // The dialog shown again meanwhile stays below the popup.
    stack.Show(&password);
    EXPECT_EQ(stack.Active(), &popup);
    ASSERT_EQ(TicksUntilHidden(), 5);
    // The dialog comes forward, not the main window beneath it.
    EXPECT_EQ(stack.Active(), &password);
}

TEST_F(ShowAlertFormTest, ShowInfoFillsThePopupThroughTheGlobalServices)
{
    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal global(root.Options(&runner));
    global.InfoPopup = &popup;
    // A duration of 1 closes on tick 3; the plain ShowInfo below is back at 5.
    global.ShowInfoFor(QStringLiteral("Конфигурация сохранена"), 1);
    EXPECT_EQ(popup.Text(), QStringLiteral("Конфигурация сохранена"));
    EXPECT_EQ(stack.Active(), &popup);
    EXPECT_EQ(TicksUntilHidden(), 3);
    global.ShowInfo(QStringLiteral("Готово"));
    EXPECT_EQ(TicksUntilHidden(), 5);
}

TEST_F(ShowAlertFormTest, TicksOnItsOwnTimer)
{
    TShowAlertForm quick(stack, std::chrono::milliseconds(5));
    EXPECT_EQ(quick.Timer().Interval(), std::chrono::milliseconds(5));
    // With the default interval of one second, an ordinary message goes after five seconds.
    EXPECT_EQ(popup.Timer().Interval(), std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace norva
