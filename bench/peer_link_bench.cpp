// Peer datagrams through the real UDP link and event engine: how many zone
// events from a configured peer the panel takes per second; a burst of
// 100,000 datagrams from that peer: the longest the GUI thread is held between
// two looks at its events, and how many datagrams the bounded queue dropped;
// bursts of 10,000 requests at a set rate, after each of which the zone events
// of the same peer must still all arrive (the peer port once went deaf after
// such a burst). The TCP link (port 5555) under one client's flood of text
// frames, of file requests it never reads, or of uploads: a fire line handed
// over from a worker thread every 10 ms as the serial reader does, its delay
// (p50/p99), the GUI thread's longest gap and the process's memory growth,
// beside the same figures without a flood. Traffic goes to loopback only.
//
// NORVA_TCP_FLOOD_SECONDS sets how long each TCP flood lasts (12 s by default).

#include "bench_support.h"

#include "core/core.h"
#include "core/core_manager.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/gui_hand_over.h"
#include "devices/tcp_manager.h"
#include "devices/udp_manager.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace norva {
namespace {

// Slot 15: counts the actions of the raised events.
class TCountingManager : public TManager {
public:
    TCountingManager() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override
    {
        ++count;
        return true;
    }
    long count = 0;
};

std::uint16_t FreePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

class TPanel : public IGlobalFactory {
public:
    TPanel()
    {
        QDir(dir.path()).mkpath("norva");
        const QString db = bench::CopyDemoDb(dir, QStringLiteral(NORVA_DEMO_DB));
        {
            TfastWithCacheDB config(db);
            config.ExecSQL("DELETE FROM params");
            config.ExecSQL("DELETE FROM params_ciu");
            config.ExecSQL("INSERT INTO params (ppkpid, pkey, value) VALUES (2, 'ipv4a', '127.0.0.2')");
        }
        options.localPort = FreePort();
        options.peerPort = FreePort();
        options.sendPort = FreePort();
        options.linkWatcher = false;
        TGlobalOptions g;
        g.root = dir.path();
        g.appDir = dir.path() + "/app/";
        g.runner = &runner;
        global = std::make_unique<TGlobal>(g);
        global->StartUp(*this);
        udp = global->ManagerDispatcher->Get<TUDPManager>(TSlot::Udp);
    }

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        switch (slot) {
        case TSlot::Core:
            return std::make_unique<TcoreManager>(*global);
        case TSlot::Udp:
            return std::make_unique<TUDPManager>(*global, registry, options);
        case TSlot::Template: {
            auto c = std::make_unique<TCountingManager>();
            counter = c.get();
            return c;
        }
        default:
            return nullptr;
        }
    }

    QString Datagram(long n) const
    {
        return QStringLiteral("project=Демо-объект;adress=All;sender=ppkp2;request=zone_event;event_id=60;zonenum=%1;")
            .arg(n);
    }

    // A distinct "request=online" text, which the panel answers.
    QString Request(long n) const
    {
        return QStringLiteral("project=Демо-объект;adress=All;sender=ppkp2;request=online;n=%1;").arg(n);
    }

    // Requests the incoming queue dropped, as the closing lines of its episodes count them.
    long QueueDropsLogged() const
    {
        long dropped = 0;
        for (const QString& line : global->LogSink.EarlyLog()) {
            if (line.startsWith(QStringLiteral("UDP: очередь входящих сообщений снова принимает")))
                dropped += line.section(QStringLiteral("сбоев подряд: "), 1).chopped(1).toLong();
        }
        return dropped;
    }

    QTemporaryDir dir;
    bench::TQuietRunner runner;
    TUdpOptions options;
    std::unique_ptr<TGlobal> global;
    TUDPManager* udp = nullptr;
    TCountingManager* counter = nullptr;
};

// Sends `count` distinct datagrams from the configured peer, from another thread.
std::thread Burst(const TPanel& panel, long first, long count, std::atomic<bool>* done)
{
    const std::uint16_t port = panel.options.peerPort;
    return std::thread([&panel, first, count, port, done] {
        QUdpSocket s;
        s.bind(QHostAddress("127.0.0.2"), 0);
        for (long i = 0; i < count; ++i)
            s.writeDatagram(panel.Datagram(first + i).toUtf8(), QHostAddress::LocalHost, port);
        done->store(true);
    });
}

void BM_PeerZoneEvents(benchmark::State& state)
{
    TPanel panel;
    const long batch = state.range(0);
    long sent = 0;
    for (auto _ : state) {
        const long before = panel.counter->count;
        std::atomic<bool> done{false};
        std::thread sender = Burst(panel, sent, batch, &done);
        sent += batch;
        // Loopback drops nothing at this pace; the queue's 500 ms wait is part of what is measured.
        const QDeadlineTimer bound(60000);
        while ((!done.load() || panel.udp->QueueSize() > 0 || panel.counter->count < before + batch) && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sender.join();
        state.counters["processed"] += double(panel.counter->count - before);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PeerZoneEvents)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PeerFlood(benchmark::State& state)
{
    for (auto _ : state) {
        TPanel panel;
        std::atomic<bool> done{false};
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longest = 0;
        QTimer tick;  // a look at the GUI thread's events every 10 ms
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        tick.start(10);
        std::thread sender = Burst(panel, 0, 100000, &done);
        const QDeadlineTimer bound(120000);
        while ((!done.load() || panel.udp->QueueSize() > 0) && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sender.join();
        // What is still buffered in the socket, and the episode's closing line.
        const QDeadlineTimer settle(2000);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.counters["longest_gui_gap_ms"] = double(longest);
        state.counters["events_raised"] = double(panel.counter->count);
        state.counters["dropped_logged"] = double(panel.QueueDropsLogged());
        state.counters["kernel_drops"] = double(panel.udp->Listener(1).KernelDrops());
    }
}
BENCHMARK(BM_PeerFlood)->Unit(benchmark::kMillisecond)->Iterations(1);

// Longest gap between two looks of the GUI thread at its events.
class TStallMeter {
public:
    TStallMeter()
    {
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest = std::max(longest, now - last_);
            last_ = now;
        });
        clock_.start();
        tick_.start(5);
    }
    qint64 longest = 0;

private:
    QElapsedTimer clock_;
    QTimer tick_;
    qint64 last_ = 0;
};

// Bursts of 10,000 "request=online" texts (each answered) at the rate given,
// then 20 zone events that must all be raised.
void BM_PeerRequestBurst(benchmark::State& state)
{
    const long rate = state.range(0);
    constexpr long kCount = 10000;
    constexpr long kZoneEvents = 20;
    for (auto _ : state) {
        TPanel panel;
        TStallMeter stall;
        std::atomic<bool> done{false};
        const std::uint16_t port = panel.options.peerPort;
        QElapsedTimer elapsed;
        elapsed.start();
        std::thread sender([&] {
            QUdpSocket s;
            s.bind(QHostAddress("127.0.0.2"), 0);
            const auto start = std::chrono::steady_clock::now();
            for (long i = 0; i < kCount; ++i) {
                std::this_thread::sleep_until(start + std::chrono::nanoseconds(1000000000L / rate) * i);
                s.writeDatagram(panel.Request(i).toUtf8(), QHostAddress::LocalHost, port);
            }
            done = true;
        });
        const QDeadlineTimer bound(120000);
        while ((!done.load() || panel.udp->QueueSize() > 0) && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        sender.join();
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        const std::uint64_t kernelDrops = panel.udp->Listener(1).KernelDrops();

        // Reception after the burst: the same peer's zone events all arrive.
        const long before = panel.counter->count;
        {
            QUdpSocket s;
            s.bind(QHostAddress("127.0.0.2"), 0);
            for (long z = 0; z < kZoneEvents; ++z)
                s.writeDatagram(panel.Datagram(1000000 + z).toUtf8(), QHostAddress::LocalHost, port);
        }
        const QDeadlineTimer after(30000);
        while (panel.counter->count < before + kZoneEvents && !after.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const long arrived = panel.counter->count - before;
        if (arrived < kZoneEvents)
            state.SkipWithError("zone events after the burst were lost: the peer port stopped reading");

        state.counters["datagrams_per_s_handled"] = double(kCount - long(kernelDrops)) / seconds;
        state.counters["kernel_drops"] = double(kernelDrops);
        state.counters["queue_drops_logged"] = double(panel.QueueDropsLogged());
        state.counters["longest_gui_stall_ms"] = double(stall.longest);
        state.counters["zone_events_after"] = double(arrived);
    }
}
BENCHMARK(BM_PeerRequestBurst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// --- a request flood, then zone events, with fires from the serial side ---

// Fires handed to the GUI thread by a worker, as the serial reader hands its
// lines over, every 2 ms; each one's wait for the GUI thread is its latency.
class TUdpFloodFires {
public:
    explicit TUdpFloodFires(TPanel& panel) : panel_(panel)
    {
        worker_ = std::thread([this] {
            for (;;) {
                const auto sent = std::chrono::steady_clock::now();
                if (!handOver_.Run([this, sent] { Fire(sent); }) || !handOver_.Sleep(std::chrono::milliseconds(2)))
                    break;
            }
            handOver_.WorkerEnded();
        });
    }
    ~TUdpFloodFires() { Stop(); }

    // GUI thread: ends the feed; the latencies in ms, sorted.
    std::vector<double> Stop()
    {
        if (worker_.joinable()) {
            handOver_.Stop();
            worker_.join();
            handOver_.AfterJoin();
            std::sort(latencies_.begin(), latencies_.end());
        }
        return latencies_;
    }
    // Actions the fires sent to slot 15.
    long actions = 0;

private:
    void Fire(std::chrono::steady_clock::time_point sent)
    {
        latencies_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        const long before = panel_.counter->count;
        panel_.global->EventContext->Clear();
        panel_.global->EventContext->SetValue(QStringLiteral("zonenum"), QStringLiteral("1"));
        panel_.global->Core->AddEvent(QStringLiteral("60"));
        actions += panel_.counter->count - before;
    }

    TPanel& panel_;
    TGuiHandOver handOver_;
    std::vector<double> latencies_;  // GUI thread
    std::thread worker_;
};

double UdpFloodPercentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, std::size_t(p * double(sorted.size() - 1) + 0.5))];
}

// One phase: fires for at least a second; with `flood`, a configured peer
// sends 1,000 distinct requests and then 40 zone events meanwhile. The phase
// ends when the queue is worked off.
void UdpFloodPhase(benchmark::State& state, bool flood, const char* tag)
{
    constexpr long kRequests = 1000;
    constexpr long kZoneEvents = 40;
    TPanel panel;
    TStallMeter stall;
    TUdpFloodFires fires(panel);
    const long before = panel.counter->count;
    std::atomic<bool> sent{!flood};
    std::thread peer;
    if (flood) {
        const std::uint16_t port = panel.options.peerPort;
        peer = std::thread([&panel, port, &sent] {
            QUdpSocket s;
            s.bind(QHostAddress("127.0.0.2"), 0);
            for (long i = 0; i < kRequests; ++i)
                s.writeDatagram(panel.Request(i).toUtf8(), QHostAddress::LocalHost, port);
            for (long z = 0; z < kZoneEvents; ++z)
                s.writeDatagram(panel.Datagram(2000000 + z).toUtf8(), QHostAddress::LocalHost, port);
            sent = true;
        });
    }
    QElapsedTimer phase;
    phase.start();
    const QDeadlineTimer bound(120000);
    while ((phase.elapsed() < 1000 || !sent.load() || panel.udp->QueueSize() > 0) && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (peer.joinable())
        peer.join();
    const std::vector<double> latencies = fires.Stop();
    const std::string t(tag);
    state.counters["fire_p50_ms_" + t] = UdpFloodPercentile(latencies, 0.50);
    state.counters["fire_p99_ms_" + t] = UdpFloodPercentile(latencies, 0.99);
    state.counters["fire_max_ms_" + t] = latencies.empty() ? 0 : latencies.back();
    state.counters["gui_gap_ms_" + t] = double(stall.longest);
    if (flood) {
        // The fires raise the same event as the zone events: their share of slot 15's count is known.
        const double perEvent = latencies.empty() || fires.actions == 0 ? 1 : double(fires.actions) / double(latencies.size());
        state.counters["zone_events_raised"] = double(panel.counter->count - before - fires.actions) / perEvent;
        state.counters["requests_dropped"] = double(panel.QueueDropsLogged());
    }
}

// The same fires with no flood and under the flood, in one run.
void BM_PeerRequestFloodFires(benchmark::State& state)
{
    for (auto _ : state) {
        UdpFloodPhase(state, false, "quiet");
        UdpFloodPhase(state, true, "flood");
    }
}
BENCHMARK(BM_PeerRequestFloodFires)->Unit(benchmark::kMillisecond)->Iterations(1);
// The process's resident memory in bytes.
std::int64_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::int64_t kb = 0;
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// A fire line from the serial port, as the reader thread hands it to the GUI
// thread, every `period`: how long each waited for the GUI thread, and the
// highest resident memory seen meanwhile.
class TFireSource {
public:
    explicit TFireSource(std::chrono::milliseconds period)
    {
        worker_ = std::thread([this, period] {
            const std::int64_t start = ResidentBytes();
            while (hand_.Sleep(period)) {
                peak_.store(std::max(peak_.load(), ResidentBytes() - start));
                const auto sent = std::chrono::steady_clock::now();
                hand_.Run([this, sent] { delays_.push_back(std::chrono::steady_clock::now() - sent); });
            }
            hand_.WorkerEnded();
        });
    }
    ~TFireSource() { Stop(); }

    void Stop()
    {
        if (!worker_.joinable())
            return;
        hand_.Stop();
        worker_.join();
        hand_.AfterJoin();
    }

    // Milliseconds at the given percentile of the delays so far.
    double Percentile(int p) const
    {
        if (delays_.empty())
            return -1;
        std::vector<std::chrono::nanoseconds> sorted = delays_;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t i = std::min(sorted.size() - 1, sorted.size() * std::size_t(p) / 100);
        return double(sorted[i].count()) / 1e6;
    }
    std::size_t Count() const { return delays_.size(); }
    double PeakGrowthMb() const { return double(peak_.load()) / (1024.0 * 1024.0); }

private:
    TGuiHandOver hand_;
    std::vector<std::chrono::nanoseconds> delays_;  // GUI thread; read after Stop
    std::atomic<std::int64_t> peak_{0};
    std::thread worker_;
};

enum TTcpFlood { kNoFlood, kTextFrames, kUnreadRequests, kUploads };

// One client on 5555 doing `flood` until `stop`; sends on a blocking socket
// with a short timeout so it notices the end, and never reads.
void FloodTcp(std::uint16_t port, TTcpFlood flood, const std::atomic<bool>* stop, std::atomic<std::int64_t>* sent)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return;
    }
    auto push = [&](const QByteArray& bytes) {
        qsizetype off = 0;
        while (off < bytes.size() && !stop->load()) {
            const ssize_t n = ::send(fd, bytes.constData() + off, std::size_t(bytes.size() - off), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            if (n > 0) {
                off += n;
                sent->fetch_add(n);
            }
        }
        return off == bytes.size();
    };
    if (flood == kTextFrames || flood == kUnreadRequests) {
        const QByteArray frame = flood == kTextFrames ? QByteArray("HDR1;2;hi") : QByteArray("HDR6;5;data1");
        const QByteArray batch = frame.repeated(4096);
        while (!stop->load() && push(batch)) {
        }
    } else if (flood == kUploads) {
        // Five files of 60 MB, each header alone before its bytes as a sender pauses.
        constexpr int kFileSize = 60 * 1024 * 1024;
        const QByteArray block(64 * 1024, 'u');
        for (int f = 0; f < 5 && !stop->load(); ++f) {
            if (!push("HDR2;" + QByteArray::number(kFileSize) + ";/tmp/conf/upload" + QByteArray::number(f) + ".bin"))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            bool ok = true;
            for (int off = 0; off < kFileSize && ok && !stop->load(); off += block.size())
                ok = push(block);
            if (!ok)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }
    ::close(fd);
}

int FloodSeconds()
{
    const int s = qEnvironmentVariableIntValue("NORVA_TCP_FLOOD_SECONDS");
    return s > 0 ? s : 12;
}

// The TCP link alone on a panel rooted in a temporary folder with the demo
// configuration, so "data1" names a real file.
class TTcpPanel {
public:
    TTcpPanel()
    {
        bench::CopyDemoDb(dir, QStringLiteral(NORVA_DEMO_DB));
        QDir(dir.path()).mkpath(QStringLiteral("app/rworkingConf"));
        global = std::make_unique<TGlobal>(bench::PanelOptions(dir, runner));
        global->ConfigDbPath = global->AppDir + QStringLiteral("workingConf/data.vantor");
        global->Config0Path = global->AppDir + QStringLiteral("workingConf/data0");
        TTcpOptions options;
        options.port = 0;
        tcp = std::make_unique<TTcpManager>(*global, options);
    }

    QTemporaryDir dir;
    bench::TQuietRunner runner;
    std::unique_ptr<TGlobal> global;
    std::unique_ptr<TTcpManager> tcp;
};

void BM_TcpFlood(benchmark::State& state)
{
    const auto flood = TTcpFlood(state.range(0));
    for (auto _ : state) {
        TTcpPanel panel;
        if (!panel.tcp->Hosted()) {
            state.SkipWithError("the TCP link did not listen");
            return;
        }
        const qsizetype linesBefore = panel.global->LogSink.EarlyLog().size();
        TStallMeter stall;
        TFireSource fires(std::chrono::milliseconds(10));
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> sent{0};
        std::atomic<bool> finished{false};
        std::thread client([&] {
            FloodTcp(panel.tcp->Port(), flood, &stop, &sent);
            finished = true;
        });
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(FloodSeconds()), &loop, &QEventLoop::quit);
        loop.exec();
        stop = true;
        // Its sends time out within 0.1 s; the GUI thread goes on meanwhile.
        while (!finished.load())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.join();
        // What the panel still has to handle belongs to the run.
        QTimer::singleShot(std::chrono::milliseconds(500), &loop, &QEventLoop::quit);
        loop.exec();
        fires.Stop();
        state.counters["fire_p50_ms"] = fires.Percentile(50);
        state.counters["fire_p99_ms"] = fires.Percentile(99);
        state.counters["fire_max_ms"] = fires.Percentile(100);
        state.counters["fires"] = double(fires.Count());
        state.counters["longest_gui_gap_ms"] = double(stall.longest);
        state.counters["rss_growth_mb"] = fires.PeakGrowthMb();
        state.counters["client_sent_mb"] = double(sent.load()) / (1024.0 * 1024.0);
        state.counters["log_lines"] = double(panel.global->LogSink.EarlyLog().size() - linesBefore);
        state.counters["uploads_stored"] =
            double(QDir(panel.global->AppDir + QStringLiteral("rworkingConf")).entryList(QDir::Files).size());
    }
}
BENCHMARK(BM_TcpFlood)
    ->ArgName("flood")
    ->Arg(kNoFlood)
    ->Arg(kTextFrames)
    ->Arg(kUnreadRequests)
    ->Arg(kUploads)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace norva

int main(int argc, char** argv)
{
    return norva::bench::RunBenchmarks<QCoreApplication>(argc, argv);
}
