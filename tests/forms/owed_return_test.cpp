// The windows as main builds them, on the demo installation with the real
// message manager: a new fire's tile while a window holds the front. The
// return to the main screen it could not make is owed and runs once that
// window closes, however it closed.

#include "forms/all_events_panel.h"
#include "forms/get_new_value_form.h"
#include "forms/keypad.h"
#include "forms/main_form.h"
#include "forms/msg_manager.h"
#include "forms/password_form.h"
#include "forms/show_msg.h"
#include "forms/ups_form.h"
#include "forms/upz_form.h"
#include "forms/window_stack.h"
#include "forms/windows.h"

#include "core/aliase.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/placeholder_manager.h"
#include "support/placeholder_managers.h"
#include "support/recording_runner.h"
#include "support/screen/screen_kit.h"
#include "support/temp_root.h"
#include "tiles/msg_widget_panel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <functional>
#include <map>

namespace norva {
namespace {

using TOwedValues = std::map<QString, QString>;

// A limit for failures only: a wait ends as soon as its condition holds.
constexpr int kOwedBoundMs = 20000;

// Makes the real message manager for the Msg slot and leaves the other slots to the placeholders,
// so a fire sent through the dispatcher reaches the code that makes the tiles.
class TOwedRealMessages : public test::TPlaceholderManagers {
public:
    using TPlaceholderManagers::TPlaceholderManagers;
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Msg)
            return std::make_unique<TMsgManager>(global_);
        return TPlaceholderManagers::CreateManager(slot, registry);
    }
};

// A fire of device `address`, as the template manager leaves it in the event context.
TOwedValues OwedFire(int address)
{
    // The address goes into the texts, so two fires can be told apart: address 2 gives the list
    // line "Пожар: адрес 2".
    const QString a = QString::number(address);
    return {{"event_type_id", "4"},
            {"display_template", "$Строка1=ПОЖАР;$Строка5=Адрес " + a + ";"},
            {"icon_img_id", "2"},
            {"icon_top_label_template", "Пожар, адрес " + a},
            {"icon_bottom_label_template", "ИП-" + a},
            {"icon_color", "clRed"},
            {"Icon_TextColor", "clWhite"},
            {"logTemplate", "Пожар: адрес " + a},
            {"zonenum", "3"},
            {"plumecontroller", "1"},
            {"deviceadress", a}};
}

// What the journal's "Подробнее" hands the message window.
QString OwedArchivedFire()
{
    // TAliase packs the named values into one delimited string, the form in which OpenJournal
    // takes them.
    TAliase archived;
    archived.SetValue(QStringLiteral("display_template"), QStringLiteral("$Строка1=Пожар;$Строка2=Зона 3;"));
    archived.SetValue(QStringLiteral("time"), QStringLiteral("09:00:00"));
    return archived.DelimitedText();
}

// Public parts, so the table's steps reach them.
class OwedReturnTest : public test::TScreenTest {
public:
    // Starts the program in order: demo configuration, managers, then the windows over them. The
    // tick is the length of the panel's second, so it scales the 30 s give-way. Callers wrap this
    // in ASSERT_NO_FATAL_FAILURE, because a failed ASSERT here leaves only this function and the
    // test would go on with a null messages.
    void Build(std::chrono::milliseconds tick)
    {
        root.InstallDemoConfig();
        global.StartUp(factory);
        TWindowsOptions options;
        options.clockTick = tick;
        windows = BuildWindows(global, options);
        windows->Screen->show();
        messages = global.ManagerDispatcher->Get<TMsgManager>(TSlot::Msg);
        ASSERT_NE(messages, nullptr);
    }
    ~OwedReturnTest() override
    {
        // The windows must go before the managers they work with. Left to the member destructors
        // they would outlive Shutdown, since those run after this body.
        windows.reset();
        global.Shutdown();
    }

    bool SendFire(int address)
    {
        // Clears what the last event left, so a second fire carries none of the first one's
        // values.
        global.EventContext->Clear();
        for (const auto& [name, value] : OwedFire(address))
            global.EventContext->SetValue(name, value);
        return global.ManagerDispatcher->SendByIndex(TSlot::Msg, Code(TMsgCode::Show), QString());
    }
    // Runs the event loop by hand while it waits, since the timers and windows under test live on
    // this thread. The condition is tried first, so one that already holds returns at once; false
    // means the bound has passed.
    static bool WaitUntil(const std::function<bool()>& done, int boundMs = kOwedBoundMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > boundMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return true;
    }
    // What the operator sees: the main window in front and nothing inside it over the tiles.
    bool MainScreenInFront() const
    {
        TmainForm* main = windows->mainForm;
        // The all-events list and MDPanel lie inside the main window, so the stack calls that
        // window active even while they cover the tiles. Both have to be hidden as well.
        return windows->Stack->IsActive(main) && main->allEventsPnl->isHidden() && main->MDPanel->isHidden();
    }
    std::string ActiveName() const
    {
        QWidget* active = windows->Stack->Active();
        return active ? active->objectName().toStdString() : std::string("none");
    }
    TshowMSG* Message() const { return qobject_cast<TshowMSG*>(windows->showMSG); }
    void OpenMessage()
    {
        Message()->OpenJournal(OwedArchivedFire());
        // The window may finish building after OpenJournal returns, so wait before a test sends a
        // fire or leaves it.
        ASSERT_TRUE(WaitUntil([this] { return Message()->WindowBuilt(); }));
        ASSERT_TRUE(windows->Stack->IsActive(Message())) << ActiveName();
    }
    void LeaveMessage() { Message()->line7PnlRightClick(); }
    void OpenAllEvents()
    {
        messages->ShowMessagesOfType(0);
        messages->ShowAllEventsPanel();
    }
    static void Type(TKeypad* keypad, const QString& digits)
    {
        // Buttons are found by their caption, one click for each digit.
        for (QChar digit : digits)
            QTest::mouseClick(keypad->Button(QString(digit)), Qt::LeftButton);
    }
    // "Установка sms уведомлений" asks the password as it opens.
    void AskSmsPassword()
    {
        windows->Stack->Show(windows->upsform);
        ASSERT_TRUE(windows->Stack->IsActive(windows->PasswordForm)) << ActiveName();
    }
    void AskNumber()
    {
        windows->Stack->Show(windows->upzform);
        TNumberRequest request;
        request.prompt = QStringLiteral("Номер зоны");
        // The keypad cases type 3, which lies inside this range.
        request.minimum = 1;
        request.maximum = 9;
        windows->Services.numberEntry->AskNumber(request, [this](const TNumberAnswer& answer) {
            // True for Enter, false for Cancel and for a dialog that gave way.
            answered << answer.accepted;
            // A caller may show its own window again once answered.
            windows->Stack->Show(windows->upzform);
        });
        ASSERT_TRUE(windows->Stack->IsActive(windows->GetNewValueForm)) << ActiveName();
    }

    // Declared in the order of need: global uses root and runner, and the factory uses global.
    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal global{root.Options(&runner)};
    TOwedRealMessages factory{global};
    std::unique_ptr<TWindows> windows;
    TMsgManager* messages = nullptr;
    // A list and not a flag, so that a request answered twice shows up as two entries.
    QList<bool> answered;
};

// One way for a window to hold the front and then lose it: open brings it up, holder names it, and
// close ends it.
struct TOwedCase {
    const char* name;
    bool shortSecond;  // the panel's second made short for the give-way
    std::function<void(OwedReturnTest&)> open;
    // A function, because the table is filled before any test has built its windows.
    std::function<QWidget*(const TWindows&)> holder;
    std::function<void(OwedReturnTest&)> close;  // none: left alone
};

class OwedReturnTableTest : public OwedReturnTest, public ::testing::WithParamInterface<TOwedCase> {};

QWidget* PasswordHolds(const TWindows& w) { return w.PasswordForm; }
QWidget* MessageHolds(const TWindows& w) { return w.showMSG; }
QWidget* KeypadHolds(const TWindows& w) { return w.GetNewValueForm; }
void AskSmsPassword(OwedReturnTest& t) { t.AskSmsPassword(); }
void AskNumber(OwedReturnTest& t) { t.AskNumber(); }
void LeaveMessage(OwedReturnTest& t) { t.LeaveMessage(); }

// The password and the keypad are each answered, cancelled and left alone. The message window is
// left by its own click from over three screens, so the return cannot rely on the main screen
// lying right beneath.
const TOwedCase kOwedCases[] = {
    {"PasswordAnswered", false, AskSmsPassword, PasswordHolds,
     [](OwedReturnTest& t) { OwedReturnTest::Type(t.windows->PasswordForm->Keypad(), QStringLiteral("2222")); }},
    {"PasswordCancelled", false, AskSmsPassword, PasswordHolds,
     [](OwedReturnTest& t) { t.windows->PasswordForm->CancelButton()->click(); }},
    {"PasswordLeft", true, AskSmsPassword, PasswordHolds, nullptr},
    {"MessageOverTheMainScreen", false, [](OwedReturnTest& t) { t.OpenMessage(); }, MessageHolds, LeaveMessage},
    {"MessageOverTheAllEventsList", false,
     [](OwedReturnTest& t) {
         // The list stays open under the message, so the return has to hide it too and not just
         // bring the main window forward.
         t.OpenAllEvents();
         t.OpenMessage();
     },
     MessageHolds, LeaveMessage},
    {"MessageOverTheJournal", false,
     [](OwedReturnTest& t) {
         // Closing the message alone would uncover the journal; the test expects the main screen.
         t.windows->Stack->Show(t.windows->JournalForm);
         t.OpenMessage();
     },
     MessageHolds, LeaveMessage},
    {"KeypadAnswered", false, AskNumber, KeypadHolds,
     [](OwedReturnTest& t) {
         // The number needs Enter to be accepted, while the password case above types its digits
         // and nothing more.
         OwedReturnTest::Type(t.windows->GetNewValueForm->Keypad(), QStringLiteral("3"));
         t.windows->GetNewValueForm->EnterButton()->click();
     }},
    {"KeypadCancelled", false, AskNumber, KeypadHolds,
     [](OwedReturnTest& t) { t.windows->GetNewValueForm->CancelButton()->click(); }},
    {"KeypadLeft", true, AskNumber, KeypadHolds, nullptr},
};

TEST_P(OwedReturnTableTest, TheNewFiresTileIsInFrontOnceTheWindowHoldingTheFrontCloses)
{
    const TOwedCase& c = GetParam();
    // A short second makes the 30 s give-way 300 ms; a long one keeps it out of the way.
    ASSERT_NO_FATAL_FAILURE(Build(c.shortSecond ? std::chrono::milliseconds(10) : std::chrono::seconds(100)));
    ASSERT_NO_FATAL_FAILURE(c.open(*this));
    QWidget* holder = c.holder(*windows);

    ASSERT_TRUE(SendFire(1));
    ASSERT_EQ(messages->Panel()->Count(), 1);
    EXPECT_TRUE(windows->Stack->IsActive(holder)) << "the window no longer holds the front: " << ActiveName();
    // The fire could not take the front, so the stack has to remember the return.
    EXPECT_TRUE(windows->Stack->ReturnOwed());
    if (c.close) {
        // A turn of the event loop must not pay the debt while the window is open. Cases without a
        // close step skip this, since their short give-way may already be running out.
        QCoreApplication::processEvents();
        EXPECT_TRUE(windows->Stack->IsActive(holder)) << ActiveName();
        c.close(*this);
    }

    // Both are needed: a debt left standing would pull the operator back to the main screen again
    // later.
    EXPECT_TRUE(WaitUntil([this] { return MainScreenInFront() && !windows->Stack->ReturnOwed(); }))
        << "in front: " << ActiveName() << ", return owed: " << windows->Stack->ReturnOwed();
    EXPECT_TRUE(messages->Panel()->GetWidget(0)->isVisible());
    test::Grab(windows->Screen.get(), QStringLiteral("owed_return_%1").arg(QString::fromLatin1(c.name)));
    if (holder == windows->GetNewValueForm) {
        // One entry exactly: true for KeypadAnswered, false for KeypadCancelled and KeypadLeft.
        EXPECT_EQ(answered, QList<bool>{QString::fromLatin1(c.name) == u"KeypadAnswered"});
    }
}

// Names the tests after their table rows, so the names there must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(EveryWindowThatHoldsTheFront, OwedReturnTableTest, ::testing::ValuesIn(kOwedCases),
                         [](const ::testing::TestParamInfo<TOwedCase>& info) { return std::string(info.param.name); });

// "Не возвращаться на главный экран при событии" still stops the return that
// a closing window makes up, and a dialog left alone then keeps waiting.
TEST_F(OwedReturnTest, TheNoReturnBoxStopsTheOwedReturnAndTheGiveWay)
{
    ASSERT_NO_FATAL_FAILURE(Build(std::chrono::milliseconds(5)));
    // Ticked before the fire arrives, so it covers both the give-way and the return at closing.
    windows->mainForm->blockReverseAtEvent->setChecked(true);
    ASSERT_NO_FATAL_FAILURE(AskSmsPassword());
    ASSERT_TRUE(SendFire(1));
    QTest::qWait(1000);  // many times the 150 ms give-way
    EXPECT_TRUE(windows->Stack->IsActive(windows->PasswordForm)) << ActiveName();
    Type(windows->PasswordForm->Keypad(), QStringLiteral("2222"));
    // Leaves time for a return that was wrongly still pending to run before the check that the
    // window under the password is in front.
    QTest::qWait(100);
    EXPECT_TRUE(windows->Stack->IsActive(windows->upsform)) << ActiveName();
    EXPECT_FALSE(windows->Stack->ReturnOwed());
}

// A touch on the waiting dialog keeps it: only 30 s without one ends it.
TEST_F(OwedReturnTest, ATouchOnTheWaitingKeypadStartsItsThirtySecondsAgain)
{
    ASSERT_NO_FATAL_FAILURE(Build(std::chrono::milliseconds(50)));  // 1.5 s
    ASSERT_NO_FATAL_FAILURE(AskNumber());
    ASSERT_TRUE(SendFire(1));
    QElapsedTimer touching;
    touching.start();
    // Touches about 100 ms apart for 3 s, twice the 1.5 s limit. If they did not restart the
    // count, the keypad would give way about halfway through and the assertion in the loop would
    // fail.
    while (touching.elapsed() < 3000) {
        // Back counts as a touch but does not answer the request, so the keypad stays open.
        QTest::mouseClick(windows->GetNewValueForm->BackButton(), Qt::LeftButton);
        QTest::qWait(100);
        ASSERT_TRUE(windows->Stack->IsActive(windows->GetNewValueForm)) << "gave way while touched";
    }
    EXPECT_TRUE(WaitUntil([this] { return MainScreenInFront(); })) << ActiveName();
    // Giving way answers the caller once, as a cancel does.
    EXPECT_EQ(answered, QList<bool>{false});
}

// The all-events list shown again after a message window: the messages as
// they are now, the line the operator chose kept.
TEST_F(OwedReturnTest, TheAllEventsListAfterAMessageWindowListsTheNewFire)
{
    ASSERT_NO_FATAL_FAILURE(Build(std::chrono::seconds(1)));
    ASSERT_TRUE(SendFire(1));
    // Without the box, leaving the message would make up the return owed for the second fire and
    // hide the list this test wants to see again.
    windows->mainForm->blockReverseAtEvent->setChecked(true);
    OpenAllEvents();
    QListWidget* list = windows->mainForm->allEventsPnl->AllEventsListBox();
    ASSERT_EQ(list->count(), 1);
    list->setCurrentRow(0);
    ASSERT_NO_FATAL_FAILURE(OpenMessage());
    // Arrives while the message window covers the list, so the list has to take it in by the time
    // it is seen again.
    ASSERT_TRUE(SendFire(2));
    LeaveMessage();
    ASSERT_TRUE(WaitUntil([this] { return windows->Stack->IsActive(windows->mainForm); })) << ActiveName();
    EXPECT_FALSE(windows->mainForm->allEventsPnl->isHidden());
    QStringList lines;
    for (int i = 0; i < list->count(); ++i)
        lines << list->item(i)->text();
    // The new fire goes below the old one, so the chosen row 0 is still the fire at address 1.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Пожар: адрес 1"), QStringLiteral("Пожар: адрес 2")}));
    EXPECT_EQ(list->currentRow(), 0);
    test::Grab(windows->Screen.get(), QStringLiteral("owed_return_all_events_again"));
}

}  // namespace
}  // namespace norva
