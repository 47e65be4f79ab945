/*
 * Drives the menu by its buttons over eight empty windows and a panel test timer. Enter acts on
 * the selected row: the first eight rows open the window with the same index on top of the menu,
 * while the test row closes the menu and then starts the timer.
 */
#include "forms/menu_form.h"

#include "core/notify_timer.h"
#include "forms/window_stack.h"
#include "support/qt_print.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <array>

namespace norva {
namespace {

class MenuTest : public ::testing::Test {
protected:
    MenuTest()
    {
        screen.resize(1920, 1200);
        screen.show();
        stack.Add(&main);
        QList<QWidget*> targets;
        // The order of the array is the order of the menu rows, so row i must open windows[i].
        for (QWidget& w : windows) {
            stack.Add(&w);
            targets << &w;
        }
        menu.SetTargets(targets);
        menu.SetPanelTestTimer(&testTimer);
        stack.Show(&main);
        stack.Show(&menu);
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    QWidget screen;
    TWindowStack stack{&screen};
    QWidget main;
    std::array<QWidget, 8> windows;
    TMenuForm menu{stack};
    TNotifyTimer testTimer{std::chrono::milliseconds(1000)};
};

// The menu stays showing under the opened window, so hiding that window leads back to it for the
// next row.
TEST_F(MenuTest, EachEntryOpensItsWindowOverTheMenu)
{
    ASSERT_EQ(menu.MenuLB->count(), 9);
    EXPECT_EQ(menu.MenuLB->currentRow(), 0);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(TMenuForm::Entries()[i].toStdString());
        menu.MenuLB->setCurrentRow(i);
        Click(menu.EnterBtn);
        EXPECT_TRUE(stack.IsActive(&windows[i]));
        EXPECT_TRUE(stack.IsShowing(&menu));
        stack.Hide(&windows[i]);
    }
    // A double tap runs the entry too.
    menu.MenuLB->setCurrentRow(2);
    emit menu.MenuLB->itemDoubleClicked(menu.MenuLB->item(2));
    EXPECT_TRUE(stack.IsActive(&windows[2]));
    EXPECT_FALSE(testTimer.Enabled());
}

// Twelve presses from row 0 would pass the last row, 8. One Up then gives 7, so the surplus
// presses are not remembered.
TEST_F(MenuTest, UpAndDownStopAtTheEnds)
{
    Click(menu.UpBtn);
    EXPECT_EQ(menu.MenuLB->currentRow(), 0);
    for (int i = 0; i < 12; ++i)
        Click(menu.DownBtn);
    EXPECT_EQ(menu.MenuLB->currentRow(), 8);
    Click(menu.UpBtn);
    EXPECT_EQ(menu.MenuLB->currentRow(), 7);
    // Row -1 is how a QListWidget says that no row is selected.
    menu.MenuLB->setCurrentRow(-1);
    Click(menu.EnterBtn);
    EXPECT_TRUE(stack.IsActive(&menu)) << "nothing selected runs nothing";
}

TEST_F(MenuTest, TestClosesTheMenuAndStartsThePanelTestAfterwards)
{
    QStringList order;
    // Notes the menu's state at the moment the timer starts, which a check afterwards could not
    // tell.
    QObject::connect(&testTimer, &TNotifyTimer::Started, [&] {
        order << QStringLiteral("started, menu %1").arg(stack.IsShowing(&menu) ? "open" : "closed");
    });
    menu.MenuLB->setCurrentRow(TMenuForm::kTestEntry);
    Click(menu.EnterBtn);
    EXPECT_FALSE(stack.IsShowing(&menu));
    EXPECT_FALSE(testTimer.Enabled()) << "queued behind what is pending";
    // The start waits in the event loop, so the loop has to run before the timer is on.
    ASSERT_TRUE(test::WaitUntil([&] { return testTimer.Enabled(); }));
    EXPECT_EQ(order, QStringList{"started, menu closed"});
    Click(menu.ExitBtn);
    stack.Show(&menu);
    Click(menu.ExitBtn);
    EXPECT_FALSE(stack.IsShowing(&menu));
}

}  // namespace
}  // namespace norva
