// The co-processor stand-in of tools/, driven the way the panel drives its port.

#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// The literals join into one path at compile time, leading from the fixtures directory up to
// tools/.
const QString kTool = QStringLiteral(NORVA_FIXTURES_DIR "/../../tools/coproc_sim.py");
// Bounds only keep a broken tool from hanging the suite; they measure nothing.
constexpr auto kBound = 60s;

// The panel's end of the port: opened through the link, read and written raw.
class TPanelPort {
public:
    explicit TPanelPort(const QString& path) { Open(path); }
    ~TPanelPort() { Close(); }
    TPanelPort(const TPanelPort&) = delete;
    TPanelPort& operator=(const TPanelPort&) = delete;

    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. Open overwrites fd_
    // without closing it, so call Close before opening again; a failed open leaves -1, which
    // IsOpen reports.
    void Open(const QString& path) { fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY); }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Resetting to -1 makes a second Close harmless, such as the destructor's after an
        // explicit one.
        fd_ = -1;
    }
    bool IsOpen() const { return fd_ >= 0; }

    // A partial write counts as failure too.
    bool Write(const QByteArray& bytes) { return ::write(fd_, bytes.constData(), bytes.size()) == bytes.size(); }

    // Reads until `count` CRs have arrived; answers everything read.
    QByteArray ReadLines(int count)
    {
        QByteArray got;
        QDeadlineTimer deadline(kBound);
        // On timeout the bytes received so far are returned and the caller's comparison fails.
        // More than `count` lines can come back, since one read takes whatever is there, up to 256
        // bytes.
        while (got.count('\r') < count && !deadline.hasExpired()) {
            pollfd p{fd_, POLLIN, 0};
            // Waits in slices of 100 ms so that the deadline is checked again even when nothing
            // arrives.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                break;
        }
        return got;
    }

private:
    int fd_ = -1;
};

// Runs the tool as a child process on a temporary root. A test writes a script, calls Start, waits
// for the link that the tool creates under dev/, and then talks through TPanelPort while
// WaitForOutput collects what the tool prints.
class CoprocSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        python_ = QStandardPaths::findExecutable(QStringLiteral("python3"));
        ASSERT_FALSE(python_.isEmpty()) << "python3 is needed to run the co-processor stand-in";
        ASSERT_TRUE(QFileInfo(kTool).isFile()) << kTool.toStdString();
    }

    void TearDown() override
    {
        // Reached with a live process when a test ended early; the tool must not outlive its
        // temporary root.
        if (sim_.state() != QProcess::NotRunning) {
            sim_.kill();
            sim_.waitForFinished();
        }
    }

    QString WriteScript(const QByteArray& content)
    {
        const QString path = root_.Root() + QStringLiteral("/script.txt");
        root_.WriteFile(path, content);
        return path;
    }

    void Start(const QStringList& args)
    {
        sim_.start(python_, QStringList{kTool, QStringLiteral("--root"), root_.Root()} + args);
        // A failed assertion here leaves only this helper. The test goes on to WaitForLink, which
        // gives up at once when the process is not running.
        ASSERT_TRUE(sim_.waitForStarted());
    }

    QString Link(const QString& port = QStringLiteral("ttyUSB0")) const
    {
        return root_.Root() + QStringLiteral("/dev/") + port;
    }

    bool WaitForLink(const QString& link)
    {
        // The wait also ends when the tool exits, so a start that fails is reported without
        // waiting for the full bound. The second check tells the two endings apart.
        return WaitUntil([&] { return QFileInfo(link).isSymLink() || sim_.state() == QProcess::NotRunning; }) &&
               QFileInfo(link).isSymLink();
    }

    // Collects the tool's standard output until it holds `text`.
    bool WaitForOutput(const QByteArray& text)
    {
        QDeadlineTimer deadline(kBound);
        // out_ keeps all output since the start, so text that came with an earlier read is found
        // at once and a test can compare the complete output.
        while (!out_.contains(text) && !deadline.hasExpired() && sim_.state() == QProcess::Running) {
            sim_.waitForReadyRead(100);
            out_ += sim_.readAllStandardOutput();
        }
        // Fetches what was still buffered when the loop ended, for example because the tool
        // exited.
        out_ += sim_.readAllStandardOutput();
        return out_.contains(text);
    }

    bool StopAndExpectCleanExit()
    {
        // A process killed by the signal would count as a crash, so a normal exit with code 0
        // shows that the tool handles SIGTERM itself.
        sim_.terminate();  // SIGTERM
        return sim_.waitForFinished(int(std::chrono::milliseconds(kBound).count())) &&
               sim_.exitStatus() == QProcess::NormalExit && sim_.exitCode() == 0;
    }

    test::TTempRoot root_;
    QString python_;
    QProcess sim_;
    QByteArray out_;
};

TEST_F(CoprocSimTest, PlaysTheScriptAndPrintsEveryLineThePanelWrites)
{
    EXPECT_TRUE(QFileInfo(kTool).isExecutable());
    const QString script = WriteScript(
        "# a loop controller reports\n"
        "\n"
        "e00201FE0803\n"
        "sleep 0.05\n"
        "   # indented comment\n"
        "sC1 тест\n");
    Start({QStringLiteral("--script"), script});
    ASSERT_TRUE(WaitForLink(Link())) << sim_.readAllStandardError().toStdString();

    TPanelPort port(Link());
    ASSERT_TRUE(port.IsOpen());
    // Directives and comments never reach the panel; lines end with CR alone.
    EXPECT_EQ(port.ReadLines(2), QByteArray("e00201FE0803\r") + QStringLiteral("sC1 тест\r").toUtf8());

    // Two lines in one write, and one line split over two writes.
    ASSERT_TRUE(port.Write("LED1\rk1\r"));
    ASSERT_TRUE(port.Write("PC"));
    ASSERT_TRUE(port.Write("N5\r"));
    EXPECT_TRUE(WaitForOutput("panel> PCN5\n")) << out_.toStdString();
    // Comparing the whole output shows that PC and N5 were joined into one line and that nothing
    // else was printed.
    EXPECT_EQ(out_, QByteArray("panel> LED1\npanel> k1\npanel> PCN5\n"));

    // The panel opens its port for every line it writes and closes it at once:
    // the pty must survive that, and the line must still be read.
    port.Close();
    for (const QByteArray& line : {QByteArray("e10401FE020300"), QByteArray("PCN6")}) {
        port.Open(Link());
        ASSERT_TRUE(port.IsOpen());
        ASSERT_TRUE(port.Write(line + '\r'));
        port.Close();
        EXPECT_TRUE(WaitForOutput("panel> " + line + '\n')) << out_.toStdString();
    }

    EXPECT_TRUE(StopAndExpectCleanExit()) << sim_.readAllStandardError().toStdString();
    // isSymLink also finds a link whose pty is gone, which exists() reports as absent because it
    // follows the link; exists() in turn would find a plain file left there.
    EXPECT_FALSE(QFileInfo(Link()).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(Link()));
}

TEST_F(CoprocSimTest, RepeatPlaysTheScriptOverAndOverOnTheNamedPort)
{
    const QString script = WriteScript("eA\neB\n");
    Start({QStringLiteral("--script"), script, QStringLiteral("--repeat"), QStringLiteral("--port"),
           QStringLiteral("ttyS2")});
    ASSERT_TRUE(WaitForLink(Link(QStringLiteral("ttyS2")))) << sim_.readAllStandardError().toStdString();
    // With --port given, the default ttyUSB0 link must not appear as well.
    EXPECT_FALSE(QFileInfo(Link()).isSymLink());

    TPanelPort port(Link(QStringLiteral("ttyS2")));
    ASSERT_TRUE(port.IsOpen());
    // Six lines are three rounds of the two-line script. Only the start is compared, since the
    // tool keeps sending and a read may bring more.
    EXPECT_TRUE(port.ReadLines(6).startsWith("eA\reB\reA\reB\reA\reB\r"));
    port.Close();

    EXPECT_TRUE(StopAndExpectCleanExit()) << sim_.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(Link(QStringLiteral("ttyS2"))));
}

TEST_F(CoprocSimTest, ExitAfterScriptEndsOnItsOwnAndRemovesTheLink)
{
    const QString script = WriteScript("eA\n");
    Start({QStringLiteral("--script"), script, QStringLiteral("--exit-after-script"), QStringLiteral("--linger"),
           QStringLiteral("0")});
    // No signal is sent here: the tool has to end by itself once the script is played.
    ASSERT_TRUE(sim_.waitForFinished(int(std::chrono::milliseconds(kBound).count())));
    EXPECT_EQ(sim_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim_.exitCode(), 0) << sim_.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo(Link()).isSymLink());
}

TEST_F(CoprocSimTest, RefusesToReplaceAPortThatIsNotItsLink)
{
    // A plain file stands where the link would go; the tool must exit with an error and leave its
    // content untouched.
    root_.WriteFile(Link(), "a real device stands here");
    Start({});
    ASSERT_TRUE(sim_.waitForFinished(int(std::chrono::milliseconds(kBound).count())));
    EXPECT_NE(sim_.exitCode(), 0);
    QFile file(Link());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a real device stands here"));
}

}  // namespace
}  // namespace norva
