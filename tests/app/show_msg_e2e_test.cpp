// The program's windows built as main builds them, in one process with the
// program's own managers on the demo installation and a pseudo-terminal at
// the co-processor port: ИП-1's fire opens its message window from its tile,
// with the smoke register live on line 6, and "Сброс АУ" behind the password
// resets the detector and takes its message away.

#include "demo_program.h"
#include "forms/msg_manager.h"
#include "forms/show_msg.h"
#include "forms/show_msg_btn.h"
#include "forms/window_stack.h"
#include "tiles/adv_widget.h"
#include "tiles/msg_widget.h"
#include "tiles/msg_widget_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace norva {
namespace {

using namespace std::chrono_literals;

class ShowMsgE2eTest : public test::TDemoProgramTest {
protected:
    void SetUp() override
    {
        // The panel's own second: it wakes the frame queue towards the port.
        ASSERT_NO_FATAL_FAILURE(StartProgram(1s));
        messages = global.ManagerDispatcher->Get<TMsgManager>(TSlot::Msg);
        ASSERT_NE(messages, nullptr);
        window = qobject_cast<TshowMSG*>(windows->showMSG);
        ASSERT_NE(window, nullptr);
    }

    TMsgManager* messages = nullptr;
    TshowMSG* window = nullptr;
};

TEST_F(ShowMsgE2eTest, TheFireTileOpensItsMessageAndResetTakesItAway)
{
    QWidget* cellHost = messages->Panel()->Canvas();
    const QPoint cellCentre(130, 130);
    const QColor background = At(cellHost, cellCentre);

    const QString fire = test::DemoFireLine();
    ASSERT_FALSE(fire.isEmpty());
    ASSERT_TRUE(port->Send(fire.toLatin1() + '\r'));
    ASSERT_TRUE(test::WaitUntil([&] { return messages->Panel()->Count() >= 1; }, 20s));
    tMsgWidget* tile = messages->Panel()->GetWidget(0);
    ASSERT_EQ(tile->GetColor(), 0x0000FFU);
    test::Grab(windows->Screen.get(), QStringLiteral("show_msg_e2e_fire_tile"));
    PortSent("PCN1=1");  // the fire's relay
    fromPanel.clear();

    test::Tap(tile->WhitePicture(), tile->WhitePicture()->rect().center());
    ASSERT_TRUE(windows->Stack->IsActive(window));
    ASSERT_TRUE(test::WaitUntil([&] { return window->loadingPnl->isHidden(); }, 20s));
    const QStringList lines = window->TemplateLines();
    EXPECT_EQ(window->LineLabels[0]->text(), QStringLiteral("ПОЖАР"));
    EXPECT_EQ(window->LineLabels[1]->text(), QStringLiteral("Зона 1 Склад"));
    EXPECT_EQ(window->LineLabels[2]->text(), QStringLiteral("ИП-1 склад у ворот"));
    EXPECT_EQ(window->LineLabels[4]->text(), QStringLiteral("Адрес 1, контроллер 1, канал 0"));
    EXPECT_EQ(window->LineLabels[0]->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(window->LineLabels[1]->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_FALSE(window->timeLbl->text().isEmpty());
    EXPECT_FALSE(window->dateLbl->text().isEmpty());
    ASSERT_EQ(window->RegisterTiles().size(), 1);
    tAdvWidget* smoke = window->RegisterTiles()[0];
    EXPECT_EQ(smoke->title(), QStringLiteral("Задымлённость"));
    EXPECT_STREQ(smoke->metaObject()->className(), "norva::tAdvDigitsWidget");
    QWidget* line6 = window->LinePanels[5];
    EXPECT_EQ(smoke->size(), QSize(4 * line6->height(), line6->height()));
    EXPECT_EQ(smoke->geometry().center().x(), line6->geometry().center().x());
    EXPECT_TRUE(window->LineLabels[5]->isHidden());
    EXPECT_TRUE(PortSent("e104020203000101\r")) << QString::fromLatin1(fromPanel).replace(u'\r', u'|').toStdString();
    QPushButton* reset = window->MsgBtnFactory()->FindButton(QStringLiteral("Сброс"));
    QPushButton* disable = window->MsgBtnFactory()->FindButton(QStringLiteral("Отключение"));
    QPushButton* more = window->MsgBtnFactory()->FindButton(QStringLiteral("Дополнительно"));
    ASSERT_TRUE(reset && disable && more);
    EXPECT_GT(reset->mapTo(window, QPoint()).x(), TshowMSG::kWidth / 2);
    EXPECT_LT(disable->mapTo(window, QPoint()).x(), TshowMSG::kWidth / 4);
    EXPECT_EQ(At(reset, {10, 10}), QColor(0, 128, 0));
    EXPECT_EQ(At(disable, {10, 10}), QColor(255, 255, 0));
    EXPECT_EQ(At(more, {10, 10}), QColor(0, 0, 255));
    test::Grab(windows->Screen.get(), QStringLiteral("show_msg_e2e_window"));

    // Level 1 keeps the group closed; level 2 opens it.
    QTest::mouseClick(reset, Qt::LeftButton);
    ASSERT_TRUE(windows->Stack->IsActive(windows->PasswordForm));
    TypeOnKeypad(QStringLiteral("1111"));
    QPushButton* resetDevice = window->MsgBtnFactory()->FindButton(QStringLiteral("Сброс АУ"));
    ASSERT_NE(resetDevice, nullptr);
    EXPECT_FALSE(resetDevice->isVisible());
    windows->PasswordForm->WrongPasswordTimer().SetEnabled(false);
    QTest::mouseClick(reset, Qt::LeftButton);
    ASSERT_TRUE(windows->Stack->IsActive(windows->PasswordForm));
    TypeOnKeypad(QStringLiteral("2222"));
    ASSERT_TRUE(windows->Stack->IsActive(window));
    EXPECT_TRUE(resetDevice->isVisible());
    EXPECT_TRUE(window->MsgBtnFactory()->FindButton(QStringLiteral("Сброс Зона"))->isVisible());
    test::Grab(windows->Screen.get(), QStringLiteral("show_msg_e2e_reset_group"));

    DrainPort();
    QTest::mouseClick(resetDevice, Qt::LeftButton);
    // ИП-1's reset; frames leave at the pace of the frame queue, which the
    // panel's second wakes, so the LED and relay lines may come first.
    EXPECT_TRUE(PortSent("e10002020101\r")) << QString::fromLatin1(fromPanel).replace(u'\r', u'|').toStdString();
    EXPECT_TRUE(PortSent("LED2=0")) << fromPanel.toStdString();
    EXPECT_TRUE(PortSent("PCN1=0")) << fromPanel.toStdString();
    EXPECT_EQ(messages->Panel()->Count(), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return window->isHidden(); }, 20s));
    EXPECT_TRUE(windows->Stack->IsActive(windows->mainForm));
    EXPECT_EQ(At(cellHost, cellCentre), background);
    test::Grab(windows->Screen.get(), QStringLiteral("show_msg_e2e_after_reset"));
}

}  // namespace
}  // namespace norva
