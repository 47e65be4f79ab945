/*
 * Runs a command as a child process and blocks the caller until it ends or its time is up.
 * Failures to start and timeouts are reported in the result and, when a log function was given,
 * logged.
 */
#include "core/command_runner.h"

#include <QProcess>

namespace norva {

TProcessRunner::TProcessRunner(LogFn log) : log_(std::move(log)) {}

TCommandResult TProcessRunner::Run(const QStringList& argv, int timeoutMs)
{
    TCommandResult result;
    const QString shown = argv.join(u' ');
    if (argv.isEmpty() || argv.front().isEmpty()) {
        result.error = QStringLiteral("пустая команда");
        if (log_)
            log_(QStringLiteral("Команда не запущена: пустая команда"));
        return result;
    }

    QProcess process;
    // Program and arguments are passed apart, without a shell, so blanks and quotes in an argument
    // need no escaping.
    process.setProgram(argv.front());
    process.setArguments(argv.mid(1));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A command that reads its input gets end of file instead of waiting for it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // The limit applies to the start and to the run separately.
    if (!process.waitForStarted(timeoutMs)) {
        result.error = process.errorString();
        if (log_)
            log_(QStringLiteral("Команда не запущена: %1 (%2)").arg(shown, result.error));
        return result;
    }
    result.started = true;
    if (!process.waitForFinished(timeoutMs)) {
        result.timedOut = true;
        process.kill();
        // Gives the killed process up to a second to end, so that its partial output can be
        // collected.
        process.waitForFinished(1000);
        result.output = QString::fromUtf8(process.readAllStandardOutput());
        result.error = QStringLiteral("превышено время ожидания %1 мс").arg(timeoutMs);
        if (log_)
            log_(QStringLiteral("Команда прервана по тайм-ауту %1 мс: %2").arg(timeoutMs).arg(shown));
        return result;
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    // A crash gives -1, as its exit code would mean nothing.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

void RunCommand(ICommandRunner& runner, const QStringList& argv) { runner.Run(argv); }

QString RunCommandOutput(ICommandRunner& runner, const QStringList& argv)
{
    return runner.Run(argv).output;
}

}  // namespace norva
