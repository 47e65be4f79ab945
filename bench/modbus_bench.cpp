// Requests per second of 125-register reads from 1, 8 and 32 clients on
// loopback: our server with its refresh running, against a reference built
// on libmodbus's own mapping and reply loop, one thread per connection.
// Then the same reads while the GUI thread is held. Bounded by request count.
// Last, floods of writes from one client (100-register writes back to back,
// one-register writes back to back) and from 31 clients at once (10 device
// commands a request, each client on its own devices) while a fire line is
// handed to the GUI thread every 100 ms as the serial link hands it: the
// fire's delay p50/p99 and the GUI thread's longest gap under each flood,
// beside the same figures with no flood. NORVA_MODBUS_BENCH_SECONDS sets each
// flood's length (10 s).
#include "core/command_runner.h"
#include "core/gui_hand_over.h"
#include "core/log.h"
#include "modbus/modbus_model.h"
#include "modbus/modbus_server_manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRequestsPerRun = 60000;
constexpr int kAddress = 1000;
constexpr int kCount = 125;

// Every device of every loop exists; its status word changes with each
// refresh. Devices and zones are looked up as the panel's model looks them
// up (by key in a tree, a zone by its number as text), so a refresh costs
// about what it costs the panel.
class TBenchModel : public norva::IModBusModel {
public:
    TBenchModel()
    {
        for (int loop = 0; loop < 11; ++loop) {
            for (int address = 0; address < 200; ++address)
                devices_[{loop, address}] = static_cast<std::uint16_t>(address);
        }
        for (int zone = 1; zone <= 255; ++zone)
            zones_[QString::number(zone)] = 0;
    }
    std::uint16_t pattern = 1;
    bool Loaded() const override { return true; }
    bool Loop(int index, norva::TModBusLoopValues* v) const override
    {
        *v = {pattern, static_cast<std::uint16_t>(index), 0, 0};
        return true;
    }
    bool Device(int loop, int address, norva::TModBusDeviceValues* v) const override
    {
        const auto it = devices_.find({loop, address});
        if (it == devices_.end())
            return false;
        *v = {pattern, it->second, 0xFFFF, 0xFFFF};
        return true;
    }
    bool Zone(const QString& number, std::uint16_t* status) const override
    {
        const auto it = zones_.find(number);
        if (it == zones_.end())
            return false;
        *status = static_cast<std::uint16_t>(pattern + it->second);
        return true;
    }
    int ControlLineState(int) const override { return 0; }
    int DoorState() const override { return 1; }
    int MainsState() const override { return 0; }
    int ReserveState() const override { return 0; }
    bool LinkUp(int) const override { return false; }
    QDateTime LocalTime() const override { return QDateTime::currentDateTime(); }
    bool EngineBusy() const override { return false; }
    void LoopCommand(int, norva::TModBusLoopOp) override {}
    void DeviceCommand(int, int, norva::TModBusDeviceOp) override {}
    void SubChannelCommand(int, int, int, const QString&) override {}
    void ZoneCommand(const QString&, norva::TModBusZoneOp) override {}
    std::vector<int> ZoneLoops(const QString&) const override { return {}; }
    bool SetClock(const QString&, const QDateTime&, norva::TClockSetter::DoneFn) override { return false; }

private:
    std::map<std::pair<int, int>, std::uint16_t> devices_;
    std::map<QString, std::uint16_t> zones_;
};

class TNoRunner : public norva::ICommandRunner {
public:
    norva::TCommandResult Run(const QStringList&, int) override { return {}; }
};

// The reference: libmodbus's public API only.
class TReferenceServer {
public:
    TReferenceServer()
    {
        mapping_ = modbus_mapping_new(0, 0, 13001, 0);
        for (int i = 0; i < 13001; ++i)
            mapping_->tab_registers[i] = static_cast<std::uint16_t>(i);
        ctx_ = modbus_new_tcp("127.0.0.1", 0);
        listenFd_ = modbus_tcp_listen(ctx_, 15);
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
        port_ = ntohs(bound.sin_port);
        accept_ = std::thread([this] {
            for (;;) {
                int fd = modbus_tcp_accept(ctx_, &listenFd_);
                if (fd < 0)
                    return;
                std::lock_guard lock(lock_);
                fds_.push_back(fd);
                threads_.emplace_back([this, fd] {
                    modbus_t* c = modbus_new_tcp("127.0.0.1", 0);
                    modbus_set_socket(c, fd);
                    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
                    for (;;) {
                        const int rc = modbus_receive(c, query);
                        if (rc < 0 || modbus_reply(c, query, rc, mapping_) < 0)
                            break;
                    }
                    modbus_free(c);
                });
            }
        });
    }
    ~TReferenceServer()
    {
        shutdown(listenFd_, SHUT_RDWR);
        accept_.join();
        close(listenFd_);
        {
            std::lock_guard lock(lock_);
            for (int fd : fds_)
                shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : threads_)
            t.join();
        for (int fd : fds_)
            close(fd);
        modbus_free(ctx_);
        modbus_mapping_free(mapping_);
    }
    std::uint16_t Port() const { return port_; }

private:
    modbus_mapping_t* mapping_ = nullptr;
    modbus_t* ctx_ = nullptr;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::thread accept_;
    std::mutex lock_;
    std::list<std::thread> threads_;
    std::vector<int> fds_;
};

bool ReadExactly(int fd, std::uint8_t* p, int n)
{
    while (n > 0) {
        const ssize_t got = recv(fd, p, static_cast<size_t>(n), 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<int>(got);
    }
    return true;
}

// A loopback client socket with a 10 s read bound; -1 when it cannot connect.
int Connect(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Clients each send their share of the requests, one outstanding at a time;
// answers the requests per second and how many failed.
double Measure(std::uint16_t port, int clients, int* failures)
{
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    const int each = kRequestsPerRun / clients;
    const auto start = Clock::now();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const int fd = Connect(port);
            if (fd < 0) {
                failed += each;
                return;
            }
            std::uint8_t request[12] = {0, 0, 0, 0, 0, 6, 1, 3, kAddress >> 8, kAddress & 0xFF, 0, kCount};
            std::uint8_t answer[9 + 2 * kCount];
            for (int i = 0; i < each; ++i) {
                request[0] = static_cast<std::uint8_t>(i >> 8);
                request[1] = static_cast<std::uint8_t>(i + c);
                if (send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
                    !ReadExactly(fd, answer, sizeof answer) || answer[7] != 3) {
                    failed += each - i;
                    break;
                }
            }
            close(fd);
        });
    }
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    *failures = failed.load();
    return (each * clients - failed.load()) / seconds;
}

// The log window as the back end sees it: the last 500 lines kept.
class TWindowLog : public norva::ILogView {
public:
    void TakeEarlyLog(const QStringList& lines) override { lines_ = lines; }
    void AppendLine(const QString& line) override
    {
        ++appended;
        lines_ << line;
        if (lines_.size() > 500)
            lines_.removeFirst();
    }
    long appended = 0;

private:
    QStringList lines_;
};

int FloodSeconds()
{
    const int s = qEnvironmentVariableIntValue("NORVA_MODBUS_BENCH_SECONDS");
    return s > 0 ? s : 10;
}


struct TFloodFigures {
    long answered = 0;
    long refused = 0;  // exception answers (queue full)
};

// One client writing `count` registers per request (function 16) from
// protocol address `address` on, value 1 (a device's "on" where one is), one
// request after another until `stop`.
void Flood(std::uint16_t port, int count, int address, const std::atomic<bool>& stop, TFloodFigures* figures)
{
    const int fd = Connect(port);
    if (fd < 0)
        return;
    std::vector<std::uint8_t> request(13 + 2 * static_cast<size_t>(count));
    const int length = 7 + 2 * count;
    request[4] = static_cast<std::uint8_t>(length >> 8);
    request[5] = static_cast<std::uint8_t>(length);
    request[6] = 1;
    request[7] = 16;
    request[8] = static_cast<std::uint8_t>(address >> 8);
    request[9] = static_cast<std::uint8_t>(address);
    request[10] = 0;
    request[11] = static_cast<std::uint8_t>(count);
    request[12] = static_cast<std::uint8_t>(2 * count);
    for (int i = 0; i < count; ++i)
        request[14 + 2 * static_cast<size_t>(i)] = 1;
    std::uint8_t answer[12];
    for (std::uint16_t id = 0; !stop; ++id) {
        request[0] = static_cast<std::uint8_t>(id >> 8);
        request[1] = static_cast<std::uint8_t>(id);
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            !ReadExactly(fd, answer, 9))
            break;
        if (answer[7] & 0x80) {
            ++figures->refused;
            continue;
        }
        if (!ReadExactly(fd, answer + 9, 3))
            break;
        ++figures->answered;
    }
    close(fd);
}

qint64 ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double Percentile(std::vector<double> values, int p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(p) / 100)];
}

// Runs the GUI thread's event loop for the flood's length with the panel's
// one-second tick, a fire hand-over every 100 ms and, when `count` > 0,
// `clients` clients flooding writes of `count` registers (one client from
// protocol address 1400 on: loop 0, offsets 400 on, no device; more clients
// each on the devices of loop c mod 10); then waits for the queue to drain.
void FireUnderFlood(const char* name, norva::TModBusServerManager& ours, TWindowLog& window, int count,
                    int clients = 1)
{
    norva::TGuiHandOver handOver;
    QTimer tick;
    tick.setInterval(1000);
    QObject::connect(&tick, &QTimer::timeout, [&] { ours.Process(); });
    tick.start();

    // The longest the GUI thread went without a turn, by a 1 ms timer: in
    // wall time, and in the thread's own CPU time, which leaves out the
    // time the machine's other load took the core.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTurn = clock.nsecsElapsed();
    qint64 lastCpu = ThreadCpuNs();
    qint64 longestGap = 0;
    qint64 longestCpuGap = 0;
    QTimer turns;
    turns.setTimerType(Qt::PreciseTimer);
    turns.setInterval(1);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = ThreadCpuNs();
        longestGap = std::max(longestGap, now - lastTurn);
        longestCpuGap = std::max(longestCpuGap, cpu - lastCpu);
        lastTurn = now;
        lastCpu = cpu;
    });
    turns.start();

    std::mutex latencyLock;
    std::vector<double> latencies;  // ms
    std::atomic<bool> stop{false};
    std::thread fires([&] {
        while (!stop) {
            const qint64 sent = clock.nsecsElapsed();
            handOver.Post([&, sent] {
                std::lock_guard lock(latencyLock);
                latencies.push_back((clock.nsecsElapsed() - sent) / 1e6);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<TFloodFigures> flood(static_cast<size_t>(clients));
    std::vector<std::thread> writers;
    for (int c = 0; count > 0 && c < clients; ++c) {
        const int address = clients == 1 ? 1400 : 1000 * (c % 10 + 1) + 1 + 20 * (c / 10);
        writers.emplace_back([&, c, address] { Flood(ours.Port(), count, address, stop, &flood[static_cast<size_t>(c)]); });
    }

    const long linesBefore = window.appended;
    QEventLoop loop;
    QTimer::singleShot(FloodSeconds() * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    stop = true;
    fires.join();
    for (std::thread& writer : writers)
        writer.join();
    TFloodFigures total;
    for (const TFloodFigures& f : flood) {
        total.answered += f.answered;
        total.refused += f.refused;
    }
    const qint64 stopped = clock.nsecsElapsed();
    QElapsedTimer drain;
    drain.start();
    while (ours.QueuedWrites() > 0 && drain.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double drainMs = (clock.nsecsElapsed() - stopped) / 1e6;
    QCoreApplication::processEvents();
    handOver.Stop();

    std::lock_guard lock(latencyLock);
    std::printf("%-22s fire p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms  longest GUI gap %8.2f ms (CPU %8.2f ms)  "
                "(fires %zu, writes %ld, refused %ld, log lines %ld, queue drained %.0f ms after)\n",
                name, Percentile(latencies, 50), Percentile(latencies, 99), Percentile(latencies, 100),
                longestGap / 1e6, longestCpuGap / 1e6, latencies.size(), total.answered, total.refused,
                window.appended - linesBefore, drainMs);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    auto model = std::make_shared<TBenchModel>();
    norva::TLog log;
    TNoRunner runner;
    norva::TModBusServerManager ours(nullptr, &log, model, runner, nullptr, 0);
    if (!ours.SetActive(true)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    ours.Process();
    TReferenceServer reference;

    std::printf("%-8s %14s %14s %8s\n", "clients", "ours req/s", "libmodbus req/s", "ratio");
    // Best of three, taken in turns, so a burst of other load on the machine
    // does not decide the ratio.
    for (const int clients : {1, 8, 32}) {
        double oursBest = 0;
        double refBest = 0;
        int refreshes = 0;
        int failures = 0;
        for (int round = 0; round < 3; ++round) {
            // The GUI thread refreshes the whole map every 50 ms meanwhile,
            // twenty times the panel's rate.
            std::atomic<bool> measuring{true};
            int oursFailed = 0;
            double oursRate = 0;
            std::thread client([&] {
                oursRate = Measure(ours.Port(), clients, &oursFailed);
                measuring = false;
            });
            while (measuring) {
                model->pattern = static_cast<std::uint16_t>(++refreshes);
                ours.RefreshReadCache();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            client.join();
            int refFailed = 0;
            const double refRate = Measure(reference.Port(), clients, &refFailed);
            oursBest = std::max(oursBest, oursRate);
            refBest = std::max(refBest, refRate);
            failures += oursFailed + refFailed;
        }
        std::printf("%-8d %14.0f %14.0f %8.2f   (refreshes %d, failed %d)\n", clients, oursBest, refBest,
                    oursBest / refBest, refreshes, failures);
    }

    // The GUI thread held (a clock command, a modal dialog): reads go on.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int heldFailed = 0;
    double heldRate = 0;
    std::thread client([&] {
        heldRate = Measure(ours.Port(), 8, &heldFailed);
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
    client.join();
    std::printf("GUI thread held, 8 clients: %.0f req/s, failed %d\n", heldRate, heldFailed);

    // What a turn spent on the refresh costs the GUI thread.
    std::vector<double> refreshMs;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer t;
        t.start();
        ours.RefreshReadCache();
        refreshMs.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("whole-map refresh on the GUI thread: median %.2f ms\n", Percentile(refreshMs, 50));

    TWindowLog window;
    log.AttachView(&window);
    std::printf("\nFire hand-over every 100 ms for %d s each:\n", FloodSeconds());
    FireUnderFlood("no flood", ours, window, 0);
    FireUnderFlood("100-register writes", ours, window, 100);
    FireUnderFlood("one-register writes", ours, window, 1);
    FireUnderFlood("31 clients writing", ours, window, 10, 31);
    FireUnderFlood("no flood, after", ours, window, 0);
    log.DetachView();
    ours.Shutdown();
    return 0;
}
