// The system test's pages for 8 controllers with 2 loops of 127 devices:
// time from the loop manager's "loaded" to the last tile placed and the
// loading overlay hidden, and the longest stall of the GUI thread that a
// 10 ms probe timer sees meanwhile. The loop manager's load of the same
// installation, in the same run, is the reference.

#include "bench_support.h"

#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "forms/system_test2.h"
#include "forms/window_stack.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"
#include "support/null_main_form.h"
#include "tiles/floor_keeper.h"
#include "tiles/system2_page_control.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace norva {
namespace {

// A factory that makes only the loop manager lets TBigPanel start a large installation without the
// other managers. Both benchmarks then send that manager the Load message: the first times the
// load itself, the second loads untimed and times the building of the pages, from the window's
// ready tick to PagesBuilt. The factory keeps a plain pointer to the manager it hands over, which
// is usable only after StartUp() and while the manager lives.
class TLoopsOnly : public IGlobalFactory {
public:
    explicit TLoopsOnly(TGlobal& g) : g_(g) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot != TSlot::Shleyf)
            return nullptr;
        auto made = std::make_unique<TShleyfManager>(g_);
        loops = made.get();
        return made;
    }
    TShleyfManager* loops = nullptr;

private:
    TGlobal& g_;
};

// Notes that the loading panel was hidden, which the page benchmark reports as a counter.
class TOverlay : public test::TNullMainForm {
public:
    void HideLoadingPanel() override { hidden = true; }
    bool hidden = false;
};

// The installation both benchmarks run on. The database copy is filled before TGlobal starts, and
// StartUp() must run before factory->loops is used, since it is null until then.
struct TBigPanel {
    TBigPanel()
    {
        bench::ExecSqlScript(bench::CopyDemoDb(dir, QStringLiteral(NORVA_DEMO_DB)),
                             bench::ReadSqlScript(QStringLiteral(NORVA_BIG_INSTALLATION_SQL)));
        g = std::make_unique<TGlobal>(bench::PanelOptions(dir, runner));
        factory = std::make_unique<TLoopsOnly>(*g);
        g->StartUp(*factory);
        LoadBaseCodes(*g);
        // Both benchmarks treat the load as finished when HandleMessage() returns, so loading in
        // steps is switched off first.
        factory->loops->SetLoadInSteps(false);
        factory->loops->OwnFloorKeeper(std::make_unique<tFloorKeeper>(g->ConfigDB.get(), &g->LogSink));
        g->MainForm = &overlay;
    }
    ~TBigPanel()
    {
        // The pointer is cleared before the screen deletes the window it refers to. The screen
        // goes before Shutdown(), while the global object that the window was given still exists.
        g->SystemTest = nullptr;
        screen.reset();
        g->Shutdown();
    }

    // Member order matters: g is destroyed before the directory, runner and overlay it refers to,
    // and the factory and screen go before g.
    QTemporaryDir dir;
    bench::TQuietRunner runner;
    TOverlay overlay;
    std::uint8_t leaveFlag = 0;
    TOperatorServices operators{.sysTestLeaveFlag = &leaveFlag};
    std::unique_ptr<TGlobal> g;
    std::unique_ptr<TLoopsOnly> factory;
    std::unique_ptr<QWidget> screen;
};

// The reference: the loop manager's own load of the installation.
void BM_LoopManagerLoad(benchmark::State& state)
{
    for (auto _ : state) {
        // Setting up the database and managers stays out of the measured time.
        state.PauseTiming();
        TBigPanel panel;
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        if (!panel.factory->loops->HandleMessage(Code(TShleyfCode::Load), {}))
            state.SkipWithError("the big installation did not load");
        // Read before the panel's destructor runs at the end of the body, so this counter holds
        // the load alone.
        state.counters["load_ms"] = clock.nsecsElapsed() / 1e6;
    }
}
BENCHMARK(BM_LoopManagerLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SystemTestPages(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TBigPanel panel;
        panel.screen = std::make_unique<QWidget>();
        panel.screen->resize(1920, 1200);
        auto* stack = new TWindowStack(panel.screen.get());
        // Plain labels of the requested size stand in for the device tiles, so the figure reflects
        // the building of pages rather than the content of tiles.
        auto* window = new Tsystem_test2(*panel.g, panel.operators, stack,
                                         [](QWidget* host, int w, int h, int, TRegister*) {
            auto* tile = new QLabel(host);
            tile->resize(w, h);
            return tile;
        });
        panel.g->SystemTest = window;
        panel.screen->show();
        stack->Show(window);
        // Handles the events of the first showing now, so that they do not fall into the measured
        // time.
        QCoreApplication::processEvents();
        if (!panel.factory->loops->HandleMessage(Code(TShleyfCode::Load), {}))
            state.SkipWithError("the big installation did not load");
        state.ResumeTiming();

        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        probe.start(10);
        QEventLoop loop;
        QObject::connect(window, &Tsystem_test2::PagesBuilt, &loop, &QEventLoop::quit);
        // Called directly, so no timer delay enters the figure. PagesBuilt is already connected at
        // this point.
        window->ReadyTimer().Tick();
        loop.exec();
        const qint64 total = clock.nsecsElapsed();
        probe.stop();
        // Covers the stretch after the last tick: with a total of 95 ms and a last tick at 60, it
        // counts as 35 ms.
        longest = std::max(longest, total - last);

        // Counted after the clock was read; the number shows whether the pages really were filled.
        int tiles = 0;
        for (int i = 0; i < window->TileController()->PageControlCount(); ++i)
            tiles += window->TileController()->PageControl(i)->TileCount();
        state.counters["pages_ms"] = total / 1e6;
        state.counters["longest_stall_ms"] = longest / 1e6;
        state.counters["tiles"] = tiles;
        state.counters["overlay_hidden"] = panel.overlay.hidden ? 1 : 0;
    }
}
BENCHMARK(BM_SystemTestPages)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norva

int main(int argc, char** argv)
{
    // Qt chooses its platform when the application object is constructed, so the default has to be
    // in place before RunBenchmarks.
    norva::bench::DefaultToOffscreen();
    return norva::bench::RunBenchmarks<QApplication>(argc, argv);
}
