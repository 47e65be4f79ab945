/*
 * Drives the form with real mouse clicks and checks both ends of its work: the text in its monitor
 * and the bytes that reach the modem port. The constructor's factory hook builds the modem manager
 * during Build(), and Reopen() then puts the form through the access check. What is read from the
 * port gathers in toModem, so a count made late in a test also covers the start-up traffic.
 */
#include "forms/ups_form.h"

#include "device_forms_fixture.h"
#include "devices/gsm_manager.h"
#include "support/wait.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace norva::test::panel_forms {
namespace {

using test::S;

const QByteArray kBalanceLine = QByteArrayLiteral("gAT+CUSD=1,\"#105#\"\r");

class UpsFormTest : public TServiceFormsTest {
protected:
    UpsFormTest()
    {
        // Installed in the constructor so that it is in place before Build() calls Start(). The
        // caller owns the manager; gsm only borrows it. The 10 ms timings keep the modem dialogue
        // short.
        factory.makeGsm = [this](TManagerDispatcher& registry) {
            TGsmTimings timings;
            timings.modeReply = 10ms;
            timings.promptWait = 10ms;
            timings.pduReply = 10ms;
            timings.retrySpacing = 10ms;
            auto made = std::make_unique<TGsmManager>(global, &registry, timings);
            gsm = made.get();
            return made;
        };
    }
    void Build()
    {
        Start();
        ASSERT_NE(gsm, nullptr);
        form = new Tupsform(global, operators, stack);
        global.SmsMonitor = form;
        toModem += port->ReadAvailable();
    }
    // The level is set before Open() because the opening itself asks the gate. Hiding first makes
    // each call a fresh opening.
    void Reopen(int level)
    {
        gate.level = level;
        stack.Hide(form);
        form->Open();
    }
    // On the box itself: a tap beside its text is not a tap on it.
    static void Tick(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }
    // Empty parts are dropped, so a blank monitor gives an empty list and lines[0] is real text.
    QStringList MonitorLines() const { return form->MonitorGSM->toPlainText().split(u'\n', Qt::SkipEmptyParts); }

    TGsmManager* gsm = nullptr;
    Tupsform* form = nullptr;
    QByteArray toModem;
};

TEST_F(UpsFormTest, ARefusalClosesTheWindowAndNothingGoesToTheModem)
{
    Build();
    form->chbSmsNotific->setChecked(true);
    for (int level : {IAccessGate::kCancelled, 1}) {
        Reopen(level);
        EXPECT_FALSE(stack.IsShowing(form)) << level;
    }
    EXPECT_EQ(gate.asked, 2);
    EXPECT_TRUE(MonitorLines().isEmpty());
    // The form is detached as monitor before the shutdown. The port is read once more afterwards,
    // so the check below covers start-up, both refusals and shutdown.
    global.SmsMonitor = nullptr;
    global.Shutdown();
    toModem += port->ReadAvailable();
    EXPECT_FALSE(toModem.contains("CUSD")) << S(toModem);
}

TEST_F(UpsFormTest, TheBalanceIsAskedOnlyWithTheMonitorOnAndItsCaptionChangesAtTheNextOpening)
{
    Build();
    Reopen(2);
    EXPECT_TRUE(stack.IsShowing(form));
    EXPECT_EQ(form->chbSmsNotific->text(), QStringLiteral("Включить"));
    EXPECT_TRUE(MonitorLines().isEmpty());

    Tick(form->chbSmsNotific);
    EXPECT_TRUE(gsm->Sender()->Mirror());
    EXPECT_EQ(form->chbSmsNotific->text(), QStringLiteral("Включить"));

    Reopen(2);
    EXPECT_EQ(form->chbSmsNotific->text(), QStringLiteral("Выключить"));
    const QStringList lines = MonitorLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Включены смс-уведомления для номера: "));
    EXPECT_EQ(lines[1], QStringLiteral("Убедитесь, что Ваш текущий баланс положительный"));
    // The request itself shows in the mirror.
    EXPECT_TRUE(lines.contains(QStringLiteral("AT+CUSD=1,\"#105#\""))) << lines.join(u'|').toStdString();
    // The count runs over everything since Build(): one request in all means neither the opening
    // with the monitor off nor the tick itself sent one.
    toModem += port->Until(kBalanceLine);
    EXPECT_EQ(toModem.count(kBalanceLine), 1) << S(toModem);

    // A double tap clears the monitor.
    QTest::mouseDClick(form->MonitorGSM->viewport(), Qt::LeftButton);
    EXPECT_TRUE(MonitorLines().isEmpty());
}

TEST_F(UpsFormTest, TheSwitchesReachTheModemManagerAndTheSendersLinesReachTheMonitor)
{
    Build();
    Reopen(2);
    EXPECT_FALSE(gsm->SmsEnabled());
    Tick(form->chbSmsNotific1);
    EXPECT_TRUE(gsm->SmsEnabled());
    Tick(form->chbSmsNotific1);
    EXPECT_FALSE(gsm->SmsEnabled());

    // The sender thread's dialogue, handed to the GUI thread, lands in the monitor.
    Tick(form->chbSmsNotific);
    // The tick above has already switched the mirror on, so the dialogue is mirrored from its
    // first line.
    ASSERT_TRUE(gsm->Sender()->QueueSms(QStringLiteral("79001112233"), QStringLiteral("тест")));
    EXPECT_TRUE(WaitUntil([&] { return MonitorLines().contains(QStringLiteral("AT+CMGF=0")); }, 20s))
        << MonitorLines().join(u'|').toStdString();

    // Switched off, the mirror adds nothing more.
    Tick(form->chbSmsNotific);
    EXPECT_FALSE(gsm->Sender()->Mirror());
}

}  // namespace
}  // namespace norva::test::panel_forms
