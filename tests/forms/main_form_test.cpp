/*
 * Builds the main window over a temporary root and checks what it does at creation, on timer
 * ticks, on taps and when it takes the screen back. Commands, slot messages and popups end in
 * recording fakes, so a check compares lists of texts instead of real effects. The managers have
 * to be started and the board type set before the window is built, because construction already
 * runs the board's commands and reads the settings. The window stack is shared by the window and
 * its peers and decides which of them is in front.
 */
#include "forms/main_form.h"
#include "forms/all_events_panel.h"

#include "core/core.h"
#include "core/global.h"
#include "core/placeholder_manager.h"
#include "operator/inline_worker.h"
#include "forms/journal_form.h"
#include "forms/update_po.h"
#include "forms/window_stack.h"
#include "operator/service_forms_fakes.h"
#include "support/placeholder_managers.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <QCheckBox>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

namespace norva {
namespace {

using namespace std::chrono_literals;

// Gives the sound and loop slots recording managers and leaves the others to the placeholders. The
// raw pointers only watch: the managers belong to whoever took the returned unique_ptr, and
// another StartUp with this factory points them at new ones.
class TFormFactory : public test::TPlaceholderManagers {
public:
    using TPlaceholderManagers::TPlaceholderManagers;
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Sound || slot == TSlot::Shleyf) {
            // The address is taken before the return moves the pointer out, since made is empty
            // afterwards.
            auto made = std::make_unique<test::TRecordingManager>(global_.EventContext.get(), &global_.LogSink);
            (slot == TSlot::Sound ? sound : loops) = made.get();
            return made;
        }
        return TPlaceholderManagers::CreateManager(slot, registry);
    }
    test::TRecordingManager* sound = nullptr;  // what the main window sends to the slot
    test::TRecordingManager* loops = nullptr;
};

// Fails nmcli; everything else exits 0.
class TNmcliFailing : public test::TRecordingRunner {
public:
    TCommandResult Run(const QStringList& argv, int timeoutMs) override
    {
        // The base class runs first, so a command that is going to fail still appears in calls.
        TCommandResult r = TRecordingRunner::Run(argv, timeoutMs);
        // Compares whole arguments at any position, so it also matches when sudo is the program
        // and nmcli only its first argument.
        if (argv.contains(QStringLiteral("nmcli")))
            r.exitCode = 10;
        return r;
    }
};

// A chooser window in front while the choice waits; a cancel closes it and
// answers at once, as the real one does.
class TWaitingChooser : public IFileChooser {
public:
    explicit TWaitingChooser(TWindowStack& stack) : stack_(stack) { stack_.Add(&window_); }
    void ChooseFile(const TFileChoice&, std::function<void(bool, const QString&)> done) override
    {
        // The stored callback doubles as the waiting flag: IsWaiting is true exactly while done_
        // holds something.
        done_ = std::move(done);
        stack_.Show(&window_);
    }
    bool IsWaiting() const override { return static_cast<bool>(done_); }
    void Cancel() override
    {
        stack_.Hide(&window_);
        // The exchange empties done_ before the callback runs, so IsWaiting is already false
        // inside it and a second Cancel answers nobody. The window is hidden first, so the
        // callback also finds the chooser gone from the front.
        if (auto done = std::exchange(done_, nullptr))
            done(false, QString());
    }

private:
    TWindowStack& stack_;
    QWidget window_;
    std::function<void(bool, const QString&)> done_;
};

// Member order matters here: global keeps a pointer to runner and factory a reference to global,
// so each is declared after what it uses. The journal, menu, password and showMsg members are bare
// widgets, enough for tests that only look at which window is showing.
class MainFormTest : public ::testing::Test {
protected:
    // The body runs after global is constructed but before any StartUp, so the managers start on a
    // configuration that already holds the two extra rows.
    MainFormTest()
    {
        root.InstallDemoConfig();
        // Events 34 and 42 tell the sound slot, so the panel test is seen.
        {
            // The block ends the life of db and q before removeDatabase below; Qt complains of a
            // connection still in use if a handle or a query outlives it.
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("main_form_test"));
            db.setDatabaseName(root.AppDir() + QStringLiteral("workingConf/data.vantor"));
            EXPECT_TRUE(db.open());
            QSqlQuery q(db);
            // Each row sends an action to the sound slot when its event is raised: code 500 with
            // params e34 is recorded there as "500:e34".
            EXPECT_TRUE(q.exec(QStringLiteral("INSERT INTO events_action (event_id, manager_idx, action_code, params) "
                                              "VALUES (34, 4, 500, 'e34'), (42, 4, 500, 'e42')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("main_form_test"));
    }
    ~MainFormTest() override
    {
        // The window goes first because it works with the managers that Shutdown takes down.
        form.reset();
        global.Shutdown();
    }

    // Starts the managers, then builds and shows the window with frozen time. Tests that need the
    // default timer periods or several boards build the window themselves.
    void Make(int board)
    {
        global.StartUp(factory);
        // Has to be set before make_unique below, since the constructor picks its commands by
        // board.
        global.BoardType = std::uint8_t(board);
        operators.commandWorker = &worker;
        TMainFormOptions options;
        // An hour is far longer than a test runs, so these timers do not fire by themselves and
        // each step comes from an explicit Tick.
        options.clockTick = 1h;
        options.loadDelay = 1h;
        options.panelTestTick = 1h;
        // Hour, day and month have one digit each, so a format that drops the leading zero would
        // fail the clock test.
        options.now = [] { return QDateTime(QDate(2026, 3, 7), QTime(9, 5, 41)); };
        form = std::make_unique<TmainForm>(global, operators, &stack, options);
        stack.Show(form.get());
    }

    test::TTempRoot root;
    TNmcliFailing runner;
    TGlobal global{root.Options(&runner)};
    TFormFactory factory{global};
    test::TInlineWorker worker{runner};
    std::uint8_t leaveFlag = 0;
    TOperatorServices operators{.sysTestLeaveFlag = &leaveFlag};
    QWidget screen;
    TWindowStack stack{&screen};
    QWidget journal, menu, password, showMsg;
    std::unique_ptr<TmainForm> form;
};

// Each row gives the commands expected while the window is being constructed. Boards 0 and 2 run
// none and report PC mode 1; boards 3 and 4 report 0. The mute setting changes only the volume on
// board 4: 10% when muted, 65% otherwise.
TEST_F(MainFormTest, BoardSetUpRunsItsCommandsInOrderOffTheGuiThread)
{
    struct TCase {
        int board;
        bool mute;
        QList<QStringList> commands;
        int pcMode;
    };
    // On board 4 this is the last command to appear, because the runner answers nmcli with exit
    // code 10 and the next one waits for a 0.
    const QStringList nmcli1{"sudo", "nmcli", "c", "up", "eth1"};
    const QList<TCase> cases{
        {0, false, {}, 1},
        {2, false, {}, 1},
        {3, false, {{"amixer", "set", "headphone volume", "70%"}}, 0},
        {4, true, {{"sudo", "amixer", "set", "Speaker", "10%"}, nmcli1}, 0},
        {4, false, {{"sudo", "amixer", "set", "Speaker", "65%"}, nmcli1}, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.board);
        runner.calls.clear();
        // The old window is dropped before the setting changes, and the new one reads SoundMute
        // while it is built.
        form.reset();
        global.Settings.IniWriteBool(QStringLiteral("SoundMute"), QStringLiteral("enabled"), c.mute);
        // Only the first round starts the managers; global lives through all the cases.
        if (!global.ManagerDispatcher)
            global.StartUp(factory);
        global.BoardType = std::uint8_t(c.board);
        operators.commandWorker = &worker;
        form = std::make_unique<TmainForm>(global, operators, &stack);
        QList<QStringList> run = runner.calls;
        // stty and uname are left out because the table covers only the sound and network
        // commands. value(0) gives an empty string for an empty list, where at(0) would assert.
        run.removeIf([](const QStringList& argv) { return argv.value(0) == "stty" || argv.value(0) == "uname"; });
        EXPECT_EQ(run, c.commands);  // the second nmcli only after the first exited 0
        EXPECT_EQ(form->PcMode(), c.pcMode);
        EXPECT_EQ(form->InputPoller() != nullptr, c.board != 0);
        // Also called for board 0, which has no poller, so stopping has to work without one.
        form->StopInputPoller();
    }
    // Board 1 is checked apart because its serial port set-up matters too, so nothing is filtered
    // out: exactly two commands, stty on the port's path inside the temporary root, then the
    // volume. The last case above left SoundMute false, so the 10% here does not come from muting.
    runner.calls.clear();
    form.reset();
    global.BoardType = 1;
    form = std::make_unique<TmainForm>(global, operators, &stack);
    ASSERT_EQ(runner.calls.size(), 2);
    EXPECT_EQ(runner.calls[0].mid(0, 3), (QStringList{"stty", "-F", global.Paths.Map("/dev/ttyS3")}));
    EXPECT_EQ(runner.calls[1], (QStringList{"sudo", "amixer", "set", "headphone volume", "10%"}));
}

// The labels are filled by a tick from the fixed time. A tap on the time label sends one message
// with code 3 to the sound slot; only its start is compared, up to the hours.
TEST_F(MainFormTest, ClockLabelsUseFixedFormatsAndTheTapSpeaksTheTime)
{
    Make(0);
    form->date_time_timer.Tick();
    EXPECT_EQ(form->timelbl->text(), QStringLiteral("09:05:41"));
    EXPECT_EQ(form->datelbl->text(), QStringLiteral("07.03.2026"));
    QTest::mouseClick(form->timelbl, Qt::LeftButton);
    ASSERT_EQ(factory.sound->messages.size(), 1);
    EXPECT_TRUE(factory.sound->messages[0].startsWith(QStringLiteral("3:TIME Местное время 09 часов ")));
}

// The load timer switches itself off after its first tick and sends "99:" to the loop slot. Arming
// it again and stopping it must not send a second one.
TEST_F(MainFormTest, LoadStartsOnceAndThePanelTestRaises34Then42)
{
    Make(0);
    form->kostilTmr.Tick();
    EXPECT_FALSE(form->kostilTmr.Enabled());
    form->kostilTmr.SetEnabled(true);
    form->kostilTmr.SetEnabled(false);
    EXPECT_EQ(factory.loops->messages, QStringList{QStringLiteral("99:")});

    // Enabling the timer raises event 34 at once, without waiting for a tick.
    form->testTmr.SetEnabled(true);
    EXPECT_EQ(factory.sound->messages, QStringList{QStringLiteral("500:e34")});
    // Four ticks change nothing; the fifth, below, raises event 42 and stops the timer.
    for (int i = 0; i < 4; ++i)
        form->testTmr.Tick();
    EXPECT_TRUE(form->testTmr.Enabled());
    form->testTmr.Tick();
    EXPECT_FALSE(form->testTmr.Enabled());
    EXPECT_EQ(factory.sound->messages, (QStringList{QStringLiteral("500:e34"), QStringLiteral("500:e42")}));
}

// setActive222 brings the main window back in front by closing its peers. It does nothing while
// the password dialog is showing, and a message window in front stays there while the no-return
// box is ticked.
TEST_F(MainFormTest, ReturnToTheMainScreenStepsAsideForThePasswordAndMessageWindows)
{
    Make(0);
    for (QWidget* w : {&journal, &menu, &showMsg})
        stack.Add(w);
    stack.Add(&password, TWindowStack::TLayer::Dialog);
    // Peers are given by position, and one that does not exist may be null.
    form->SetPeers({&password, &journal, &menu, nullptr, &showMsg});

    stack.Show(&menu);
    stack.Show(&password);
    form->setActive222();
    EXPECT_TRUE(stack.IsShowing(&menu));  // not even the menu closes
    stack.Hide(&password);

    stack.Show(&journal);
    form->blockReverseAtEvent->setChecked(true);
    stack.Show(&showMsg);
    form->setActive222();
    EXPECT_TRUE(stack.IsActive(&showMsg));
    stack.Hide(&showMsg);
    // The box is still ticked, but with the message window hidden it no longer holds the journal
    // and the menu open.
    form->setActive222();
    EXPECT_FALSE(stack.IsShowing(&journal));
    EXPECT_FALSE(stack.IsShowing(&menu));
    // Showing and hiding the message window leaves no lasting effect: with the box unticked, the
    // next call reaches the main window.
    stack.Show(&showMsg);
    stack.Hide(&showMsg);
    form->blockReverseAtEvent->setChecked(false);
    stack.Show(&journal);
    form->setActive222();
    EXPECT_TRUE(stack.IsActive(form.get()));
}

// The all-events list and the engineering page cover the tiles from inside
// the main window: a new alarm closes them unless the password dialog waits or
// "Не возвращаться на главный экран при событии" is ticked.
TEST_F(MainFormTest, ReturnToTheMainScreenClosesTheScreensInsideIt)
{
    Make(0);
    stack.Add(&password, TWindowStack::TLayer::Dialog);
    form->SetPeers({&password, nullptr, nullptr, nullptr, nullptr});
    // Opens both inner screens. An ASSERT inside a lambda leaves only the lambda, which is why the
    // caller wraps it in ASSERT_NO_FATAL_FAILURE.
    const auto open = [&] {
        form->allEventsPnl->show();
        form->LogVizCB->click();
        ASSERT_FALSE(form->MDPanel->isHidden());
    };
    struct TCase {
        const char* name;
        bool passwordWaits;
        bool blockReverse;
        bool closed;
    };
    // One row for each condition that keeps the inner screens, and one with neither. Only in that
    // one do they close.
    const TCase cases[] = {
        {"a new alarm", false, false, true},
        {"the password dialog waits", true, false, false},
        {"no return at an event", false, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(open());
        form->blockReverseAtEvent->setChecked(c.blockReverse);
        if (c.passwordWaits)
            stack.Show(&password);
        form->setActive222();
        EXPECT_EQ(form->allEventsPnl->isHidden(), c.closed);
        EXPECT_EQ(form->MDPanel->isHidden(), c.closed);
        // The box has to follow the panel. If it stayed ticked after the panel closed, the
        // operator's next click would untick it instead of opening the panel.
        EXPECT_EQ(form->LogVizCB->isChecked(), !c.closed);
        stack.Hide(&password);
        // Puts everything back by hand, since two of the cases leave the screens open. The box has
        // to be unticked again because open() clicks it, and a click on a ticked box would hide
        // the panel.
        form->allEventsPnl->hide();
        form->MDPanel->hide();
        form->LogVizCB->setChecked(false);
    }
    form->blockReverseAtEvent->setChecked(false);
}

// Taking the screen back cancels a waiting file choice; the window that asked
// must not then tell the operator "cancelled" over the main screen.
TEST_F(MainFormTest, ReturnToTheMainScreenSilencesTheCancelledChoices)
{
    Make(0);
    test::TRecordingPopup popup;
    test::TScriptedGate gate;
    gate.level = 2;
    // Two choosers, so each case can tell which of them was asked: the program update uses its
    // own, the other requests go through operators.
    TWaitingChooser chooser(stack);
    TWaitingChooser updateDialog(stack);
    global.InfoPopup = &popup;
    operators.accessGate = &gate;
    operators.fileChooser = &chooser;
    TJournalForm journalForm(global, operators, stack);
    TupdatePO update(global, operators, stack);
    update.SetUpdateOpenDialog(&updateDialog);
    // The update window is the sixth peer, a place the shorter lists in the other tests leave out.
    form->SetPeers({&password, &journalForm, &menu, nullptr, &showMsg, &update});

    struct TCase {
        const char* what;
        QWidget* window;
        std::function<void()> ask;
        TWaitingChooser* asked;
    };
    const QList<TCase> cases{
        {"journal export", &journalForm, [&] { journalForm.SaveArchiveBtnClick(); }, &chooser},
        {"saving the configuration", &update, [&] { update.SaveOldCFGBtnClick(); }, &chooser},
        {"program update", &update, [&] { update.launchUpdateBtnClick(); }, &updateDialog},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        leaveFlag = 0;
        stack.Show(c.window);
        c.ask();
        ASSERT_TRUE(c.asked->IsWaiting());
        // The chooser answers false from inside Cancel, so the asking window's callback runs
        // during this very call. A popup shown there would already be in popup.shown at the check
        // below.
        form->setActive222();
        EXPECT_FALSE(c.asked->IsWaiting());
        EXPECT_TRUE(stack.IsActive(form.get()));
        EXPECT_EQ(popup.shown, QStringList());
        EXPECT_EQ(leaveFlag, 1);  // the system test stops its refresh once it is left
    }

    // The operator's own cancel is still reported.
    stack.Show(&update);
    update.launchUpdateBtnClick();
    updateDialog.Cancel();
    EXPECT_EQ(popup.shown, QStringList{QStringLiteral("Отмена")});
    // These pointers lead to locals of this test, while global and operators live until the
    // fixture is destroyed.
    global.InfoPopup = nullptr;
    operators.accessGate = nullptr;
    operators.fileChooser = nullptr;
}

// The panel is white while held and yellow after release. The whole press and release sends one
// message, code 0 without text.
TEST_F(MainFormTest, SoundOffPressReleaseAndClick)
{
    Make(0);
    QTest::mousePress(form->Sound_off_panel, Qt::LeftButton);
    EXPECT_EQ(form->Sound_off_panel->palette().color(QPalette::Window), QColor(Qt::white));
    QTest::mouseRelease(form->Sound_off_panel, Qt::LeftButton);
    EXPECT_EQ(form->Sound_off_panel->palette().color(QPalette::Window), QColor(Qt::yellow));
    EXPECT_EQ(factory.sound->messages, QStringList{QStringLiteral("0:")});
}

// Nine double taps leave the overlay up and the tenth hides it. The count then starts again from
// 0, so showing the overlay again would need another ten.
TEST_F(MainFormTest, TenDoubleTapsHideTheLoadingOverlay)
{
    Make(0);
    for (int i = 0; i < 9; ++i)
        QTest::mouseDClick(form->LoadingCFG, Qt::LeftButton);
    EXPECT_FALSE(form->LoadingCFG->isHidden());
    QTest::mouseDClick(form->LoadingCFG, Qt::LeftButton);
    EXPECT_TRUE(form->LoadingCFG->isHidden());
    EXPECT_EQ(form->LoadingTaps(), 0);
}

// Every key reads false at first and true right after the click, so a box stores its state at once
// and not when the window closes.
TEST_F(MainFormTest, EachSettingsBoxWritesItsKeyAndIsReadAtCreation)
{
    Make(0);
    const QList<std::tuple<QCheckBox*, QString, QString>> boxes{
        {form->soundMuteCHK, "SoundMute", "enabled"},
        {form->NextBOOOTEngeneerMode, "NextBOOOTEngeneerMode", "enabled"},
        {form->blockMsgM220CHK, "M220_ok", "blocked"},
        {form->blockMsgR220CHK, "R220_ok", "blocked"},
        {form->blockReverseAtEvent, "BlockRevAtEv", "blocked"},
        {form->BlockCheckETH1, "BlockCheckEth1", "blocked"},
        {form->BlockCheckETH2, "BlockCheckEth2", "blocked"},
    };
    for (const auto& [box, section, key] : boxes) {
        SCOPED_TRACE(section.toStdString());
        EXPECT_FALSE(global.Settings.IniReadBool(section, key, false));
        box->click();
        EXPECT_TRUE(global.Settings.IniReadBool(section, key, false));
    }
    // A new window on the same settings shows that the state comes from the stored keys and not
    // from the old widgets.
    form.reset();
    form = std::make_unique<TmainForm>(global, operators, &stack);
    EXPECT_TRUE(form->blockReverseAtEvent->isChecked());
    EXPECT_TRUE(form->NextBOOOTEngeneerMode->isChecked());
    EXPECT_TRUE(form->NextBootEngineerModeChecked());
}

TEST_F(MainFormTest, EngineerModeSwitchMirrorsTheEnginesExtendedMode)
{
    Make(0);
    form->eCoreCHK->setChecked(true);
    EXPECT_TRUE(global.Core->ExtendedMode());
    global.Core->SetExtendedMode(false);
    // Although the argument is true, the box ends up unticked: it shows the engine's extended
    // mode, which the line above switched off.
    form->SetEngineerModeChecked(true);
    EXPECT_FALSE(form->eCoreCHK->isChecked());
    form->LogVizCB->click();
    EXPECT_FALSE(form->MDPanel->isHidden());
    form->LogVizCB->click();
    EXPECT_TRUE(form->MDPanel->isHidden());
}

}  // namespace
}  // namespace norva
