/*
 * Logs arguments and timeout at the same index of two lists, then answers from maps keyed by the
 * first argument.
 */
#include "support/recording_runner.h"

namespace norva::test {

TCommandResult TRecordingRunner::Run(const QStringList& argv, int timeoutMs)
{
    calls << argv;
    timeouts << timeoutMs;
    TCommandResult result;
    result.started = true;
    // value() gives 0 for a program without a script; an empty argv has no front() to look up.
    result.exitCode = argv.isEmpty() ? 0 : exitCodes_.value(argv.front());
    result.output = argv.isEmpty() ? QString() : outputs_.value(argv.front());
    return result;
}

void TRecordingRunner::SetOutput(const QString& program, const QString& output) { outputs_[program] = output; }

void TRecordingRunner::SetExitCode(const QString& program, int exitCode) { exitCodes_[program] = exitCode; }

}  // namespace norva::test
