/*
 * Checks a timed message box that sits on a screen widget: the text and icon it shows, its place,
 * and that its timer hides it, both by a direct tick and by the real clock.
 */
#include "forms/my_msg_form.h"

#include "support/qt_print.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace norva {
namespace {

struct MyMsgFormTest : ::testing::Test {
    MyMsgFormTest() { screen.resize(1920, 1200); }
    QWidget screen;
    // The form is built before the constructor body resizes the screen, and is destroyed before
    // the screen, its parent.
    Tmy_msgform form{&screen};
};

TEST_F(MyMsgFormTest, ShowsItsTextAndIconInTheMiddleAndClosesAfterItsTime)
{
    EXPECT_TRUE(form.isHidden());
    form.ShowMessage(QStringLiteral("Сохранено"), Tmy_msgform::Done, 1500);
    EXPECT_FALSE(form.isHidden());
    EXPECT_EQ(form.Text(), QStringLiteral("Сохранено"));
    EXPECT_FALSE(form.Icon().isNull());
    // Centred with the halves dropped: (1920 - 449) / 2 gives 735 and (1200 - 209) / 2 gives 495.
    EXPECT_EQ(form.geometry(), QRect(735, 495, 449, 209));
    EXPECT_EQ(form.Timer().Interval(), std::chrono::milliseconds(1500));
    ASSERT_TRUE(form.Timer().Enabled());
    form.Timer().Tick();
    EXPECT_TRUE(form.isHidden());
    EXPECT_FALSE(form.Timer().Enabled());
}

TEST_F(MyMsgFormTest, EachIconIsItsOwnAndAnUnknownIndexShowsNone)
{
    form.ShowMessage(QString(), Tmy_msgform::Warning, 10);
    const QImage warning = form.Icon().toImage();
    form.ShowMessage(QString(), Tmy_msgform::Error, 10);
    const QImage error = form.Icon().toImage();
    EXPECT_NE(warning, error);
    // Index 3 comes right after a shown error icon, so the old picture has to be cleared too.
    form.ShowMessage(QString(), 3, 10);
    EXPECT_TRUE(form.Icon().isNull());
}

TEST_F(MyMsgFormTest, ClosesByItselfOnItsRealTimer)
{
    // isVisible() is true only when the parent is shown as well; isHidden() does not need that.
    screen.show();
    form.ShowMessage(QStringLiteral("Ошибка"), Tmy_msgform::Error, 20);
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(test::WaitUntil([&] { return form.isHidden(); }));
}

}  // namespace
}  // namespace norva
