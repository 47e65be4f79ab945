/*
 * Builds the full set of operator windows over a started TGlobal and checks how they are wired to
 * each other and to the global object. The fixture installs a demo configuration and starts the
 * global; each test then calls BuildWindows and lets the result go out of scope before the fixture
 * shuts the global down. The window stack is the shared state that most checks read: showing a
 * form, asking a question or tapping a tile must change which window it reports as active.
 */
#include "forms/windows.h"

#include "core/global.h"
#include "core/placeholder_manager.h"
#include "forms/block_list_form.h"
#include "forms/disabling_devices_form.h"
#include "forms/main_form.h"
#include "forms/my_msg_form.h"
#include "forms/operator_dialogs.h"
#include "forms/password_form.h"
#include "forms/show_alert_form.h"
#include "forms/show_msg.h"
#include "forms/window_stack.h"
#include "support/placeholder_managers.h"
#include "tiles/adv_widget_factory.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace norva {
namespace {

// Counts the exit requests instead of ending the process, so a test can go through the programExit
// service and carry on.
class TRecordedExit : public IProgramExit {
public:
    void ExitProgram() override { ++calls; }
    int calls = 0;
};

// Member order matters here: the global takes options made from root and runner, and the factory
// takes the global, so each must be declared after what it uses. Destruction runs in reverse,
// after the destructor body has called Shutdown.
struct WindowsTest : ::testing::Test {
    WindowsTest()
    {
        root.InstallDemoConfig();
        global.StartUp(factory);
    }
    ~WindowsTest() override { global.Shutdown(); }
    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal global{root.Options(&runner)};
    test::TPlaceholderManagers factory{global};
    TRecordedExit exit;
};

TEST_F(WindowsTest, EveryServiceIsSetWhileTheWindowsLiveAndClearedAfter)
{
    {
        // The inner block ends the windows' life before the last expectations, which look at what
        // the global still holds. The services reference points into the windows object, so it
        // must not be used past the block.
        auto windows = BuildWindows(global, {std::chrono::seconds(1), &exit, nullptr});
        const TOperatorServices& services = windows->Services;
        EXPECT_NE(services.accessGate, nullptr);
        EXPECT_NE(services.numberEntry, nullptr);
        EXPECT_NE(services.fileChooser, nullptr);
        EXPECT_NE(services.commandWorker, nullptr);
        EXPECT_EQ(services.dialogs, windows->Dialogs);
        EXPECT_EQ(global.MainForm, windows->mainForm);
        EXPECT_EQ(services.accessGate, windows->PasswordForm);
        EXPECT_NE(global.PasswordManager, nullptr);
        auto* registerTiles = dynamic_cast<TAdvWidgetFactory*>(global.AdvWidgetFactory.get());
        ASSERT_NE(registerTiles, nullptr);
        EXPECT_EQ(registerTiles->Services().operators, &services);
        services.programExit->ExitProgram();
        EXPECT_EQ(exit.calls, 1);
        EXPECT_TRUE(windows->Stack->IsActive(windows->mainForm));
        // The cast gives the braced list a single element type; deduction fails when the pointer
        // types differ.
        for (QWidget* page : {static_cast<QWidget*>(windows->PasswordForm), windows->JournalForm, windows->opendlgForm})
            EXPECT_EQ(page->parentWidget(), windows->Screen.get());
    }
    EXPECT_EQ(global.MainForm, nullptr);
    EXPECT_EQ(global.PasswordManager, nullptr);
    // The register tiles outlive the windows: they must not keep the windows' services.
    EXPECT_EQ(dynamic_cast<TAdvWidgetFactory*>(global.AdvWidgetFactory.get())->Services().operators, nullptr);
    EXPECT_EQ(global.LogSink.View(), nullptr);
}

TEST_F(WindowsTest, QuestionsWaitTheirTurnAboveTheWindowsAndAnswerOnce)
{
    auto windows = BuildWindows(global, {std::chrono::seconds(1), &exit, nullptr});
    TOperatorDialogs* dialogs = windows->Dialogs;
    QList<bool> answers;
    dialogs->AskYesNo(QStringLiteral("Конфигурация"), QStringLiteral("Установить?"), [&](bool yes) { answers << yes; });
    // Asked while the first question is still open, so it has to wait: the label keeps the first
    // text until Yes is clicked, and only then shows this one.
    dialogs->AskYesNo(QString(), QStringLiteral("Второй?"), [&](bool yes) { answers << yes; });
    windows->Stack->Show(windows->JournalForm);
    EXPECT_TRUE(windows->Stack->IsActive(dialogs));
    EXPECT_EQ(dialogs->TextLabel()->text(), QStringLiteral("Установить?"));
    dialogs->YesButton()->click();
    EXPECT_EQ(dialogs->TextLabel()->text(), QStringLiteral("Второй?"));
    dialogs->NoButton()->click();
    dialogs->NoButton()->click();  // nothing waits any more
    EXPECT_EQ(answers, (QList<bool>{true, false}));
    EXPECT_TRUE(windows->Stack->IsActive(windows->JournalForm));

    dialogs->ShowInfo(QStringLiteral("Готово"));
    // isHidden() reports the button's own state, so the check holds even though the screen around
    // it is never shown by the test.
    EXPECT_FALSE(dialogs->OkButton()->isHidden());
    EXPECT_TRUE(dialogs->YesButton()->isHidden());
    dialogs->OkButton()->click();
    EXPECT_FALSE(dialogs->IsWaiting());
}

TEST_F(WindowsTest, AMessageTilesTapShowsTheWindowItsMessageNames)
{
    auto windows = BuildWindows(global, {std::chrono::seconds(1), &exit, nullptr});
    auto* showMsg = qobject_cast<TshowMSG*>(windows->showMSG);
    ASSERT_NE(showMsg, nullptr);
    IMsgTileWindows* taps = showMsg->TileWindows();
    const struct {
        void (IMsgTileWindows::*tap)();
        QWidget* window;
    } cases[] = {
        {&IMsgTileWindows::ShowSystemTest, windows->system_test2},
        {&IMsgTileWindows::ShowDisabling, windows->DisablingDevicesForm},
        {&IMsgTileWindows::ShowBlocking, windows->BlockListForm},
    };
    for (const auto& c : cases) {
        // Going back to the main form before each tap keeps the window of the previous case from
        // being active already, so a tap that does nothing fails the check.
        windows->Stack->Show(windows->mainForm);
        (taps->*c.tap)();
        EXPECT_TRUE(windows->Stack->IsActive(c.window)) << c.window->objectName().toStdString();
    }
}

TEST_F(WindowsTest, ShowInfoPutsThePopupAboveEverythingUntilItsTicksHideIt)
{
    auto windows = BuildWindows(global, {std::chrono::seconds(1), &exit, nullptr});
    ASSERT_EQ(global.InfoPopup, windows->ShowAlertForm);
    windows->Stack->Show(windows->PasswordForm);
    global.ShowInfo(QStringLiteral("Зона 7 не существует"));
    EXPECT_TRUE(windows->Stack->IsActive(windows->ShowAlertForm));
    EXPECT_EQ(windows->ShowAlertForm->Text(), QStringLiteral("Зона 7 не существует"));
    // The ticks are driven by hand, so no real time passes. By the fifth one the popup must have
    // hidden itself and given the top back to the password form shown before it.
    for (int tick = 0; tick < 5; ++tick)
        windows->ShowAlertForm->Timer().Tick();
    EXPECT_TRUE(windows->Stack->IsActive(windows->PasswordForm));
    EXPECT_EQ(windows->my_msgform->parentWidget(), windows->Screen.get());
}

}  // namespace
}  // namespace norva
