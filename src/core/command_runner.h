#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace norva {

struct TCommandResult {
    bool started = false;   // false when the program could not be started
    bool timedOut = false;  // killed after the timeout
    int exitCode = -1;
    QString output;         // standard output, whole
    QString error;          // why it failed to start or finish, for the log
};

// Runs external commands. A command is an argument list (program first); no
// shell is involved, so nothing in an argument can redirect or chain commands.
class ICommandRunner {
public:
    static constexpr int kDefaultTimeoutMs = 30000;

    virtual ~ICommandRunner() = default;
    virtual TCommandResult Run(const QStringList& argv, int timeoutMs = kDefaultTimeoutMs) = 0;
};

// The real runner on QProcess. A command still running at its timeout is killed
// and logged, so a hung command cannot freeze the caller for good.
class TProcessRunner : public ICommandRunner {
public:
    using LogFn = std::function<void(const QString&)>;
    explicit TProcessRunner(LogFn log = {});

    TCommandResult Run(const QStringList& argv, int timeoutMs = kDefaultTimeoutMs) override;

private:
    LogFn log_;
};

// Runs the command and waits; the result is not looked at.
void RunCommand(ICommandRunner& runner, const QStringList& argv);
// Runs the command, waits and answers its standard output (empty on failure).
QString RunCommandOutput(ICommandRunner& runner, const QStringList& argv);

}  // namespace norva
