// The program's windows as main builds them, with its managers on the demo
// installation and the co-processor on a pseudo-terminal, walked as an
// operator would: alarms arrive between taps on whatever is in front. After
// every step the stack keeps its order rule; a new alarm tile brings the main
// window forward unless the password dialog waits or the message window is
// the active one; a tap on a tile, or "Просмотр" on its line of the
// all-events list, always brings the message window forward with that
// tile's message.

#include "demo_program.h"
#include "forms/all_events_panel.h"
#include "operator/front_panel_inputs.h"
#include "forms/get_new_value_form.h"
#include "forms/journal_form.h"
#include "forms/msg_manager.h"
#include "forms/operator_dialogs.h"
#include "forms/show_alert_form.h"
#include "forms/show_msg.h"
#include "forms/system_test2.h"
#include "forms/window_stack.h"
#include "core/core.h"
#include "core/text_grid.h"
#include "tiles/msg_widget.h"
#include "tiles/msg_cnt_widget.h"
#include "tiles/msg_widget_cnt_panel.h"
#include "tiles/msg_widget_panel.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace norva {
namespace {

using namespace std::chrono_literals;

// The demo's alarms (see the co-processor script): two fires of zone 1, a
// call point, and a detector fault with its return to normal.
const std::map<std::string, QString> kAlarms = {
    {"fire ИП-1", QStringLiteral("e00802020400010201")},
    {"fire ИП-2", QStringLiteral("e00804020400010201")},
    {"fire ИПР-2", QStringLiteral("e00806021400020201")},
    {"fault ИП-3", QStringLiteral("e00A02021400010101")},
    {"normal ИП-3", QStringLiteral("e00E02021400010100")},
};

enum class TAct {
    Alarm,           // an alarm line (name in the step)
    TapTile,         // the newest message tile, on the main screen
    EmergencyStart,  // the front panel's emergency start input
    PasswordLevel2,  // "2222" on the password keypad
    CancelPassword,
    CancelKeypad,    // "Отменить" on the numeric keypad
    AskYesNo,
    AnswerNo,
    Popup,
    PopupOut,
    Menu,
    MenuExit,
    Journal,         // from the menu
    JournalDetails,  // "Подробнее" on the newest record
    JournalExit,
    AllEvents,       // a counter tile's list
    AllEventsShow,   // "Просмотр" on its first line
    AllEventsExit,
    SystemTest,
    SystemTestExit,
    MessageExit,     // "Выход" of the message window
};

struct TStep {
    TAct act;
    std::string alarm;
};

class WindowWalkE2eTest : public test::TDemoProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartProgram(1s));
        messages = global.ManagerDispatcher->Get<TMsgManager>(TSlot::Msg);
        ASSERT_NE(messages, nullptr);
        window = qobject_cast<TshowMSG*>(windows->showMSG);
        ASSERT_NE(window, nullptr);
        stack = windows->Stack;
        journal = qobject_cast<TJournalForm*>(windows->JournalForm);
        ASSERT_NE(journal, nullptr);
    }

    // An alarm as the serial link hands it on: through the event engine, at once.
    void Alarm(const std::string& name) { global.Core->AddCanMsg(kAlarms.at(name)); }

    tMsgWidget* NewestTile() const
    {
        TmsgWidgetPanel* panel = messages->Panel();
        tMsgWidget* newest = nullptr;
        for (int i = 0; i < panel->Count(); ++i) {
            tMsgWidget* tile = panel->GetWidget(i);
            if (!newest || tile->MsgIndex > newest->MsgIndex)
                newest = tile;
        }
        return newest;
    }

    // What the operator can touch now, and the walk's own events (alarms,
    // the front panel, notes from the system) which come whatever is in front.
    bool Possible(TAct act) const
    {
        QWidget* front = stack->Active();
        switch (act) {
        case TAct::Alarm:
        case TAct::EmergencyStart:
        case TAct::Popup:
            return true;
        case TAct::AskYesNo:
            return !windows->Dialogs->IsWaiting();
        case TAct::TapTile:
            return front == windows->mainForm && !AllEventsPanel()->isVisible() && NewestTile();
        case TAct::PasswordLevel2:
        case TAct::CancelPassword:
            return front == windows->PasswordForm;
        case TAct::CancelKeypad:
            return front == windows->GetNewValueForm;
        case TAct::AnswerNo:
            return front == windows->Dialogs;
        case TAct::PopupOut:
            return front == windows->ShowAlertForm;
        case TAct::Menu:
        case TAct::SystemTest:
            return front == windows->mainForm;
        case TAct::AllEvents:
            return front == windows->mainForm && CounterOfNewest();
        case TAct::MenuExit:
        case TAct::Journal:
            return front == windows->MenuForm;
        case TAct::JournalDetails:
            return front == windows->JournalForm && journal->Grid().RowCount() > 1;
        case TAct::JournalExit:
            return front == windows->JournalForm;
        case TAct::AllEventsShow:
            return front == windows->mainForm && AllEventsPanel()->isVisible() &&
                   AllEventsPanel()->AllEventsListBox()->count() > 0;
        case TAct::AllEventsExit:
            return front == windows->mainForm && AllEventsPanel()->isVisible();
        case TAct::SystemTestExit:
            return front == windows->system_test2;
        case TAct::MessageExit:
            return front == window && window->WindowBuilt();
        }
        return false;
    }

    void Do(const TStep& step)
    {
        switch (step.act) {
        case TAct::Alarm: {
            QWidget* before = stack->Active();
            const bool passwordWaited = windows->Services.accessGate->IsWaiting();
            const QList<QWidget*> orderBefore = stack->Order();
            const int tiles = messages->Panel()->Count();
            Alarm(step.alarm);
            if (messages->Panel()->Count() > tiles)
                CheckReturnToMainScreen(before, passwordWaited, orderBefore, step.alarm);
            break;
        }
        case TAct::TapTile:
            TapNewestTile();
            break;
        case TAct::EmergencyStart:
            // Released first: the input acts on its change to pressed.
            windows->Inputs->OnEmergencyStartInput(false);
            windows->Inputs->OnEmergencyStartInput(true);
            break;
        case TAct::PasswordLevel2:
            TypeOnKeypad(QStringLiteral("2222"));
            break;
        case TAct::CancelPassword:
            windows->PasswordForm->CancelButton()->click();
            break;
        case TAct::CancelKeypad:
            windows->GetNewValueForm->CancelButton()->click();
            break;
        case TAct::AskYesNo:
            windows->Dialogs->AskYesNo(QStringLiteral("Конфигурация"), QStringLiteral("Установить?"), [](bool) {});
            break;
        case TAct::AnswerNo:
            (windows->Dialogs->NoButton()->isVisible() ? windows->Dialogs->NoButton() : windows->Dialogs->OkButton())
                ->click();
            break;
        case TAct::Popup:
            global.ShowInfo(QStringLiteral("Зона 7 не существует"));
            break;
        case TAct::PopupOut:
            for (int tick = 0; tick < 5; ++tick)
                windows->ShowAlertForm->Timer().Tick();
            break;
        case TAct::Menu:
            stack->Show(windows->MenuForm);
            break;
        case TAct::MenuExit:
            stack->Hide(windows->MenuForm);
            break;
        case TAct::Journal:
            stack->Show(windows->JournalForm);
            // The archive takes the alarms' records in its own time.
            test::WaitUntil([&] {
                if (journal->Grid().RowCount() > 1)
                    return true;
                journal->FormActivate();
                return false;
            }, 3s);
            break;
        case TAct::JournalDetails:
            journal->SetCurrentRow(1);
            journal->enterArchiveBtnClick();
            WaitFilled();
            break;
        case TAct::JournalExit:
            journal->SpeedButtonExitClick();
            break;
        case TAct::AllEvents:
            CounterOfNewest()->Click();
            break;
        case TAct::AllEventsShow:
            ViewLine(0);
            break;
        case TAct::AllEventsExit:
            AllEventsPanel()->CloseButton()->click();
            break;
        case TAct::SystemTest:
            stack->Show(windows->system_test2);
            break;
        case TAct::SystemTestExit:
            qobject_cast<Tsystem_test2*>(windows->system_test2)->ExitBtnClick();
            break;
        case TAct::MessageExit:
            window->line7PnlRightClick();
            ASSERT_TRUE(test::WaitUntil([&] { return !window->Closing(); }, 5s));
            break;
        }
    }

    TAllEventsPanel* AllEventsPanel() const { return windows->mainForm->allEventsPnl; }
    // The counter of the newest message's class: its list is not empty.
    tMsgCntWidget* CounterOfNewest() const
    {
        tMsgWidget* newest = NewestTile();
        TmsgWidgetCntPanel* counters = messages->Panel()->CounterPanel();
        for (int i = 0; newest && counters && i < counters->Count(); ++i) {
            tMsgCntWidget* counter = counters->Counter(i);
            if (counter && counter->EventClass() == newest->EventClass())
                return counter;
        }
        return nullptr;
    }

    // Every row starts on the main screen, as after a restart.
    void BackToMainScreen()
    {
        ClearDialogs();
        if (window->IsOpen())
            Do({TAct::MessageExit, {}});
        // A return the closed windows owed runs first, not in the middle of the next row.
        ASSERT_TRUE(test::WaitUntil([&] { return !stack->ReturnOwed(); }, 5s)) << Trace();
        AllEventsPanel()->hide();
        for (QWidget* w : stack->Order()) {
            if (w != windows->mainForm)
                stack->Hide(w);
        }
        ASSERT_TRUE(stack->IsActive(windows->mainForm)) << Trace();
    }

    void ClearDialogs()
    {
        for (int guard = 0; guard < 20; ++guard) {
            QWidget* front = stack->Active();
            if (front == windows->PasswordForm)
                Do({TAct::CancelPassword, {}});
            else if (front == windows->GetNewValueForm)
                Do({TAct::CancelKeypad, {}});
            else if (front == windows->Dialogs)
                Do({TAct::AnswerNo, {}});
            else if (front == windows->ShowAlertForm)
                Do({TAct::PopupOut, {}});
            else
                break;
        }
    }

    void WaitFilled() { ASSERT_TRUE(test::WaitUntil([&] { return !window->Filling(); }, 20s)); }

    // The line chosen with a touch, then "Просмотр": what a tap on the tile
    // behind the line gives.
    void ViewLine(int line)
    {
        QListWidget* list = AllEventsPanel()->AllEventsListBox();
        ASSERT_LT(line, list->count());
        QPointer<tMsgWidget> tile = messages->SelectionAt(line);
        ASSERT_TRUE(tile);
        ASSERT_EQ(tile->ClickAction(), tMsgWidget::TClickAction::Details);
        EXPECT_EQ(list->item(line)->text(), tile->LogText);
        list->scrollToItem(list->item(line));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(line)).center());
        ASSERT_EQ(list->currentRow(), line);
        QTest::mouseClick(AllEventsPanel()->ShowEventButton(), Qt::LeftButton);
        WaitFilled();
        ASSERT_TRUE(window->WindowBuilt()) << Trace();
        EXPECT_TRUE(stack->IsActive(window)) << Trace();
        EXPECT_EQ(SelectedMsgWidget.data(), tile.data());
        EXPECT_EQ(window->Shown().text, tile->MessageText());
        EXPECT_EQ(window->LineLabels[0]->text(), SplitTemplateLines(tile->MessageText()).value(0));
        EXPECT_TRUE(window->loadingPnl->isHidden());
    }

    // The window lines as the operator reads them.
    QStringList ShownLines() const
    {
        QStringList lines;
        for (QLabel* label : window->LineLabels)
            lines << label->text();
        return lines;
    }

    tMsgCntWidget* CounterOfClass(int eventClass) const
    {
        TmsgWidgetCntPanel* counters = messages->Panel()->CounterPanel();
        for (int i = 0; counters && i < counters->Count(); ++i) {
            tMsgCntWidget* counter = counters->Counter(i);
            if (counter && counter->EventClass() == eventClass)
                return counter;
        }
        return nullptr;
    }

    // A new alarm tile: unless the password dialog waits or the message
    // window is the active one, the journal and the menu close and the main
    // window comes to the front of the ordinary windows (a waiting keypad or
    // question, or the popup, stays above it).
    void CheckReturnToMainScreen(QWidget* before, bool passwordWaited, const QList<QWidget*>& orderBefore,
                                 const std::string& where)
    {
        if (passwordWaited || before == windows->PasswordForm) {
            EXPECT_EQ(stack->Order(), orderBefore) << where << Trace();
        } else if (before == window) {
            EXPECT_TRUE(stack->IsActive(window)) << where << Trace();
        } else {
            EXPECT_FALSE(stack->IsShowing(windows->JournalForm)) << where << Trace();
            EXPECT_FALSE(stack->IsShowing(windows->MenuForm)) << where << Trace();
            EXPECT_TRUE(FrontOfItsLayer(windows->mainForm)) << where << Trace();
            EXPECT_FALSE(AllEventsPanel()->isVisible()) << where << Trace();
            EXPECT_FALSE(windows->mainForm->MDPanel->isVisible()) << where << Trace();
        }
    }

    // The tap, and what it must give: the message window in front of every
    // ordinary window, filled with the tapped tile's message.
    void TapNewestTile()
    {
        tMsgWidget* tile = NewestTile();
        ASSERT_NE(tile, nullptr);
        const QString text = tile->MessageText();
        tile->Click();
        WaitFilled();
        ASSERT_TRUE(window->WindowBuilt()) << Trace();
        EXPECT_EQ(window->Shown().text, text);
        EXPECT_EQ(window->LineLabels[0]->text(), SplitTemplateLines(text).value(0));
        EXPECT_TRUE(window->loadingPnl->isHidden());
        EXPECT_TRUE(stack->IsShowing(window));
        EXPECT_TRUE(FrontOfItsLayer(window)) << Trace();
    }

    bool FrontOfItsLayer(QWidget* w) const
    {
        const QList<QWidget*> order = stack->Order();
        for (qsizetype i = order.indexOf(w) + 1; i < order.size(); ++i) {
            if (stack->LayerOf(order[i]) == TWindowStack::TLayer::Window)
                return false;
        }
        return order.contains(w);
    }

    // The rule of the stack, and the message window never built out of sight.
    void CheckInvariant(const std::string& where)
    {
        const QList<QWidget*> order = stack->Order();
        for (qsizetype i = 1; i < order.size(); ++i) {
            EXPECT_LE(int(stack->LayerOf(order[i - 1])), int(stack->LayerOf(order[i]))) << where << Trace();
        }
        for (QWidget* w : order) {
            EXPECT_TRUE(w->isVisible()) << where << " " << w->objectName().toStdString();
        }
        if (!order.isEmpty()) {
            EXPECT_EQ(stack->Active(), order.last()) << where;
        }
        if (window->IsOpen()) {
            EXPECT_TRUE(stack->IsShowing(window)) << where << ": the message window is open but hidden";
        }
    }

    // The operator clears what waits in front, then taps the newest tile.
    void TapAfterClearing(const std::string& where)
    {
        ClearDialogs();
        CheckInvariant(where + " (dialogs cleared)");
        if (!NewestTile())
            Alarm("fault ИП-3");
        ASSERT_NE(NewestTile(), nullptr) << where;
        SCOPED_TRACE(where + ": tile tap");
        TapNewestTile();
        EXPECT_TRUE(stack->IsActive(window)) << Trace();
    }

    std::string Trace() const
    {
        QStringList names;
        for (QWidget* w : stack->Order())
            names << w->objectName();
        return " [stack: " + names.join(QStringLiteral(" < ")).toStdString() + "]";
    }

    TMsgManager* messages = nullptr;
    TshowMSG* window = nullptr;
    TWindowStack* stack = nullptr;
    TJournalForm* journal = nullptr;
};

TEST_F(WindowWalkE2eTest, ScriptedSequencesEndWithTheTappedMessageInFront)
{
    struct TRow {
        const char* name;
        std::vector<TStep> steps;
        // What is in front when the sequence ends, before the check's tap.
        std::function<QWidget*()> front;
    };
    const TRow rows[] = {
        {"fire, tap, keypad over it, second fire, cancel",
         {{TAct::Alarm, "fire ИП-1"}, {TAct::TapTile, {}}, {TAct::EmergencyStart, {}}, {TAct::PasswordLevel2, {}},
          {TAct::Alarm, "fire ИПР-2"}, {TAct::CancelKeypad, {}}},
         [&] { return static_cast<QWidget*>(windows->mainForm); }},
        {"password over the message window, alarm, cancel",
         {{TAct::Alarm, "fault ИП-3"}, {TAct::TapTile, {}}, {TAct::EmergencyStart, {}}, {TAct::Alarm, "normal ИП-3"},
          {TAct::Alarm, "fault ИП-3"}, {TAct::CancelPassword, {}}},
         [&] { return static_cast<QWidget*>(window); }},
        {"a note over the message window, alarm, note runs out",
         {{TAct::TapTile, {}}, {TAct::Popup, {}}, {TAct::Alarm, "normal ИП-3"}, {TAct::Alarm, "fault ИП-3"},
          {TAct::PopupOut, {}}},
         [&] { return static_cast<QWidget*>(windows->mainForm); }},
        {"a question over the message window, alarm, answer",
         {{TAct::TapTile, {}}, {TAct::AskYesNo, {}}, {TAct::Alarm, "fire ИП-2"}, {TAct::AnswerNo, {}}},
         [&] { return static_cast<QWidget*>(windows->mainForm); }},
        {"journal details, alarm",
         {{TAct::Menu, {}}, {TAct::Journal, {}}, {TAct::JournalDetails, {}},
          {TAct::Alarm, "normal ИП-3"}, {TAct::Alarm, "fault ИП-3"}},
         [&] { return window->IsOpen() ? static_cast<QWidget*>(window) : windows->mainForm; }},
        {"all-events list, view, alarm",
         {{TAct::AllEvents, {}}, {TAct::AllEventsShow, {}}, {TAct::Alarm, "normal ИП-3"},
          {TAct::Alarm, "fault ИП-3"}},
         // The return to normal may take the shown message's own tile, and its window with it.
         [&] { return window->IsOpen() ? static_cast<QWidget*>(window) : windows->mainForm; }},
        {"system test, alarm",
         {{TAct::SystemTest, {}}, {TAct::Alarm, "normal ИП-3"},
          {TAct::Alarm, "fault ИП-3"}},
         [&] { return static_cast<QWidget*>(windows->mainForm); }},
        {"menu, alarm",
         {{TAct::Menu, {}}, {TAct::Alarm, "normal ИП-3"}, {TAct::Alarm, "fault ИП-3"}},
         [&] { return static_cast<QWidget*>(windows->mainForm); }},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(BackToMainScreen());
        int index = 0;
        for (const TStep& step : row.steps) {
            const std::string where = std::string(row.name) + ", step " + std::to_string(++index);
            if (!Possible(step.act)) {
                ADD_FAILURE() << where << ": not possible with " << Trace();
                break;
            }
            ASSERT_NO_FATAL_FAILURE(Do(step)) << where;
            CheckInvariant(where);
        }
        EXPECT_EQ(stack->Active(), row.front()) << Trace();
        test::Grab(windows->Screen.get(), QStringLiteral("window_walk_%1").arg(&row - rows));
        ASSERT_NO_FATAL_FAILURE(TapAfterClearing(row.name));
    }
}

// Two fires, the list opened from the "ВСЕ" counter: "Просмотр" on each line
// puts the message window in front with the message a tap on that line's
// tile shows.
TEST_F(WindowWalkE2eTest, EachLineOfTheAllEventsListOpensItsTilesMessage)
{
    ASSERT_NO_FATAL_FAILURE(BackToMainScreen());
    messages->ClearAll();
    Alarm("fire ИП-1");
    Alarm("fire ИПР-2");
    ASSERT_EQ(messages->Panel()->Count(), 2);

    // What a tap on each tile shows.
    QMap<QString, QStringList> byTap;
    for (int i = 0; i < 2; ++i) {
        tMsgWidget* tile = messages->Panel()->GetWidget(i);
        test::Tap(tile, tile->rect().center());
        WaitFilled();
        ASSERT_TRUE(stack->IsActive(window)) << Trace();
        ASSERT_EQ(window->Shown().text, tile->MessageText());
        byTap[tile->MessageText()] = ShownLines();
        Do({TAct::MessageExit, {}});
    }
    ASSERT_EQ(byTap.size(), 2);
    ASSERT_NE(byTap.first(), byTap.last());
    ASSERT_TRUE(stack->IsActive(windows->mainForm)) << Trace();

    tMsgCntWidget* all = CounterOfClass(0);
    ASSERT_NE(all, nullptr);
    test::Tap(all, all->rect().center());
    ASSERT_TRUE(AllEventsPanel()->isVisible());
    EXPECT_EQ(AllEventsPanel()->EventTypeLabel()->text(), QStringLiteral("ВСЕ"));
    QListWidget* list = AllEventsPanel()->AllEventsListBox();
    ASSERT_EQ(list->count(), 2);
    test::Grab(windows->Screen.get(), QStringLiteral("all_events_list"));

    // No line chosen: nothing opens.
    list->setCurrentRow(-1);
    QTest::mouseClick(AllEventsPanel()->ShowEventButton(), Qt::LeftButton);
    EXPECT_TRUE(stack->IsActive(windows->mainForm)) << Trace();
    EXPECT_FALSE(window->IsOpen());

    QStringList opened;
    for (int line = 0; line < list->count(); ++line) {
        SCOPED_TRACE("line " + std::to_string(line));
        ASSERT_NO_FATAL_FAILURE(ViewLine(line));
        EXPECT_EQ(ShownLines(), byTap.value(window->Shown().text));
        opened << window->Shown().text;
        test::Grab(windows->Screen.get(), QStringLiteral("all_events_view_%1").arg(line));
        Do({TAct::MessageExit, {}});
        EXPECT_TRUE(stack->IsActive(windows->mainForm)) << Trace();
        EXPECT_TRUE(AllEventsPanel()->isVisible());
    }
    opened.sort();
    QStringList expected = byTap.keys();
    expected.sort();
    EXPECT_EQ(opened, expected);

    // Tiles gone without a refill of the list: its lines open nothing.
    messages->HandleMessage(0, QString());
    list->setCurrentRow(0);
    QTest::mouseClick(AllEventsPanel()->ShowEventButton(), Qt::LeftButton);
    EXPECT_TRUE(stack->IsActive(windows->mainForm)) << Trace();
    EXPECT_FALSE(window->IsOpen());
}

// A new fire by what is in front: the message window stays only while it is
// the active window, the password dialog is never pushed aside, a keypad stays
// above the windows; a message window left open behind comes forward again,
// as it was, from a tap on its tile.
TEST_F(WindowWalkE2eTest, ANewFireReturnsToTheMainScreenUnlessTheMessageWindowIsActive)
{
    struct TRow {
        const char* name;
        std::vector<TStep> steps;  // after the first fire's message was opened
        std::function<QWidget*()> front;  // in front after the second fire
        std::vector<TStep> after;
        std::function<QWidget*()> frontAfter;
    };
    QWidget* mainWindow = windows->mainForm;
    const TRow rows[] = {
        {"message window active", {}, [&] { return static_cast<QWidget*>(window); }, {},
         [&] { return static_cast<QWidget*>(window); }},
        {"message window under the journal", {{TAct::Menu, {}}, {TAct::Journal, {}}}, [&] { return mainWindow; }, {},
         [&] { return mainWindow; }},
        {"keypad over the message window", {{TAct::EmergencyStart, {}}, {TAct::PasswordLevel2, {}}},
         [&] { return static_cast<QWidget*>(windows->GetNewValueForm); }, {{TAct::CancelKeypad, {}}},
         [&] { return mainWindow; }},
        {"password dialog over the message window", {{TAct::EmergencyStart, {}}},
         [&] { return static_cast<QWidget*>(windows->PasswordForm); }, {{TAct::CancelPassword, {}}},
         [&] { return static_cast<QWidget*>(window); }},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(BackToMainScreen());
        messages->ClearAll();
        Alarm("fire ИП-1");
        QPointer<tMsgWidget> first = NewestTile();
        ASSERT_TRUE(first);
        test::Tap(first, first->rect().center());
        WaitFilled();
        ASSERT_TRUE(stack->IsActive(window)) << Trace();
        for (const TStep& step : row.steps)
            ASSERT_NO_FATAL_FAILURE(Do(step));
        const QList<QWidget*> orderBefore = stack->Order();
        const int tiles = messages->Panel()->Count();

        Alarm("fire ИПР-2");
        ASSERT_GT(messages->Panel()->Count(), tiles) << "the second fire shows no tile";
        EXPECT_EQ(stack->Active(), row.front()) << Trace();
        EXPECT_FALSE(stack->IsShowing(windows->JournalForm)) << Trace();
        if (row.front() == windows->PasswordForm) {
            EXPECT_EQ(stack->Order(), orderBefore) << Trace();
        } else if (row.front() != window) {
            EXPECT_TRUE(FrontOfItsLayer(mainWindow)) << Trace();
        }
        EXPECT_TRUE(window->IsOpen());
        test::Grab(windows->Screen.get(),
                   QStringLiteral("return_to_main_%1").arg(&row - rows));
        for (const TStep& step : row.after)
            ASSERT_NO_FATAL_FAILURE(Do(step));
        EXPECT_EQ(stack->Active(), row.frontAfter()) << Trace();

        // The first fire's tile brings its message forward as it was left.
        if (stack->IsActive(mainWindow)) {
            test::Tap(first, first->rect().center());
            WaitFilled();
            EXPECT_TRUE(stack->IsActive(window)) << Trace();
            EXPECT_TRUE(window->WindowBuilt());
            EXPECT_EQ(window->Shown().text, first->MessageText());
            EXPECT_EQ(window->LineLabels[0]->text(), SplitTemplateLines(first->MessageText()).value(0));
        }
    }
}

// The all-events list and the engineering page cover the main window's
// tiles from inside it; a new fire closes them and its tile is on the screen.
TEST_F(WindowWalkE2eTest, ANewFireShowsItsTileFromUnderTheScreensInsideTheMainWindow)
{
    struct TRow {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> screen;
    };
    const TRow rows[] = {
        {"all-events list",
         [&] {
             tMsgCntWidget* all = CounterOfClass(0);
             ASSERT_NE(all, nullptr);
             test::Tap(all, all->rect().center());
         },
         [&] { return static_cast<QWidget*>(AllEventsPanel()); }},
        {"engineering page", [&] { windows->mainForm->LogVizCB->click(); },
         [&] { return windows->mainForm->MDPanel; }},
    };
    // As the system test does once its pages are built: the tiles show.
    windows->mainForm->HideLoadingPanel();
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(BackToMainScreen());
        messages->ClearAll();
        Alarm("fire ИП-1");
        ASSERT_NO_FATAL_FAILURE(row.open());
        ASSERT_TRUE(row.screen()->isVisible());
        ASSERT_TRUE(stack->IsActive(windows->mainForm)) << Trace();
        const QImage covered = test::Grab(windows->Screen.get(), QStringLiteral("inner_screen_open_%1").arg(&row - rows));

        Alarm("fire ИПР-2");
        tMsgWidget* tile = NewestTile();
        ASSERT_NE(tile, nullptr);
        EXPECT_FALSE(row.screen()->isVisible());
        EXPECT_FALSE(windows->mainForm->LogVizCB->isChecked());
        EXPECT_TRUE(stack->IsActive(windows->mainForm)) << Trace();
        EXPECT_TRUE(tile->isVisible());
        const QImage shown = test::Grab(windows->Screen.get(), QStringLiteral("inner_screen_new_fire_%1").arg(&row - rows));
        // Where the tile stands the screen shows the tile, and other pixels than under the cover.
        const QRect place(tile->mapTo(windows->Screen.get(), QPoint(0, 0)), tile->size());
        QWidget* there = windows->Screen->childAt(place.center());
        EXPECT_TRUE(there == tile || tile->isAncestorOf(there)) << (there ? there->metaObject()->className() : "none");
        EXPECT_NE(shown.copy(place), covered.copy(place));
    }
}

TEST_F(WindowWalkE2eTest, ARandomWalkKeepsTheRuleAtEveryStep)
{
    const quint32 seed = qEnvironmentVariableIsSet("NORVA_WALK_SEED")
                             ? quint32(qEnvironmentVariableIntValue("NORVA_WALK_SEED"))
                             : QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (NORVA_WALK_SEED repeats it)");
    QRandomGenerator random(seed);
    const std::vector<TAct> acts = {
        TAct::Alarm,       TAct::TapTile,        TAct::EmergencyStart, TAct::PasswordLevel2, TAct::CancelPassword,
        TAct::CancelKeypad, TAct::AskYesNo,      TAct::AnswerNo,       TAct::Popup,          TAct::PopupOut,
        TAct::Menu,        TAct::MenuExit,       TAct::Journal,        TAct::JournalDetails, TAct::JournalExit,
        TAct::AllEvents,   TAct::AllEventsShow,  TAct::AllEventsExit,  TAct::SystemTest,     TAct::SystemTestExit,
        TAct::MessageExit,
    };
    std::vector<std::string> alarms;
    for (const auto& [name, line] : kAlarms)
        alarms.push_back(name);
    QStringList done;
    for (int i = 0; i < 300; ++i) {
        std::vector<TAct> now;
        for (TAct act : acts)
            if (Possible(act))
                now.push_back(act);
        ASSERT_FALSE(now.empty());
        TStep step{now[random.bounded(quint32(now.size()))], {}};
        if (step.act == TAct::Alarm)
            step.alarm = alarms[random.bounded(quint32(alarms.size()))];
        done << QString::number(int(step.act)) + QString::fromStdString(step.alarm);
        const std::string where = "step " + std::to_string(i) + " (" + done.join(u' ').right(200).toStdString() + ")";
        ASSERT_NO_FATAL_FAILURE(Do(step)) << where;
        CheckInvariant(where);
        if (::testing::Test::HasFailure())
            FAIL() << "seed " << seed << ", " << where;
    }
    ASSERT_NO_FATAL_FAILURE(TapAfterClearing("after the walk"));
}

}  // namespace
}  // namespace norva
