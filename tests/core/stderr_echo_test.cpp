#include "core/log.h"
#include "core/stderr_echo.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

namespace norva {
namespace {

using test::WaitUntil;

// Lines of about 100 bytes: a pipe takes some 650 of them before it is full.
QString NumberedLine(int i) { return QStringLiteral("строка журнала %1 ").arg(i, 5, 10, QLatin1Char('0')).leftJustified(90, u'.'); }

QStringList Logged(const TLog& log)
{
    QCoreApplication::processEvents();
    return log.EarlyLog();
}

// Both ends of a pipe, closed at the end of the test.
struct TPipe {
    TPipe() { ok = ::pipe(fds) == 0; }
    ~TPipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void Close(int end)
    {
        ::close(fds[end]);
        fds[end] = -1;
    }
    int fds[2] = {-1, -1};
    bool ok = false;
};

TEST(StderrEchoTest, APipeNobodyReadsNeverHoldsUpTheCallerAndTheDropsAreCountedLater)
{
    TPipe pipe;
    ASSERT_TRUE(pipe.ok);
    const int* fds = pipe.fds;
    constexpr int kLines = 5000;
    TLog reports;  // takes the echo's own lines, without echoing them
    TStderrEcho echo(fds[1], 100);
    echo.SetLog(&reports);
    // Far more than the pipe and the queue hold; each call returns at once.
    for (int i = 0; i < kLines; ++i)
        echo.Post(NumberedLine(i));
    EXPECT_GT(echo.Dropped(), 0u);

    // The reader comes back: what was kept goes out in order, and every line
    // is either written or counted in a report.
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    QByteArray read;
    const QString report = QStringLiteral("Копия журнала в stderr не успевала: пропущено строк ");
    QStringList lines;
    int counted = 0;
    ASSERT_TRUE(WaitUntil([&] {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            read.append(buffer, n);
        lines = QString::fromUtf8(read).split(u'\n', Qt::SkipEmptyParts);
        counted = 0;
        // One line per episode; the writer may have caught up once already
        // while the lines were still coming.
        for (const QString& line : Logged(reports).filter(report))
            counted += line.mid(report.size()).toInt();
        return lines.size() + counted == kLines;
    })) << lines.size() << " written, " << counted << " counted";
    EXPECT_EQ(std::size_t(counted), echo.Dropped());
    EXPECT_EQ(lines.front(), NumberedLine(0));
    for (qsizetype k = 1; k < lines.size(); ++k)
        ASSERT_LT(lines[k - 1], lines[k]) << "out of order at " << k;
}

// A descriptor that fails at once: a pipe whose reader has gone (which would
// raise SIGPIPE) or a descriptor that is not open at all.
class StderrEchoFailureTest : public ::testing::TestWithParam<bool> {};

TEST_P(StderrEchoFailureTest, IsLoggedOnceAndEveryLineIsDroppedWithoutEndingTheProcess)
{
    const bool brokenPipe = GetParam();
    TPipe pipe;
    ASSERT_TRUE(pipe.ok);
    int fd = pipe.fds[1];
    pipe.Close(0);
    if (!brokenPipe) {
        // A high number nothing else in this process opens meanwhile.
        fd = ::fcntl(pipe.fds[1], F_DUPFD, 900);
        ::close(fd);
    }
    {
        TStderrEcho echo(fd);
        TLog log;
        log.SetEcho(&echo);
        for (int i = 0; i < 50; ++i)
            log.Log(QStringLiteral("строка %1").arg(i));
        // Its own failure line goes to the echo as well, and fails too.
        ASSERT_TRUE(WaitUntil([&] { return echo.Dropped() == 51; }));
        EXPECT_EQ(echo.Written(), 0u);
        EXPECT_EQ(Logged(log).filter(QStringLiteral("Копия журнала в stderr не пишется")).size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, StderrEchoFailureTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "BrokenPipe" : "ClosedDescriptor"; });

}  // namespace
}  // namespace norva
