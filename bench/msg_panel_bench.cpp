// A burst of 1,000 show messages of distinct texts over the seven classes,
// each a queued call to the message manager's code 2, then every message
// removed again by zone and by exact match: time per add and per remove, the
// repaint of the panel's visible area holding 1,000 tiles, and the longest
// stall of the GUI thread as a 10 ms probe timer sees it. The same burst
// into the placeholder of slot 7 is the reference.

#include "bench_support.h"

#include "core/global.h"
#include "core/placeholder_manager.h"
#include "forms/main_form.h"
#include "forms/msg_manager.h"
#include "tiles/msg_widget_panel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace norva {
namespace {

constexpr int kMessages = 1000;
constexpr int kZones = 50;  // 20 messages each

class TBenchFactory : public IGlobalFactory {
public:
    TBenchFactory(TGlobal& g, bool real) : g_(g), real_(real) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Msg && real_)
            return std::make_unique<TMsgManager>(g_);
        return TPlaceholderFactory(g_.EventContext.get(), &g_.LogSink).CreateManager(slot, registry);
    }

private:
    TGlobal& g_;
    bool real_;
};

struct TPanel {
    explicit TPanel(bool real)
    {
        bench::CopyDemoDb(dir, QStringLiteral(NORVA_DEMO_DB));
        g = std::make_unique<TGlobal>(bench::PanelOptions(dir, runner));
        factory = std::make_unique<TBenchFactory>(*g, real);
        g->StartUp(*factory);
        messages = g->ManagerDispatcher->Get<TMsgManager>(TSlot::Msg);
        window = std::make_unique<TmainForm>(*g, operators, nullptr);
        window->show();
    }

    QTemporaryDir dir;
    bench::TQuietRunner runner;
    std::unique_ptr<TGlobal> g;
    std::unique_ptr<TBenchFactory> factory;
    TMsgManager* messages = nullptr;
    TOperatorServices operators;
    std::unique_ptr<TmainForm> window;
};

int ClassOf(int i) { return 1 + i % 7; }
QString ZoneOf(int i) { return QString::number(i / (kMessages / kZones)); }

void SetShowContext(TAliase& ctx, int i)
{
    ctx.Clear();
    ctx.SetValue(QStringLiteral("event_type_id"), QString::number(ClassOf(i)));
    ctx.SetValue(QStringLiteral("display_template"), QStringLiteral("$Строка1=СООБЩЕНИЕ %1;").arg(i));
    ctx.SetValue(QStringLiteral("icon_img_id"), QStringLiteral("2"));
    ctx.SetValue(QStringLiteral("icon_top_label_template"), QStringLiteral("Сообщение %1").arg(i));
    ctx.SetValue(QStringLiteral("icon_bottom_label_template"), QStringLiteral("Зона %1").arg(ZoneOf(i)));
    ctx.SetValue(QStringLiteral("icon_color"), QStringLiteral("clRed"));
    ctx.SetValue(QStringLiteral("Icon_TextColor"), QStringLiteral("clWhite"));
    ctx.SetValue(QStringLiteral("logTemplate"), QStringLiteral("Сообщение %1").arg(i));
    ctx.SetValue(QStringLiteral("zonenum"), ZoneOf(i));
    ctx.SetValue(QStringLiteral("soundMsgTemplate"), QStringLiteral("Сообщение %1").arg(i));
    ctx.SetValue(QStringLiteral("plumecontroller"), QStringLiteral("1"));
}

// Runs the steps as queued calls, each posted when the one before has run,
// as the serial and network threads hand over one line at a time; times
// each step while the probe timer runs.
struct TQueuedRun {
    std::vector<qint64> stepNs;
    qint64 longestStallNs = 0;
    std::size_t stallAfterStep = 0;  // steps run when the longest stall ended
    qint64 stallsOver100ms = 0;
};

TQueuedRun RunQueued(int count, const std::function<void(int)>& step)
{
    TQueuedRun run;
    run.stepNs.reserve(std::size_t(count));
    QEventLoop loop;
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 stall = sinceTick.nsecsElapsed() - 10'000'000;
        if (stall > 100'000'000)
            ++run.stallsOver100ms;
        if (stall > run.longestStallNs) {
            run.longestStallNs = stall;
            run.stallAfterStep = run.stepNs.size();
        }
        sinceTick.restart();
    });
    std::function<void(int)> post = [&](int i) {
        QMetaObject::invokeMethod(
            &loop,
            [&, i] {
                QElapsedTimer t;
                t.start();
                step(i);
                run.stepNs.push_back(t.nsecsElapsed());
                if (i + 1 < count)
                    post(i + 1);
                else
                    QTimer::singleShot(20, &loop, &QEventLoop::quit);  // two more probe ticks
            },
            Qt::QueuedConnection);
    };
    sinceTick.start();
    probe.start(10);
    if (count > 0)
        post(0);
    else
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    probe.stop();
    return run;
}

void Report(benchmark::State& state, const char* name, std::vector<qint64> ns)
{
    if (ns.empty())
        return;
    std::sort(ns.begin(), ns.end());
    state.counters[std::string(name) + "_median_us"] = ns[ns.size() / 2] / 1e3;
    state.counters[std::string(name) + "_worst_us"] = ns.back() / 1e3;
}

void Burst(benchmark::State& state, bool real)
{
    for (auto _ : state) {
        TPanel panel(real);
        TManagerDispatcher& registry = *panel.g->ManagerDispatcher;
        TAliase& ctx = *panel.g->EventContext;
        // The window's first exposure and paint (fonts, styles) is start-up,
        // not the panel's: it runs before the probe starts.
        RunQueued(0, {});
        panel.window->grab();
        const TQueuedRun adds = RunQueued(kMessages, [&](int i) {
            SetShowContext(ctx, i);
            registry.SendByIndex(TSlot::Msg, Code(TMsgCode::Show), QString());
        });
        if (real && panel.messages->Panel()->Count() != kMessages)
            state.SkipWithError("not every message was shown");

        if (real) {
            QWidget* viewport = panel.messages->Panel()->ScrollBox()->viewport();
            std::vector<qint64> paints;
            for (int n = 0; n < 20; ++n) {
                QElapsedTimer t;
                t.start();
                benchmark::DoNotOptimize(viewport->grab());
                paints.push_back(t.nsecsElapsed());
            }
            Report(state, "repaint_1000", paints);
        }

        // Half by exact match, then the rest by zone; class 6 stays after a
        // zone removal, so its tiles go by exact match last.
        std::vector<int> exact;
        for (int i = 0; i < kMessages / 2; ++i)
            exact.push_back(i);
        for (int i = kMessages / 2; i < kMessages; ++i) {
            if (ClassOf(i) == 6)
                exact.push_back(i);
        }
        const TQueuedRun byZone = RunQueued(kZones / 2, [&](int z) {
            ctx.Clear();
            ctx.SetValue(QStringLiteral("zonenum"), QString::number(kZones / 2 + z));
            registry.SendByIndex(TSlot::Msg, Code(TMsgCode::RemoveZone), QString());
        });
        const TQueuedRun byMatch = RunQueued(int(exact.size()), [&](int n) {
            SetShowContext(ctx, exact[std::size_t(n)]);
            registry.SendByIndex(TSlot::Msg, Code(TMsgCode::RemoveMatching), QString());
        });
        if (real && panel.messages->Panel()->Count() != 0)
            state.SkipWithError("tiles left after the removals");

        Report(state, "add", adds.stepNs);
        Report(state, "remove_zone", byZone.stepNs);
        Report(state, "remove_match", byMatch.stepNs);
        state.counters["stall_add_ms"] = std::max<qint64>(0, adds.longestStallNs) / 1e6;
        state.counters["stall_add_after"] = double(adds.stallAfterStep);
        state.counters["stalls_over_100ms"] =
            double(adds.stallsOver100ms + byZone.stallsOver100ms + byMatch.stallsOver100ms);
        state.counters["stall_remove_ms"] =
            std::max<qint64>(0, std::max(byZone.longestStallNs, byMatch.longestStallNs)) / 1e6;
    }
}

void BM_MsgPanelBurst(benchmark::State& state) { Burst(state, true); }
BENCHMARK(BM_MsgPanelBurst)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PlaceholderBurst(benchmark::State& state) { Burst(state, false); }
BENCHMARK(BM_PlaceholderBurst)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace norva

int main(int argc, char** argv)
{
    norva::bench::DefaultToOffscreen();
    return norva::bench::RunBenchmarks<QApplication>(argc, argv);
}
