// The real norva program, built with its OPC UA server switched on, on the
// demo installation with the test playing the co-processor, driven by
// node-opcua end to end; and the capture of that conversation dissected by
// tshark. Each part skips, saying why, when its outside tool is missing or
// may not capture here.

#include "demo_run.h"
#include "loopback_capture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <string>

namespace norva {
namespace {

std::string S(const QString& s) { return s.toStdString(); }

constexpr int kBoundMs = 60000;
constexpr int kPort = 4840;
const QString kClientDir = QStringLiteral(NORVA_UA_INTEROP_DIR);
// The demo's user and password (tests/fixtures/demo_config.sql).
const QString kUser = QStringLiteral("Дежурный");
const QString kPassword = QStringLiteral("2222");
// Loop 1's device 1 told to reset, as it leaves on the co-processor's port.
const QByteArray kResetFrame = "e10002020101\r";

class UaInteropTest : public test::TDemoRunTest {
protected:
    void SetUp() override
    {
        if (!NORVA_OPCUA_SERVER) {
            // Without the server in the program, or without the client, there is no conversation to have.
            GTEST_SKIP() << "the program is built with the OPC UA server switched off (NORVA_OPCUA=OFF)";
        }
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()
            || !QFile::exists(kClientDir + QStringLiteral("/node_modules/node-opcua-client")))
            // Skipped where the registry could not be reached: the independent client is fetched by npm.
            GTEST_SKIP() << "node or node-opcua-client is not installed (scripts/ua_client.sh runs npm ci in tests/interop/ua)";
        ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
        ASSERT_NO_FATAL_FAILURE(StartProgram(kBoundMs));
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
                                 "initial-value", "change", "keep-alive", "subscribe-register", "register-initial",
                                 "register-change", "modify-subscription", "modify-item", "publishing-mode",
                                 "monitoring-mode", "delete-item", "delete-subscription", "write-40k", "read-40k",
                                 "subscribe-40k", "small-client-limits",
                                 "no-connection-loss", "disconnect"}) {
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
    if (!test::TLoopbackCapture::TsharkInstalled()) {
        // The dissection needs the outside tool itself; without it there is nothing to check with.
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    }
    test::TLoopbackCapture capture(kPort, QStringLiteral("opcua"), kBoundMs);
    if (!capture.Start()) {
        // Capturing needs packet-capture rights (root in CI); without them the dissection cannot be checked.
        GTEST_SKIP() << "capture on loopback is not permitted here: " << S(capture.Said());
    }
    // The capture may start a little after it says so: the client runs once it shows a probe.
    ASSERT_TRUE(run_.WaitUntil(
        [&] {
            QProcess probe;
            probe.start(QStringLiteral("node"), {"-e", "require('net').connect(4840,'127.0.0.1',function(){this.end()})"});
            probe.waitForFinished(kBoundMs);
            return !capture.Packets(QStringLiteral("tcp")).isEmpty();
        },
        kBoundMs));
    const QString out = RunClient();
    EXPECT_EQ(clientExit_, 0) << S(out);
    EXPECT_TRUE(run_.WaitUntil(
        [&] { return !capture.Packets(QStringLiteral("opcua.servicenodeid.numeric == 829")).isEmpty(); }, kBoundMs));
    capture.Stop();
    const QStringList opcua = capture.Packets(QStringLiteral("opcua"));
    EXPECT_GT(opcua.size(), 20) << S(opcua.join(u'\n'));
    const QStringList malformed = capture.Packets(QStringLiteral("_ws.malformed"));
    EXPECT_TRUE(malformed.isEmpty()) << S(malformed.join(u'\n'));
    const QStringList errors = capture.Packets(QStringLiteral("_ws.expert.severity == error"));
    EXPECT_TRUE(errors.isEmpty()) << S(errors.join(u'\n'));
}

}  // namespace
}  // namespace norva
