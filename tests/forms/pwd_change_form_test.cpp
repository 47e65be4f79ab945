/*
 * Exercises binding an RFID card to a user, from choosing the user to the stored key. StartFor
 * selects a user, sets the level the gate will answer and presses the button, which arms the
 * reader and starts a countdown. A card, the end of the countdown or leaving the window ends it,
 * and ExpectDisarmed then checks that the reader is off. Results are read from the popup texts,
 * the serial port and the database file.
 */
#include "forms/pwd_change_form.h"

#include "device_forms_fixture.h"
#include "operator/password_manager.h"
#include "support/wait.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace norva::test::panel_forms {
namespace {

using test::S;

class PwdChangeFormTest : public TServiceFormsTest {
protected:
    void Build()
    {
        Start();
        // Loaded before the form is created, since the form works on this same manager and lists
        // its users.
        users = std::make_unique<tPasswordManager>(global);
        ASSERT_TRUE(users->Load());
        // The tick is driven by the test.
        form = new TpwdChangeForm(global, operators, stack, *users, std::chrono::hours(1));
        // The first receiver is the place of the password dialog, absent here, and the second is
        // this form. CardTarget() is 0 while cards go to the form and 1 otherwise.
        Rs()->SetCardReceivers(nullptr, form);
        form->Open();
        // Drops what start-up sent, so later reads see only what the test caused.
        port->ReadAvailable();
    }
    // Takes the form's pointer out of the manager. A test may already have shut global down, hence
    // the check for a dispatcher first.
    ~PwdChangeFormTest() override
    {
        if (global.ManagerDispatcher && Rs())
            Rs()->SetCardReceivers(nullptr, nullptr);
    }
    TRsManager* Rs() const { return global.ManagerDispatcher->Get<TRsManager>(TSlot::Rs); }
    void StartFor(const QString& user, int level)
    {
        const auto found = form->UsersLb->findItems(user, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        form->UsersLb->setCurrentItem(found[0]);
        gate.level = level;
        QTest::mouseClick(form->SetRfidKeyBtn, Qt::LeftButton);
    }
    // Reads the key from the file through a connection of its own, so it proves what was stored
    // and not what the manager holds in memory. The result stays empty if the user is not found.
    QString StoredKey(const QString& user)
    {
        QString key;
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("pwd"));
            db.setDatabaseName(root.AppDir() + QStringLiteral("workingConf/data.vantor"));
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT rfidkey FROM passwd WHERE username=?"));
                q.addBindValue(user);
                if (q.exec() && q.next())
                    key = q.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("pwd"));
        return key;
    }
    // The reader is off again: "k0" left and cards go back to the password dialog.
    void ExpectDisarmed()
    {
        EXPECT_FALSE(form->RfidTimer().Enabled());
        EXPECT_TRUE(form->rFidPan->isHidden());
        EXPECT_EQ(Rs()->CardTarget(), 1);
        EXPECT_TRUE(form->CardCode().isEmpty());
        // The command reaches the port with a delay, so this waits for it instead of reading once.
        const QByteArray bytes = port->Until("k0\r");
        EXPECT_TRUE(bytes.endsWith("k0\r")) << S(bytes);
    }

    std::unique_ptr<tPasswordManager> users;
    TpwdChangeForm* form = nullptr;
};

TEST_F(PwdChangeFormTest, ListsTheUsersAndCountsDownToTimeOut)
{
    Build();
    ASSERT_EQ(form->UsersLb->count(), 3);
    EXPECT_EQ(form->UsersLb->currentRow(), 0);
    EXPECT_EQ(form->UsersLb->item(0)->text(), QStringLiteral("Оператор"));

    StartFor(QStringLiteral("Оператор"), 2);
    ASSERT_TRUE(form->RfidTimer().Enabled());
    EXPECT_FALSE(form->rFidPan->isHidden());
    EXPECT_EQ(form->rFidPan->geometry(), form->rect());
    EXPECT_EQ(form->rFidCaption->text(), QStringLiteral("10"));
    EXPECT_EQ(Rs()->CardTarget(), 0);
    const QByteArray armed = port->Until("k1\r");
    EXPECT_TRUE(armed.endsWith("k1\r")) << S(armed);

    QStringList captions;
    // The caption starts at 10, so ten ticks run from 9 to 0 and the last one ends the wait. The
    // check of the timer stops the loop early if the countdown ends sooner, and the list below
    // would then be too short.
    for (int i = 0; i < 10 && form->RfidTimer().Enabled(); ++i) {
        form->RfidTimer().Tick();
        captions << form->rFidCaption->text();
    }
    EXPECT_EQ(captions, QStringList({"9", "8", "7", "6", "5", "4", "3", "2", "1", "0"}));
    EXPECT_EQ(popup.shown, QStringList{QStringLiteral("Время Истекло")});
    ExpectDisarmed();
    EXPECT_TRUE(StoredKey(QStringLiteral("Оператор")).isEmpty());
}

TEST_F(PwdChangeFormTest, ACardFromTheLinkIsBoundOnceAndTheUsersAreReloaded)
{
    Build();
    StartFor(QStringLiteral("Оператор"), 2);
    port->Until("k1\r");
    // On the wire the code stands between a K and a carriage return; the form receives only
    // 55AA55AA.
    ASSERT_TRUE(port->Send("K55AA55AA\r"));
    ASSERT_TRUE(WaitUntil([&] { return form->CardCode() == QStringLiteral("55AA55AA"); }, 20s));
    form->SetCardCode(QStringLiteral("55AA55AA"));  // the same card again
    // The form still held the code before this tick. Although the card was presented twice, one
    // message appears and the code is cleared afterwards.
    form->RfidTimer().Tick();
    EXPECT_EQ(popup.shown, QStringList{QStringLiteral("Карта привязанна к пользователю: Оператор")});
    EXPECT_EQ(StoredKey(QStringLiteral("Оператор")), QStringLiteral("55AA55AA"));
    QString owner;
    // The test does not call Load again, so finding the new key here shows that the form reloaded
    // the shared manager.
    EXPECT_EQ(users->FindByKey(QStringLiteral("55AA55AA"), &owner), 1);
    EXPECT_EQ(owner, QStringLiteral("Оператор"));
    ExpectDisarmed();
}

TEST_F(PwdChangeFormTest, AnOwnedCardIsNamedAndNotRebound)
{
    Build();
    StartFor(QStringLiteral("Оператор"), 3);
    // This code already belongs to another user, so the message names that owner and the selected
    // user's key stays empty.
    form->SetCardCode(QStringLiteral("A1B2C3D4"));
    form->RfidTimer().Tick();
    EXPECT_EQ(popup.shown, QStringList{QStringLiteral("Карта уже привязанна к пользователю: Дежурный")});
    EXPECT_TRUE(StoredKey(QStringLiteral("Оператор")).isEmpty());
    ExpectDisarmed();
}

TEST_F(PwdChangeFormTest, NoBindingBelowLevelTwoNorForAUserAboveTheOperatorsLevel)
{
    Build();
    // Both answers end the attempt silently. Level 2 passes the first check but is below the
    // engineer's own level, and that refusal does show a message.
    for (int level : {IAccessGate::kCancelled, 1})
        StartFor(QStringLiteral("Оператор"), level);
    EXPECT_TRUE(popup.shown.isEmpty());
    StartFor(QStringLiteral("Инженер"), 2);
    EXPECT_EQ(popup.shown, QStringList{QStringLiteral("Ошибка доступа")});
    EXPECT_FALSE(form->RfidTimer().Enabled());
    EXPECT_EQ(Rs()->CardTarget(), 1);
    // There is no reply to wait for when k1 must not be sent, so the port is read only after the
    // shutdown.
    global.Shutdown();
    EXPECT_FALSE(port->ReadAvailable().contains("k1")) << "the reader was switched on";
}

TEST_F(PwdChangeFormTest, LeavingTheWindowSwitchesTheReaderOff)
{
    Build();
    StartFor(QStringLiteral("Дежурный"), 2);
    ASSERT_TRUE(form->RfidTimer().Enabled());
    // Waits until the reader has been switched on, so the k0 expected below is the answer to
    // hiding the window.
    port->Until("k1\r");
    stack.Hide(form);
    ExpectDisarmed();
}

}  // namespace
}  // namespace norva::test::panel_forms
