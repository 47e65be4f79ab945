// The real norva program on the demo installation, its co-processor port a
// pseudo-terminal: the main window after the load (loop tiles, counters, the
// message panel), the fire line of ИП-1 bringing its red tile, and the mains
// status line repeated every second giving one archived mains failure after
// the debounce.

#include "archive_reader.h"
#include "demo_screen_run.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>

#include <string>

namespace norva {
namespace {

using test::S;

constexpr int kWindowEventBoundMs = 20000;  // a bound, not a timed assertion

// The main window's hosts: loop tiles from (0, 0), message tiles from (0, 600),
// counters in the right column from y 606; tiles of 1327 / 5 - 6 pixels.
constexpr int kTile = 259;
QPoint LoopTileEdge(int cell) { return {1 + cell * (kTile + 1) + 4, 1 + kTile / 2}; }
QPoint MsgTileEdge(int cell) { return {1 + cell * (kTile + 1) + 4, 600 + 1 + kTile / 2}; }

class MainWindowE2eTest : public test::TDemoScreenRunTest {
protected:
    void SetUp() override
    {
        if (!test::kProgramHasTestHooks) {
            // These runs need a hook of the test build (its second, screen grab or Modbus port);
            // the shipped program has none.
            GTEST_SKIP() << test::kNoTestHooks;
        }
        ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
        StartProgram(kWindowEventBoundMs, GrabArguments(), test::kScreenLoadedLine);
    }

    // The archive's rows of one text, with their times.
    QStringList ArchivedTimes(const QString& text)
    {
        return test::ArchiveColumn(root_.AppDir(),
                                   QStringLiteral("SELECT event_time FROM event_msg WHERE event_text = ? ORDER BY event_id"),
                                   {text});
    }
};

TEST_F(MainWindowE2eTest, MainScreenAfterTheLoadAndAFireTile)
{
    const QImage loaded = GrabScreen(QStringLiteral("main_window_e2e_loaded"), kWindowEventBoundMs);
    ASSERT_EQ(loaded.size(), QSize(1920, 1200)) << S(run_.Log());
    const QColor background = loaded.pixelColor(MsgTileEdge(0));
    // Two loop tiles, then the empty host; the loading overlay is gone.
    EXPECT_NE(loaded.pixelColor(LoopTileEdge(0)), background);
    EXPECT_NE(loaded.pixelColor(LoopTileEdge(1)), background);
    EXPECT_EQ(loaded.pixelColor(LoopTileEdge(2)), background);
    // Counter tiles fill the right column's bottom.
    EXPECT_NE(loaded.pixelColor(QPoint(1327 + 20, 606 + 20)), background);

    const QString fire = test::DemoFireLine();
    ASSERT_FALSE(fire.isEmpty());
    SendToPanel(fire);
    QImage shown;
    ASSERT_TRUE(run_.WaitUntil(
        [&] {
            shown = GrabScreen(QStringLiteral("main_window_e2e_fire"), kWindowEventBoundMs);
            return !shown.isNull() && shown.pixelColor(MsgTileEdge(0)).rgb() == QColor(Qt::red).rgb();
        },
        kWindowEventBoundMs))
        << S(run_.Log());
    EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
}

TEST_F(MainWindowE2eTest, MainsLostLineEverySecondGivesOneArchivedFailureAfterTheDebounce)
{
    const QString lost = QStringLiteral("Нет основного питания");
    QElapsedTimer sinceFirst;
    QDateTime firstAt;
    for (int i = 0; i < 12; ++i) {
        if (i == 5) {  // at most five ticks since the first line: still pending
            EXPECT_TRUE(ArchivedTimes(lost).isEmpty()) << S(run_.Log());
        }
        if (i == 0) {
            sinceFirst.start();
            firstAt = QDateTime::currentDateTime();
        }
        SendToPanel(QStringLiteral("sP0!1"));
        // Paced by the wall clock, one line a second, as the co-processor sends them.
        run_.WaitUntil([&] { return sinceFirst.elapsed() >= (i + 1) * 1000; }, 2000);
    }
    QStringList times;
    ASSERT_TRUE(run_.WaitUntil([&] { return !(times = ArchivedTimes(lost)).isEmpty(); }, kWindowEventBoundMs))
        << S(run_.Log());
    run_.WaitUntil([] { return false; }, 500);  // a second row would have come by now
    times = ArchivedTimes(lost);
    ASSERT_EQ(times.size(), 1) << S(times.join(u' '));
    const QTime at = QTime::fromString(times[0], QStringLiteral("HH:mm:ss"));
    const int delay = firstAt.time().secsTo(at);
    RecordProperty("seconds_after_first_line", delay);
    std::fprintf(stderr, "archived mains failure %d s after the first line\n", delay);
    EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
}

}  // namespace
}  // namespace norva
