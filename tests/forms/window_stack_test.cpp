#include "forms/window_stack.h"

#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace norva {
namespace {

struct WindowStackTest : ::testing::Test {
    WindowStackTest()
    {
        screen.resize(1920, 1200);
        stack.Add(&main);
        stack.Add(&journal);
        stack.Add(&password, TWindowStack::TLayer::Dialog);
        stack.Add(&popup, TWindowStack::TLayer::Popup);
        stack.Show(&main);
    }
    QWidget screen;
    TWindowStack stack{&screen};
    QWidget main, journal, password, popup;
};

TEST_F(WindowStackTest, AWindowShownFillsTheScreenAndBecomesActive)
{
    stack.Show(&journal);
    EXPECT_EQ(stack.Active(), &journal);
    EXPECT_EQ(journal.parentWidget(), &screen);
    EXPECT_EQ(journal.geometry(), screen.rect());
    stack.Hide(&journal);
    EXPECT_EQ(stack.Active(), &main);
    EXPECT_FALSE(stack.IsShowing(&journal));
}

TEST_F(WindowStackTest, APopupOverAWaitingDialogGivesTheFrontBackWhenItHides)
{
    QSignalSpy activated(&stack, &TWindowStack::Activated);
    QSignalSpy deactivated(&stack, &TWindowStack::Deactivated);
    stack.Show(&password);
    stack.Show(&popup);
    EXPECT_EQ(stack.Active(), &popup);
    // A window brought forward meanwhile stays below the waiting dialog.
    stack.Show(&journal);
    EXPECT_EQ(stack.Active(), &popup);
    stack.Hide(&popup);
    EXPECT_EQ(stack.Active(), &password);
    stack.Hide(&password);
    EXPECT_EQ(stack.Active(), &journal);
    QList<QWidget*> order;
    for (const auto& args : activated)
        order << args.at(0).value<QWidget*>();
    EXPECT_EQ(order, (QList<QWidget*>{&password, &popup, &password, &journal}));
    EXPECT_EQ(deactivated.count(), 4);
}

TEST_F(WindowStackTest, ShowingTheActiveWindowAgainSignalsNothing)
{
    QSignalSpy activated(&stack, &TWindowStack::Activated);
    stack.Show(&main);
    stack.Hide(&journal);
    EXPECT_EQ(activated.count(), 0);
}

TEST_F(WindowStackTest, ADestroyedWindowLeavesTheStack)
{
    auto* temporary = new QWidget;
    stack.Add(temporary);
    stack.Show(temporary);
    delete temporary;
    EXPECT_EQ(stack.Active(), &main);
}

}  // namespace
}  // namespace norva
