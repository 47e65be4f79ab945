// Whole-program tests beside a panel that holds the fixed ports: each test
// process has a network namespace of its own, and where it cannot, the
// harness names the port that is taken instead of letting the run time out.

#include "demo_run.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace norva {
namespace {

using test::S;

constexpr int kIsolationBoundMs = 30000;  // a wait bound for a slow sanitizer build, not a timing requirement
const char* const kChildTest = "FixedPortsE2eTest.ThePanelAnswersModbusOnItsFixedPort";

// A Modbus TCP read of one holding register; the answer echoes the transaction.
const QByteArray kReadRequest = QByteArray::fromHex("4e2d000000060103" "00000001");

class FixedPortsE2eTest : public test::TDemoRunTest {
protected:
    void TearDown() override
    {
        if (!IsSkipped()) {
            EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
        }
    }
};

// The Modbus server on its own port 1502, not a test option's.
TEST_F(FixedPortsE2eTest, ThePanelAnswersModbusOnItsFixedPort)
{
    ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
    ASSERT_NO_FATAL_FAILURE(StartProgram(kIsolationBoundMs));
    ASSERT_TRUE(run_.WaitForLine(QStringLiteral("Modbus TCP: сервер слушает порт 1502"), kIsolationBoundMs))
        << S(run_.Log());
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), 1502);
    ASSERT_TRUE(client.waitForConnected(kIsolationBoundMs)) << S(client.errorString());
    client.write(kReadRequest);
    QByteArray answer;
    ASSERT_TRUE(run_.WaitUntil(
        [&] {
            client.waitForReadyRead(20);
            answer += client.readAll();
            return answer.size() >= 9;
        },
        kIsolationBoundMs))
        << S(run_.Log());
    EXPECT_EQ(answer.left(2).toHex(), "4e2d") << "the transaction echoed";
    EXPECT_EQ(answer.at(6), 1) << "unit 1";
    EXPECT_EQ(answer.at(7) & 0x7F, 3) << "a holding-register read, answered or refused";
}

// Sockets that hold the panel's fixed ports the way a running panel does.
class TPortHolder {
public:
    bool Hold()
    {
        for (const auto& [type, port] : {std::pair{SOCK_DGRAM, 2281}, std::pair{SOCK_DGRAM, 2283},
                                         std::pair{SOCK_STREAM, 5555}, std::pair{SOCK_STREAM, 1502},
                                         std::pair{SOCK_STREAM, 4840}}) {
            const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            fds_.push_back(fd);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(std::uint16_t(port));
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return false;
            if (type == SOCK_STREAM && ::listen(fd, 4) != 0)
                return false;
        }
        return true;
    }
    ~TPortHolder()
    {
        for (int fd : fds_)
            ::close(fd);
    }

private:
    std::vector<int> fds_;
};

struct TIsolationCase {
    const char* name;
    bool sharedNetwork;  // NORVA_TEST_SHARED_NETWORK=1: the child may not make a namespace
    bool passes;
};

const TIsolationCase kIsolationCases[] = {
    {"InItsOwnNamespace", false, true},
    {"WithoutNamespaceNamesThePorts", true, false},
};

class NetworkIsolationE2eTest : public ::testing::TestWithParam<TIsolationCase> {};

// The ports are held in this process's own namespace, so nothing outside the
// test is touched; the whole-program test runs beside them as a child.
TEST_P(NetworkIsolationE2eTest, AWholeProgramTestBesideHeldPorts)
{
    if (!test::InOwnNetwork()) {
        // Holding the fixed ports outside a namespace of its own would break a panel running here.
        GTEST_SKIP() << "this test holds the panel's ports only inside a network namespace of its own (needs root)";
    }
    TPortHolder holder;
    ASSERT_TRUE(holder.Hold()) << "the fixed ports could not be held";

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NORVA_TEST_SHARED_NETWORK"), GetParam().sharedNetwork ? "1" : "0");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + kChildTest});
    ASSERT_TRUE(child.waitForFinished(4 * kIsolationBoundMs));
    const QString output = QString::fromUtf8(child.readAll());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << S(output);
    ASSERT_TRUE(output.contains(QString::fromLatin1(kChildTest))) << S(output);
    if (GetParam().passes) {
        EXPECT_EQ(child.exitCode(), 0) << S(output);
        return;
    }
    EXPECT_NE(child.exitCode(), 0) << S(output);
    for (const char* port : {"UDP 2281", "UDP 2283", "TCP 5555", "TCP 1502"})
        EXPECT_TRUE(output.contains(QString::fromLatin1(port))) << port << "\n" << S(output);
    EXPECT_FALSE(output.contains(QStringLiteral("Главный цикл запущен"))) << "the program was not started";
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkIsolationE2eTest, ::testing::ValuesIn(kIsolationCases),
                         [](const ::testing::TestParamInfo<TIsolationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace norva
