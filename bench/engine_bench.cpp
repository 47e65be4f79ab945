// CAN lines of the demo installation through the real event engine, loop
// manager (which classifies each report and names its objects), template
// manager and archive, as the serial link hands them over: how many events per
// second the panel sustains, how long a line takes to become a committed
// archive row, the CPU each thread spends per line, and whether memory stays
// flat over a long run. The archive starts full of rows of real size, as a
// panel's always is; the paced run also starts empty, for reference. Also the time
// a large installation takes to load and the longest the load holds the GUI
// thread between two looks at its events.

#include "bench_support.h"
#include "demo_lines.h"
#include "full_archive.h"

#include "core/can_line.h"
#include "core/core.h"
#include "core/core_manager.h"
#include "core/global.h"
#include "core/model_services.h"
#include "core/placeholder_manager.h"
#include "core/template_manager.h"
#include "devices/archive_manager.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace norva {
namespace {

class TBenchFactory : public IGlobalFactory {
public:
    explicit TBenchFactory(TGlobal& g) : g_(g) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        switch (slot) {
        case TSlot::Core:
            return std::make_unique<TcoreManager>(g_);
        case TSlot::Archive:
            return std::make_unique<TArchiveManager>(g_);  // the panel's own 100 ms cycle
        case TSlot::Shleyf:
            return std::make_unique<TShleyfManager>(g_);
        case TSlot::Template:
            return std::make_unique<TTemplateManager>(g_);
        default:
            return TPlaceholderFactory(g_.EventContext.get(), &g_.LogSink).CreateManager(slot, registry);
        }
    }

private:
    TGlobal& g_;
};

const QStringList& kLines = bench::kDemoLines;

long StatusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}


// Counters "cpu_us_per_line_<thread>" from two looks at ThreadCpuNs.
void CountCpuPerLine(benchmark::State& state, const std::map<std::string, double>& before, int lines)
{
    double total = 0;
    for (const auto& [name, ns] : bench::ThreadCpuNs()) {
        const auto was = before.find(name);
        const double spent = ns - (was == before.end() ? 0 : was->second);
        total += spent;
        state.counters["cpu_us_per_line_" + name] = spent / 1e3 / lines;
    }
    state.counters["cpu_us_per_line"] = total / 1e3 / lines;
}

struct TPanel {
    // With `load`, the loop manager loads the installation as at start-up;
    // with `fullArchive`, the archive holds its 1,025 rows of real size.
    explicit TPanel(bool load = true, const QString& extraSql = {}, bool fullArchive = true)
    {
        const QString db = bench::CopyDemoDb(dir, QStringLiteral(NORVA_DEMO_DB));
        if (fullArchive)
            bench::MakeFullArchive(dir.filePath(QStringLiteral("app/archive3.db")));
        if (!extraSql.isEmpty())
            bench::ExecSqlScript(db, extraSql);
        g = std::make_unique<TGlobal>(bench::PanelOptions(dir, runner));
        factory = std::make_unique<TBenchFactory>(*g);
        g->StartUp(*factory);
        archive = g->ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive);
        loops = g->ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf);
        LoadBaseCodes(*g);
        if (load && !loops->HandleMessage(Code(TShleyfCode::Load), {}))
            qFatal("the demo installation did not load");
        while (loops->Building())
            QCoreApplication::processEvents();
    }
    void Drain() const
    {
        while (archive->PendingCount() > 0)
            QThread::msleep(1);
    }

    QTemporaryDir dir;
    bench::TQuietRunner runner;
    std::unique_ptr<TGlobal> g;
    std::unique_ptr<TBenchFactory> factory;
    TArchiveManager* archive = nullptr;
    TShleyfManager* loops = nullptr;
};

// As fast as the GUI thread can take lines: events per second of the engine,
// rules, templates and archive queueing.
void BM_EngineThroughput(benchmark::State& state)
{
    TPanel panel;
    std::size_t i = 0;
    const auto cpu = bench::ThreadCpuNs();
    for (auto _ : state)
        panel.g->Core->AddCanMsg(kLines[i++ % kLines.size()]);
    state.SetItemsProcessed(static_cast<int64_t>(i));
    panel.Drain();
    CountCpuPerLine(state, cpu, static_cast<int>(std::max<std::size_t>(i, 1)));
}
BENCHMARK(BM_EngineThroughput)->Unit(benchmark::kMicrosecond);

// SQLite's FULL sync, for comparison with the EXTRA the archive runs with:
// the same commits without the one step EXTRA adds, the flush of the folder
// after the journal is removed. Every connection opened meanwhile goes
// through it.
class TFolderFlushOff {
public:
    TFolderFlushOff()
    {
        real_ = sqlite3_vfs_find(nullptr);
        shim_ = *real_;
        shim_.zName = "bench-no-folder-flush";
        shim_.xDelete = [](sqlite3_vfs*, const char* name, int) { return real_->xDelete(real_, name, 0); };
        sqlite3_vfs_register(&shim_, 1);
    }
    ~TFolderFlushOff() { sqlite3_vfs_unregister(&shim_); }
    TFolderFlushOff(const TFolderFlushOff&) = delete;
    TFolderFlushOff& operator=(const TFolderFlushOff&) = delete;

private:
    static inline sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs shim_{};
};

// Lines paced at a steady rate, the co-processor link's and ten times it: the
// delay from a line to its committed archive row, CPU per line by thread, and
// memory over the run; the third argument 0 starts with an empty archive, the
// fourth 0 commits as SQLite's FULL sync does (no folder flush). The folder is
// QTemporaryDir's: TMPDIR on the disk that is measured, not a tmpfs.
void BM_PacedLineToArchiveRow(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const bool full = state.range(2) != 0;
    std::optional<TFolderFlushOff> fullSync;
    if (state.range(3) == 0)
        fullSync.emplace();
    for (auto _ : state) {
        TPanel panel(true, {}, full);
        const auto cpu = bench::ThreadCpuNs();
        std::vector<qint64> added(count);
        std::vector<qint64> latencies;
        latencies.reserve(count);
        long rssAtTenth = -1;
        int committed = 0;
        QElapsedTimer clock;
        clock.start();
        auto collect = [&](int sent) {
            const int nowCommitted = sent - panel.archive->PendingCount();
            const qint64 now = clock.nsecsElapsed();
            for (; committed < nowCommitted; ++committed)
                latencies.push_back(now - added[committed]);
        };
        for (int sent = 0; sent < count;) {
            const qint64 due = static_cast<qint64>(sent) * 1000000000LL / rate;
            if (clock.nsecsElapsed() >= due) {
                added[sent] = clock.nsecsElapsed();
                panel.g->Core->AddCanMsg(kLines[sent % kLines.size()]);
                ++sent;
                if (sent == count / 10)
                    rssAtTenth = StatusKb("VmRSS");
            } else {
                collect(sent);
                QThread::usleep(200);
            }
        }
        while (committed < count) {
            collect(count);
            QThread::usleep(200);
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        std::sort(latencies.begin(), latencies.end());
        state.counters["events_per_s"] = count / seconds;
        state.counters["lost"] = static_cast<double>(count - committed);
        state.counters["median_ms"] = latencies[latencies.size() / 2] / 1e6;
        state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100] / 1e6;
        state.counters["rss_at_10pct_kb"] = static_cast<double>(rssAtTenth);
        state.counters["rss_at_end_kb"] = static_cast<double>(StatusKb("VmRSS"));
        state.counters["peak_rss_kb"] = static_cast<double>(StatusKb("VmHWM"));
        CountCpuPerLine(state, cpu, count);
    }
}
BENCHMARK(BM_PacedLineToArchiveRow)
    ->ArgNames({"rate", "lines", "full", "folder_flush"})
    ->Args({420, 5000, 1, 1})
    ->Args({420, 5000, 1, 0})
    ->Args({420, 5000, 0, 1})
    ->Args({4200, 100000, 1, 1})
    ->Args({4200, 100000, 1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// 8 controllers with 2 loops of 127 devices each: the whole load, and the
// longest stretch between two turns of the GUI's event loop (what blocks it).
void BM_LoadBigInstallation(benchmark::State& state)
{
    const QString sql = bench::ReadSqlScript(QStringLiteral(NORVA_BIG_INSTALLATION_SQL));
    for (auto _ : state) {
        state.PauseTiming();
        TPanel panel(false, sql);
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        state.ResumeTiming();
        clock.start();
        if (!panel.loops->HandleMessage(Code(TShleyfCode::Load), {}))
            state.SkipWithError("the big installation did not load");
        // The build runs in timer steps; each turn of the event loop is what
        // the GUI waits for at most.
        while (panel.loops->Building()) {
            QCoreApplication::processEvents();
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        }
        const qint64 total = clock.nsecsElapsed();
        longest = std::max(longest, total - last);
        state.counters["load_ms"] = total / 1e6;
        state.counters["longest_block_ms"] = longest / 1e6;
        state.counters["loops"] = panel.loops->ShleyfCount();
        int devices = 0;
        for (int i = 0; i < panel.loops->ShleyfCount(); ++i)
            devices += panel.loops->GetShleyf(i)->DeviceCount();
        state.counters["devices"] = devices;
    }
}
BENCHMARK(BM_LoadBigInstallation)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norva

int main(int argc, char** argv)
{
    return norva::bench::RunBenchmarks<QCoreApplication>(argc, argv);
}
