// A configuration archive with a 60 MiB entry installed the way the screen
// installs it: check, staging, MD5 and fsync on the command worker, the swap
// on the GUI thread. Figures: the whole install and the longest stall of the
// GUI thread that a 5 ms probe timer sees meanwhile; the reference does the
// same preparation on the GUI thread. Plain output, one line per figure.

#include "bench_support.h"

#include "operator/command_worker.h"
#include "core/config_archive.h"
#include "install/config_install.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace norva {
namespace {

constexpr int kRuns = 3;

struct TRun {
    double totalMs = 0;
    double stallMs = 0;
    double commitMs = 0;
    bool installed = false;
};

TRun InstallOnce(TGlobal& global, TCommandWorker* worker, const QString& archive, const QString& app)
{
    TInstallRequest request;
    request.kind = TInstallRequest::TKind::Archive;
    request.source = archive;
    request.workingFolder = app + QStringLiteral("/workingConf");
    request.workingDb = request.workingFolder + QStringLiteral("/data.vantor");
    request.keptFolder = app + QStringLiteral("/oldConfs");
    request.moment = QDateTime::currentDateTime();
    TInstallSeam seam(global);
    auto install = std::make_shared<TConfigInstall>(seam, request);

    TRun run;
    QElapsedTimer total;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        run.stallMs = std::max(run.stallMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    QEventLoop loop;
    total.start();
    sinceTick.start();
    probe.start();
    const auto commit = [&](bool prepared) {
        QElapsedTimer swap;
        swap.start();
        run.installed = prepared && install->Commit();
        run.commitMs = swap.nsecsElapsed() / 1e6;
        if (worker)
            worker->RunTask([install] { install->RemoveStaging(); }, {});
        QTimer::singleShot(20, &loop, &QEventLoop::quit);  // one more probe tick after the swap
    };
    if (worker) {
        auto ok = std::make_shared<bool>(false);
        worker->RunTask([install, ok] { *ok = install->Prepare(); }, [&, ok] { commit(*ok); });
    } else {
        QTimer::singleShot(0, [&] { commit(install->Prepare()); });
    }
    loop.exec();
    probe.stop();
    run.totalMs = total.nsecsElapsed() / 1e6;
    return run;
}

}  // namespace
}  // namespace norva

int main(int argc, char** argv)
{
    using namespace norva;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    bench::TQuietRunner runner;
    TGlobal global(bench::PanelOptions(dir, runner));
    const QString db = bench::CopyDemoDb(dir, QStringLiteral(NORVA_DEMO_DB));
    QFile file(db);
    file.open(QIODevice::ReadOnly);
    const QByteArray demo = file.readAll();
    QByteArray big(60 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); i += 4096)
        big[i] = char(i / 4096);
    const QString archive = dir.filePath(QStringLiteral("big.vantor"));
    QFile out(archive);
    out.open(QIODevice::WriteOnly);
    out.write(TConfigArchive::Write({{"/", "data.vantor", demo}, {"/floors/", "big.bin", big}}));
    out.close();
    const QString appDir = dir.filePath(QStringLiteral("app"));

    TCommandWorker worker(runner, &global.LogSink);
    {
        // What the probe sees with nothing to do: the machine's own share.
        double idle = 0;
        QElapsedTimer sinceTick;
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            idle = std::max(idle, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        sinceTick.start();
        probe.start();
        loop.exec();
        std::printf("idle: longest probe gap %.1f ms in 3 s\n", idle);
    }
    for (const bool onWorker : {true, false}) {
        for (int i = 0; i < kRuns; ++i) {
            const TRun run = InstallOnce(global, onWorker ? &worker : nullptr, archive, appDir);
            std::printf("%s run %d: installed %s, install %.1f ms, swap on the GUI thread %.1f ms, "
                        "longest GUI stall %.1f ms\n",
                        onWorker ? "command worker" : "GUI thread (reference)", i + 1, run.installed ? "yes" : "no",
                        run.totalMs, run.commitMs, run.stallMs);
        }
    }
    return 0;
}
