// The program's windows built as main builds them, in one process with the
// program's own managers on the demo installation and a pseudo-terminal at
// the co-processor port: a loop switched off from its tile behind the
// password dialog typed on its keypad, a level too low switching nothing; an
// info text on the popup until its ticks hide it.

#include "core/text_grid.h"
#include "demo_program.h"
#include "devices/archive_manager.h"
#include "forms/show_alert_form.h"
#include "forms/window_stack.h"
#include "model/new_shleyf.h"
#include "tiles/caption_label.h"
#include "tiles/shleyf_widget_panel.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace norva {
namespace {

using namespace std::chrono_literals;

class MainWindowScreenTest : public test::TDemoProgramTest {
protected:
    void SetUp() override
    {
        // A short second: the clock re-arms the CAN send timer.
        StartProgram(100ms);
        ASSERT_EQ(windows->mainForm->LoopPanel()->Count(), 2);
    }

    QStringList ArchivedTexts()
    {
        auto* archive = global.ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive);
        EXPECT_TRUE(test::WaitUntil([&] { return archive->PendingCount() == 0; }));
        TTextGrid grid;
        archive->FillJournalGrid(QStringLiteral("event_msg"), &grid);
        QStringList texts;
        for (int r = 1; r < grid.RowCount(); ++r)
            texts << grid.Cell(3, r);
        return texts;
    }
};

TEST_F(MainWindowScreenTest, ALoopTileSwitchesItsLoopOffBehindThePasswordTypedOnTheKeypad)
{
    test::Grab(windows->Screen.get(), QStringLiteral("main_window_inprocess_loaded"));
    TNewShleyf* first = loops->GetShleyf(0);
    TNewShleyf* second = loops->GetShleyf(1);
    ASSERT_TRUE(first->Enabled);
    ASSERT_TRUE(second->Enabled);
    const int tile = windows->mainForm->LoopPanel()->TileWidth();

    // Level 1 is not enough: loop 2 stays on.
    test::Tap(windows->mainForm->LoopPanel()->LoopTile(1), {20, tile / 2});
    ASSERT_TRUE(windows->Stack->IsActive(windows->PasswordForm));
    test::Grab(windows->Screen.get(), QStringLiteral("main_window_inprocess_password"));
    TypeOnKeypad(QStringLiteral("1111"));
    ASSERT_FALSE(windows->Stack->IsShowing(windows->PasswordForm));
    EXPECT_TRUE(second->Enabled);

    // Level 2 switches loop 1 off: its three disable frames, the archive row, the tile.
    fromPanel += port->ReadAvailable();
    fromPanel.clear();
    test::Tap(windows->mainForm->LoopPanel()->LoopTile(0), {20, tile / 2});
    ASSERT_TRUE(windows->Stack->IsActive(windows->PasswordForm));
    TypeOnKeypad(QStringLiteral("2222"));
    EXPECT_FALSE(first->Enabled);
    const QByteArray disable = "e10000020102\r";
    EXPECT_TRUE(PortSent(disable + disable + disable)) << fromPanel.toStdString();
    EXPECT_TRUE(ArchivedTexts().contains(QStringLiteral("Шлейф 1 Выключен")));
    EXPECT_EQ(windows->mainForm->LoopPanel()->LoopTile(0)->BottomLabel()->text(), QStringLiteral("Откл."));
    EXPECT_TRUE(second->Enabled);
    EXPECT_TRUE(windows->Stack->IsActive(windows->mainForm));
    test::Grab(windows->Screen.get(), QStringLiteral("main_window_inprocess_switched_off"));
}

TEST_F(MainWindowScreenTest, ShowInfoShowsThePopupOverTheScreenUntilItsTicksHideIt)
{
    TShowAlertForm* popup = windows->ShowAlertForm;
    ASSERT_EQ(global.InfoPopup, popup);
    global.ShowInfo(QStringLiteral("Шлейф 1 Выключен"));
    ASSERT_TRUE(windows->Stack->IsActive(popup));
    EXPECT_EQ(popup->Text(), QStringLiteral("Шлейф 1 Выключен"));
    test::Grab(windows->Screen.get(), QStringLiteral("main_window_inprocess_info_popup"));
    // Up for its three seconds and two ticks more.
    for (int tick = 0; tick <= TShowAlertForm::kDefaultDuration; ++tick)
        popup->Timer().Tick();
    EXPECT_TRUE(windows->Stack->IsActive(popup));
    popup->Timer().Tick();
    EXPECT_FALSE(windows->Stack->IsShowing(popup));
    EXPECT_TRUE(windows->Stack->IsActive(windows->mainForm));
}

}  // namespace
}  // namespace norva
