#pragma once

#include "core/command_runner.h"

#include <QList>
#include <QMap>
#include <QStringList>

namespace norva::test {

// Records every command instead of running it; answers scripted results by
// program name.
class TRecordingRunner : public ICommandRunner {
public:
    TCommandResult Run(const QStringList& argv, int timeoutMs = kDefaultTimeoutMs) override;

    // The standard output answered for every command whose program is `program`.
    void SetOutput(const QString& program, const QString& output);
    // The exit code of every command whose program is `program` (0 otherwise).
    void SetExitCode(const QString& program, int exitCode);

    QList<QStringList> calls;
    QList<int> timeouts;

private:
    QMap<QString, QString> outputs_;
    QMap<QString, int> exitCodes_;
};

}  // namespace norva::test
