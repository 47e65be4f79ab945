// Time from starting the norva process to its running main loop, on the demo
// installation and Qt's offscreen platform.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QByteArray kMainLoopLine = QStringLiteral("Главный цикл запущен").toUtf8();
constexpr int kWaitBoundMs = 60000;

// A root with the demo settings file and a program directory with the demo database.
bool PrepareDemo(const QTemporaryDir& dir)
{
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString app = dir.filePath(QStringLiteral("app"));
    return QDir().mkpath(root + QStringLiteral("/norva")) && QDir().mkpath(root + QStringLiteral("/dev")) &&
           QDir().mkpath(app + QStringLiteral("/workingConf")) &&
           QFile::copy(QStringLiteral(NORVA_DEMO_INI), root + QStringLiteral("/norva/norva.ini")) &&
           QFile::copy(QStringLiteral(NORVA_DEMO_DB), app + QStringLiteral("/workingConf/data.vantor"));
}

void BM_StartToMainLoop(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        if (!dir.isValid() || !PrepareDemo(dir)) {
            state.SkipWithError("cannot prepare the demo installation");
            break;
        }
        QProcess norva;
        norva.setReadChannel(QProcess::StandardError);
        norva.setStandardOutputFile(QProcess::nullDevice());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("NORVA_ROOT"));
        norva.setProcessEnvironment(env);

        QElapsedTimer clock;
        clock.start();
        norva.start(QStringLiteral(NORVA_EXECUTABLE),
                    {QStringLiteral("--root"), dir.filePath(QStringLiteral("root")), QStringLiteral("--app-dir"),
                     dir.filePath(QStringLiteral("app")), QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QByteArray err;
        const QDeadlineTimer bound(kWaitBoundMs);
        bool running = false;
        while (!bound.hasExpired() && norva.state() != QProcess::NotRunning) {
            norva.waitForReadyRead(50);
            err += norva.readAllStandardError();
            if (err.contains(kMainLoopLine)) {
                running = true;
                break;
            }
        }
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);

        norva.terminate();
        if (!norva.waitForFinished(kWaitBoundMs)) {
            norva.kill();
            norva.waitForFinished();
        }
        if (!running) {
            state.SkipWithError("norva did not reach its main loop");
            break;
        }
    }
}
BENCHMARK(BM_StartToMainLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // QProcess watches its pipes through the application's event dispatcher.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
