/*
 * Clicks the password dialog's keypad, feeds it card codes and cancels it, then compares the level
 * it answered, the archive rows and the reader commands with exact lists. Ask opens a check whose
 * callback appends to answers, and Type enters digits one click at a time. The first fixture
 * creates three users and builds the dialog before a test starts. The derived fixture does
 * neither, so its tests arrange the database themselves and then build the dialog.
 */
#include "forms/password_form.h"

#include "forms/keypad.h"
#include "operator/password_manager.h"
#include "forms/window_stack.h"
#include "support/screen/screen_kit.h"
#include "operator/users_fixture.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <functional>
#include <optional>

namespace norva {
namespace {

using namespace std::chrono_literals;

// Compared whole with archived rows, so the trailing space counts. The refusal of a card differs
// only in the word in brackets.
const QString kRefusedPassword = QStringLiteral("1:Попытка не санкционированного доступа(Пароль) ");

// The dialog on a stack over a main window, its blink driven by hand.
class PasswordDialogTest : public test::TScreenTest, public test::TUsersFixture {
protected:
    void SetUp() override
    {
        // The users answer levels 1, 2 and 3. Only the second has a card code and only the third
        // has a five-character password, and the card and blink tests depend on that.
        CreateTable();
        AddUser(1, QStringLiteral("Оператор"), QStringLiteral("1111"), QString(), QStringLiteral("1"));
        AddUser(2, QStringLiteral("Дежурный"), QStringLiteral("2222"), QStringLiteral("A1B2"), QStringLiteral("2"));
        AddUser(3, QStringLiteral("Инженер"), QStringLiteral("12345"), QString(), QStringLiteral("3"));
        Build();
    }
    // Kept apart from SetUp so the derived fixture can call it after preparing the database. The
    // main window is shown before any check, so closing the dialog has a window to return to.
    void Build()
    {
        screen.resize(1920, 1200);
        stack.Add(&mainWindow);
        stack.Show(&mainWindow);
        // With a one hour period the blink timer does not fire during a test; its ticks come from
        // calls to Tick().
        form = std::make_unique<TPasswordForm>(global, operators, stack, 1h);
        screen.show();
    }
    // Clearing the list first means a comparison with a one-element list also proves that the
    // callback ran exactly once for this check.
    void Ask()
    {
        answers.clear();
        form->AskLevel([this](int level) { answers << level; });
    }
    // Each character is a separate click, so the dialog sees every intermediate length. "2222"
    // passes through one, two and three characters before the fourth triggers the comparison.
    void Type(const QString& digits)
    {
        for (QChar digit : digits)
            QTest::mouseClick(form->Keypad()->Button(QString(digit)), Qt::LeftButton);
    }
    QString Typed() const { return form->Edit()->text(); }

    // Declared before operators, which takes its address. The form is declared after the services,
    // the stack and the main window, so it is destroyed before them.
    std::uint8_t leaveFlag = 0;
    TOperatorServices operators{.sysTestLeaveFlag = &leaveFlag};
    QWidget screen;
    TWindowStack stack{&screen};
    QWidget mainWindow;
    std::unique_ptr<TPasswordForm> form;
    QList<int> answers;
};

TEST_F(PasswordDialogTest, APasswordTypedOnTheKeypadAnswersItsLevelOnceAndSwitchesTheReader)
{
    Ask();
    EXPECT_TRUE(stack.IsActive(form.get()));
    EXPECT_TRUE(form->IsWaiting());
    EXPECT_EQ(SentToSerial(), QStringList{QStringLiteral("1:k1")});
    Type(QStringLiteral("222"));
    EXPECT_EQ(Typed(), QStringLiteral("222"));
    EXPECT_TRUE(answers.isEmpty());  // three characters are never compared
    EXPECT_TRUE(Archived().isEmpty());
    Type(QStringLiteral("2"));
    EXPECT_EQ(answers, QList<int>{2});
    EXPECT_FALSE(form->IsWaiting());
    EXPECT_FALSE(stack.IsShowing(form.get()));
    EXPECT_EQ(stack.Active(), &mainWindow);
    EXPECT_EQ(Typed(), QString());
    EXPECT_EQ(Archived(), QStringList{QStringLiteral("1:Введен пароль для Дежурный ")});
    // The recorded commands accumulate over the test: k1 went out when the dialog became active
    // and k0 when it closed, each once.
    EXPECT_EQ(SentToSerial(), (QStringList{QStringLiteral("1:k1"), QStringLiteral("1:k0")}));
    EXPECT_FALSE(form->TakeCancelFlag());
}

// Opened over the system test, the dialog keeps the test's refresh running:
// every activation clears the leave flag the main window sets.
TEST_F(PasswordDialogTest, ActivationClearsTheSystemTestsLeaveFlag)
{
    QWidget popup;
    stack.Add(&popup, TWindowStack::TLayer::Popup);
    leaveFlag = 1;
    Ask();
    EXPECT_EQ(leaveFlag, 0);
    leaveFlag = 1;
    stack.Show(&popup);
    // Hiding the popup makes the dialog active a second time without a new AskLevel, so the
    // clearing belongs to activation and not to the ask.
    stack.Hide(&popup);  // active again
    EXPECT_EQ(leaveFlag, 0);
    form->CancelButton()->click();
}

TEST_F(PasswordDialogTest, AWindowOverTheDialogSwitchesTheReaderOffUntilTheDialogIsOnTopAgain)
{
    QWidget popup;
    stack.Add(&popup, TWindowStack::TLayer::Popup);
    Ask();
    // Two characters are too few to be compared, so when the edit is found empty below, activation
    // emptied it and not a refused check.
    Type(QStringLiteral("22"));
    stack.Show(&popup);
    stack.Hide(&popup);
    EXPECT_TRUE(stack.IsActive(form.get()));
    EXPECT_EQ(Typed(), QString());  // activation starts a fresh entry
    EXPECT_EQ(SentToSerial(), (QStringList{"1:k1", "1:k0", "1:k1"}));
}

// A wrong four-character entry normally starts the blink and empties the edit, so a fifth
// character cannot be reached. While the blink runs, the edit is left alone. For 12345, the first
// 1234 is refused and erased, the second 1234 is refused but kept, and the 5 completes a match.
// That gives two refusal rows and then the accepted one.
TEST_F(PasswordDialogTest, AFiveCharacterPasswordPassesOnlyWhileABlinkRuns)
{
    Ask();
    Type(QStringLiteral("1234"));
    EXPECT_EQ(Archived(), QStringList{kRefusedPassword});
    EXPECT_TRUE(form->WrongPasswordTimer().Enabled());
    EXPECT_EQ(Typed(), QString());
    // The blink already runs: the edit keeps the four, and the fifth is compared.
    Type(QStringLiteral("1234"));
    EXPECT_EQ(Typed(), QStringLiteral("1234"));
    Type(QStringLiteral("5"));
    EXPECT_EQ(answers, QList<int>{3});
    EXPECT_EQ(Archived(), (QStringList{kRefusedPassword, kRefusedPassword,
                                       QStringLiteral("1:Введен пароль для Инженер ")}));
}

TEST_F(PasswordDialogTest, TheEditTakesFiveCharactersAndBackspaceRemovesOne)
{
    Ask();
    Type(QStringLiteral("9999"));
    Type(QStringLiteral("99999"));
    EXPECT_EQ(Typed(), QStringLiteral("99999"));
    Type(QStringLiteral("9"));  // over the limit: no change, no check
    // One row for the first 9999, which starts the blink, one for the second 9999, which stays,
    // and one for 99999. The sixth 9 changes nothing and adds no row.
    EXPECT_EQ(Archived().size(), 3);
    QTest::mouseClick(form->BackButton(), Qt::LeftButton);
    EXPECT_EQ(Typed(), QStringLiteral("9999"));
    EXPECT_EQ(Archived().size(), 4);  // a change to four characters is checked again
    EXPECT_TRUE(answers.isEmpty());
}

TEST_F(PasswordDialogTest, AWrongPasswordBlinksTheLabelThreeTimes)
{
    Ask();
    Type(QStringLiteral("7777"));
    TNotifyTimer& blink = form->WrongPasswordTimer();
    QLabel* label = form->WrongPasswordLabel();
    ASSERT_TRUE(blink.Enabled());
    QList<bool> shown;
    for (int tick = 0; tick < 7; ++tick) {
        blink.Tick();
        shown << !label->isHidden();
    }
    // Three shown and hidden pairs, then one more tick that leaves the label hidden. After the
    // seventh tick the timer is off and Tag is back at 0, ready for another blink.
    EXPECT_EQ(shown, (QList<bool>{true, false, true, false, true, false, false}));
    EXPECT_FALSE(blink.Enabled());
    EXPECT_EQ(blink.Tag, 0);
    EXPECT_TRUE(form->IsWaiting());
    // A new wrong password starts a new blink, which empties the edit again.
    Type(QStringLiteral("7777"));
    EXPECT_TRUE(blink.Enabled());
    EXPECT_EQ(Typed(), QString());
}

TEST_F(PasswordDialogTest, CancelAndEscapeAnswerCancelledAndOnlyCancelSetsTheFlag)
{
    Ask();
    Type(QStringLiteral("22"));
    QTest::mouseClick(form->CancelButton(), Qt::LeftButton);
    EXPECT_EQ(answers, QList<int>{IAccessGate::kCancelled});
    EXPECT_FALSE(stack.IsShowing(form.get()));
    EXPECT_TRUE(form->TakeCancelFlag());
    // Reading the flag also clears it, so one press of Cancel is reported once.
    EXPECT_FALSE(form->TakeCancelFlag());

    Ask();
    Type(QStringLiteral("22"));
    QTest::keyClick(form->Edit(), Qt::Key_Escape);
    EXPECT_EQ(answers, QList<int>{IAccessGate::kCancelled});
    EXPECT_EQ(Typed(), QString());
    // Escape gives the caller the same kCancelled answer as the button, so this flag is what tells
    // the two apart.
    EXPECT_FALSE(form->TakeCancelFlag());
    EXPECT_TRUE(Archived().isEmpty());
}

TEST_F(PasswordDialogTest, ASecondAskWhileOneWaitsIsCancelledAtOnce)
{
    Ask();
    // Optional, so that a callback that did not run differs from one that received a level. The
    // value is checked right after the call: the second caller is answered inside AskLevel, while
    // the first check keeps waiting.
    std::optional<int> second;
    form->AskLevel([&](int level) { second = level; });
    EXPECT_EQ(second, IAccessGate::kCancelled);
    EXPECT_TRUE(form->IsWaiting());
    Type(QStringLiteral("1111"));
    EXPECT_EQ(answers, QList<int>{1});
}

TEST_F(PasswordDialogTest, ARefusedCardIsCheckedOnceUntilTheDialogIsActivatedAgain)
{
    form->SetCardCode(QStringLiteral("A1B2"));  // no check waits: ignored
    EXPECT_TRUE(Archived().isEmpty());
    Ask();
    // The second FFFF adds no row because a code already refused is skipped. A different code is
    // still looked up, as A1B2 shows below.
    form->SetCardCode(QStringLiteral("FFFF"));
    form->SetCardCode(QStringLiteral("FFFF"));
    EXPECT_EQ(Archived(), QStringList{QStringLiteral("1:Попытка не санкционированного доступа(Ключ) ")});
    EXPECT_TRUE(form->IsWaiting());
    form->SetCardCode(QStringLiteral("A1B2"));
    EXPECT_EQ(answers, QList<int>{2});
    EXPECT_EQ(Archived().last(), QStringLiteral("1:Введен ключ доступа для Дежурный "));

    Ask();
    form->SetCardCode(QStringLiteral("FFFF"));
    // The third row is FFFF again, after the first refusal and the accepted A1B2. Opening the
    // dialog anew makes it forget which code it had refused.
    EXPECT_EQ(Archived().size(), 3);
}

TEST_F(PasswordDialogTest, TheServiceCodeOpensTheEngineeringPageAndCountsAsWrong)
{
    int shown = 0;
    form->PasswordManager().SetEngineeringPageHook([&] { ++shown; });
    Ask();
    Type(QStringLiteral("9876"));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(form->IsWaiting());
    EXPECT_TRUE(form->WrongPasswordTimer().Enabled());
    // The service code starts the blink like any wrong password but leaves no refusal row.
    EXPECT_TRUE(Archived().isEmpty());
}

// Who passed the last check, for the archive rows of the action it guarded.
TEST_F(PasswordDialogTest, LastUserNameIsTheUserTheLastCheckAccepted)
{
    // The steps run in order on one dialog, so each also checks that the name from the step before
    // does not linger: cancel follows an accepted password and must give an empty name.
    struct TStep {
        const char* what;
        std::function<void()> act;
        QString user;
    };
    const auto cancel = [this] { QTest::mouseClick(form->CancelButton(), Qt::LeftButton); };
    const QList<TStep> steps{
        {"password", [this] { Type(QStringLiteral("2222")); }, QStringLiteral("Дежурный")},
        {"cancel", cancel, QString()},
        {"card", [this] { form->SetCardCode(QStringLiteral("A1B2")); }, QStringLiteral("Дежурный")},
        {"five characters",
         [this] {
             // These four are refused and start the blink, without which the edit would be emptied
             // at the fourth character of 12345.
             Type(QStringLiteral("1234"));
             Type(QStringLiteral("12345"));
         },
         QStringLiteral("Инженер")},
        {"wrong password, then Escape",
         [this] {
             Type(QStringLiteral("7777"));
             QTest::keyClick(form->Edit(), Qt::Key_Escape);
         },
         QString()},
        {"password after a refused card",
         [this] {
             form->SetCardCode(QStringLiteral("FFFF"));
             Type(QStringLiteral("1111"));
         },
         QStringLiteral("Оператор")},
        {"service code, then cancel",
         [this, cancel] {
             // The service code names no user and leaves the check waiting, so the step needs a
             // cancel to end it.
             Type(QStringLiteral("9876"));
             cancel();
         },
         QString()},
    };
    EXPECT_EQ(form->LastUserName(), QString());
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        Ask();
        step.act();
        EXPECT_FALSE(form->IsWaiting());
        EXPECT_EQ(form->LastUserName(), step.user);
    }
}

// Tables that are empty, or not there at first.
class PasswordDialogTableTest : public PasswordDialogTest {
protected:
    // Skips the base set-up, so no passwd table exists and no dialog is built until the test does
    // it. The database file itself is already there, which lets the cases below remove it.
    void SetUp() override {}
};

// Who may pass without a password: nobody to ask (a panel running without a
// configuration database, or a table with no user) gives level 2 to any four
// characters; a database whose passwd cannot be read, or whose file has gone,
// grants nothing.
TEST_F(PasswordDialogTableTest, FourCharactersGiveLevelTwoOnlyWhenThePanelHasNoUsers)
{
    struct TCase {
        const char* name;
        std::function<void()> prepare;
        int level;  // 0: the dialog stays open
        QStringList archived;
    };
    const TCase cases[] = {
        {"started without a database",
         [this] {
             // Unlike the next case, the database object here is also given no file name. That
             // counts as a panel without a configuration and grants level 2, while a named file
             // that has vanished is refused.
             ASSERT_TRUE(QFile::remove(dbPath));
             global.ConfigDB = std::make_unique<TfastWithCacheDB>(QString(), &global.LogSink);
         },
         2,
         {}},
        {"a database file gone since", [this] { ASSERT_TRUE(QFile::remove(dbPath)); }, 0, {kRefusedPassword}},
        {"no database at all", [this] { global.ConfigDB.reset(); }, 2, {}},
        {"an empty passwd table", [this] { CreateTable(); }, 2, {}},
        {"a database without passwd", [] {}, 0, {kRefusedPassword}},
        {"a passwd table with a user",
         [this] {
             CreateTable();
             AddUser(1, QStringLiteral("Оператор"), QStringLiteral("1111"), QString(), QStringLiteral("1"));
         },
         0,
         {kRefusedPassword}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT inside the lambda only returns from the lambda. This wrapper makes its failure
        // end the test as well.
        ASSERT_NO_FATAL_FAILURE(c.prepare());
        // True for the first case only. The screen and the main window are set up once, and later
        // cases replace just the dialog.
        if (&c == cases)
            Build();
        else
            form = std::make_unique<TPasswordForm>(global, operators, stack, 1h);
        Ask();
        // Matches no user, so the case with a filled table must refuse it, while the cases without
        // users accept it as any four characters.
        Type(QStringLiteral("0000"));
        if (c.level)
            EXPECT_EQ(answers, QList<int>{c.level});
        else
            EXPECT_TRUE(answers.isEmpty());
        EXPECT_EQ(Archived(), c.archived);
        EXPECT_EQ(form->LastUserName(), QString());  // no user stands behind a level 2 without users
        // Resets for the next case, with the dialog dropped before the database object is
        // replaced. A case may have left that object null or deleted the file, so the result of
        // the removal is not checked. Each case then starts from an empty file without passwd.
        form.reset();
        factory.archive->messages.clear();
        global.ConfigDB = std::make_unique<TfastWithCacheDB>(dbPath, &global.LogSink);
        QFile::remove(dbPath);
        test::CreateEmptyFile(dbPath);
    }
    // The loop does not clear the log, so a single case with an unreadable table is enough to
    // satisfy this.
    EXPECT_TRUE(LogText().contains(QStringLiteral("Таблица пользователей passwd не прочитана")));
}

// The first configuration put in place while the panel ran without one: its
// users are asked for at the next password.
TEST_F(PasswordDialogTableTest, UsersOfAConfigurationInstalledSinceAreAskedFor)
{
    ASSERT_TRUE(QFile::remove(dbPath));
    global.ConfigDB = std::make_unique<TfastWithCacheDB>(QString(), &global.LogSink);
    Build();
    Ask();
    Type(QStringLiteral("0000"));
    EXPECT_EQ(answers, QList<int>{2});

    // What the install does once the new tree is in place.
    test::CreateEmptyFile(dbPath);
    CreateTable();
    // The same database object is pointed at the new file and the dialog is not rebuilt, so it has
    // to notice the users by itself.
    global.ConfigDB->SetFileName(dbPath);
    AddUser(1, QStringLiteral("Оператор"), QStringLiteral("1111"), QString(), QStringLiteral("1"));
    Ask();
    // The same four characters that gave level 2 a moment ago are refused now that a user exists.
    Type(QStringLiteral("0000"));
    EXPECT_TRUE(answers.isEmpty());
    Type(QStringLiteral("1111"));
    EXPECT_EQ(answers, QList<int>{1});
}

TEST_F(PasswordDialogTableTest, AnUnreadableTableGrantsNothingAndIsReadAgainAtTheNextAsk)
{
    Build();
    Ask();
    Type(QStringLiteral("0000"));
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(Archived(), QStringList{kRefusedPassword});
    // The refused check is still waiting, and another Ask on top of it would be cancelled at once.
    QTest::mouseClick(form->CancelButton(), Qt::LeftButton);

    CreateTable();
    AddUser(1, QStringLiteral("Оператор"), QStringLiteral("1111"), QString(), QStringLiteral("1"));
    Ask();
    Type(QStringLiteral("1111"));
    EXPECT_EQ(answers, QList<int>{1});
}

}  // namespace
}  // namespace norva
