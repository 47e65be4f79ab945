/*
 * Tests a worker that runs command batches and tasks one after another on its own thread and
 * delivers their answers on the GUI thread, here the test's. The fake runner notes each command
 * with its thread and can hold the worker inside a command, which lets a test fix what is queued
 * before anything finishes. Stop lets the running command end, drops the batches still waiting and
 * delivers no further answers.
 */
#include "operator/command_worker.h"

#include "core/log.h"
#include "support/wait.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace norva {
namespace {

// Records commands from the worker thread; fails the programs named in `failing`
// and can hold the worker until released.
class TThreadRunner : public ICommandRunner {
public:
    TCommandResult Run(const QStringList& argv, int) override
    {
        {
            // The lock ends before the hold loop; otherwise Calls() would block for as long as the
            // worker is held.
            std::lock_guard lock(mutex);
            calls << argv;
            threads << QThread::currentThread();
        }
        // The command does not return until hold is cleared, so a test that sets it must clear it,
        // or have another thread do so, before the worker can finish.
        while (hold.load())
            QThread::msleep(1);
        TCommandResult result;
        result.started = true;
        // Only the program name decides, so commands that differ just in their arguments fail
        // alike. value(0) gives an empty name for an empty command.
        result.exitCode = failing.contains(argv.value(0)) ? 1 : 0;
        return result;
    }
    QList<QStringList> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Guards calls and threads, which the worker writes while the test may be reading.
    std::mutex mutex;
    QList<QStringList> calls;
    QList<QThread*> threads;
    QStringList failing;
    std::atomic<bool> hold{false};
};

struct CommandWorkerTest : ::testing::Test {
    // Runner and log outlive the worker, which each test creates as a local.
    TThreadRunner runner;
    TLog log;
};

TEST_F(CommandWorkerTest, BatchesRunInOrderOffTheGuiThreadAndAnswerOnIt)
{
    TCommandWorker worker(runner, &log);
    QList<int> answered;
    QThread* answerThread = nullptr;
    worker.RunInOrder({{"a", "1"}, {"b"}}, false, [&](const QList<TCommandResult>& results) {
        answered << int(results.size());
        answerThread = QThread::currentThread();
    });
    worker.RunInOrder({{"c"}}, false, [&](const QList<TCommandResult>& results) { answered << int(results.size()); });
    ASSERT_TRUE(test::WaitUntil([&] { return answered.size() == 2; }));
    // The sizes 2 and 1 tell the two batches apart and so show the order of their answers.
    EXPECT_EQ(answered, (QList<int>{2, 1}));
    EXPECT_EQ(answerThread, QThread::currentThread());
    EXPECT_EQ(runner.Calls(), (QList<QStringList>{{"a", "1"}, {"b"}, {"c"}}));
    // Read without the lock: both answers are in, so no command is still running.
    EXPECT_NE(runner.threads.value(0), QThread::currentThread());
}

// A task waits for the batches queued before it and runs off the GUI thread;
// its answer comes back on the GUI thread after it ended.
TEST_F(CommandWorkerTest, ATaskRunsInTheQueueOffTheGuiThreadAndAnswersOnIt)
{
    TCommandWorker worker(runner, &log);
    // Holds the batch in progress while the task is queued behind it.
    runner.hold = true;
    worker.RunInOrder({{"before"}}, false, {});
    // -1 would mean that the task never ran, while 1 shows that the earlier command had gone
    // first.
    std::atomic<int> callsSeenByTask{-1};
    std::atomic<QThread*> taskThread{nullptr};
    QThread* answerThread = nullptr;
    bool answered = false;
    worker.RunTask(
        [&] {
            callsSeenByTask = int(runner.Calls().size());
            taskThread = QThread::currentThread();
        },
        [&] {
            answerThread = QThread::currentThread();
            answered = true;
        });
    runner.hold = false;
    ASSERT_TRUE(test::WaitUntil([&] { return answered; }));
    EXPECT_EQ(callsSeenByTask.load(), 1);
    EXPECT_NE(taskThread.load(), QThread::currentThread());
    EXPECT_EQ(answerThread, QThread::currentThread());
}

TEST_F(CommandWorkerTest, StopOnFailureSkipsTheRestButAFailureAloneDoesNot)
{
    runner.failing = {QStringLiteral("nmcli")};
    TCommandWorker worker(runner, &log);
    QList<QList<TCommandResult>> answers;
    // Both commands fail, as they share a program name. With the stop flag the batch still
    // answers, but with one result; without it there are two.
    const QList<QStringList> commands{{"nmcli", "c", "up", "eth1"}, {"nmcli", "c", "up", "eth0"}};
    worker.RunInOrder(commands, true, [&](const QList<TCommandResult>& r) { answers << r; });
    worker.RunInOrder(commands, false, [&](const QList<TCommandResult>& r) { answers << r; });
    ASSERT_TRUE(test::WaitUntil([&] { return answers.size() == 2; }));
    ASSERT_EQ(answers[0].size(), 1);
    EXPECT_EQ(answers[0][0].exitCode, 1);
    EXPECT_EQ(answers[1].size(), 2);
}

TEST_F(CommandWorkerTest, StopEndsTheThreadDropsWaitingBatchesAndRefusesLaterOnes)
{
    runner.hold = true;
    bool answered = false;
    {
        TCommandWorker worker(runner, &log);
        worker.RunInOrder({{"first"}}, false, [&](const QList<TCommandResult>&) { answered = true; });
        worker.RunInOrder({{"second"}}, false, [&](const QList<TCommandResult>&) { answered = true; });
        // The first command must be inside the runner before Stop is called, or it could be
        // dropped along with the second and no call would be recorded.
        ASSERT_TRUE(test::WaitWithoutEvents([&] { return runner.Calls().size() == 1; }));
        // This thread is about to enter Stop while the command is still held, so the release comes
        // from another thread 20 ms later.
        QThread* releaser = QThread::create([&] {
            QThread::msleep(20);
            runner.hold = false;
        });
        releaser->start();
        worker.Stop();
        releaser->wait();
        delete releaser;
        // A batch queued after Stop is refused; the log line checked below says that the commands
        // were not run because the program is ending.
        worker.RunInOrder({{"third"}}, false, [&](const QList<TCommandResult>&) { answered = true; });
    }
    EXPECT_EQ(runner.Calls(), (QList<QStringList>{{"first"}}));
    EXPECT_FALSE(answered);
    EXPECT_TRUE(log.EarlyLog().join(u'\n').contains(QStringLiteral("Команды не выполнены: программа завершается")));
}

}  // namespace
}  // namespace norva
