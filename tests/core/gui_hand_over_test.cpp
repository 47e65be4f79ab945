#include "core/gui_hand_over.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;
using test::WaitWithoutEvents;

bool OnGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

TEST(GuiHandOverTest, CallsRunOnTheGuiThreadInOrderAndTheWorkerWaitsForEach)
{
    TGuiHandOver handOver;
    QList<int> ran;
    int offGuiThread = 0;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 1; i <= 3; ++i) {
            const bool ok = handOver.Run([&, i] {
                ran << i;
                offGuiThread += OnGuiThread() ? 0 : 1;
            });
            EXPECT_TRUE(ok);
            EXPECT_EQ(ran.size(), i);  // the worker goes on only once its call ran
        }
        done.store(true);
    });
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(ran, QList<int>({1, 2, 3}));
    EXPECT_EQ(offGuiThread, 0);

    // On the GUI thread itself a call runs at once.
    EXPECT_TRUE(handOver.Run([&] { ran << 4; }));
    EXPECT_EQ(ran.last(), 4);
}

// A posted call does not hold the worker: it runs later on the GUI thread, in
// the order posted; after the stop a post is refused and never runs.
TEST(GuiHandOverTest, PostedCallsRunLaterOnTheGuiThreadInOrder)
{
    TGuiHandOver handOver;
    QList<int> ran;
    int offGuiThread = 0;
    std::thread worker([&] {
        for (int i = 1; i <= 3; ++i)
            EXPECT_TRUE(handOver.Post([&, i] {
                ran << i;
                offGuiThread += OnGuiThread() ? 0 : 1;
            }));
    });
    worker.join();  // all three posted while the GUI thread ran none
    EXPECT_TRUE(ran.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, QList<int>({1, 2, 3}));
    EXPECT_EQ(offGuiThread, 0);

    // On the GUI thread itself a post runs at once.
    EXPECT_TRUE(handOver.Post([&] { ran << 4; }));
    EXPECT_EQ(ran.last(), 4);

    handOver.Stop();
    std::thread late([&] { EXPECT_FALSE(handOver.Post([&] { ran << 5; })); });
    late.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.size(), 4);
}

// At shutdown the GUI thread stops the worker while a call waits for it: the
// wait ends, the call never runs, and later calls are refused.
TEST(GuiHandOverTest, StopEndsAPendingCallWhichNeverRuns)
{
    TGuiHandOver handOver;
    bool ran = false;
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer.store(handOver.Run([&] { ran = true; }) ? 1 : 0); });
    ASSERT_TRUE(WaitWithoutEvents([&] { return handOver.Pending(); }));
    handOver.Stop();
    worker.join();
    EXPECT_EQ(answer.load(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(handOver.Run([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(GuiHandOverTest, WaitsEndOnTheirConditionOrOnStop)
{
    TGuiHandOver handOver;
    std::atomic<bool> flag{false};
    std::atomic<int> result{-1};
    std::thread worker([&] { result.store(handOver.WaitUntil(1h, [&] { return flag.load(); }) ? 1 : 0); });
    flag.store(true);
    handOver.Notify();
    worker.join();
    EXPECT_EQ(result.load(), 1);

    std::thread sleeper([&] { result.store(handOver.Sleep(1h) ? 1 : 0); });
    handOver.Stop();
    sleeper.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(handOver.Stopping());
}

}  // namespace
}  // namespace norva
