#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

namespace norva::test {

inline const QString kMainLoopLine = QStringLiteral("Главный цикл запущен");

// Whether this test process runs in a network namespace of its own, with only
// its own loopback: a test program that links this harness enters one as it
// starts, where the machine allows it (root), so the panel's fixed ports never
// meet a panel or test running beside it. NORVA_TEST_SHARED_NETWORK=1 in the
// environment keeps the network the process was started in.
bool InOwnNetwork();

// Success in a network of its own; elsewhere fails naming each of the panel's
// fixed ports that something else holds.
::testing::AssertionResult FixedPortsFree();

// Whether the program under test is built with NORVA_TEST_HOOKS (the tick
// variable, --screen-grab, --modbus-port).
constexpr bool kProgramHasTestHooks = NORVA_TEST_HOOKS;
inline const char* const kNoTestHooks =
    "norva is built without its test hooks: configure with -DNORVA_TEST_HOOKS=ON (scripts/test.sh does)";

// A process's resident memory in KiB, from /proc; 0 when it cannot be read.
long ResidentKiB(qint64 pid);

// One run of the real norva program, with its log collected from stderr.
class TNorvaRun {
public:
    TNorvaRun();
    // Kills a program still running, then lets the next run have the lock.
    ~TNorvaRun();
    TNorvaRun(const TNorvaRun&) = delete;
    TNorvaRun& operator=(const TNorvaRun&) = delete;

    // The panel listens on fixed ports. In a network of its own the run has
    // them to itself; elsewhere only one run at a time, also across ctest's
    // parallel jobs and the other end-to-end suites, and false naming a port
    // that something else holds.
    bool TakeRunLock();

    // Runs another build of the program than the one the tests are built with.
    void SetProgram(const QString& path) { program_ = path; }

    // Starts the program on a panel root and program directory and answers
    // whether its log reached the main loop.
    bool Start(const QString& root, const QString& appDir, const QStringList& moreArguments = {});
    // Before Start: a Qt platform other than offscreen (e.g. "xcb" on an X display).
    void SetPlatform(const QString& platform, const QString& display)
    {
        platform_ = platform;
        display_ = display;
    }
    qint64 ProcessId() const { return process_.processId(); }

    // Called at every look as well, for whatever else the test reads while the program runs.
    void AlsoCollect(std::function<void()> collect) { alsoCollect_ = std::move(collect); }
    // Takes the program's log so far, waiting up to 20 ms for more.
    void Collect();
    // Collects until done holds, the program ends or the bound passes; answers done.
    bool WaitUntil(const std::function<bool()>& done, int boundMs);
    bool WaitForLine(const QString& line, int boundMs);

    // Sends SIGTERM and answers the exit code, or -1 when the program did not end normally.
    int Terminate();
    void Kill();

    QStringList Lines() const { return Log().split(u'\n'); }
    QString Log() const { return QString::fromUtf8(stderr_); }

private:
    QLockFile lock_;
    QString program_;
    bool portsChecked_ = false;
    QProcess process_;
    QByteArray stderr_;
    std::function<void()> alsoCollect_;
    QString platform_ = QStringLiteral("offscreen");
    QString display_;
};

}  // namespace norva::test
