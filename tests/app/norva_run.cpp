#include "norva_run.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

namespace norva::test {
namespace {

// Wait bounds, not timed assertions: an ASan build on a busy machine is slow.
constexpr int kStartBoundMs = 30000;
constexpr int kExitBoundMs = 30000;
constexpr int kLockBoundMs = 240000;

}  // namespace

TNorvaRun::TNorvaRun()
    : lock_(QStringLiteral(NORVA_BINARY_DIR "/norva_e2e_test.lock"))
{
    lock_.setStaleLockTime(0);  // stale only when its holder is gone, however long a run takes
}

TNorvaRun::~TNorvaRun() { Kill(); }

// QLockFile's own wait backs off to seconds; a short poll keeps the runs back to back.
bool TNorvaRun::TakeRunLock()
{
    const QDeadlineTimer bound(kLockBoundMs);
    while (!lock_.tryLock(0)) {
        if (bound.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool TNorvaRun::Start(const QString& root, const QString& appDir, const QStringList& moreArguments)
{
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
