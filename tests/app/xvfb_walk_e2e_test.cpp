// The real norva program on the demo installation under its own X server
// (Xvfb), touched through the X server's synthetic input (xdotool) while the
// test plays the co-processor: ИП-1's fire, a tap on its tile, the emergency
// start input bringing the password and then the zone keypad over the
// message window, a second fire, "Отменить" on the keypad. The second fire
// brought the main screen forward under the keypad, so it is in front after
// the cancel; a tap on the first fire's tile brings its message forward again,
// and after "Выход" a tap on the second fire's tile opens that message. Then
// the all-events list from the "ВСЕ" counter: "Просмотр" on each line opens
// that line's message. Every step's screen is kept under <build>/screens
// ("xvfb_walk_*", "xvfb_all_events_*"); NORVA_XVFB_PROGRAM runs another build
// of the program the same way, NORVA_XVFB_DISPLAY picks the display number.

#include "core/config_archive.h"
#include "demo_screen_run.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <string>

namespace norva {
namespace {

using test::S;

constexpr int kXvfbBoundMs = 20000;

// Where the main screen puts things (its fixed 1920 x 1200 layout).
constexpr int kXvfbTile = 259;
QPoint TileCentre(int cell) { return {1 + cell * (kXvfbTile + 1) + kXvfbTile / 2, 601 + kXvfbTile / 2}; }
// The message window: its green "Сброс" group at the bottom right, which
// both fires' messages have and no other screen has there, and its "Выход".
const QColor kMessageBackground(0, 128, 0);
const QPoint kMessageBackgroundAt(1634, 1060);
const QPoint kMessageExit(1819, 1124);

// The password dialog's keypad keys for "2222", the zone keypad's "Отменить"
// and the main screen's system test button.
QList<QPoint> PasswordKeys() { return {{652, 440}, {652, 440}, {652, 440}, {652, 440}}; }
QPoint KeypadCancel() { return {1129, 1023}; }
QPoint SystemTestButton() { return {1475, 453}; }
QPoint SystemTestTile(int index) { return {116 + index * 236, 122}; }
QPoint SystemTestDetails() { return {1523, 1124}; }
QPoint SystemTestExit() { return {1819, 1124}; }
QPoint MenuButton() { return {1770, 453}; }
QPoint MenuEntry(int index) { return {163, 98 + index * 71}; }
QPoint MenuEnter() { return {1595, 1115}; }
// The "ВСЕ" counter, last of the eight counters (four to a row) under the
// menu; the all-events list's lines and its "Просмотр".
QPoint AllCounter() { return {1327 + 3 * 148 + 74, 606 + 297 + 148}; }
QPoint AllEventsLine(int line) { return {600, 84 + line * 37}; }
QPoint AllEventsShow() { return {244, 1136}; }
// The message window's lines 2 to 5 (not the clock above them, nor the live
// register tiles below): the same pixels there are the same message.
const QRect kMessageLines(0, 150, 1900, 570);

bool SameArea(const QImage& a, const QImage& b, const QRect& area)
{
    return !a.isNull() && !b.isNull() && a.copy(area) == b.copy(area);
}

class TXServer {
public:
    ~TXServer()
    {
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            server_.waitForFinished(5000);
        }
    }
    // A display of its own: the number asked for, else the first free one.
    bool Start(QString* error)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            *error = QStringLiteral("Xvfb not found (scripts/setup.sh installs xvfb)");
            return false;
        }
        QStringList arguments{QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1200x24"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp")};
        const QString asked = qEnvironmentVariable("NORVA_XVFB_DISPLAY");
        if (!asked.isEmpty())
            arguments.prepend(u':' + asked);
        arguments << QStringLiteral("-displayfd") << QStringLiteral("1");
        // Two servers started at once can pick the same free display and
        // meet on its keymap file: the loser exits, and a second try finds
        // the next display.
        for (int attempt = 0; attempt < kXvfbStartAttempts; ++attempt) {
            if (StartOnce(xvfb, arguments, error))
                return true;
        }
        return false;
    }
    QString Display() const { return display_; }

private:
    static constexpr int kXvfbStartAttempts = 5;

    bool StartOnce(const QString& xvfb, const QStringList& arguments, QString* error)
    {
        server_.start(xvfb, arguments);
        if (!server_.waitForStarted(kXvfbBoundMs)) {
            *error = QStringLiteral("Xvfb did not start");
            return false;
        }
        QByteArray number;
        QElapsedTimer waited;
        waited.start();
        while (!number.contains('\n') && server_.state() == QProcess::Running && waited.elapsed() < kXvfbBoundMs) {
            server_.waitForReadyRead(100);
            number += server_.readAllStandardOutput();
        }
        if (!number.contains('\n')) {
            *error = QStringLiteral("Xvfb gave no display: ") + QString::fromLocal8Bit(server_.readAllStandardError());
            server_.kill();
            server_.waitForFinished(kXvfbBoundMs);
            return false;
        }
        display_ = u':' + QString::fromLatin1(number.trimmed());
        return true;
    }

    QProcess server_;
    QString display_;
};

class XvfbWalkE2eTest : public test::TDemoScreenRunTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartX());
        ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
        StartProgram(kXvfbBoundMs, GrabArguments(), test::kScreenLoadedLine);
    }

    void StartX()
    {
        xdotool_ = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        ASSERT_FALSE(xdotool_.isEmpty()) << "xdotool not found (scripts/setup.sh installs it)";
        QString error;
        ASSERT_TRUE(x_.Start(&error)) << S(error);
        run_.SetPlatform(QStringLiteral("xcb"), x_.Display());
        if (const QString other = qEnvironmentVariable("NORVA_XVFB_PROGRAM"); !other.isEmpty())
            run_.SetProgram(other);
    }

    // One synthetic touch at a point of the screen (two quick ones for a double tap).
    void Tap(QPoint at, bool twice = false)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), x_.Display());
        tool.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                              QStringLiteral("click")};
        if (twice)
            arguments << QStringLiteral("--repeat") << QStringLiteral("2") << QStringLiteral("--delay")
                      << QStringLiteral("60");
        tool.start(xdotool_, arguments << QStringLiteral("1"));
        ASSERT_TRUE(tool.waitForFinished(10000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    // Grabs until the pixel has the colour or the bound passes; the last grab is kept as `name`.
    QImage GrabUntil(const QString& name, QPoint at, const QColor& colour, bool equal = true)
    {
        QImage shot;
        for (int tries = 0; tries < 40; ++tries) {
            shot = GrabScreen(name, kXvfbBoundMs);
            if (!shot.isNull() && (shot.pixelColor(at).rgb() == colour.rgb()) == equal)
                break;
            QThread::msleep(250);
        }
        return shot;
    }

    TXServer x_;
    QString xdotool_;
};

TEST_F(XvfbWalkE2eTest, AfterTheKeypadsCancelTheMainScreenIsInFrontAndATapOpensEachMessage)
{
    const QImage start = GrabScreen(QStringLiteral("xvfb_walk_0_main"), kXvfbBoundMs);
    ASSERT_EQ(start.size(), QSize(1920, 1200)) << S(run_.Log());
    const QColor mainAtExit = start.pixelColor(kMessageExit);

    // ИП-1's fire: its tile in the first cell.
    SendToPanel(QStringLiteral("e00802020400010201"));
    const QImage fire = GrabUntil(QStringLiteral("xvfb_walk_1_fire"), TileCentre(0) - QPoint(kXvfbTile / 2 - 4, 0),
                                  QColor(Qt::red));
    ASSERT_EQ(fire.pixelColor(TileCentre(0) - QPoint(kXvfbTile / 2 - 4, 0)).rgb(), QColor(Qt::red).rgb());

    // A tap on it: the message window.
    Tap(TileCentre(0));
    QImage shown = GrabUntil(QStringLiteral("xvfb_walk_2_message"), kMessageBackgroundAt, kMessageBackground);
    ASSERT_EQ(shown.pixelColor(kMessageBackgroundAt).rgb(), kMessageBackground.rgb()) << S(run_.Log());

    // The emergency start input (active low), released and pressed: the
    // password dialog over it.
    SendToPanel(QStringLiteral("sB0!1"));
    SendToPanel(QStringLiteral("sB0!0"));
    QImage password = GrabUntil(QStringLiteral("xvfb_walk_3_password"), kMessageBackgroundAt, kMessageBackground,
                                false);
    ASSERT_NE(password.pixelColor(kMessageBackgroundAt).rgb(), kMessageBackground.rgb()) << S(run_.Log());

    // Level 2 on the password keypad: the zone keypad follows.
    for (const QPoint key : PasswordKeys())
        Tap(key);
    QThread::msleep(1000);
    GrabScreen(QStringLiteral("xvfb_walk_4_keypad"), kXvfbBoundMs);

    // A second fire, ИПР-2, while the keypad waits.
    SendToPanel(QStringLiteral("e00806021400020201"));
    ASSERT_TRUE(run_.WaitUntil([&] { return fromPanel_.contains("LED2=1"); }, kXvfbBoundMs));
    QThread::msleep(500);
    GrabScreen(QStringLiteral("xvfb_walk_5_second_fire"), kXvfbBoundMs);

    // "Отменить": the main screen the second fire brought forward, with both tiles.
    Tap(KeypadCancel());
    const QImage back = GrabUntil(QStringLiteral("xvfb_walk_6_cancelled"), kMessageExit, mainAtExit);
    EXPECT_EQ(back.pixelColor(kMessageExit).rgb(), mainAtExit.rgb())
        << "the main screen is not in front after the keypad's cancel";
    EXPECT_EQ(back.pixelColor(TileCentre(1) - QPoint(kXvfbTile / 2 - 4, 0)).rgb(), QColor(Qt::red).rgb());

    // A tap on the first fire's tile: its message, left open behind, comes forward.
    Tap(TileCentre(0));
    const QImage again = GrabUntil(QStringLiteral("xvfb_walk_7_message_again"), kMessageBackgroundAt,
                                   kMessageBackground);
    EXPECT_EQ(again.pixelColor(kMessageBackgroundAt).rgb(), kMessageBackground.rgb())
        << "a tap on the first fire's tile did not bring its message forward";

    // "Выход", then a tap on the second fire's tile opens its message.
    Tap(kMessageExit);
    const QImage main = GrabUntil(QStringLiteral("xvfb_walk_7_main_again"), kMessageExit, mainAtExit);
    EXPECT_EQ(main.pixelColor(kMessageExit).rgb(), mainAtExit.rgb());
    Tap(TileCentre(1));
    const QImage second = GrabUntil(QStringLiteral("xvfb_walk_8_second_message"), kMessageBackgroundAt,
                                    kMessageBackground);
    EXPECT_EQ(second.pixelColor(kMessageBackgroundAt).rgb(), kMessageBackground.rgb())
        << "a tap on a tile did not open the message window";

    // The other screens as they look now: the system test with ИП-1's
    // registers, and the configuration screen behind the password.
    Tap(kMessageExit);
    GrabUntil(QStringLiteral("xvfb_walk_9_main"), kMessageExit, mainAtExit);
    Tap(SystemTestButton());
    QThread::msleep(1500);
    GrabScreen(QStringLiteral("xvfb_walk_10_system_test"), kXvfbBoundMs);
    Tap(SystemTestTile(1));
    Tap(SystemTestDetails());
    QThread::msleep(1500);
    GrabScreen(QStringLiteral("xvfb_walk_11_system_test_registers"), kXvfbBoundMs);
    Tap(SystemTestExit());
    QThread::msleep(500);
    Tap(SystemTestExit());
    QThread::msleep(500);
    Tap(MenuButton());
    Tap(MenuEntry(7));  // "Замена ПО"
    Tap(MenuEnter());
    QThread::msleep(500);
    for (const QPoint key : PasswordKeys())
        Tap(key);
    QThread::msleep(1500);
    GrabScreen(QStringLiteral("xvfb_walk_12_configuration"), kXvfbBoundMs);

    // Not its exit code: on the X platform the system's D-Bus library keeps
    // memory to the end, which the sanitizer build reports as a leak.
    run_.Terminate();
}

TEST_F(XvfbWalkE2eTest, ViewOnEachLineOfTheAllEventsListOpensThatLinesMessage)
{
    const QImage start = GrabScreen(QStringLiteral("xvfb_all_events_0_main"), kXvfbBoundMs);
    ASSERT_EQ(start.size(), QSize(1920, 1200)) << S(run_.Log());
    const QColor mainAtExit = start.pixelColor(kMessageExit);
    const QPoint tileEdge(kXvfbTile / 2 - 4, 0);

    // Two fires: ИП-1's tile first, ИПР-2's second.
    SendToPanel(QStringLiteral("e00802020400010201"));
    SendToPanel(QStringLiteral("e00806021400020201"));
    const QImage fires = GrabUntil(QStringLiteral("xvfb_all_events_1_two_fires"), TileCentre(1) - tileEdge,
                                   QColor(Qt::red));
    ASSERT_EQ(fires.pixelColor(TileCentre(1) - tileEdge).rgb(), QColor(Qt::red).rgb()) << S(run_.Log());

    // What a tap on each tile shows.
    QList<QImage> byTap;
    for (int tile = 0; tile < 2; ++tile) {
        Tap(TileCentre(tile));
        byTap << GrabUntil(QStringLiteral("xvfb_all_events_2_tap_tile_%1").arg(tile), kMessageBackgroundAt,
                           kMessageBackground);
        ASSERT_EQ(byTap.last().pixelColor(kMessageBackgroundAt).rgb(), kMessageBackground.rgb()) << S(run_.Log());
        Tap(kMessageExit);
        GrabUntil(QStringLiteral("xvfb_all_events_main"), kMessageExit, mainAtExit);
    }
    ASSERT_FALSE(SameArea(byTap[0], byTap[1], kMessageLines)) << "both fires' messages look the same";

    // "ВСЕ": the list over the main screen.
    Tap(AllCounter());
    const QImage list = GrabUntil(QStringLiteral("xvfb_all_events_3_list"), TileCentre(0) - tileEdge,
                                  QColor(Qt::red), false);
    ASSERT_NE(list.pixelColor(TileCentre(0) - tileEdge).rgb(), QColor(Qt::red).rgb()) << S(run_.Log());

    for (int line = 0; line < 2; ++line) {
        SCOPED_TRACE("line " + std::to_string(line));
        Tap(AllEventsLine(line));
        QThread::msleep(300);
        GrabScreen(QStringLiteral("xvfb_all_events_%1_line_%2_chosen").arg(4 + 2 * line).arg(line), kXvfbBoundMs);
        Tap(AllEventsShow());
        const QImage shown = GrabUntil(QStringLiteral("xvfb_all_events_%1_line_%2_view").arg(5 + 2 * line).arg(line),
                                       kMessageBackgroundAt, kMessageBackground);
        ASSERT_EQ(shown.pixelColor(kMessageBackgroundAt).rgb(), kMessageBackground.rgb())
            << "\"Просмотр\" did not open the message window";
        EXPECT_TRUE(SameArea(shown, byTap[line], kMessageLines)) << "not the message of the line's tile";
        // "Выход": back to the list.
        Tap(kMessageExit);
        const QImage back = GrabUntil(QStringLiteral("xvfb_all_events_list_again"), kMessageBackgroundAt,
                                      kMessageBackground, false);
        ASSERT_NE(back.pixelColor(kMessageBackgroundAt).rgb(), kMessageBackground.rgb());
    }

    run_.Terminate();
}

// A window that holds the front (the password dialog, the message window, a
// waiting keypad) while a new fire line arrives: once it closes, however it
// closed, the fire's tile is in view on the main screen. One run of the
// program per row; each row prints "Плитка в виду через N с" (from the
// window's close, or from the fire for a keypad left alone) for
// tools/owed_return_figures.py.
struct TXvfbHolderRow {
    const char* name;
    int tickMs;  // NORVA_TEST_TICK_MS; 0: the real second
};

// The password dialog's "Отменить"; the zone modes' zone field; the zone
// keypad's "1" and "Ввод"; the journal's first line and "Подробнее".
QPoint PasswordCancel() { return {1337, 1080}; }
QPoint ZoneField() { return {345, 101}; }
QPoint KeypadOne() { return {235, 437}; }
QPoint KeypadEnter() { return {1648, 733}; }
QPoint JournalLine() { return {663, 169}; }
QPoint JournalDetails() { return {503, 1116}; }
constexpr int kMenuJournal = 2;
constexpr int kMenuZones = 4;
constexpr int kMenuSms = 5;

class XvfbHolderE2eTest : public XvfbWalkE2eTest, public ::testing::WithParamInterface<TXvfbHolderRow> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartX());
        ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
        if (GetParam().tickMs > 0)
            qputenv("NORVA_TEST_TICK_MS", QByteArray::number(GetParam().tickMs));
        StartProgram(kXvfbBoundMs, GrabArguments(), test::kScreenLoadedLine);
        qunsetenv("NORVA_TEST_TICK_MS");
    }

    // A pixel of the main screen that every other screen covers, and a fire tile's left edge.
    bool MainShowsTile(const QImage& shot, int cell) const
    {
        return !shot.isNull() && shot.pixelColor(kMessageExit).rgb() == mainAtExit_.rgb() &&
               shot.pixelColor(TileCentre(cell) - QPoint(kXvfbTile / 2 - 4, 0)).rgb() == QColor(Qt::red).rgb();
    }
    // Grabs until the tile is in view on the main screen; the seconds since `since`, or -1.
    double SecondsToTile(const QString& name, int cell, const QElapsedTimer& since)
    {
        QElapsedTimer bound;
        bound.start();
        while (bound.elapsed() < kXvfbBoundMs) {
            const QImage shot = GrabScreen(name, kXvfbBoundMs);
            if (MainShowsTile(shot, cell))
                return since.elapsed() / 1000.0;
            QThread::msleep(50);
        }
        return -1;
    }
    // The message manager logs each new tile's report to the upper level.
    qsizetype TilesMade() const { return run_.Log().count(QStringLiteral("request_a=event_a;")); }
    void OpenFromMenu(int entry)
    {
        Tap(MenuButton());
        Tap(MenuEntry(entry));
        Tap(MenuEnter());
    }
    void WaitForFront(const QString& name, QPoint at, const QColor& colour, bool equal = true)
    {
        const QImage shot = GrabUntil(name, at, colour, equal);
        ASSERT_EQ(shot.pixelColor(at).rgb() == colour.rgb(), equal) << name.toStdString() << "\n" << S(run_.Log());
    }

    QColor mainAtExit_;
};

const QString kHolderFireIp1 = QStringLiteral("e00802020400010201");
const QString kHolderFireIpr2 = QStringLiteral("e00806021400020201");
const QColor kDialogBackground(1, 27, 64);
const QPoint kDialogCorner(1910, 10);

TEST_P(XvfbHolderE2eTest, TheNewFiresTileIsInViewOnceTheWindowHoldingTheFrontCloses)
{
    const TXvfbHolderRow& row = GetParam();
    const QString prefix = QStringLiteral("xvfb_holder_%1_").arg(QString::fromLatin1(row.name));
    const QImage start = GrabScreen(prefix + QStringLiteral("0_main"), kXvfbBoundMs);
    ASSERT_EQ(start.size(), QSize(1920, 1200)) << S(run_.Log());
    mainAtExit_ = start.pixelColor(kMessageExit);
    const std::string name = row.name;
    const bool password = name.rfind("Password", 0) == 0;
    const bool keypad = name.rfind("Keypad", 0) == 0;
    int cell = 0;

    // The window in front.
    if (password) {
        OpenFromMenu(kMenuSms);
        ASSERT_TRUE(run_.WaitUntil([&] { return fromPanel_.contains("k1\r"); }, kXvfbBoundMs)) << "no password dialog";
    } else if (keypad) {
        OpenFromMenu(kMenuZones);
        QThread::msleep(500);
        Tap(ZoneField());
        ASSERT_NO_FATAL_FAILURE(WaitForFront(prefix + QStringLiteral("1_keypad"), kDialogCorner, kDialogBackground));
    } else {
        // A first fire to open a message of.
        SendToPanel(kHolderFireIp1);
        ASSERT_NO_FATAL_FAILURE(
            WaitForFront(prefix + QStringLiteral("1_fire"), TileCentre(0) - QPoint(kXvfbTile / 2 - 4, 0), Qt::red));
        if (name == "MessageFromTile") {
            Tap(TileCentre(0));
        } else if (name == "MessageFromAllEvents") {
            Tap(AllCounter());
            QThread::msleep(500);
            Tap(AllEventsLine(0));
            Tap(AllEventsShow());
        } else {
            OpenFromMenu(kMenuJournal);
            QThread::msleep(1000);
            Tap(JournalLine());
            Tap(JournalDetails());
        }
        // In journal mode the window's bottom group is the blue "Дополнительно".
        const QColor bottomGroup = name == "MessageFromJournal" ? QColor(Qt::blue) : kMessageBackground;
        ASSERT_NO_FATAL_FAILURE(WaitForFront(prefix + QStringLiteral("2_message"), kMessageBackgroundAt, bottomGroup));
        cell = 1;
    }
    GrabScreen(prefix + QStringLiteral("3_holding"), kXvfbBoundMs);

    // The new fire while it holds the front: only its LED and speech tell.
    const qsizetype tilesBefore = TilesMade();
    QElapsedTimer sinceFire;
    sinceFire.start();
    SendToPanel(cell == 0 ? kHolderFireIp1 : kHolderFireIpr2);
    ASSERT_TRUE(run_.WaitUntil([&] { return TilesMade() > tilesBefore; }, kXvfbBoundMs)) << S(run_.Log());
    const QImage held = GrabScreen(prefix + QStringLiteral("4_fire_held"), kXvfbBoundMs);
    const bool leftAlone = name == "KeypadLeft";
    if (!leftAlone) {
        EXPECT_FALSE(MainShowsTile(held, cell)) << "the window did not hold the front";
    }

    // Closed as the row says.
    QElapsedTimer sinceClose;
    sinceClose.start();
    if (name == "PasswordAnswered") {
        for (const QPoint key : PasswordKeys())
            Tap(key);
    } else if (name == "PasswordCancelled") {
        Tap(PasswordCancel());
    } else if (name == "KeypadAnswered") {
        Tap(KeypadOne());
        Tap(KeypadEnter());
    } else if (name == "KeypadCancelled") {
        Tap(KeypadCancel());
    } else if (!leftAlone) {
        Tap(kMessageExit);
    }
    if (!leftAlone)
        sinceClose.restart();
    const double seconds = SecondsToTile(prefix + QStringLiteral("5_after"), cell, leftAlone ? sinceFire : sinceClose);
    std::printf("Плитка в виду через %.2f с: %s\n", seconds, row.name);
    std::fflush(stdout);
    EXPECT_GE(seconds, 0) << "the new fire's tile is not in view after the window closed\n" << S(run_.Log());

    // The list opened again lists the new fire on its second line, and nothing on a third.
    if (name == "MessageFromAllEvents" && seconds >= 0) {
        Tap(AllCounter());
        const QImage list = GrabUntil(prefix + QStringLiteral("6_list_again"), TileCentre(0) - QPoint(kXvfbTile / 2 - 4, 0),
                                      QColor(Qt::red), false);
        const auto written = [&](int line) {
            const QPoint centre = AllEventsLine(line);
            QSet<QRgb> colours;
            for (int x = 20; x < 1400; ++x)
                for (int y = centre.y() - 10; y <= centre.y() + 10; ++y)
                    colours.insert(list.pixel(x, y));
            return colours.size() > 2;
        };
        EXPECT_TRUE(written(1)) << "the new fire is not listed";
        EXPECT_FALSE(written(2));
    }
    run_.Terminate();
}

INSTANTIATE_TEST_SUITE_P(EveryWindowThatHoldsTheFront, XvfbHolderE2eTest,
                         ::testing::Values(TXvfbHolderRow{"PasswordAnswered", 0}, TXvfbHolderRow{"PasswordCancelled", 0},
                                           TXvfbHolderRow{"MessageFromTile", 0},
                                           TXvfbHolderRow{"MessageFromAllEvents", 0},
                                           TXvfbHolderRow{"MessageFromJournal", 0},
                                           TXvfbHolderRow{"KeypadAnswered", 0}, TXvfbHolderRow{"KeypadCancelled", 0},
                                           // 30 panel seconds of 100 ms: the give-way comes after 3 s.
                                           TXvfbHolderRow{"KeypadLeft", 100}),
                         [](const ::testing::TestParamInfo<TXvfbHolderRow>& info) {
                             return std::string(info.param.name);
                         });

// A panel with no configuration database: the overlay lifted by its ten
// double taps, "Меню" -> "Замена ПО", "Установить новую конфигурацию"
// passes its password with level 2 (no users), and the file chooser opens. The archive is then installed through the same screen's path by
// the --install-config hook (the chooser's tree and the panel choice are not
// tapped through), and the next start loads it.
class XvfbFirstConfigE2eTest : public XvfbWalkE2eTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartX());
        ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
        const QString db = root_.AppDir() + QStringLiteral("workingConf/data.vantor");
        QFile file(db);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        demoDb_ = file.readAll();
        file.close();
        ASSERT_TRUE(QFile::remove(db));
        archive_ = root_.Under(QStringLiteral("/media/first.vantor"));
        root_.WriteFile(archive_, TConfigArchive::Write({{QStringLiteral("/"), QStringLiteral("data.vantor"), demoDb_}}));
        StartProgram(kXvfbBoundMs, GrabArguments(), QStringLiteral("Главный цикл запущен"));
    }
    // The screen's colour at a corner no button covers.
    QColor Corner(const QImage& shot) const { return shot.pixelColor(kCorner); }
    // The password dialog switches the card reader on as it opens: its n-th "k1".
    void PasswordDialog(int nth, const QString& name)
    {
        ASSERT_TRUE(run_.WaitUntil([&] { return fromPanel_.count("k1\r") >= nth; }, kXvfbBoundMs))
            << "no password dialog\n" << S(run_.Log());
        GrabScreen(name, kXvfbBoundMs);
        for (const QPoint key : PasswordKeys())
            ASSERT_NO_FATAL_FAILURE(Tap(key));
    }

    // Another run on the same root; its log follows the earlier runs' lines.
    void Restart(const QStringList& arguments)
    {
        const qsizetype before = run_.Log().count(test::kMainLoopLine);
        ASSERT_TRUE(run_.Start(root_.Root(), root_.AppDir(), arguments)) << S(run_.Log());
        ASSERT_TRUE(run_.WaitUntil([&] { return run_.Log().count(test::kMainLoopLine) > before; }, kRunBoundMs))
            << "pid " << run_.ProcessId() << "\n" << S(run_.Log());
    }
    bool WaitForText(const QString& text, qsizetype count)
    {
        return run_.WaitUntil([&] { return run_.Log().count(text) >= count; }, kRunBoundMs);
    }

    // A whole run under the sanitizer on a loaded machine.
    static constexpr int kRunBoundMs = 120000;
    const QPoint kCorner{1910, 10};
    QByteArray demoDb_;
    QString archive_;
};

TEST_F(XvfbFirstConfigE2eTest, APanelWithoutConfigurationTakesItsFirstFromTheScreen)
{
    // The overlay stays: there is nothing to load. Ten double taps lift it.
    ASSERT_TRUE(run_.WaitUntil([&] { return run_.Log().contains(QStringLiteral("Конфигурация не загружена")); },
                               kXvfbBoundMs))
        << S(run_.Log());
    const QImage loading = GrabScreen(QStringLiteral("xvfb_first_config_0_loading"), kXvfbBoundMs);
    ASSERT_EQ(loading.size(), QSize(1920, 1200)) << S(run_.Log());
    const QPoint overlay(960, 300);
    for (int i = 0; i < 10; ++i)
        ASSERT_NO_FATAL_FAILURE(Tap(overlay, true));
    ASSERT_TRUE(run_.WaitForLine(test::kScreenLoadedLine, kXvfbBoundMs)) << "ten double taps";
    GrabScreen(QStringLiteral("xvfb_first_config_0_main"), kXvfbBoundMs);

    // "Меню" -> "Замена ПО": the white configuration screen.
    Tap(MenuButton());
    Tap(MenuEntry(7));
    Tap(MenuEnter());
    const QImage screen = GrabUntil(QStringLiteral("xvfb_first_config_1_replace_software"), kCorner, Qt::white);
    ASSERT_EQ(Corner(screen).rgb(), QColor(Qt::white).rgb()) << S(run_.Log());

    // "Установить новую конфигурацию": any four digits pass the password, and the file chooser opens.
    Tap(QPoint(144, 148));
    ASSERT_NO_FATAL_FAILURE(PasswordDialog(1, QStringLiteral("xvfb_first_config_2_password")));
    const QColor chooserColour(0x01, 0x1B, 0x40);
    const QImage chooser = GrabUntil(QStringLiteral("xvfb_first_config_3_chooser"), kCorner, chooserColour);
    EXPECT_EQ(Corner(chooser).rgb(), chooserColour.rgb()) << "the file chooser did not open";
    EXPECT_TRUE(run_.WaitUntil([&] { return fromPanel_.contains("k0\r"); }, kXvfbBoundMs)) << "the password still waits";
    EXPECT_FALSE(run_.Log().contains(QStringLiteral("Таблица пользователей passwd не прочитана")));
    run_.Terminate();

    // The install itself, by the hook, on the same panel without a configuration;
    // no screen is looked at from here on.
    run_.SetPlatform(QStringLiteral("offscreen"), QString());
    ASSERT_NO_FATAL_FAILURE(Restart({QStringLiteral("--install-config=") + archive_}));
    ASSERT_TRUE(WaitForText(QStringLiteral("Архив конфигурации установлен"), 1)) << S(run_.Log());
    ASSERT_TRUE(WaitForText(QStringLiteral("Завершение работы"), 2)) << "the program ends after the install";
    run_.Terminate();  // reaps it
    QFile installed(root_.AppDir() + QStringLiteral("workingConf/data.vantor"));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_EQ(installed.readAll(), demoDb_);

    // The next start loads it.
    ASSERT_NO_FATAL_FAILURE(Restart({}));
    EXPECT_TRUE(WaitForText(test::kDemoLoadedLine, 1)) << S(run_.Log());
    run_.Terminate();
}

}  // namespace
}  // namespace norva
