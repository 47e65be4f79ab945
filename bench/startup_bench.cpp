// Time from starting the norva process to its running main loop, on the demo
// installation and Qt's offscreen platform.

#include "demo_process.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Each iteration prepares a fresh demo directory, starts norva in it and gathers its error output
// until this line appears, the process ends or the bound expires. The line is kept as UTF-8 bytes
// because it is searched for in the raw output.
const QByteArray kMainLoopLine = QStringLiteral("Главный цикл запущен").toUtf8();
constexpr int kWaitBoundMs = 60000;

void BM_StartToMainLoop(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        if (!dir.isValid() || !norva::bench::PrepareDemo(dir)) {
            state.SkipWithError("cannot prepare the demo installation");
            break;
        }
        QProcess norva;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child would otherwise inherit the caller's setting.
        env.remove(QStringLiteral("NORVA_ROOT"));
        norva.setProcessEnvironment(env);

        QElapsedTimer clock;
        clock.start();
        norva::bench::StartDemo(norva, dir);
        QByteArray err;
        const QDeadlineTimer bound(kWaitBoundMs);
        bool running = false;
        while (!bound.hasExpired() && norva.state() != QProcess::NotRunning) {
            // Waits at most 50 ms at a time, so the bound and the process state are checked even
            // when nothing is printed.
            norva.waitForReadyRead(50);
            // Output is accumulated because the line may arrive split over two reads.
            err += norva.readAllStandardError();
            if (err.contains(kMainLoopLine)) {
                running = true;
                break;
            }
        }
        // Taken before StopDemo(), so shutdown is not counted; nanoseconds become the seconds that
        // the library expects.
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);

        norva::bench::StopDemo(norva, kWaitBoundMs);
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
