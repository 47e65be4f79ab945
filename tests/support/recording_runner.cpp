#include "support/recording_runner.h"

namespace norva::test {

TCommandResult TRecordingRunner::Run(const QStringList& argv, int timeoutMs)
{
    calls << argv;
    timeouts << timeoutMs;
    TCommandResult result;
    result.started = true;
    result.exitCode = 0;
    result.output = argv.isEmpty() ? QString() : outputs_.value(argv.front());
    return result;
}

void TRecordingRunner::SetOutput(const QString& program, const QString& output) { outputs_[program] = output; }

}  // namespace norva::test
