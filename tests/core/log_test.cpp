#include "core/log.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

namespace norva {
namespace {

using test::WaitUntil;

// Records each line with whether it arrived on the log's own thread.
class TRecordingView : public ILogView {
public:
    void TakeEarlyLog(const QStringList& lines) override { lines_ = lines; }
    void AppendLine(const QString& line) override
    {
        lines_ << line;
        offGuiThread_ += QThread::currentThread() == QCoreApplication::instance()->thread() ? 0 : 1;
    }

    QStringList lines_;
    int offGuiThread_ = 0;
};

// Several workers log at once (as the archive writer, the serial threads and the
// SMS sender do): every line reaches the view on the GUI thread, each worker's
// in its order. Under the thread sanitizer this run also shows the hand-over.
TEST(LogTest, LinesFromWorkerThreadsReachTheViewOnTheGuiThreadInEachWorkersOrder)
{
    constexpr int kWorkers = 3;
    constexpr int kLines = 50;
    TLog log;
    log.Log(QStringLiteral("до окна"));
    TRecordingView view;
    log.AttachView(&view);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&log, w] {
            for (int i = 0; i < kLines; ++i)
                log.Log(QStringLiteral("поток %1 строка %2").arg(w).arg(i));
        });
    for (auto& worker : workers)
        worker.join();
    ASSERT_TRUE(WaitUntil([&] { return view.lines_.size() == 1 + kWorkers * kLines; })) << view.lines_.size();
    EXPECT_EQ(view.lines_.first(), QStringLiteral("до окна"));
    EXPECT_EQ(view.offGuiThread_, 0);
    for (int w = 0; w < kWorkers; ++w) {
        QStringList expected;
        for (int i = 0; i < kLines; ++i)
            expected << QStringLiteral("поток %1 строка %2").arg(w).arg(i);
        EXPECT_EQ(view.lines_.filter(QStringLiteral("поток %1 ").arg(w)), expected);
    }
    log.DetachView();
}

// A log that goes while a worker's lines still wait for the GUI thread drops
// them; nothing runs on the freed log afterwards.
TEST(LogTest, ALogDestroyedWithLinesWaitingDropsThem)
{
    auto log = std::make_unique<TLog>();
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            log->Log(QStringLiteral("строка %1").arg(i));
    });
    worker.join();
    log.reset();
    QCoreApplication::processEvents();
    SUCCEED();
}

}  // namespace
}  // namespace norva
