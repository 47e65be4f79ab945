// The real norva program on the demo installation with the test playing the
// co-processor, polled and commanded over Modbus TCP by outside clients.
// Each client or capture skips, saying why, when its tool is missing or may
// not capture here.

#include "demo_run.h"
#include "loopback_capture.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <string>

namespace norva {
namespace {

using test::S;

constexpr int kBoundMs = 20000;
// The tools' own wait for an answer, at their most: a busy machine can hold
// the panel's answer past mbpoll's default second.
const QString kToolAnswerS = QStringLiteral("10");
const QString kPython = QStringLiteral("/usr/bin/python3");
// Loop 1 (controller 1, channel 0) switched off.
const QByteArray kLoopOneDisable = "e10000020102\r";

struct TToolRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};

TToolRun RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    TToolRun run;
    run.finished = p.waitForStarted(kBoundMs) && p.waitForFinished(kBoundMs);
    if (!run.finished) {
        p.kill();
        p.waitForFinished(1000);
    }
    run.exitCode = p.exitCode();
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

bool HaveMbpoll() { return !QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty(); }
bool HavePymodbus() { return RunTool(kPython, {"-c", "import pymodbus.client"}).exitCode == 0; }

// A port free on loopback now, so parallel runs do not meet on 1502.
quint16 FreePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

class ModBusE2eTest : public test::TDemoRunTest {
protected:
    void SetUp() override
    {
        if (!test::kProgramHasTestHooks) {
            // These runs need a hook of the test build (its second, screen grab or Modbus port);
            // the shipped program has none.
            GTEST_SKIP() << test::kNoTestHooks;
        }
        ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
        port_ = FreePort();
        ASSERT_NE(port_, 0);
        StartProgram(kBoundMs, {QStringLiteral("--modbus-port=%1").arg(port_)});
    }

    void TearDown() override
    {
        if (!IsSkipped()) {
            EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
        }
    }

    // Protocol address -> value, as one mbpoll poll of unit 1 shows them.
    QMap<int, int> Poll(int first, int count)
    {
        const TToolRun run = RunTool(QStringLiteral("mbpoll"),
                                 {"-m", "tcp", "-0", "-o", kToolAnswerS, "-p", QString::number(port_), "-a", "1", "-r",
                                  QString::number(first), "-c", QString::number(count), "-1", "127.0.0.1"});
        lastPoll_ = run.output;
        QMap<int, int> values;
        static const QRegularExpression line(QStringLiteral(R"(\[(\d+)\]:\s+(-?\d+))"));
        for (auto it = line.globalMatch(run.output); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            values.insert(m.captured(1).toInt(), m.captured(2).toInt());
        }
        return values;
    }

    // The first refresh after the load has filled the registers.
    bool WaitForLoadedRegisters()
    {
        return run_.WaitUntil([&] { return Poll(11, 1).value(11) == 4; }, kBoundMs);
    }

    TToolRun Python(const QString& script) { return RunTool(kPython, {"-c", script, QString::number(port_)}); }

    quint16 port_ = 0;
    QString lastPoll_;
};

TEST_F(ModBusE2eTest, MbpollReadsTheDemoInstallation)
{
    if (!HaveMbpoll()) {
        // The interop check needs the outside tool itself; without it there is nothing to compare with.
        GTEST_SKIP() << "mbpoll is not installed (scripts/setup.sh installs it)";
    }
    ASSERT_TRUE(WaitForLoadedRegisters()) << S(lastPoll_) << "\n" << S(run_.Log());

    const struct {
        int first;
        QList<int> values;
    } blocks[] = {
        // Door closed, no UDP link flags yet, mains and reserve as the main
        // window starts them.
        {1, {0}},
        {7, {1, 1, 0}},
        // Loop 1: four devices; loop 2: three; no third loop (its block ends at 22).
        {11, {4}},
        {15, {3}},
        {18, {65535, 65535, 65535, 65535, 65535, 65535}},
        // Device types on loop 1 and loop 2, none past the last address.
        {1201, {1, 1, 2, 111, 65535}},
        {2201, {1, 1, 2, 65535}},
        {3201, {65535}},
        // Zones 1 and 2 normal; none past them.
        {12001, {257, 257, 65535}},
    };
    for (const auto& block : blocks) {
        const QMap<int, int> got = Poll(block.first, int(block.values.size()));
        for (int i = 0; i < block.values.size(); ++i)
            EXPECT_EQ(got.value(block.first + i, -1), block.values[i])
                << "register " << block.first + i << "\n" << S(lastPoll_);
    }
    // Loops 1 and 2 are switched on: not disabled.
    EXPECT_EQ(Poll(10, 1).value(10) & 0x0200, 0) << S(lastPoll_);
}

TEST_F(ModBusE2eTest, PymodbusSwitchesLoopOneOff)
{
    if (!HaveMbpoll() || !HavePymodbus()) {
        // The interop check needs the outside tool itself; without it there is nothing to compare with.
        GTEST_SKIP() << "mbpoll or pymodbus for /usr/bin/python3 is not installed (scripts/setup.sh installs them)";
    }
    ASSERT_TRUE(WaitForLoadedRegisters()) << S(lastPoll_) << "\n" << S(run_.Log());
    run_.Collect();
    fromPanel_.clear();

    const TToolRun write = Python(QStringLiteral(R"(
import sys
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=20)
assert c.connect()
print("written", not c.write_register(10, 2, slave=1).isError())
c.close()
)"));
    ASSERT_TRUE(write.finished);
    ASSERT_TRUE(write.output.contains(QStringLiteral("written True"))) << S(write.output);

    EXPECT_TRUE(run_.WaitUntil([&] { return fromPanel_.count(kLoopOneDisable) == 3; }, kBoundMs))
        << S(QString::fromUtf8(fromPanel_));
    EXPECT_TRUE(run_.WaitUntil([&] { return (Poll(10, 1).value(10) & 0x0200) != 0; }, kBoundMs)) << S(lastPoll_);
    EXPECT_TRUE(run_.WaitForLine(QStringLiteral("Modbus TCP: запись от 127.0.0.1: регистр 10, регистров 1, значения 2"), kBoundMs))
        << S(run_.Log());
    // Loop 2 is left as it was.
    EXPECT_EQ(Poll(14, 1).value(14) & 0x0200, 0) << S(lastPoll_);
}

TEST_F(ModBusE2eTest, CapturedSessionDissectsCleanly)
{
    if (!HaveMbpoll()) {
        // The interop check needs the outside tool itself; without it there is nothing to compare with.
        GTEST_SKIP() << "mbpoll is not installed (scripts/setup.sh installs it)";
    }
    if (!test::TLoopbackCapture::TsharkInstalled())
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(WaitForLoadedRegisters()) << S(lastPoll_) << "\n" << S(run_.Log());

    const QString port = QString::number(port_);
    test::TLoopbackCapture capture(port_, QStringLiteral("mbtcp"), kBoundMs);
    if (!capture.Start()) {
        // Capturing needs packet-capture rights (root in CI); without them the dissection cannot be checked.
        GTEST_SKIP() << "capture on loopback is not permitted here: " << S(capture.Said());
    }
    // The capture may start a little after it says so: wait until a probe shows.
    ASSERT_TRUE(run_.WaitUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), port_);
            probe.waitForConnected(kBoundMs);
            probe.disconnectFromHost();
            return !capture.Packets(QStringLiteral("tcp")).isEmpty();
        },
        kBoundMs));

    // The polls of the map: panel, loops, devices, zones, past the window.
    const int polls[][2] = {{0, 10}, {10, 41}, {1001, 125}, {2201, 4}, {12001, 3}, {12990, 125}};
    for (const auto& poll : polls)
        EXPECT_FALSE(Poll(poll[0], poll[1]).isEmpty()) << S(lastPoll_);
    const QString fromServer = "mbtcp && tcp.srcport==" + port;
    EXPECT_TRUE(run_.WaitUntil([&] { return capture.Packets(fromServer).size() >= int(std::size(polls)); }, kBoundMs))
        << S(capture.Packets(fromServer).join(u'\n'));
    capture.Stop();
    const QStringList malformed = capture.Packets("_ws.malformed && tcp.srcport==" + port);
    EXPECT_TRUE(malformed.isEmpty()) << S(malformed.join(u'\n'));
}

}  // namespace
}  // namespace norva
