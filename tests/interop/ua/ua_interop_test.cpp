// The real norva program, built with its OPC UA server switched on, on the
// demo installation with the test playing the co-processor, driven by
// node-opcua end to end; and the capture of that conversation dissected by
// tshark. Each part skips, saying why, when its outside tool is missing or
// may not capture here.

#include "norva_run.h"
#include "support/pty.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <string>

namespace norva {
namespace {

std::string S(const QString& s) { return s.toStdString(); }

constexpr int kBoundMs = 60000;
constexpr int kPort = 4840;
const QString kLoadedLine = QStringLiteral("Конфигурация загружена: шлейфов 2, устройств 7");
const QString kClientDir = QStringLiteral(NORVA_UA_INTEROP_DIR);
// The demo's user and password (tests/fixtures/demo_config.sql).
const QString kUser = QStringLiteral("Дежурный");
const QString kPassword = QStringLiteral("2222");
// Loop 1's device 1 told to reset, as it leaves on the co-processor's port.
const QByteArray kResetFrame = "e10002020101\r";

class UaInteropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NORVA_OPCUA_SERVER)
            GTEST_SKIP() << "the program is built with the OPC UA server switched off (NORVA_OPCUA=OFF)";
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()
            || !QFile::exists(kClientDir + QStringLiteral("/node_modules/node-opcua-client")))
            GTEST_SKIP() << "node or node-opcua-client is not installed (scripts/setup.sh runs npm ci in tests/interop/ua)";
        ASSERT_TRUE(run_.TakeRunLock()) << "another end-to-end run holds the lock";
        ASSERT_TRUE(QDir().mkpath(root_.Under(QStringLiteral("/dev"))));
        root_.InstallDemoConfig();
        const QString ini = root_.Under(QStringLiteral("/norva/norva.ini"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(NORVA_FIXTURES_DIR "/demo_norva.ini"), ini));
        ASSERT_TRUE(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner));
        pty_ = std::make_unique<test::TCoprocessorPty>(root_.Under(QStringLiteral("/dev/ttyUSB0")));
        ASSERT_TRUE(pty_->Ok());
        run_.AlsoCollect([this] { fromPanel_ += pty_->ReadAvailable(); });
        ASSERT_TRUE(run_.Start(root_.Root(), root_.Root() + QStringLiteral("/app"))) << S(run_.Log());
        ASSERT_TRUE(run_.WaitForLine(kLoadedLine, kBoundMs)) << S(run_.Log());
        ASSERT_TRUE(run_.WaitForLine(QStringLiteral("OPCUA SERVER Hosted"), kBoundMs)) << S(run_.Log());
    }

    void TearDown() override
    {
        if (run_.ProcessId() > 0) {
            EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
        }
    }

    // Runs the client to its end while the program's log is collected.
    QString RunClient()
    {
        QProcess client;
        client.setWorkingDirectory(kClientDir);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QStringLiteral("node"), {QStringLiteral("must_show.js"), QString::number(kPort), kUser, kPassword});
        QString out;
        run_.WaitUntil(
            [&] {
                // Without an event loop only a wait call notices the client has ended.
                client.waitForFinished(10);
                out += QString::fromUtf8(client.readAll());
                return client.state() == QProcess::NotRunning;
            },
            kBoundMs * 2);
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(1000);
        }
        out += QString::fromUtf8(client.readAll());
        clientExit_ = client.exitStatus() == QProcess::NormalExit ? client.exitCode() : -1;
        return out;
    }

    test::TTempRoot root_;
    std::unique_ptr<test::TCoprocessorPty> pty_;
    QByteArray fromPanel_;
    test::TNorvaRun run_;
    int clientExit_ = -1;
};

TEST_F(UaInteropTest, NodeOpcuaClientGoesThroughTheWholeConversation)
{
    run_.Collect();
    fromPanel_.clear();
    const QString out = RunClient();
    EXPECT_EQ(clientExit_, 0) << S(out) << "\n" << S(run_.Log());
    for (const char* stepName : {"connect", "endpoints", "anonymous-session", "wrong-password-refused", "user-session",
                                 "browse-objects", "translate-server", "read", "write", "call-reset",
                                 "initial-value", "change", "keep-alive", "disconnect"}) {
        EXPECT_TRUE(out.contains(QStringLiteral("STEP ") + QLatin1String(stepName))) << stepName << "\n" << S(out);
    }
    EXPECT_TRUE(out.contains(QStringLiteral("STEP endpoints opc.tcp://127.0.0.1:4840"))) << S(out);

    const QString log = run_.Log();
    // Every applied write and call names its user and the client's address.
    static const QRegularExpression write(
        QStringLiteral("OPC UA: запись в узел i=5566 значения 7, пользователь Дежурный, 127\\.0\\.0\\.1:\\d+"));
    EXPECT_TRUE(write.match(log).hasMatch()) << S(log);
    static const QRegularExpression call(QStringLiteral("OPC UA: вызов метода .*пользователь Дежурный, 127\\.0\\.0\\.1:\\d+"));
    EXPECT_TRUE(call.match(log).hasMatch()) << S(log);
    EXPECT_TRUE(log.contains(QStringLiteral("OPC UA: вход отклонён, пользователь Дежурный, 127.0.0.1:"))) << S(log);
    EXPECT_FALSE(log.contains(kPassword + u'x')) << "a password reached the log";
    // The reset of loop 1's device 1 left on the co-processor's port.
    EXPECT_TRUE(run_.WaitUntil([&] { return fromPanel_.contains(kResetFrame); }, kBoundMs));
    EXPECT_TRUE(fromPanel_.contains(kResetFrame)) << fromPanel_.toStdString();
}

TEST_F(UaInteropTest, CapturedConversationDissectsCleanly)
{
    // The dissection needs the outside tool itself; without it there is nothing to check with.
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("opcua.pcapng"));
    QProcess capture;
    capture.setProcessChannelMode(QProcess::MergedChannels);
    capture.start(QStringLiteral("tshark"), {"-i", "lo", "-f", "tcp port 4840", "-w", file});
    QString said;
    const bool capturing = test::WaitUntil(
        [&] {
            said += QString::fromUtf8(capture.readAll());
            return said.contains(QStringLiteral("Capturing on")) || capture.state() == QProcess::NotRunning;
        },
        std::chrono::milliseconds(kBoundMs));
    if (!capturing || capture.state() == QProcess::NotRunning) {
        capture.kill();
        capture.waitForFinished(1000);
        // Capturing needs packet-capture rights (root in CI); without them the dissection cannot be checked.
        GTEST_SKIP() << "capture on loopback is not permitted here: " << S(said.trimmed());
    }
    const auto packets = [&](const QString& filter) {
        QProcess reader;
        reader.start(QStringLiteral("tshark"), {"-r", file, "-d", "tcp.port==4840,opcua", "-Y", filter});
        reader.waitForFinished(kBoundMs);
        return QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    };
    // The capture may start a little after it says so: the client runs once it shows a probe.
    ASSERT_TRUE(run_.WaitUntil(
        [&] {
            QProcess probe;
            probe.start(QStringLiteral("node"), {"-e", "require('net').connect(4840,'127.0.0.1',function(){this.end()})"});
            probe.waitForFinished(kBoundMs);
            return !packets(QStringLiteral("tcp")).isEmpty();
        },
        kBoundMs));
    const QString out = RunClient();
    EXPECT_EQ(clientExit_, 0) << S(out);
    EXPECT_TRUE(run_.WaitUntil([&] { return !packets(QStringLiteral("opcua.servicenodeid.numeric == 829")).isEmpty(); },
                               kBoundMs));
    capture.terminate();
    capture.waitForFinished(kBoundMs);
    const QStringList opcua = packets(QStringLiteral("opcua"));
    EXPECT_GT(opcua.size(), 20) << S(opcua.join(u'\n'));
    const QStringList malformed = packets(QStringLiteral("_ws.malformed"));
    EXPECT_TRUE(malformed.isEmpty()) << S(malformed.join(u'\n'));
    const QStringList errors = packets(QStringLiteral("_ws.expert.severity == error"));
    EXPECT_TRUE(errors.isEmpty()) << S(errors.join(u'\n'));
}

}  // namespace
}  // namespace norva
