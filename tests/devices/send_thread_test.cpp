/*
 * Runs a real TSendThread against a scripted modem link and checks when it repeats an SMS, when it
 * gives up and how it stops. The dispatcher builds the link in its Rs slot; the thread sends its
 * AT lines there, and the link logs each with its time and answers through NoteReply. A test makes
 * either the link reject lines (refuse) or the modem answer ERROR (modeError), queues one SMS and
 * waits for the queue or the attempt count to change.
 */
#include "devices/send_thread.h"

#include "global_rig.h"

#include "core/global.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "support/qt_print.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// Slot 14 with the modem behind it: records each line with the time it came,
// and answers as the test scripts it.
class TScriptedLink : public TManager {
public:
    TScriptedLink() : TManager(nullptr, nullptr) { clock.start(); }

    bool HandleMessage(int code, const QString& text) override
    {
        // Logged before the refusal check, so sends also holds the lines the link turned down.
        sends << QStringLiteral("%1 %2").arg(code).arg(text);
        times << clock.elapsed();
        if (refuse > 0) {
            --refuse;
            return false;
        }
        // The answer is noted before this call returns, so the sender must accept a reply that
        // comes while it is still handing over the line.
        if (sender) {
            if (text.startsWith(u"gAT+CMGF=0"))
                sender->NoteReply(!modeError, false, modeError);
            else if (text.startsWith(u"gAT+CMGS="))
                sender->NoteReply(false, true, false);
            else if (code == 5)
                sender->NoteReply(true, false, false);
        }
        return true;
    }

    QList<qint64> TimesOf(const QString& prefix) const
    {
        QList<qint64> picked;
        for (qsizetype i = 0; i < sends.size(); ++i) {
            if (sends[i].startsWith(prefix))
                picked << times[i];
        }
        return picked;
    }

    TSendThread* sender = nullptr;
    int refuse = 0;          // lines the link does not take, from now on
    bool modeError = false;  // the modem answers ERROR to "AT+CMGF=0"
    QStringList sends;
    QList<qint64> times;
    QElapsedTimer clock;
};

class TLinkOnly : public IManagerFactory {
public:
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot != TSlot::Rs)
            return nullptr;
        auto made = std::make_unique<TScriptedLink>();
        link = made.get();
        return made;
    }
    TScriptedLink* link = nullptr;
};

class SendThreadTest : public ::testing::Test, public test::TGlobalRig {
protected:
    void Start(std::chrono::milliseconds spacing)
    {
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
        TGsmTimings timings;
        timings.queuePoll = 1ms;
        // Reply waits of a minute keep time-outs out of the tests: what they see comes from the
        // scripted answers and the retry spacing.
        timings.modeReply = 60s;
        timings.promptWait = 60s;
        timings.pduReply = 60s;
        timings.retrySpacing = spacing;
        sender = std::make_unique<TSendThread>(global, nullptr, timings);
        // Set before start(): while sender is null the link answers nobody, and the thread would
        // sit out its 60 s wait.
        factory.link->sender = sender.get();
        sender->start();
    }
    ~SendThreadTest() override
    {
        // The thread goes first: it sends through the link that the dispatcher owns and could
        // otherwise call into a destroyed manager.
        sender.reset();
        global.ManagerDispatcher.reset();
    }

    TLinkOnly factory;
    std::unique_ptr<TSendThread> sender;
};

// A modem that refuses at once must not use up the tries within milliseconds.
TEST_F(SendThreadTest, FailedTriesAreSpacedByTheRetrySpacing)
{
    Start(150ms);
    factory.link->modeError = true;
    ASSERT_TRUE(sender->QueueSms(QStringLiteral("79001112233"), QStringLiteral("Пожар")));
    ASSERT_TRUE(WaitUntil([&] { return sender->QueuedSms().isEmpty(); }));

    const QList<qint64> tries = factory.link->TimesOf(QStringLiteral("1 gAT+CMGF=0"));
    ASSERT_EQ(tries.size(), 1 + TSendThread::kMaxRetries);
    for (qsizetype i = 1; i < tries.size(); ++i)
        EXPECT_GE(tries[i] - tries[i - 1], 150) << "try " << i;
    EXPECT_EQ(Log(QStringLiteral("не отправлено после 4 попыток")).size(), 1);
}

// While the link takes no line (no port, a stuck port) the SMS waits; those
// tries never reached the modem and do not count.
TEST_F(SendThreadTest, TriesTheLinkDidNotTakeWaitAndDoNotCount)
{
    Start(1ms);
    // With three retries this is 12 refused lines. Giving up would empty the queue too, so it is
    // the code 5 line and the absent failure entry below that prove the SMS was sent.
    factory.link->refuse = 3 * (TSendThread::kMaxRetries + 1);
    ASSERT_TRUE(sender->QueueSms(QStringLiteral("79001112233"), QStringLiteral("Пожар")));
    ASSERT_TRUE(WaitUntil([&] { return sender->QueuedSms().isEmpty(); }));

    EXPECT_EQ(factory.link->sends.filter(QStringLiteral("5 g")).size(), 1) << "the SMS went after all";
    EXPECT_EQ(sender->Attempts(), 0);
    EXPECT_EQ(Log(QStringLiteral("ждёт последовательного канала")).size(), 1);
    EXPECT_EQ(Log(QStringLiteral("СМС: последовательный канал снова принимает строки")).size(), 1);
    EXPECT_TRUE(Log(QStringLiteral("не отправлено после")).isEmpty());
}

// The next try is an hour away, so only Stop() can end the wait. The thread must be finished when
// Stop() returns, and the unsent SMS stays queued.
TEST_F(SendThreadTest, StopEndsTheWaitBetweenTries)
{
    Start(1h);
    factory.link->modeError = true;
    ASSERT_TRUE(sender->QueueSms(QStringLiteral("79001112233"), QStringLiteral("Пожар")));
    ASSERT_TRUE(WaitUntil([&] { return sender->Attempts() == 1; }));
    sender->Stop();
    EXPECT_TRUE(sender->isFinished());
    EXPECT_EQ(sender->QueuedSms().size(), 1);
}

}  // namespace
}  // namespace norva
