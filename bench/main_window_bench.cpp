// The main window. Start-up: from starting the norva process to the main
// window's first paint, beside the start to the main loop, on the demo and
// Qt's offscreen platform. Alarm burst: the demo's alarm, fault, return and
// power lines written to the co-processor port at link rate (115200 baud)
// for three seconds into the program's windows and managers in this process;
// the longest run of each of the main window's timer handlers and the longest
// stall a 10 ms probe timer sees.

#include "bench_support.h"
#include "demo_process.h"

#include "app_factory.h"
#include "coproc_pty.h"
#include "core/global.h"
#include "operator/front_panel_inputs.h"
#include "forms/main_form.h"
#include "forms/windows.h"
#include "model/shleyf_manager.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace norva {
namespace {

using namespace std::chrono_literals;

constexpr int kWaitBoundMs = 60000;

void BM_StartToFirstPaint(benchmark::State& state)
{
    const QByteArray painted = QStringLiteral("Главное окно показано").toUtf8();
    const QByteArray mainLoop = QStringLiteral("Главный цикл запущен").toUtf8();
    double loopMs = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        if (!dir.isValid() || !bench::PrepareDemo(dir)) {
            state.SkipWithError("cannot prepare the demo installation");
            break;
        }
        QProcess norva;
        QElapsedTimer clock;
        clock.start();
        bench::StartDemo(norva, dir);
        QByteArray err;
        qint64 loopNs = -1;
        qint64 paintNs = -1;
        const QDeadlineTimer bound(kWaitBoundMs);
        while (!bound.hasExpired() && norva.state() != QProcess::NotRunning && (loopNs < 0 || paintNs < 0)) {
            norva.waitForReadyRead(5);
            err += norva.readAllStandardError();
            if (loopNs < 0 && err.contains(mainLoop))
                loopNs = clock.nsecsElapsed();
            if (paintNs < 0 && err.contains(painted))
                paintNs = clock.nsecsElapsed();
        }
        bench::StopDemo(norva, kWaitBoundMs);
        if (loopNs < 0 || paintNs < 0) {
            state.SkipWithError("norva did not paint its main window");
            break;
        }
        state.SetIterationTime(double(paintNs) / 1e9);
        loopMs += double(loopNs) / 1e6;
    }
    state.counters["start_to_main_loop_ms"] = benchmark::Counter(loopMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

QStringList ScriptLines()
{
    QStringList lines;
    QFile file(QStringLiteral(NORVA_COPROC_SCRIPT));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n'))
            if (raw.trimmed().startsWith(u'e'))
                lines << raw.trimmed();
    return lines;
}

// Runs a timer's handler as the timer would, and keeps the longest run.
struct TTimed {
    TNotifyTimer* timer;
    double longestMs = 0;
    int runs = 0;
    void Run()
    {
        if (!timer->Enabled())
            return;
        QElapsedTimer t;
        t.start();
        timer->Tick();
        longestMs = std::max(longestMs, double(t.nsecsElapsed()) / 1e6);
        ++runs;
    }
};

void BM_AlarmBurst(benchmark::State& state)
{
    const QStringList script = ScriptLines();
    for (auto _ : state) {
        QTemporaryDir dir;
        test::TPty pty;
        if (!dir.isValid() || !bench::PrepareDemo(dir) || script.size() < 3 || !pty.Open() ||
            !QFile::link(pty.SlaveName(), dir.filePath(QStringLiteral("root/dev/ttyUSB0")))) {
            state.SkipWithError("cannot prepare the demo installation and its port");
            break;
        }
        TGlobalOptions options;
        options.root = dir.filePath(QStringLiteral("root"));
        options.appDir = dir.filePath(QStringLiteral("app/"));
        TGlobal global(options);
        TAppFactory factory(global);
        global.StartUp(factory);
        TWindowsOptions windowOptions;
        // The bench runs the timers itself, to time each handler.
        windowOptions.clockTick = 1h;
        windowOptions.loadDelay = 1h;
        auto windows = BuildWindows(global, windowOptions);
        windows->Screen->show();
        TmainForm* form = windows->mainForm;
        TTimed clock{&form->date_time_timer};
        TTimed load{&form->kostilTmr};
        TTimed dispatch{&windows->Inputs->DispatchTimer()};
        windows->Inputs->DispatchTimer().SetInterval(1h);
        // The program loads two seconds after start, its screen long painted:
        // the handler reads the tables; the loops are built in timer steps after it.
        QCoreApplication::processEvents();
        load.Run();

        // The co-processor: alarms, faults, returns and supply changes at link rate.
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            const QStringList power{QStringLiteral("sP0!1"), QStringLiteral("sP0!0"), QStringLiteral("sB2!1"),
                                    QStringLiteral("sB2!0")};
            const auto start = std::chrono::steady_clock::now();
            std::size_t sent = 0;
            for (int i = 0; std::chrono::steady_clock::now() - start < 3s; ++i) {
                const QByteArray line = (i % 4 == 3 ? power[(i / 4) % 4] : script[i % 3]).toUtf8() + '\r';
                pty.Write(line);
                sent += std::size_t(line.size());
                // 115200 baud, ten bits a byte.
                std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000 / 11520));
            }
            writing = false;
        });

        double probeMs = 0;
        QElapsedTimer sinceProbe;
        sinceProbe.start();
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            probeMs = std::max(probeMs, double(sinceProbe.nsecsElapsed()) / 1e6 - 10.0);
            sinceProbe.restart();
            pty.ReadAvailable();
        });
        QTimer second;
        QObject::connect(&second, &QTimer::timeout, [&] { clock.Run(); });
        QTimer inputs;
        QObject::connect(&inputs, &QTimer::timeout, [&] { dispatch.Run(); });
        probe.start(10);
        second.start(1000);
        inputs.start(300);
        QElapsedTimer burst;
        burst.start();
        while (writing.load() || burst.elapsed() < 4000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        writer.join();
        probe.stop();
        second.stop();
        inputs.stop();
        windows->Shutdown();
        global.Shutdown();
        windows.reset();

        state.SetIterationTime(double(burst.nsecsElapsed()) / 1e9);
        state.counters["clock_handler_longest_ms"] = clock.longestMs;
        state.counters["load_handler_ms"] = load.longestMs;
        state.counters["dispatch_handler_longest_ms"] = dispatch.longestMs;
        state.counters["dispatch_runs"] = dispatch.runs;
        state.counters["probe_stall_longest_ms"] = probeMs;
    }
}
BENCHMARK(BM_AlarmBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace norva

int main(int argc, char** argv)
{
    return norva::bench::RunBenchmarks<QApplication>(argc, argv);
}
