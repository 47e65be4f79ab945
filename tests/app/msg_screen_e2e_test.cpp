// The real norva program on the demo installation, with a pseudo-terminal at
// its co-processor port and the test playing the co-processor's script line
// by line: each alarm shows as a tile in its cell of the main screen, grabbed
// to a PNG through the program's test hook, and switches the class's LED and
// relay on the port; the return to normal takes its tile away again.

#include "demo_screen_run.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <algorithm>
#include <string>

namespace norva {
namespace {

using test::S;
std::string FromPanelText(const QByteArray& b)
{
    return QString::fromUtf8(b).replace(u'\r', QStringLiteral("\\r")).toStdString();
}

// Wait bounds, not timed assertions: an ASan build on a busy machine is slow.
constexpr int kScreenEventBoundMs = 20000;

// Where the main screen puts its message tiles: the host at (0, 600), five
// square cells of 1327 / 5 - 6 = 259 pixels a row, one pixel apart.
constexpr int kMsgTile = 259;
QPoint CellOrigin(int cell) { return {1 + cell * (kMsgTile + 1), 600 + 1}; }
QPoint NearLeftEdge(int cell) { return CellOrigin(cell) + QPoint(4, kMsgTile / 2); }
QPoint Centre(int cell) { return CellOrigin(cell) + QPoint(kMsgTile / 2, kMsgTile / 2); }

// The CAN lines of the demo's co-processor script, in order.
QStringList ScriptLines()
{
    QStringList lines;
    QFile file(QStringLiteral(NORVA_FIXTURES_DIR "/coproc_demo.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'e'))
            lines << line;
    }
    return lines;
}

class MsgScreenE2eTest : public test::TDemoScreenRunTest {
protected:
    void SetUp() override
    {
        if (!test::kProgramHasTestHooks) {
            // These runs need a hook of the test build (its second, screen grab or Modbus port);
            // the shipped program has none.
            GTEST_SKIP() << test::kNoTestHooks;
        }
        ASSERT_GE(script_.size(), 3) << "the demo script has its fire, fault and return lines";
        ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
        StartProgram(kScreenEventBoundMs, GrabArguments(), test::kScreenLoadedLine);
    }

    // Waits until every line has left on the port after `from`, and answers
    // where the last of them ended; -1 when one did not come.
    qsizetype WaitForPortLines(const QStringList& lines, qsizetype from)
    {
        qsizetype end = -1;
        run_.WaitUntil(
            [&] {
                end = from;
                for (const QString& line : lines) {
                    const qsizetype at = ('\r' + fromPanel_).indexOf('\r' + line.toUtf8() + '\r', from);
                    if (at < 0)
                        return false;
                    end = std::max(end, at + line.size() + 1);
                }
                return true;
            },
            kScreenEventBoundMs);
        for (const QString& line : lines) {
            if (('\r' + fromPanel_).indexOf('\r' + line.toUtf8() + '\r', from) < 0)
                return -1;
        }
        return end;
    }

    const QStringList script_ = ScriptLines();
};

TEST_F(MsgScreenE2eTest, AlarmsShowInTheirCellsAndTheReturnToNormalTakesItsTileAway)
{
    const QColor red(Qt::red);
    const QColor yellow(Qt::yellow);
    const QColor white(Qt::white);

    const QImage empty = GrabScreen(QStringLiteral("msg_e2e_0_empty"), kScreenEventBoundMs);
    ASSERT_EQ(empty.size(), QSize(1920, 1200)) << S(run_.Log());
    const QColor background = empty.pixelColor(NearLeftEdge(0));
    ASSERT_NE(background.rgb(), red.rgb());
    ASSERT_NE(background.rgb(), yellow.rgb());

    // ИП-1's fire: a red tile in the first cell with the icon's white in its
    // middle; class 4 lights LED 2 and switches relay 1 on.
    SendToPanel(script_[0]);
    const qsizetype afterFire = WaitForPortLines({"LED2=1", "PCN1=1"}, 0);
    ASSERT_GE(afterFire, 0) << FromPanelText(fromPanel_) << "\n" << S(run_.Log());
    const QImage fire = GrabScreen(QStringLiteral("msg_e2e_1_fire"), kScreenEventBoundMs);
    ASSERT_FALSE(fire.isNull()) << S(run_.Log());
    EXPECT_EQ(fire.pixelColor(NearLeftEdge(0)).rgb(), red.rgb());
    EXPECT_EQ(fire.pixelColor(Centre(0)).rgb(), white.rgb());
    EXPECT_EQ(fire.pixelColor(NearLeftEdge(1)).rgb(), background.rgb());

    // ИП-3's fault: a yellow tile in the second cell; class 5 lights LED 4
    // and lets go of relay 5, which is on while no fault is shown.
    SendToPanel(script_[1]);
    const qsizetype afterFault = WaitForPortLines({"LED4=1", "PCN5=0"}, afterFire);
    ASSERT_GE(afterFault, 0) << FromPanelText(fromPanel_) << "\n" << S(run_.Log());
    const QImage fault = GrabScreen(QStringLiteral("msg_e2e_2_fault"), kScreenEventBoundMs);
    EXPECT_EQ(fault.pixelColor(NearLeftEdge(0)).rgb(), red.rgb());
    EXPECT_EQ(fault.pixelColor(NearLeftEdge(1)).rgb(), yellow.rgb());

    // Its return to normal removes the fault's tile; the fire's stays.
    SendToPanel(script_[2]);
    ASSERT_GE(WaitForPortLines({"LED4=0", "PCN5=1"}, afterFault), 0) << FromPanelText(fromPanel_) << "\n" << S(run_.Log());
    const QImage normal = GrabScreen(QStringLiteral("msg_e2e_3_normal"), kScreenEventBoundMs);
    EXPECT_EQ(normal.pixelColor(NearLeftEdge(0)).rgb(), red.rgb());
    EXPECT_EQ(normal.pixelColor(Centre(0)).rgb(), white.rgb());
    EXPECT_EQ(normal.pixelColor(NearLeftEdge(1)).rgb(), background.rgb());

    EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
}

}  // namespace
}  // namespace norva
