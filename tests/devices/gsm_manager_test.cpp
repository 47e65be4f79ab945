#include "devices/gsm_manager.h"

#include "core/aliase.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/sms_text.h"
#include "devices/gsm_reply.h"
#include "devices/send_thread.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;
using test::WaitWithoutEvents;

// Waits that end on the modem's answer are long, so no test depends on speed;
// a test that expects no answer shortens the one it waits out.
TGsmTimings PatientTimings()
{
    TGsmTimings t;
    t.queuePoll = 1ms;
    t.modeReply = 60s;
    t.promptWait = 60s;
    t.pduReply = 60s;
    t.retrySpacing = 1ms;
    return t;
}

const QChar kCtrlZ(26);

// What the modem does with one line from the panel.
struct TModemAnswer {
    QStringList replies;
    bool late = false;       // the replies come after the send returned
    bool accepted = true;    // the serial link's answer
    bool throws = false;     // the serial link raises an error
};

// A modem that answers like a well-behaved one, a moment after each line: OK
// to commands, ">" to "AT+CMGS=", "+CMGS:" and OK after the PDU.
TModemAnswer WellBehaved(int code, const QString& text)
{
    if (code == 5)
        return {{"+CMGS: 7", "OK"}, true};
    if (text.startsWith(u"gAT+CMGS="))
        return {{"> "}, true};
    if (text.startsWith(u"gAT"))
        return {{"OK"}, true};
    return {};
}

// The serial link in slot 14: records what it is asked to send, checks that it
// is asked on the GUI thread, and plays the modem behind it.
class TFakeLink : public TManager {
public:
    using TModem = std::function<TModemAnswer(int code, const QString& text)>;

    explicit TFakeLink(IGsmReplies** gsm) : TManager(nullptr, nullptr), gsm_(gsm) {}
    ~TFakeLink() override { *alive_ = false; }

    bool HandleMessage(int code, const QString& text) override
    {
        sends << QStringLiteral("%1 %2").arg(code).arg(text);
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++offGuiThread;
        const TModemAnswer answer = modem ? modem(code, text) : TModemAnswer{};
        if (answer.throws)
            throw std::runtime_error("порт сломан");
        for (const QString& reply : answer.replies) {
            if (answer.late)
                QTimer::singleShot(1ms, [this, alive = alive_, reply] {
                    if (*alive)
                        Deliver(reply);
                });
            else
                Deliver(reply);
        }
        return answer.accepted;
    }

    QStringList Lines(const QString& prefix) const
    {
        QStringList picked;
        for (const QString& s : sends) {
            if (s.startsWith(prefix))
                picked << s;
        }
        return picked;
    }

    TModem modem = WellBehaved;
    QStringList sends;
    int offGuiThread = 0;

private:
    void Deliver(const QString& reply)
    {
        if (*gsm_)
            (*gsm_)->ParseReply(reply);
    }
    IGsmReplies** gsm_;
    // A late reply may come due after its case's rig is gone, in a later test.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class TFakeUsers : public IPasswordManager {
public:
    bool FindById(std::int32_t id, tPassWord* user) const override
    {
        for (const tPassWord& u : users) {
            if (u.id == QString::number(id)) {
                *user = u;
                return true;
            }
        }
        return false;
    }
    bool UsersWithLevel(std::int32_t level, QList<tPassWord>* list) const override
    {
        bool any = false;
        for (const tPassWord& u : users) {
            if (u.level == level) {
                list->append(u);
                any = true;
            }
        }
        return any;
    }
    bool GetUsers(QList<tPassWord>* list) const override
    {
        if (users.isEmpty())
            return false;
        *list = users;
        return true;
    }

    QList<tPassWord> users;
};

class TFakeMonitor : public ISmsMonitor {
public:
    void AppendMonitorLine(const QString& line) override { lines << line; }
    void SetBalanceText(const QString& text) override { balance = text; }

    QStringList lines;
    QString balance;
};

// A GSM manager in slot 16 behind a fake serial link, with its users and the
// SMS window's monitor; built like start-up builds it, without StartUp.
class TGsmRig : public IManagerFactory {
public:
    explicit TGsmRig(TGsmTimings timings = PatientTimings(), const QByteArray& ini = {}) : timings_(timings)
    {
        if (!ini.isEmpty())
            root.WriteFile(root.Under("/norva/norva.ini"), ini);
        global.EventContext = std::make_unique<TAliase>();
        global.PasswordManager = &users;
        global.SmsMonitor = &monitor;
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(*this, &global.LogSink);
    }
    ~TGsmRig() override { global.ManagerDispatcher.reset(); }

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Rs) {
            auto made = std::make_unique<TFakeLink>(&replies_);
            link = made.get();
            return made;
        }
        if (slot == TSlot::Gsm) {
            auto made = std::make_unique<TGsmManager>(global, &registry, timings_);
            gsm = made.get();
            replies_ = gsm;
            return made;
        }
        return nullptr;
    }

    bool QueueEmpty() const { return gsm->Sender()->QueuedSms().isEmpty(); }
    QStringList QueuedNumbers() const
    {
        QStringList numbers;
        for (const tsms& s : gsm->Sender()->QueuedSms())
            numbers << s.number;
        return numbers;
    }
    QStringList Log()
    {
        QCoreApplication::processEvents();  // lines logged by the sender thread
        return global.LogSink.EarlyLog();
    }
    qsizetype CountLog(const QString& line) { return Log().count(line); }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    TFakeUsers users;
    TFakeMonitor monitor;
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    TFakeLink* link = nullptr;
    TGsmManager* gsm = nullptr;

private:
    TGsmTimings timings_;
    IGsmReplies* replies_ = nullptr;
};

const QString kNumberA = QStringLiteral("79001112233");
const QString kNumberB = QStringLiteral("79004445566");
// Their destination address fields in a PDU.
const QString kFieldA = QStringLiteral("0B919700112132F3");
const QString kFieldB = QStringLiteral("0B919700445465F6");

// ---------------------------------------------------------------- the SMS dialogue

TEST(GsmManagerTest, StartsTheModemAndKeepsSmsOffUntilSwitchedOn)
{
    TGsmRig rig;
    EXPECT_EQ(rig.link->sends, QStringList{"1 gON"});
    EXPECT_FALSE(rig.gsm->SmsEnabled());
    rig.users.users = {{"1", 2, kNumberA}};
    EXPECT_FALSE(rig.gsm->HandleMessage(Code(TGsmCode::SmsToLevel2), QStringLiteral("logTemplate=Пожар")));
    EXPECT_TRUE(rig.QueueEmpty());
}

TEST(GsmManagerTest, WorkedExampleGoesOutAsTheseLines)
{
    TGsmRig rig(PatientTimings(), "[SMS_notifications]\nSmsCentreNumber=01234567890\n");
    rig.users.users = {{"1", 2, QStringLiteral("01234567890")}};
    rig.gsm->SetSmsEnabled(true);
    rig.gsm->ShowTraffic(true);
    ASSERT_TRUE(rig.gsm->HandleMessage(Code(TGsmCode::SmsToUser), QStringLiteral("uid=1;logTemplate=abc")));
    ASSERT_TRUE(WaitUntil([&] { return rig.QueueEmpty(); }));

    const QString pdu = QStringLiteral("07911032547698F0") + QStringLiteral("01000B911032547698F0000806006100620063");
    EXPECT_EQ(rig.link->sends,
              QStringList({"1 gON", "1 gAT+CMGF=0", "1 gAT+CMGS=19", QStringLiteral("5 g") + pdu + kCtrlZ}));
    EXPECT_EQ(rig.link->offGuiThread, 0);
    EXPECT_EQ(rig.gsm->Sender()->SmsCentreField(), "07911032547698F0");
    // The SMS window's monitor shows the exchange, replies included.
    EXPECT_EQ(rig.monitor.lines,
              QStringList({"AT+CMGF=0", "OK", "AT+CMGS=19", "> ", pdu + kCtrlZ, "+CMGS: 7", "OK"}));
}

TEST(GsmManagerTest, OnlyAPromptLetsThePduGoAndAFailingSmsGivesWayAfterThreeRetries)
{
    struct TPromptCase {
        const char* name;
        QStringList replies;  // the modem's answer to "AT+CMGS=" for the first SMS
        bool late;
        bool sent;
        bool waitedOut;  // nothing ends the wait for the prompt
    };
    const TPromptCase cases[] = {
        {"prompt", {"> "}, true, true, false},
        {"prompt with the line feed of CR LF", {"\n> "}, false, true, false},
        {"ERROR", {"ERROR"}, true, false, false},
        {"CMS ERROR", {"+CMS ERROR: 304"}, false, false, false},
        {"silence", {}, false, false, true},
        {"OK is no prompt", {"OK"}, false, false, true},
    };
    for (const TPromptCase& c : cases) {
        SCOPED_TRACE(c.name);
        TGsmTimings timings = PatientTimings();
        if (c.waitedOut)
            timings.promptWait = 20ms;
        TGsmRig rig(timings);
        int lengthCommands = 0;
        rig.link->modem = [&](int code, const QString& text) {
            if (text.startsWith(u"gAT+CMGS=") && ++lengthCommands <= (c.sent ? 1 : 1 + TSendThread::kMaxRetries))
                return TModemAnswer{c.replies, c.late};
            return WellBehaved(code, text);
        };
        rig.users.users = {{"1", 2, kNumberA}, {"2", 3, kNumberB}};
        rig.gsm->SetSmsEnabled(true);
        rig.gsm->HandleMessage(Code(TGsmCode::SmsToLevel2), QStringLiteral("logTemplate=Пожар"));
        rig.gsm->HandleMessage(Code(TGsmCode::SmsToLevel3), QString());  // the same text, from the event context
        ASSERT_TRUE(WaitUntil([&] { return rig.QueueEmpty(); }));

        const QStringList pdus = rig.link->Lines("5 ");
        const QString dropped = QStringLiteral("СМС на номер 79001112233 не отправлено после 4 попыток и удалено из очереди");
        if (c.sent) {
            EXPECT_EQ(rig.link->Lines("1 gAT+CMGS=").size(), 2);
            ASSERT_EQ(pdus.size(), 2);
            EXPECT_TRUE(pdus[0].contains(kFieldA));
            EXPECT_EQ(rig.CountLog(dropped), 0);
        } else {
            EXPECT_EQ(rig.link->Lines("1 gAT+CMGS=").size(), 1 + TSendThread::kMaxRetries + 1);
            EXPECT_EQ(rig.link->Lines("1 gAT+CMGF=0").size(), 1 + TSendThread::kMaxRetries + 1);
            ASSERT_EQ(pdus.size(), 1);
            EXPECT_EQ(rig.CountLog(dropped), 1);
        }
        // The SMS behind the failing one still goes.
        EXPECT_TRUE(pdus.last().contains(kFieldB));
    }
}

TEST(GsmManagerTest, AnswersToTheModeCommandAndToThePdu)
{
    // ERROR to AT+CMGF=0 or to the PDU fails the attempt; no answer to either does not.
    struct TAnswerCase {
        const char* name;
        QString line;  // the panel's line the modem answers differently
        QStringList replies;
        int attempts;
        int pdus;
    };
    const TAnswerCase cases[] = {
        {"ERROR to the mode", "1 gAT+CMGF=0", {"ERROR"}, 2, 1},
        {"silence to the mode", "1 gAT+CMGF=0", {}, 1, 1},
        {"ERROR to the PDU", "5 ", {"+CMS ERROR: 500"}, 2, 2},
        {"silence to the PDU", "5 ", {}, 1, 1},
    };
    for (const TAnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        TGsmTimings timings = PatientTimings();
        timings.modeReply = 20ms;
        timings.pduReply = 20ms;
        TGsmRig rig(timings);
        bool answeredOnce = false;
        rig.link->modem = [&](int code, const QString& text) {
            if (!answeredOnce && QStringLiteral("%1 %2").arg(code).arg(text).startsWith(c.line)) {
                answeredOnce = true;
                return TModemAnswer{c.replies};
            }
            return WellBehaved(code, text);
        };
        rig.users.users = {{"1", 2, kNumberA}};
        rig.gsm->SetSmsEnabled(true);
        rig.gsm->HandleMessage(Code(TGsmCode::SmsToUser), QStringLiteral("uid=1;logTemplate=Пожар"));
        ASSERT_TRUE(WaitUntil([&] { return rig.QueueEmpty(); }));
        EXPECT_EQ(rig.link->Lines("1 gAT+CMGF=0").size(), c.attempts);
        EXPECT_EQ(rig.link->Lines("5 ").size(), c.pdus);
    }
}

TEST(GsmManagerTest, SerialLinkErrorsAreLoggedAndTheSenderGoesOn)
{
    TGsmRig rig;
    int modeCommands = 0;
    int pdus = 0;
    rig.link->modem = [&](int code, const QString& text) {
        if (text == u"gAT+CMGF=0" && ++modeCommands == 1)
            return TModemAnswer{{}, false, true, true};  // the port raises an error
        if (code == 5 && ++pdus == 1)
            return TModemAnswer{{}, false, false};  // the port takes nothing
        return WellBehaved(code, text);
    };
    rig.users.users = {{"1", 2, kNumberA}, {"2", 2, kNumberB}};
    rig.gsm->SetSmsEnabled(true);
    rig.gsm->HandleMessage(Code(TGsmCode::SmsToLevel2), QStringLiteral("logTemplate=Пожар"));
    ASSERT_TRUE(WaitUntil([&] { return rig.QueueEmpty(); }));

    // Both failures were the link's: the SMS waited for it, no try was counted.
    const QStringList log = rig.Log();
    EXPECT_TRUE(log.contains("GSM: ошибка последовательного канала: порт сломан"));
    EXPECT_EQ(log.filter("GSM: последовательный канал не передал строку для модема: ").size(), 2);
    EXPECT_EQ(log.filter("GSM: последовательный канал снова передаёт строки, не передано строк: 1").size(), 2);
    EXPECT_EQ(log.filter("СМС на номер 79001112233 ждёт последовательного канала").size(), 1);
    EXPECT_EQ(log.filter("попытка не удалась").size(), 0);
    const QStringList sent = rig.link->Lines("5 ");
    ASSERT_EQ(sent.size(), 3);  // A refused by the port, A again, then B
    EXPECT_TRUE(sent[1].contains(kFieldA));
    EXPECT_TRUE(sent[2].contains(kFieldB));
}

TEST(GsmManagerTest, SmsThatCannotBeBuiltAreDroppedWithoutTouchingTheModem)
{
    TGsmRig rig;
    const QString longest(kMaxUcs2Units, u'я');
    rig.users.users = {
        {"1", 2, kNumberA},
        {"2", 3, QStringLiteral("1234")},
        {"3", 3, QStringLiteral("+79001112233")},
        {"4", 3, kNumberB},
    };
    rig.gsm->SetSmsEnabled(true);
    rig.gsm->HandleMessage(Code(TGsmCode::SmsToUser), QStringLiteral("uid=1;logTemplate=") + longest + u'!');
    rig.gsm->HandleMessage(Code(TGsmCode::SmsToLevel3), QStringLiteral("logTemplate=") + longest);
    ASSERT_TRUE(WaitUntil([&] { return rig.QueueEmpty(); }));

    const QStringList log = rig.Log();
    EXPECT_TRUE(log.contains("СМС на номер 79001112233 не отправлено: текст длиннее 70 символов (71)"));
    EXPECT_EQ(log.filter("СМС на номер 1234 не отправлено: ").size(), 1);
    EXPECT_EQ(log.filter("СМС на номер +79001112233 не отправлено: ").size(), 1);
    // Only the SMS of 70 characters went: one full PDU of 140 octets of text.
    EXPECT_EQ(rig.link->Lines("1 gAT+CMGS="), QStringList{"1 gAT+CMGS=153"});
    const QStringList pdus = rig.link->Lines("5 ");
    ASSERT_EQ(pdus.size(), 1);
    EXPECT_TRUE(pdus[0].contains(kFieldB + "00088C"));
}

TEST(GsmManagerTest, CentreNumberFromTheModemIsUsedForTheNextSms)
{
    TGsmRig rig;
    EXPECT_EQ(rig.gsm->SmsCentreNumber(), QString());  // the SIM card's centre by default
    rig.gsm->ParseReply(QStringLiteral("\n+CSCA: \"+79168999100\",145"));
    EXPECT_EQ(rig.gsm->SmsCentreNumber(), "79168999100");
    // A quote that holds no number leaves the centre alone.
    rig.gsm->ParseReply(QStringLiteral("+CSCA: \"002B0037\",145"));
    EXPECT_EQ(rig.gsm->SmsCentreNumber(), "79168999100");

    rig.users.users = {{"1", 2, kNumberA}};
    rig.gsm->SetSmsEnabled(true);
    rig.gsm->HandleMessage(Code(TGsmCode::SmsToUser), QStringLiteral("uid=1;logTemplate=abc"));
    ASSERT_TRUE(WaitUntil([&] { return rig.QueueEmpty(); }));
    const QStringList pdus = rig.link->Lines("5 ");
    ASSERT_EQ(pdus.size(), 1);
    EXPECT_TRUE(pdus[0].startsWith("5 g07919761989901F0" "0100" + kFieldA));
}

// ---------------------------------------------------------------- who gets an SMS

TEST(GsmManagerTest, UsersAreChosenByCode)
{
    struct TUsersCase {
        const char* name;
        int code;
        QString text;
        QStringList numbers;
    };
    const TUsersCase cases[] = {
        {"level 2, blank phone skipped", Code(TGsmCode::SmsToLevel2), "logTemplate=Пожар",
         {"79000000001", "79000000004"}},
        {"level 3", Code(TGsmCode::SmsToLevel3), "logTemplate=Пожар", {"79000000003"}},
        {"everyone with a phone", Code(TGsmCode::SmsToAll), "logTemplate=Пожар",
         {"79000000001", "79000000003", "79000000004", " 79000000005"}},
        {"one user", Code(TGsmCode::SmsToUser), "uid=3;logTemplate=Пожар", {"79000000003"}},
        {"one user without phone", Code(TGsmCode::SmsToUser), "uid=2;logTemplate=Пожар", {}},
        {"unknown user", Code(TGsmCode::SmsToUser), "uid=9;logTemplate=Пожар", {}},
        {"uid not a number", Code(TGsmCode::SmsToUser), "uid=abc;logTemplate=Пожар", {}},
        {"uid only in the event context", Code(TGsmCode::SmsToUser), "logTemplate=Пожар", {}},
        {"blank text", Code(TGsmCode::SmsToLevel2), "\"logTemplate=  \"", {}},
        {"unknown code", 7, "logTemplate=Пожар", {}},
    };
    for (const TUsersCase& c : cases) {
        SCOPED_TRACE(c.name);
        TGsmRig rig;
        rig.users.users = {
            {"1", 2, "79000000001"}, {"2", 2, "  "}, {"3", 3, "79000000003"},
            {"4", 2, "79000000004"}, {"5", 1, " 79000000005"},
        };
        rig.global.EventContext->SetValue("uid", "3");
        rig.gsm->SetSmsEnabled(true);
        // The GUI thread runs no queued calls here: the sender cannot get
        // anything out of the queue, which stays as the handler left it.
        EXPECT_EQ(rig.gsm->HandleMessage(c.code, c.text), !c.numbers.isEmpty());
        EXPECT_EQ(rig.QueuedNumbers(), c.numbers);
        for (const tsms& s : rig.gsm->Sender()->QueuedSms())
            EXPECT_EQ(s.text, "Пожар");
    }
}

// ---------------------------------------------------------------- a full queue

TEST(GsmManagerTest, AFullQueueRefusesNewSmsWithOneLineAndKeepsTheQueuedOnes)
{
    TGsmRig rig;
    TSendThread& sender = *rig.gsm->Sender();
    const auto number = [](int i) { return QStringLiteral("79%1").arg(i, 9, 10, QLatin1Char('0')); };
    const auto refusals = [&] {
        return rig.global.LogSink.EarlyLog().filter(QStringLiteral("Очередь СМС заполнена")).size();
    };
    const int limit = int(TSendThread::kMaxQueuedSms);

    // The GUI thread runs no queued calls meanwhile: the sender cannot finish
    // the head, so nothing leaves the queue. Refusals are logged on this thread.
    QStringList expected;
    for (int i = 0; i < limit; ++i) {
        ASSERT_TRUE(sender.QueueSms(number(i), QStringLiteral("Пожар"))) << i;
        expected << number(i);
    }
    for (int i = limit; i < limit + 3; ++i)
        EXPECT_FALSE(sender.QueueSms(number(i), QStringLiteral("Пожар"))) << i;
    // An alarm through the manager is refused the same way, without a new line.
    rig.users.users = {{"1", 2, kNumberA}};
    rig.gsm->SetSmsEnabled(true);
    EXPECT_FALSE(rig.gsm->HandleMessage(Code(TGsmCode::SmsToUser), QStringLiteral("uid=1;logTemplate=Пожар")));
    EXPECT_EQ(rig.global.LogSink.EarlyLog().filter(QStringLiteral("Очередь СМС заполнена")),
              QStringList{QStringLiteral("Очередь СМС заполнена (%1 СМС): СМС на номер %2 и следующие не приняты")
                              .arg(limit)
                              .arg(number(limit))});
    EXPECT_EQ(rig.QueuedNumbers(), expected);

    // Once an SMS has gone there is room again; the next overflow is a new episode.
    ASSERT_TRUE(WaitUntil([&] { return sender.QueuedSms().size() < limit; }));
    ASSERT_TRUE(sender.QueueSms(kNumberB, QStringLiteral("Пожар")));
    while (sender.QueueSms(kNumberB, QStringLiteral("Пожар"))) {
    }
    EXPECT_FALSE(sender.QueueSms(kNumberB, QStringLiteral("Пожар")));
    EXPECT_EQ(refusals(), 2);
    const QStringList now = rig.QueuedNumbers();
    ASSERT_EQ(now.size(), limit);
    EXPECT_EQ(now.last(), kNumberB);
    // What is left of the first batch is still in its order, ahead of the new ones.
    const QStringList older = now.mid(0, now.indexOf(kNumberB));
    EXPECT_EQ(older, expected.mid(limit - older.size()));
}

// ---------------------------------------------------------------- replies and traffic

TEST(GsmManagerTest, RepliesReachTheMonitorDecodedWhereTheyAreUcs2)
{
    struct TReplyCase {
        QString line;
        QStringList monitor;
    };
    const QString hello = QStringLiteral("041F04400438043204350442");  // "Привет"
    const TReplyCase cases[] = {
        {"   ", {}},
        {"\n", {}},
        {"OK", {"OK"}},
        {hello, {hello, "Привет"}},
        {"\n" + hello, {"\n" + hello, "Привет"}},
        {"041F14400438", {"041F14400438"}},  // a group that does not start with 0
        {"0", {"0", ""}},                    // no complete group: an empty text
        {"+CUSD: 0, \"" + hello + "\", 72", {"+CUSD: 0, \"" + hello + "\", 72", "Привет"}},
        {"+CUSD: 0, \"Hello\", 15", {"+CUSD: 0, \"Hello\", 15"}},
        {"+CPBF: 1,\"79001112233\",145,\"Ivan\"", {"+CPBF: 1,\"79001112233\",145,\"Ivan\""}},
    };
    for (const TReplyCase& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        TGsmRig rig;
        rig.gsm->HandleMessage(Code(TGsmCode::ModemReply), c.line);
        EXPECT_EQ(rig.monitor.lines, c.monitor);
    }
}

TEST(GsmManagerTest, BalanceAnswerShowsTheAmountAndAppendsToTheBalanceFile)
{
    TGsmRig rig;
    rig.gsm->SetClock([] { return QDateTime(QDate(2024, 3, 9), QTime(7, 5, 4)); });
    const QString tail = QString(51, u'.') + QStringLiteral("\", 15");  // 56 characters of wording
    const QString reply = QStringLiteral("+CUSD: 0, \"Vash balans 150.25") + tail;
    ASSERT_EQ(tail.size(), 56);

    rig.gsm->ParseReply(reply);
    rig.gsm->ParseReply(reply);
    const QString sentence = QStringLiteral("Баланс Вашего счета составляет: 150.25 руб.");
    EXPECT_EQ(rig.monitor.lines, QStringList({reply, sentence, reply, sentence}));
    EXPECT_EQ(rig.monitor.balance, "150.25");

    QFile file(rig.gsm->BalanceFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString entry = QStringLiteral("07:05:04  09.03.2024\n+===========================================\n") +
                          sentence + QStringLiteral("\n+===========================================\n\n");
    EXPECT_EQ(QString::fromUtf8(file.readAll()), entry + entry);

    // Too short for the layout: no amount, no file line.
    TGsmRig other;
    other.gsm->ParseReply(QStringLiteral("+CUSD: 0, \"Vash balans 1\", 15"));
    EXPECT_EQ(other.monitor.balance, QString());
    EXPECT_FALSE(QFile::exists(other.gsm->BalanceFilePath()));
}

TEST(GsmManagerTest, CommandsGoAtOnceAndAreMirroredOnlyWhileTrafficIsShown)
{
    TGsmRig rig;
    rig.link->modem = nullptr;
    const QString ussd = QStringLiteral("AT+CUSD=1,\"#105#\"");
    EXPECT_TRUE(rig.gsm->HandleMessage(Code(TGsmCode::ModemCommand), ussd));
    EXPECT_EQ(rig.link->sends.last(), "1 g" + ussd);
    EXPECT_EQ(rig.monitor.lines, QStringList());
    rig.gsm->ShowTraffic(true);
    rig.gsm->HandleMessage(Code(TGsmCode::ModemCommand), ussd);
    EXPECT_EQ(rig.monitor.lines, QStringList{ussd});
    EXPECT_EQ(rig.link->offGuiThread, 0);
}

// ---------------------------------------------------------------- shutdown

TEST(GsmManagerTest, StopsWhileWaitingForTheModemOrForTheGuiThread)
{
    {
        TGsmRig rig;  // the modem never answers the mode command: a long wait
        rig.link->modem = nullptr;
        rig.users.users = {{"1", 2, kNumberA}};
        rig.gsm->SetSmsEnabled(true);
        rig.gsm->HandleMessage(Code(TGsmCode::SmsToUser), QStringLiteral("uid=1;logTemplate=Пожар"));
        ASSERT_TRUE(WaitUntil([&] { return rig.link->sends.contains("1 gAT+CMGF=0"); }));
    }
    {
        TGsmRig rig;  // a send handed to a GUI thread that will not run it
        rig.users.users = {{"1", 2, kNumberA}};
        rig.gsm->SetSmsEnabled(true);
        rig.gsm->HandleMessage(Code(TGsmCode::SmsToUser), QStringLiteral("uid=1;logTemplate=Пожар"));
        ASSERT_TRUE(WaitWithoutEvents([&] { return rig.gsm->Sender()->HandOverPending(); }));
        rig.gsm->Shutdown();
        EXPECT_TRUE(rig.gsm->Sender()->isFinished());
        EXPECT_EQ(rig.QueuedNumbers(), QStringList{kNumberA});  // stays unsent
    }
    // The abandoned hand-over must not run into freed objects.
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------- reply pieces

TEST(GsmReplyTest, Ucs2Decoding)
{
    EXPECT_EQ(DecodeUcs2Hex(u"004100620063"), QString("Abc"));
    EXPECT_EQ(DecodeUcs2Hex(u"044f044F0"), QString("яя"));  // a short rest is ignored
    EXPECT_EQ(DecodeUcs2Hex(u"123"), QString(""));
    EXPECT_EQ(DecodeUcs2Hex(u"10410"), std::nullopt);
    EXPECT_EQ(DecodeUcs2Hex(u"0G41"), std::nullopt);
}

}  // namespace
}  // namespace norva
