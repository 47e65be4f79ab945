#include "forms/window_stack.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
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

// The stack as main wires it: the main screen's return, a waiting dialog that
// gives way, the message window that holds the front without one.
struct OwedReturnStackTest : ::testing::Test {
    OwedReturnStackTest()
    {
        screen.resize(1920, 1200);
        for (QWidget* w : {&main, &journal, &message})
            stack.Add(w);
        stack.Add(&keypad, TWindowStack::TLayer::Dialog);
        key.setParent(&keypad);
        stack.SetGiveWay(&keypad, [this] {
            ++gaveWay;
            stack.Hide(&keypad);
        });
        stack.SetReturnToMain([this] {
            ++returns;
            stack.Show(&main);
        });
        stack.Show(&main);
    }
    // Lets queued work run for a while.
    static void Spin(int ms)
    {
        QElapsedTimer spun;
        spun.start();
        while (spun.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    static bool SpinUntil(const std::function<bool()>& done)
    {
        QElapsedTimer spun;
        spun.start();
        while (!done() && spun.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }
    QWidget screen;
    TWindowStack stack{&screen, std::chrono::milliseconds(1000)};
    QWidget main, journal, message, keypad, key;
    int gaveWay = 0;
    int returns = 0;
};

TEST_F(OwedReturnStackTest, AnOwedReturnRunsOnceAfterItsHolderHidesWhicheverWay)
{
    struct TCase {
        const char* name;
        QWidget* holder;
        std::function<void(OwedReturnStackTest&)> close;
    };
    const QList<TCase> cases{
        {"hidden", &message, [](OwedReturnStackTest& t) { t.stack.Hide(&t.message); }},
        {"hidden under a dialog", &message,
         [](OwedReturnStackTest& t) {
             t.stack.Show(&t.keypad);
             t.stack.Hide(&t.message);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        returns = 0;
        stack.Show(&journal);
        stack.Show(c.holder);
        stack.OweReturn(c.holder, true);
        Spin(50);
        EXPECT_EQ(returns, 0) << "ran while its holder showed";
        EXPECT_TRUE(stack.IsActive(c.holder));
        c.close(*this);
        EXPECT_EQ(returns, 0) << "ran before the closing turn ended";
        EXPECT_TRUE(SpinUntil([this] { return returns > 0; }));
        Spin(50);
        EXPECT_EQ(returns, 1);
        EXPECT_FALSE(stack.ReturnOwed());
        stack.Hide(&keypad);
        stack.Hide(&journal);
    }

    // A window that holds nothing cannot be owed: not showing.
    stack.OweReturn(&journal, true);
    EXPECT_FALSE(stack.ReturnOwed());

    // A holder that goes away pays what it held.
    auto* gone = new QWidget;
    stack.Add(gone);
    stack.Show(gone);
    stack.OweReturn(gone, true);
    returns = 0;
    delete gone;
    EXPECT_TRUE(SpinUntil([this] { return returns == 1; }));
}

TEST_F(OwedReturnStackTest, AWaitingDialogLeftUntouchedGivesWayOnlyWhileAnUrgentReturnIsOwedToIt)
{
    // Nothing owed: the dialog waits as long as it likes.
    stack.Show(&keypad);
    Spin(1500);  // past the give-way
    EXPECT_EQ(gaveWay, 0);

    // Owed, but the box keeps the main screen back: no give-way.
    stack.OweReturn(&keypad, false);
    Spin(1500);  // past the give-way
    EXPECT_EQ(gaveWay, 0);
    EXPECT_FALSE(stack.GiveWayRunning());

    // Urgent: touches keep it, then it gives way and the return runs.
    stack.OweReturn(&keypad, true);
    EXPECT_TRUE(stack.GiveWayRunning());
    // Touches far closer together than the second of give-way, for twice that long.
    for (int i = 0; i < 20; ++i) {
        Spin(100);
        QTest::mouseClick(&key, Qt::LeftButton);
    }
    EXPECT_EQ(gaveWay, 0) << "gave way while touched";
    EXPECT_TRUE(SpinUntil([this] { return returns == 1; }));
    EXPECT_EQ(gaveWay, 1);
    EXPECT_TRUE(stack.IsActive(&main));

    // A window without a give-way (the message window) keeps the front.
    stack.Show(&message);
    stack.OweReturn(&message, true);
    EXPECT_FALSE(stack.GiveWayRunning());
    Spin(1500);  // past the give-way
    EXPECT_TRUE(stack.IsActive(&message));
    // A dialog over the message window owes nothing of its own: it does not give way.
    stack.Show(&keypad);
    EXPECT_FALSE(stack.GiveWayRunning());
}

}  // namespace
}  // namespace norva
