// The real norva program with a stderr that does not take its log: closed, a
// pipe nobody reads, and a pipe whose reader leaves after three lines (`norva
// 2>&1 | head -3`). The panel must start, run its main loop and end cleanly on
// SIGTERM in each case: neither a blocked write nor SIGPIPE may stop it.

#include "norva_run.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace norva {
namespace {

// Wait bounds, not timed assertions: an ASan build on a busy machine is slow.
constexpr int kStderrBoundMs = 30000;

enum class TStderr { Closed, Unread, ReaderLeaves };

struct TCase {
    const char* name;
    TStderr stderrKind;
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

class StderrE2eTest : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lock_.TakeRunLock()) << "another end-to-end run holds the lock";
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.filePath(QStringLiteral("root"));
        appDir_ = dir_.filePath(QStringLiteral("app")) + u'/';
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/norva")));
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/dev")));
        ASSERT_TRUE(QDir().mkpath(appDir_ + QStringLiteral("workingConf")));
    }

    void TearDown() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : pipe_)
            if (fd >= 0)
                ::close(fd);
    }

    // Starts the program with stderr as the case wants it; stdout is closed too
    // when stderr is, as under a service manager that gives it nothing.
    bool Spawn(TStderr kind, int unknownArguments)
    {
        std::vector<std::string> args{NORVA_EXECUTABLE, "--root",   root_.toStdString(), "--app-dir",
                                      appDir_.toStdString(), "-platform", "offscreen"};
        // Each one is logged: enough lines to fill any pipe during start-up.
        for (int i = 0; i < unknownArguments; ++i)
            args.push_back("--unknown-" + std::to_string(i) + std::string(80, 'x'));
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<char*> envp;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("NORVA_ROOT=", 0) != 0 && entry.rfind("QT_MESSAGE_PATTERN=", 0) != 0)
                envp.push_back(*e);
        }
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (kind == TStderr::Closed) {
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
        } else {
            if (::pipe2(pipe_, O_CLOEXEC) != 0)
                return false;
            posix_spawn_file_actions_adddup2(&actions, pipe_[1], STDERR_FILENO);
        }
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_[1] >= 0) {
            ::close(pipe_[1]);
            pipe_[1] = -1;
        }
        return rc == 0;
    }

    // Reads the program's stderr until it has given `lines` lines.
    bool ReadLines(int lines)
    {
        QByteArray read;
        const QDeadlineTimer bound(kStderrBoundMs);
        while (read.count('\n') < lines && !bound.hasExpired()) {
            pollfd p{pipe_[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(pipe_[0], buffer, sizeof buffer);
            if (n <= 0)
                return false;
            read.append(buffer, n);
        }
        return read.count('\n') >= lines;
    }

    // The archive is made during start-up, after the stop signal is taken.
    bool WaitForStartUp()
    {
        const QDeadlineTimer bound(kStderrBoundMs);
        while (!QFile::exists(appDir_ + QStringLiteral("archive3.db"))) {
            if (bound.hasExpired() || ::waitpid(pid_, &status_, WNOHANG) == pid_)
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    // Sends SIGTERM; the exit code, or -1 when it did not end normally in time.
    int Terminate()
    {
        ::kill(pid_, SIGTERM);
        const QDeadlineTimer bound(kStderrBoundMs);
        while (::waitpid(pid_, &status_, WNOHANG) != pid_) {
            if (bound.hasExpired())
                return -1;
            QThread::msleep(10);
        }
        pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

    test::TNorvaRun lock_;  // only for the lock shared by the end-to-end runs
    QTemporaryDir dir_;
    QString root_;
    QString appDir_;
    pid_t pid_ = -1;
    int status_ = 0;
    int pipe_[2] = {-1, -1};
};

TEST_P(StderrE2eTest, PanelRunsAndEndsCleanlyOnSigterm)
{
    const TCase& c = GetParam();
    ASSERT_TRUE(Spawn(c.stderrKind, c.stderrKind == TStderr::Unread ? 3000 : 0));
    if (c.stderrKind == TStderr::ReaderLeaves) {
        ASSERT_TRUE(ReadLines(3));
        ::close(pipe_[0]);
        pipe_[0] = -1;
    }
    ASSERT_TRUE(WaitForStartUp()) << "status " << status_;
    EXPECT_EQ(Terminate(), 0) << "status " << status_ << (WIFSIGNALED(status_) ? " (signal)" : "");
}

INSTANTIATE_TEST_SUITE_P(Stderr, StderrE2eTest,
                         ::testing::Values(TCase{"Closed", TStderr::Closed}, TCase{"Unread", TStderr::Unread},
                                           TCase{"ReaderLeaves", TStderr::ReaderLeaves}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norva
