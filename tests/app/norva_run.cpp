#include "norva_run.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norva::test {
namespace {

// Wait bounds, not timed assertions: an ASan build on a busy machine is slow.
constexpr int kStartBoundMs = 30000;
constexpr int kExitBoundMs = 30000;
constexpr int kLockBoundMs = 240000;

struct TFixedPort {
    const char* name;
    int type;
    std::uint16_t port;
};

// What the panel binds on every address: the peer links' two UDP listeners,
// the TCP link, Modbus TCP and, when built with it, the OPC UA server.
constexpr TFixedPort kFixedPorts[] = {
    {"UDP 2281", SOCK_DGRAM, 2281}, {"UDP 2283", SOCK_DGRAM, 2283}, {"TCP 5555", SOCK_STREAM, 5555},
    {"TCP 1502 (Modbus)", SOCK_STREAM, 1502},
#if NORVA_OPCUA_SERVER
    {"TCP 4840 (OPC UA)", SOCK_STREAM, 4840},
#endif
};

bool LoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// Before main, while the process has one thread: a namespace entered later
// would hold only the thread that entered it.
bool EnterOwnNetwork()
{
    const char* shared = std::getenv("NORVA_TEST_SHARED_NETWORK");
    if (shared && *shared && std::strcmp(shared, "0") != 0)
        return false;
    const int before = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (before < 0)
        return false;
    bool entered = ::unshare(CLONE_NEWNET) == 0;
    if (entered && !LoopbackUp()) {
        // A network without loopback serves no test: back to the one we had.
        entered = false;
        if (::setns(before, CLONE_NEWNET) != 0)
            std::abort();
    }
    ::close(before);
    return entered;
}

const bool ownNetwork = EnterOwnNetwork();

// Whether something holds the port on any address. TCP reuses addresses as
// the panel's servers do, so only a listener counts, not a closed connection.
bool PortTaken(const TFixedPort& port)
{
    const int fd = ::socket(AF_INET, port.type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (port.type == SOCK_STREAM) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port.port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return taken;
}

}  // namespace

bool InOwnNetwork() { return ownNetwork; }

long ResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

::testing::AssertionResult FixedPortsFree()
{
    if (InOwnNetwork())
        return ::testing::AssertionSuccess();
    QStringList taken;
    for (const TFixedPort& port : kFixedPorts) {
        if (PortTaken(port))
            taken << QString::fromLatin1(port.name);
    }
    if (taken.isEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << (taken.size() == 1 ? "the panel's fixed port " : "the panel's fixed ports ")
           << taken.join(QStringLiteral(", ")).toStdString() << (taken.size() == 1 ? " is" : " are")
           << " taken by another program on this machine, and this test runs without a network namespace of its "
              "own (that needs root; NORVA_TEST_SHARED_NETWORK=1 also turns it off)";
}

TNorvaRun::TNorvaRun()
    : lock_(QStringLiteral(NORVA_BINARY_DIR "/norva_e2e_test.lock"))
{
    lock_.setStaleLockTime(0);  // stale only when its holder is gone, however long a run takes
}

TNorvaRun::~TNorvaRun()
{
    Kill();
    stderr_ += process_.readAllStandardError();
    // A test looks for the lines it expects; a sanitizer report from the
    // program itself would pass unseen without this. Leaks are left out: Qt's
    // X11 platform leaves libdbus's at exit.
    for (const char* marker : {"WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:", ": runtime error: "}) {
        const qsizetype at = stderr_.indexOf(marker);
        if (at >= 0)
            ADD_FAILURE() << "norva reported: " << stderr_.mid(std::max<qsizetype>(0, at - 200), 4000).toStdString();
    }
}

// QLockFile's own wait backs off to seconds; a short poll keeps the runs back to back.
bool TNorvaRun::TakeRunLock()
{
    if (InOwnNetwork())
        return true;
    const QDeadlineTimer bound(kLockBoundMs);
    while (!lock_.tryLock(0)) {
        if (bound.hasExpired())
            return false;
        QThread::msleep(20);
    }
    portsChecked_ = true;
    const ::testing::AssertionResult free = FixedPortsFree();
    EXPECT_TRUE(free);
    return free;
}

bool TNorvaRun::Start(const QString& root, const QString& appDir, const QStringList& moreArguments)
{
    if (!portsChecked_) {
        // Checked once: a test may stand in for a peer on a fixed port beside the program.
        portsChecked_ = true;
        const ::testing::AssertionResult free = FixedPortsFree();
        EXPECT_TRUE(free);
        if (!free)
            return false;
    }
    if (!kProgramHasTestHooks && program_.isEmpty()) {
        for (const QString& argument : moreArguments) {
            if (argument.startsWith(QStringLiteral("--screen-grab")) || argument.startsWith(QStringLiteral("--modbus-port"))) {
                ADD_FAILURE() << argument.toStdString() << ": " << kNoTestHooks;
                return false;
            }
        }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("NORVA_ROOT"));
    env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));  // log lines exactly as the panel writes them
    if (!display_.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display_);
    process_.setProcessEnvironment(env);
    process_.setReadChannel(QProcess::StandardError);
    process_.start(program_.isEmpty() ? QStringLiteral(NORVA_EXECUTABLE) : program_,
                   QStringList{QStringLiteral("--root"), root, QStringLiteral("--app-dir"), appDir,
                               QStringLiteral("-platform"), platform_} +
                       moreArguments);
    if (!process_.waitForStarted(kStartBoundMs))
        return false;
    return WaitForLine(kMainLoopLine, kStartBoundMs);
}

void TNorvaRun::Collect()
{
    if (process_.state() == QProcess::Running)
        process_.waitForReadyRead(20);
    else
        QThread::msleep(20);
    stderr_ += process_.readAllStandardError();
    if (alsoCollect_)
        alsoCollect_();
}

bool TNorvaRun::WaitUntil(const std::function<bool()>& done, int boundMs)
{
    const QDeadlineTimer bound(boundMs);
    while (!bound.hasExpired()) {
        Collect();
        if (done())
            return true;
        if (process_.state() == QProcess::NotRunning)
            break;
    }
    Collect();
    return done();
}

bool TNorvaRun::WaitForLine(const QString& line, int boundMs)
{
    return WaitUntil([&] { return Lines().contains(line); }, boundMs);
}

int TNorvaRun::Terminate()
{
    process_.terminate();
    const bool ended = process_.waitForFinished(kExitBoundMs);
    stderr_ += process_.readAllStandardError();
    if (!ended || process_.exitStatus() != QProcess::NormalExit)
        return -1;
    return process_.exitCode();
}

void TNorvaRun::Kill()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(kExitBoundMs);
    }
}

}  // namespace norva::test
