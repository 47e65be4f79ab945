// The OPC UA server under node-opcua clients on loopback: Read requests per
// second (10 Variables each) from 1 and 10 clients, and from 1 beside a client
// that floods Reads and never reads an answer; notifications per second from
// 100 monitored items whose registers change every tick (100 when none is
// lost); the share of the server's CPU spent decoding, serving and encoding;
// the longest stall of a 10 ms probe on the GUI thread, which is how long a
// fire line arriving then would wait for it. Each with the log switches as
// Init leaves them (message log and hex dumps on) and off. Last, the
// process's memory under a Publish flood that acknowledges nothing. Then a
// 40 KB value read and published (chunked answers) under a flood of Reads and
// changes: how long a fire line handed over from a worker thread waits (p50,
// p99) and the GUI thread's longest gap, beside the same with no flood.
// Bounded by request count and seconds; needs node and tests/interop/ua's packages.

#include "core/log.h"
#include "core/model_services.h"
#include "opcua/opcua_manager.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_services_session.h"
#include "opcua/ua_tcp_server.h"
#include "opcua/ua_xml_node.h"
#include "opcua/ua_raw_client.h"
#include "opcua/ua_server_wire.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace norva;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 100;
constexpr std::uint32_t kFirstItem = 70000;
constexpr int kReadsPerRun = 4000;
constexpr int kWatchSeconds = 10;

class TValue : public IRegisterValue {
public:
    void Request() override {}
    std::int32_t GetValue() const override { return value; }
    void SetValue(std::int32_t v) override { value = v; }
    std::int32_t value = 0;
};

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// A client on a thread of its own: a session, then its loop until stopped.
class TThreadClient {
public:
    virtual ~TThreadClient() = default;
    void Start(quint16 port) { thread_ = std::thread([this, port] { Run(port); }); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int sessions() const { return sessions_; }
    long long answers() const { return answers_; }

protected:
    virtual void Run(quint16 port) = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> sessions_{0};
    std::atomic<long long> answers_{0};

private:
    std::thread thread_;
};

QByteArray ReadTen()
{
    ua_wire::TFields f;
    f.Double(0).U32(2).I32(10);
    for (int i = 0; i < 10; ++i)
        f.Node(5566 + std::uint32_t(i % 3)).U32(13).I32(-1).Raw(QByteArray(2, '\0')).I32(-1);
    return f.b;
}

// Sends Reads and never reads an answer; closed at its bound, it comes back.
class TDeafClient : public TThreadClient {
    void Run(quint16 port) override
    {
        const QByteArray read = ReadTen();
        while (!stop_) {
            ua_wire::TRawSocket s(port, 4096);
            std::uint32_t channel = 0;
            const std::uint32_t id = ua_wire::Session(s, &channel);
            if (id == 0)
                return;
            ++sessions_;
            QByteArray burst;
            for (int i = 0; i < 100; ++i)
                burst += ua_wire::Msg(channel, 631, id, read, std::uint32_t(10 + i));
            while (!stop_ && s.Send(burst)) {
            }
        }
    }
};

// A subscription on the changing items, then Publish requests, always ten
// outstanding, that acknowledge nothing: every message stays kept for a Republish.
class TPublishFlood : public TThreadClient {
    void Run(quint16 port) override
    {
        ua_wire::TRawSocket s(port);
        std::uint32_t channel = 0;
        const std::uint32_t id = ua_wire::Session(s, &channel);
        if (id == 0)
            return;
        ++sessions_;
        ua_wire::TFields sub;
        sub.Double(100).U32(30000).U32(10000).U32(0).Byte(1).Byte(0);
        if (!s.Send(ua_wire::Msg(channel, 787, id, sub.b, 4)) || s.Frames(1).empty())
            return;
        for (int first = 0; first < kItems; first += 10) {
            ua_wire::TFields items;
            items.U32(1).U32(2).I32(10);
            for (int i = first; i < first + 10; ++i) {
                items.Node(kFirstItem + std::uint32_t(i)).U32(13).I32(-1).Raw(QByteArray(2, '\0')).I32(-1).U32(2);
                items.U32(std::uint32_t(i)).Double(0).Node(0).Byte(0).U32(1).Byte(1);
            }
            if (!s.Send(ua_wire::Msg(channel, 751, id, items.b, std::uint32_t(5 + first))) || s.Frames(1).empty())
                return;
        }
        const QByteArray publish = ua_wire::Msg(channel, 826, id, ua_wire::TFields().I32(0).b, 1000);
        for (int i = 0; i < 10; ++i)
            s.Send(publish);
        while (!stop_) {
            const std::vector<ua_wire::TFrame> got = s.Frames(1);
            if (got.empty())
                return;
            for (size_t i = 0; i < got.size(); ++i) {
                ++answers_;
                s.Send(publish);
            }
        }
    }
};

// A Write of `text` to the String demo node, in chunks of 16 KiB.
QByteArray ChunkedWrite(std::uint32_t channel, std::uint32_t session, const QByteArray& text, std::uint32_t requestId)
{
    ua_wire::TFields body;
    body.I32(1).Node(5567).U32(13).Str({}).Byte(1).Byte(12).Str(text);
    const QByteArray rest = ua_wire::Msg(channel, 673, session, body.b, requestId).mid(24);
    constexpr qsizetype kPiece = 16 * 1024;
    QByteArray out;
    std::uint32_t sequence = requestId * 100;
    for (qsizetype at = 0; at < rest.size(); at += kPiece) {
        ua_wire::TFields chunk;
        chunk.Raw("MSG").Raw(QByteArray(1, at + kPiece >= rest.size() ? 'F' : 'C')).U32(0).U32(channel).U32(11);
        chunk.U32(++sequence).U32(requestId).Raw(rest.mid(at, kPiece));
        ua_wire::PatchSize(chunk.b);
        out += chunk.b;
    }
    return out;
}

// A 40 KB value, changed every tenth request and read in between, with a
// subscription on it and Publish requests always outstanding: every answer
// is chunked. It reads what it is sent.
class TBigValueFlood : public TThreadClient {
public:
    long long notifications() const { return published_; }

private:
    void Run(quint16 port) override
    {
        ua_wire::TRawSocket s(port);
        std::uint32_t channel = 0;
        const std::uint32_t id = ua_wire::Session(s, &channel);
        if (id == 0)
            return;
        ++sessions_;
        std::uint32_t requestId = 10;
        if (!s.Send(ChunkedWrite(channel, id, QByteArray(40 * 1024, 'a'), ++requestId)) || s.Frames(1).empty())
            return;
        ua_wire::TFields sub;
        sub.Double(1000).U32(600).U32(10).U32(0).Byte(1).Byte(0);
        if (!s.Send(ua_wire::Msg(channel, 787, id, sub.b, ++requestId)) || s.Frames(1).empty())
            return;
        ua_wire::TFields item;
        item.U32(1).U32(2).I32(1).Node(5567).U32(13).I32(-1).Raw(QByteArray(2, '\0')).I32(-1).U32(2);
        item.U32(1).Double(0).Node(0).Byte(0).U32(10).Byte(1);
        if (!s.Send(ua_wire::Msg(channel, 751, id, item.b, ++requestId)) || s.Frames(1).empty())
            return;
        const QByteArray publish = ua_wire::Msg(channel, 826, id, ua_wire::TFields().I32(0).b, 1000);
        for (int i = 0; i < 5; ++i)
            s.Send(publish);
        const QByteArray read = ua_wire::Msg(channel, 631, id, ua_wire::ReadOne(5567), 2000);
        for (long long n = 0; !stop_; ++n) {
            const bool sent = n % 10 == 0
                                  ? s.Send(ChunkedWrite(channel, id, QByteArray(40 * 1024, char('a' + n / 10 % 26)),
                                                        ++requestId))
                                  : s.Send(read);
            if (!sent)
                return;
            // One answer to this request; Publish answers on the way are answered with another request.
            for (bool answered = false; !answered && !stop_;) {
                const std::vector<ua_wire::TFrame> got = s.Frames(1);
                if (got.empty())
                    return;
                for (const ua_wire::TFrame& f : got) {
                    if (f.typeId == 829) {
                        ++published_;
                        s.Send(publish);
                    } else {
                        ++answers_;
                        answered = true;
                    }
                }
            }
        }
    }

    std::atomic<long long> published_{0};
};

// Fire lines handed to the GUI thread from a worker every 20 ms, as the
// serial reader hands them: how long each waited for the GUI thread, and the
// GUI thread's longest gap by a 10 ms timer, over `seconds` of the event loop.
struct TFireFigures {
    double p50Ms = 0;
    double p99Ms = 0;
    double gapMs = 0;
    size_t fires = 0;
};

TFireFigures WatchFires(int seconds)
{
    std::vector<double> waits;
    std::atomic<bool> stop{false};
    QObject receiver;
    std::thread worker([&] {
        while (!stop) {
            const auto sent = Clock::now();
            QMetaObject::invokeMethod(&receiver, [&waits, sent] {
                waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            }, Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    TFireFigures f;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    auto last = Clock::now();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        f.gapMs = std::max(f.gapMs, std::chrono::duration<double, std::milli>(now - last).count() - 10);
        last = now;
    });
    probe.start(10);
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    loop.exec();
    stop = true;
    worker.join();
    QCoreApplication::processEvents();  // the fires still on their way
    std::sort(waits.begin(), waits.end());
    f.fires = waits.size();
    if (!waits.empty()) {
        f.p50Ms = waits[waits.size() / 2];
        f.p99Ms = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    }
    return f;
}

struct TRun {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long long count = 0;
    double clientSeconds = 0;  // the longest a client took for its requests, start-up left out
    double longestStallMs = 0;
    bool ok = true;
};

// Starts the clients and serves them on this thread until all have ended,
// with a 10 ms timer measuring how late the GUI thread gets to it.
TRun Serve(const QList<QStringList>& clients)
{
    TRun run;
    QEventLoop loop;
    int left = int(clients.size());
    std::vector<std::unique_ptr<QProcess>> processes;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), QStringLiteral(NORVA_UA_INTEROP_DIR "/node_modules"));
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    auto last = Clock::now();
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        run.longestStallMs = std::max(run.longestStallMs, std::chrono::duration<double, std::milli>(now - last).count() - 10);
        last = now;
    });
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    for (const QStringList& args : clients) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(p.get(), &QProcess::finished, [&, raw = p.get()] {
            const QString out = QString::fromUtf8(raw->readAll());
            const qsizetype at = out.indexOf(QStringLiteral("RESULT "));
            if (at < 0) {
                run.ok = false;
                std::fprintf(stderr, "client: %s\n", qPrintable(out));
            } else {
                const QString result = out.mid(at + 7);
                run.count += result.section(u' ', 0, 0).toLongLong();
                run.clientSeconds = std::max(run.clientSeconds, result.section(u' ', 1, 1).toDouble() / 1000);
            }
            if (--left == 0)
                loop.quit();
        });
        p->start(QStringLiteral("node"), QStringList{QStringLiteral(NORVA_BENCH_CLIENT)} + args);
        processes.push_back(std::move(p));
    }
    last = Clock::now();
    probe.start(10);
    QTimer::singleShot(std::chrono::minutes(5), &loop, &QEventLoop::quit);  // a bound, not a measure
    loop.exec();
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.cpuSeconds = CpuSeconds() - cpu0;
    for (auto& p : processes) {
        if (p->state() != QProcess::NotRunning) {
            run.ok = false;
            p->kill();
            p->waitForFinished(1000);
        }
    }
    return run;
}

// CPU seconds one Read of 10 Variables takes through a connection (decode,
// service, encode), away from sockets and the log.
double CodecSecondsPerRead(TOpcUaManager& manager)
{
    TUA_ConnectionHub hub;
    hub.Server = manager.Server();
    hub.Services = manager.Services();
    TUA_Connection c(hub, QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1"));
    c.Receive(ua_wire::Hello() + ua_wire::Open(0) + ua_wire::Msg(1, 461, 0, ua_wire::CreateSessionBody(), 2));
    const std::uint32_t session = c.Session()->SessionId;
    c.Receive(ua_wire::Msg(1, 467, session, ua_wire::ActivateAnonymous(), 3));
    ua_wire::TFields body;
    body.Double(0).U32(2).I32(10);
    for (int i = 0; i < 10; ++i)
        body.Node(5566 + std::uint32_t(i % 3)).U32(13).I32(-1).Raw(QByteArray(2, '\0')).I32(-1);
    const QByteArray request = ua_wire::Msg(1, 631, session, body.b, 4);
    constexpr int n = 20000;
    const double cpu0 = CpuSeconds();
    qsizetype bytes = 0;
    for (int i = 0; i < n; ++i)
        bytes += c.Receive(request).size();
    const double per = (CpuSeconds() - cpu0) / n;
    if (bytes == 0)
        std::printf("codec replay answered nothing\n");
    return per;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TLog log;
    TOpcUaSetup setup;
    setup.port = 0;
    TOpcUaManager manager(nullptr, &log, setup);
    manager.Init();
    if (!manager.Hosted()) {
        std::printf("the server did not listen\n");
        return 1;
    }
    std::vector<TValue> values(kItems);
    for (int i = 0; i < kItems; ++i) {
        tUA_XML_NODE* node = manager.PanelNodes().AddVariableNode(TOpcUaManager::DemoFolderId, int(kFirstItem) + i,
                                                                  QStringLiteral("Bench %1").arg(i));
        node->SetAttr(QStringLiteral("Value"), QStringLiteral("0"), &values[size_t(i)]);
        node->SetAttr(QStringLiteral("DataType"), QStringLiteral("6"));
    }
    // Every register changes once a tick, just before the server's own tick.
    QTimer change;
    QObject::connect(&change, &QTimer::timeout, [&] {
        for (TValue& v : values)
            ++v.value;
    });
    change.start(1000);
    const QString port = QString::number(manager.Port());
    const double codec = CodecSecondsPerRead(manager);
    std::printf("codec: %.1f us per Read of 10 Variables (decode, service, encode; no log)\n", codec * 1e6);

    for (const bool logOn : {true, false}) {
        manager.SetDebug(logOn);
        manager.SetHexDump(logOn);
        std::printf("\nlog %s\n", logOn ? "as Init sets it (messages, hex dumps, trace)" : "off");
        for (const int clients : {1, 10}) {
            QList<QStringList> args;
            for (int i = 0; i < clients; ++i)
                args << QStringList{QStringLiteral("read"), port, QString::number(kReadsPerRun / clients)};
            const TRun r = Serve(args);
            const double rate = double(r.count) / std::max(r.clientSeconds, 1e-3);
            std::printf("  Read x10, %d client%s: %8.0f requests/s, server CPU %5.1f%%, codec share %5.1f%%, "
                        "longest GUI stall %6.1f ms%s\n",
                        clients, clients == 1 ? " " : "s", rate, 100 * r.cpuSeconds / r.wallSeconds,
                        100 * std::min(1.0, codec * double(r.count) / std::max(r.cpuSeconds, 1e-9)), r.longestStallMs,
                        r.ok ? "" : "  (a client failed)");
        }
        {
            TDeafClient deaf;
            deaf.Start(manager.Port());
            const long before = ResidentKiB();
            const TRun r = Serve({{QStringLiteral("read"), port, QString::number(kReadsPerRun)}});
            const long after = ResidentKiB();
            deaf.Stop();
            std::printf("  Read x10, 1 client beside one that never reads: %8.0f requests/s, longest GUI stall "
                        "%6.1f ms, the flooding client closed and back %d times, memory %+ld KiB%s\n",
                        double(r.count) / std::max(r.clientSeconds, 1e-3), r.longestStallMs,
                        std::max(0, deaf.sessions() - 1), after - before, r.ok ? "" : "  (a client failed)");
        }
        const TRun w = Serve({{QStringLiteral("watch"), port, QString::number(kWatchSeconds),
                               QString::number(kFirstItem), QString::number(kItems)}});
        std::printf("  %d monitored items changing every tick: %6.1f notifications/s (100 when none is lost), "
                    "longest GUI stall %6.1f ms%s\n",
                    kItems, double(w.count) / kWatchSeconds, w.longestStallMs, w.ok ? "" : "  (the client failed)");
    }
    {
        manager.SetDebug(true);
        manager.SetHexDump(true);
        const long before = ResidentKiB();
        TPublishFlood flood;
        flood.Start(manager.Port());
        QEventLoop loop;
        QTimer::singleShot(std::chrono::seconds(3 * kWatchSeconds), &loop, &QEventLoop::quit);
        loop.exec();
        const long after = ResidentKiB();
        flood.Stop();
        std::printf("\nPublish flood without acknowledgements, %d s, log on: %lld answers, memory %+ld KiB\n",
                    3 * kWatchSeconds, flood.answers(), after - before);
    }
    for (const bool logOn : {true, false}) {
        manager.SetDebug(logOn);
        manager.SetHexDump(logOn);
        const TFireFigures quiet = WatchFires(kWatchSeconds / 2);
        TBigValueFlood flood;
        flood.Start(manager.Port());
        const TFireFigures busy = WatchFires(kWatchSeconds);
        flood.Stop();
        std::printf("\n40 KB value read and published, log %s:\n"
                    "  no flood: fire wait p50 %6.2f ms, p99 %6.2f ms, longest GUI gap %6.1f ms (%zu fires)\n"
                    "  flood:    fire wait p50 %6.2f ms, p99 %6.2f ms, longest GUI gap %6.1f ms (%zu fires); "
                    "%lld answers, %lld Publish answers%s\n",
                    logOn ? "on" : "off", quiet.p50Ms, quiet.p99Ms, quiet.gapMs, quiet.fires, busy.p50Ms, busy.p99Ms,
                    busy.gapMs, busy.fires, flood.answers(), flood.notifications(),
                    flood.sessions() == 1 ? "" : "  (the flooding client did not log in)");
    }
    manager.Shutdown();
    return 0;
}
