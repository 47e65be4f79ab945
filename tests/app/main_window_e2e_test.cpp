// The real norva program on the demo installation, its co-processor port a
// pseudo-terminal: the main window after the load (loop tiles, counters, the
// message panel), the fire line of ИП-1 bringing its red tile, and the mains
// status line repeated every second giving one archived mains failure after
// the debounce.

#include "coproc_pty.h"
#include "norva_run.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <csignal>
#include <string>

#include <unistd.h>

namespace norva {
namespace {

std::string S(const QString& s) { return s.toStdString(); }

constexpr int kEventBoundMs = 20000;  // a bound, not a timed assertion

// The main window's hosts: loop tiles from (0, 0), message tiles from (0, 600),
// counters in the right column from y 606; tiles of 1327 / 5 - 6 pixels.
constexpr int kTile = 259;
QPoint LoopTileEdge(int cell) { return {1 + cell * (kTile + 1) + 4, 1 + kTile / 2}; }
QPoint MsgTileEdge(int cell) { return {1 + cell * (kTile + 1) + 4, 600 + 1 + kTile / 2}; }

QString FireLine()
{
    QFile file(QStringLiteral(NORVA_FIXTURES_DIR "/coproc_demo.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (raw.trimmed().startsWith(u'e'))
            return raw.trimmed();
    return {};
}

class MainWindowE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(run_.TakeRunLock()) << "another end-to-end run holds the lock";
        ASSERT_TRUE(QDir().mkpath(root_.Under(QStringLiteral("/dev"))));
        root_.InstallDemoConfig();
        const QString ini = root_.Under(QStringLiteral("/norva/norva.ini"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(NORVA_FIXTURES_DIR "/demo_norva.ini"), ini));
        ASSERT_TRUE(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(pty_.Open());
        ASSERT_TRUE(QFile::link(pty_.SlaveName(), root_.Under(QStringLiteral("/dev/ttyUSB0"))));
        run_.AlsoCollect([this] { pty_.ReadAvailable(); });
        ASSERT_TRUE(run_.Start(root_.Root(), root_.AppDir(), {QStringLiteral("--screen-grab=") + GrabPath()}))
            << S(run_.Log());
        ASSERT_TRUE(run_.WaitForLine(kLoadedLine, kEventBoundMs)) << S(run_.Log());
    }

    QString GrabPath() const { return root_.Root() + QStringLiteral("/screen.png"); }
    void Send(const QString& line) { ASSERT_TRUE(pty_.Write(line.toUtf8() + '\r')); }

    QImage GrabScreen(const QString& name)
    {
        ++grabs_;
        const QString done = QStringLiteral("Снимок экрана %1 записан: %2").arg(grabs_).arg(GrabPath());
        if (::kill(pid_t(run_.ProcessId()), SIGUSR1) != 0 || !run_.WaitForLine(done, kEventBoundMs))
            return {};
        const QString kept = QStringLiteral(NORVA_BINARY_DIR "/screens/") + name + QStringLiteral(".png");
        QDir().mkpath(QStringLiteral(NORVA_BINARY_DIR "/screens"));
        QFile::remove(kept);
        QFile::copy(GrabPath(), kept);
        return QImage(GrabPath());
    }

    // The archive's rows of one text, with their times.
    QStringList ArchivedTimes(const QString& text)
    {
        QStringList times;
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("main_window_e2e"));
            db.setDatabaseName(root_.AppDir() + QStringLiteral("archive3.db"));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT event_time FROM event_msg WHERE event_text = ? ORDER BY event_id"));
                q.addBindValue(text);
                if (q.exec())
                    while (q.next())
                        times << q.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("main_window_e2e"));
        return times;
    }

    // The screen is worth grabbing once the system test has built its pages and lifted the overlay.
    static inline const QString kLoadedLine = QStringLiteral("Экран загрузки скрыт");

    test::TTempRoot root_;
    test::TPty pty_;
    int grabs_ = 0;
    test::TNorvaRun run_;  // last: the program goes before the port and the root
};

TEST_F(MainWindowE2eTest, MainScreenAfterTheLoadAndAFireTile)
{
    const QImage loaded = GrabScreen(QStringLiteral("main_window_e2e_loaded"));
    ASSERT_EQ(loaded.size(), QSize(1920, 1200)) << S(run_.Log());
    const QColor background = loaded.pixelColor(MsgTileEdge(0));
    // Two loop tiles, then the empty host; the loading overlay is gone.
    EXPECT_NE(loaded.pixelColor(LoopTileEdge(0)), background);
    EXPECT_NE(loaded.pixelColor(LoopTileEdge(1)), background);
    EXPECT_EQ(loaded.pixelColor(LoopTileEdge(2)), background);
    // Counter tiles fill the right column's bottom.
    EXPECT_NE(loaded.pixelColor(QPoint(1327 + 20, 606 + 20)), background);

    const QString fire = FireLine();
    ASSERT_FALSE(fire.isEmpty());
    Send(fire);
    QImage shown;
    ASSERT_TRUE(run_.WaitUntil(
        [&] {
            shown = GrabScreen(QStringLiteral("main_window_e2e_fire"));
            return !shown.isNull() && shown.pixelColor(MsgTileEdge(0)).rgb() == QColor(Qt::red).rgb();
        },
        kEventBoundMs))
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
        Send(QStringLiteral("sP0!1"));
        // Paced by the wall clock, one line a second, as the co-processor sends them.
        run_.WaitUntil([&] { return sinceFirst.elapsed() >= (i + 1) * 1000; }, 2000);
    }
    QStringList times;
    ASSERT_TRUE(run_.WaitUntil([&] { return !(times = ArchivedTimes(lost)).isEmpty(); }, kEventBoundMs))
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
