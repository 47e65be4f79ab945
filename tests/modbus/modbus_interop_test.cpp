// Outside Modbus clients and a dissector against the running server. Each
// test skips, saying why, when its tool is missing or may not capture.
#include "modbus/modbus_server_manager.h"

#include "core/log.h"
#include "modbus/modbus_fake_model.h"
#include "support/recording_runner.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace norva {
namespace {

using test::TFakeModBusModel;

constexpr int kToolBoundMs = 30000;
const QString kPython = QStringLiteral("/usr/bin/python3");

// finished is true only when the tool started and ended by itself in time; exitCode says something
// about the tool only then.
struct TToolRun {
    bool finished = false;
    int exitCode = -1;
    QString output;  // stdout and stderr
};

// A live server over a fake model. What a tool writes is confirmed to it first and queued; the
// tests then call Process() to bring it to model->calls.
class ModBusInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With the door at 0 register 1 reads 1. The four values of loop 0 stand in registers 10
        // to 13, where 0x0101 shows as 257 in a tool's decimal output.
        model->door = 0;
        model->loops[0] = {0x0101, 2, 3, 4};
        // The tests apply every queued write with one Process(): a busy machine
        // must not end that turn after the first.
        manager.SetTurnTime(std::chrono::hours(1));
        // The port is read back once the server is active, and Process() fills the map that
        // readers are served from, so both come before a tool connects.
        ASSERT_TRUE(manager.SetActive(true));
        manager.Process();
        port = QString::number(manager.Port());
    }
    void TearDown() override { manager.Shutdown(); }

    // Runs the tool while the GUI thread stays free to log.
    static TToolRun Run(const QString& program, const QStringList& args, bool withErrors = true)
    {
        QProcess p;
        // With separate channels readAll() returns stdout alone, which packets() below needs: a
        // message on stderr would otherwise count as a packet line.
        p.setProcessChannelMode(withErrors ? QProcess::MergedChannels : QProcess::SeparateChannels);
        p.start(program, args);
        TToolRun run;
        // A tool that cannot start skips the second wait. Start and run each get the whole bound,
        // so one call may take 60 s before it gives up.
        run.finished = p.waitForStarted(kToolBoundMs) &&
                       test::WaitUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::milliseconds(kToolBoundMs));
        if (!run.finished)
            p.kill();
        p.waitForFinished(1000);
        run.exitCode = p.exitCode();
        run.output = QString::fromUtf8(p.readAll());
        return run;
    }

    std::shared_ptr<TFakeModBusModel> model = std::make_shared<TFakeModBusModel>();
    TLog log;
    test::TRecordingRunner runner;
    TModBusServerManager manager{nullptr, &log, model, runner, nullptr, 0};
    QString port;
};

TEST_F(ModBusInterop, MbpollReadsAndWrites)
{
    if (QStandardPaths::findExecutable(QStringLiteral("mbpoll")).isEmpty()) {
        // The interop check needs the outside tool itself; without it there is nothing to compare with.
        GTEST_SKIP() << "mbpoll is not installed (scripts/setup.sh installs it)";
    }
    // mbpoll's longest wait for an answer: its default second is too short on a busy machine.
    const QStringList common{"-m", "tcp", "-0", "-o", "10", "-p", port};
    for (const char* unit : {"0", "1", "17", "255"}) {
        // The -0 in common makes mbpoll count references from 0, so -r 1 is register 1 itself. -1
        // polls once; without it mbpoll would go on until Run() killed it.
        const TToolRun read = Run("mbpoll", common + QStringList{"-a", unit, "-r", "1", "-c", "4", "-1", "127.0.0.1"});
        ASSERT_TRUE(read.finished) << read.output.toStdString();
        EXPECT_EQ(read.exitCode, 0) << read.output.toStdString();
        EXPECT_TRUE(read.output.contains(QStringLiteral("[1]: \t1"))) << "unit " << unit << "\n" << read.output.toStdString();
        EXPECT_TRUE(read.output.contains(QStringLiteral("[4]: \t65535"))) << "unit " << unit;
    }
    const TToolRun loopBlock = Run("mbpoll", common + QStringList{"-a", "1", "-r", "10", "-c", "4", "-1", "127.0.0.1"});
    EXPECT_TRUE(loopBlock.output.contains(QStringLiteral("[10]: \t257"))) << loopBlock.output.toStdString();
    EXPECT_TRUE(loopBlock.output.contains(QStringLiteral("[13]: \t4"))) << loopBlock.output.toStdString();

    const TToolRun single = Run("mbpoll", common + QStringList{"-a", "17", "-r", "10", "127.0.0.1", "1"});
    EXPECT_TRUE(single.output.contains(QStringLiteral("Written 1 references"))) << single.output.toStdString();
    // The values 3 and 2 go to registers 10 and 11, which both command loop 0 here; the value
    // picks the command, so they become a reset and an off.
    const TToolRun multiple = Run("mbpoll", common + QStringList{"-a", "255", "-r", "10", "127.0.0.1", "3", "2"});
    EXPECT_TRUE(multiple.output.contains(QStringLiteral("Written 2 references"))) << multiple.output.toStdString();
    // This one turn applies both requests, and comparing the lists checks order as well as
    // content: 1 is on, 3 reset, 2 off.
    manager.Process();
    EXPECT_EQ(model->calls, (QStringList{"loop 0 on", "loop 0 reset", "loop 0 off"}));

    const TToolRun refused = Run("mbpoll", common + QStringList{"-a", "1", "-r", "65535", "-1", "127.0.0.1"});
    EXPECT_TRUE(refused.output.contains(QStringLiteral("Illegal data address"))) << refused.output.toStdString();
}

TEST_F(ModBusInterop, PymodbusReadsAndWrites)
{
    // A trial import decides on the skip, since a Python package has no executable to look for.
    if (Run(kPython, {"-c", "import pymodbus.client"}).exitCode != 0) {
        // The interop check needs the outside tool itself; without it there is nothing to compare with.
        GTEST_SKIP() << "pymodbus is not installed for /usr/bin/python3 (scripts/setup.sh installs it)";
    }
    // With -c, Python hands over what follows the script from sys.argv[1] on, which is where the
    // port lands. A failed assert ends the script with a non-zero exit code, checked below.
    const QString script = QStringLiteral(R"(
import sys
from pymodbus.client import ModbusTcpClient
c = ModbusTcpClient("127.0.0.1", port=int(sys.argv[1]), timeout=20)
assert c.connect()
for unit in (0, 1, 17, 255):
    r = c.read_holding_registers(1, 4, slave=unit)
    print("read", unit, r.registers)
print("fc6", c.write_register(10, 1, slave=1).isError())
print("fc16", c.write_registers(11, [3, 2], slave=17).isError())
r = c.read_holding_registers(65535, 1, slave=1)
print("exception", r.isError(), r.exception_code)
c.close()
)");
    const TToolRun run = Run(kPython, {"-c", script, port});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    for (const char* unit : {"0", "1", "17", "255"})
        EXPECT_TRUE(run.output.contains(QStringLiteral("read %1 [1, 65535, 65535, 65535]").arg(unit))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("fc6 False")));
    EXPECT_TRUE(run.output.contains(QStringLiteral("fc16 False")));
    EXPECT_TRUE(run.output.contains(QStringLiteral("exception True 2"))) << run.output.toStdString();
    manager.Process();
    // Register 10 got 1, registers 11 and 12 got 3 and 2. All lie in the block of loop 0, so the
    // calls equal those of the mbpoll test, which wrote 3 and 2 one register lower.
    EXPECT_EQ(model->calls, (QStringList{"loop 0 on", "loop 0 reset", "loop 0 off"}));
}

TEST_F(ModBusInterop, CapturedAnswersAreWellFormed)
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty()) {
        // The interop check needs the outside tool itself; without it there is nothing to compare with.
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("modbus.pcapng"));
    QProcess capture;
    capture.setProcessChannelMode(QProcess::MergedChannels);
    capture.start("tshark", {"-i", "lo", "-f", "tcp port " + port, "-w", file});
    QString said;
    // Each readAll() empties the buffer, so the pieces are gathered in said: the awaited words may
    // arrive split over two reads. An early exit of tshark ends the wait too.
    const bool capturing = test::WaitUntil(
        [&] {
            said += QString::fromUtf8(capture.readAll());
            return said.contains(QStringLiteral("Capturing on")) || capture.state() == QProcess::NotRunning;
        },
        std::chrono::milliseconds(kToolBoundMs));
    if (!capturing || capture.state() == QProcess::NotRunning) {
        capture.kill();
        capture.waitForFinished(1000);
        // Capturing needs packet-capture rights (root in CI); without them the dissection cannot be checked.
        GTEST_SKIP() << "capture on loopback is not permitted here: " << said.trimmed().toStdString();
    }

    // The capture may start a little after it says so: wait until a probe
    // connection shows in the file.
    const QStringList decode{"-d", "tcp.port==" + port + ",mbtcp"};
    // Dissects the file as it stands and returns one line per packet passing the filter. decode
    // has to name the port because tshark knows Modbus TCP by its standard port, 502, and the
    // server listens on whatever Port() gives.
    const auto packets = [&](const QString& filter) {
        return Run("tshark", QStringList{"-r", file} + decode + QStringList{"-Y", filter}, false)
            .output.split(u'\n', Qt::SkipEmptyParts);
    };
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            // Each round connects anew, as packets sent before the capture was live are not in the
            // file. The probe sends no Modbus data, so it adds nothing to the mbtcp packets
            // counted later.
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), manager.Port());
            probe.waitForConnected(kToolBoundMs);
            probe.disconnectFromHost();
            return !packets(QStringLiteral("tcp")).isEmpty();
        },
        std::chrono::milliseconds(kToolBoundMs)));

    const char* requests[] = {
        "000100000006110300000002",       "00020000000601030000007E", "0003000000060103FFFF0001",
        "000400000006010400000001",       "000500000006FF06000A0001", "0006000000090010000B0001020003",
        "000700000006014101020304",
    };
    const int count = static_cast<int>(std::size(requests));
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), manager.Port());
    ASSERT_TRUE(client.waitForConnected(kToolBoundMs));
    // One request is out at a time: the next is written only after an answer came or the bound ran
    // out. This counts only that something came back; its form is left to the dissector.
    int answers = 0;
    for (const char* request : requests) {
        client.write(QByteArray::fromHex(request));
        client.waitForBytesWritten(kToolBoundMs);
        if (client.waitForReadyRead(kToolBoundMs))
            answers += client.readAll().isEmpty() ? 0 : 1;
    }
    client.disconnectFromHost();
    EXPECT_EQ(answers, count);

    const QString fromServer = "mbtcp && tcp.srcport==" + port;
    // Packets reach the file with some delay, so the count is polled. The capture is stopped only
    // afterwards, or the last answers could be missing from the malformed check.
    EXPECT_TRUE(test::WaitUntil([&] { return packets(fromServer).size() >= count; },
                                std::chrono::milliseconds(kToolBoundMs)))
        << packets(fromServer).join(u'\n').toStdString();
    capture.terminate();
    capture.waitForFinished(kToolBoundMs);
    const QStringList malformed = packets("_ws.malformed && tcp.srcport==" + port);
    EXPECT_TRUE(malformed.isEmpty()) << malformed.join(u'\n').toStdString();
}

}  // namespace
}  // namespace norva
