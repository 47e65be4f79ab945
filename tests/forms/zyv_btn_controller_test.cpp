/*
 * Draws panel buttons through the controller on a real host widget and drives them with simulated
 * mouse events. Draw fills the button list from the panels, a press sets Selected and reveals the
 * apply button, and Clear undoes the drawing and hides it again. The tests read the outcome from
 * the widgets, from the controller's state and from the early log of the global object.
 */
#include "forms/zyv_btn_controller.h"

#include "core/global.h"
#include "operator/ppkp.h"
#include "support/recording_runner.h"
#include "support/screen/screen_kit.h"
#include "support/temp_root.h"
#include "tiles/zyv_speed_button_ex.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace norva {
namespace {

class ZyvBtnControllerTest : public test::TScreenTest {
protected:
    ZyvBtnControllerTest()
    {
        host.resize(1600, 900);
        // The bottom bar is the Qt parent and so owns this button; the fixture keeps a plain
        // pointer. It starts hidden, so finding it shown later proves that a press revealed it.
        apply = new QPushButton(QStringLiteral("Применить новую конфигурацию"), controller.BottomBar());
        apply->hide();
        controller.ApplyButton = apply;
        panels.push_back(std::make_unique<Tppkp>("k1", "Склад", "1", "ppkp1"));
        panels.push_back(std::make_unique<Tppkp>("k2", "Офис", "2", "ppkp2"));
        host.show();
    }
    QStringList Log() const { return global.LogSink.EarlyLog(); }
    // The point (100, 60) lies well inside a button of 480 by 133 pixels, the size checked in the
    // first test.
    void Press(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(100, 60)); }

    test::TTempRoot temp;
    test::TRecordingRunner runner;
    TGlobal global{temp.Options(&runner)};
    QWidget host;
    TZyvBtnController controller{global, &host};
    QPushButton* apply = nullptr;
    std::vector<std::unique_ptr<Tppkp>> panels;
};

TEST_F(ZyvBtnControllerTest, DrawMakesOneTwoPartButtonPerPanel)
{
    // The null entry gets no button, so the second panel is found at index 1 and not 2. The log
    // line below still counts 3, the length of the list as passed.
    controller.Draw(QList<Tppkp*>{panels[0].get(), nullptr, panels[1].get()});
    ASSERT_EQ(controller.Buttons().size(), 2);
    TZyvSpeedButtonEx* b = controller.Buttons()[1];
    EXPECT_EQ(b->text(), QStringLiteral("2"));
    EXPECT_EQ(b->RightCaption(), QStringLiteral("Офис\nppkp2"));
    EXPECT_EQ(b->size(), QSize(480, 133));
    EXPECT_EQ(b->BtnKind(), TZyvBtnKind::bkDuoHor);
    EXPECT_EQ(b->BtnKindLeftSize(), 197);
    EXPECT_EQ(b->Color(), QColor(37, 203, 85));
    EXPECT_EQ(b->PushColorPercent(), 55);
    EXPECT_EQ(b->GroupIndex(), 1);
    EXPECT_EQ(b->StatusText, QStringLiteral("norma"));
    EXPECT_EQ(b->DataObject, panels[1].get());
    // Left to right: the second button beside the first.
    EXPECT_EQ(controller.Buttons()[0]->pos(), QPoint(6, 6));
    // The x position is the left margin, one button width and the gap: 6 + 480 + 12 = 498.
    EXPECT_EQ(b->pos(), QPoint(6 + 480 + 12, 6));
    EXPECT_TRUE(Log().contains(" Start drawing tmpPPKPlist cnt:3"));
    EXPECT_EQ(controller.Selected, nullptr);
    EXPECT_TRUE(apply->isHidden());
}

TEST_F(ZyvBtnControllerTest, PressingSelectsShowsApplyAndMovesTheDownLook)
{
    controller.Draw(panels);
    Press(controller.Buttons()[0]);
    EXPECT_EQ(controller.Selected, panels[0].get());
    EXPECT_FALSE(apply->isHidden());
    Press(controller.Buttons()[1]);
    EXPECT_EQ(controller.Selected, panels[1].get());
    EXPECT_FALSE(controller.Buttons()[0]->Down());
    EXPECT_TRUE(controller.Buttons()[1]->Down());
}

TEST_F(ZyvBtnControllerTest, ClearFreesTheButtonsAndHidesApply)
{
    controller.Draw(panels);
    Press(controller.Buttons()[0]);
    // A QPointer turns null once its object is destroyed. No event loop runs between Clear and the
    // check, so the buttons must be gone by the time Clear returns; a deferred deletion would fail
    // here.
    QPointer<QWidget> first = controller.Buttons()[0];
    controller.Clear();
    EXPECT_TRUE(controller.Buttons().isEmpty());
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(apply->isHidden());
    const QStringList log = Log();
    // Searching for the count of 2 finds the clearing that had both buttons to remove. The next
    // two lines must follow it directly, both with a count of 0.
    const qsizetype start = log.indexOf(" Start clear wlist cnt:2");
    ASSERT_GE(start, 0);
    EXPECT_EQ(log.mid(start, 3),
              (QStringList{" Start clear wlist cnt:2", "pre finish clear wlist cnt:0", " finish clear wlist cnt:0"}));
    controller.Draw(std::vector<std::unique_ptr<Tppkp>>{});
    EXPECT_TRUE(controller.Buttons().isEmpty());
    EXPECT_TRUE(apply->isHidden());
}

TEST_F(ZyvBtnControllerTest, ArrowsShowTheirPressAndNothingElse)
{
    EXPECT_EQ(controller.PrevPicture(), 0);
    EXPECT_EQ(controller.NextPicture(), 3);
    // Press and release are sent separately so the picture can be read while the button is held.
    // The next arrow goes 3, 5, 2 and the previous one 0, 4, 1: a release does not bring back the
    // starting picture.
    QTest::mousePress(controller.NextArrow(), Qt::LeftButton);
    EXPECT_EQ(controller.NextPicture(), 5);
    QTest::mouseRelease(controller.NextArrow(), Qt::LeftButton);
    EXPECT_EQ(controller.NextPicture(), 2);
    QTest::mousePress(controller.PrevArrow(), Qt::LeftButton);
    EXPECT_EQ(controller.PrevPicture(), 4);
    QTest::mouseRelease(controller.PrevArrow(), Qt::LeftButton);
    EXPECT_EQ(controller.PrevPicture(), 1);
}

}  // namespace
}  // namespace norva
