// The real norva program on the demo installation, fed through its serial
// port (a pseudo-terminal) as the co-processor feeds it: fire, fault, return
// and fire lines at 1, 5 and 10 times the link's rate of 420 lines per second.
// Reports the lines that never became an archive row (the archive's counter
// tells, against the rows each kind of line makes, counted before the run),
// the delay from a line to its committed rows, CPU per line by thread
// and the program's average share of a core; each rate on a full archive of
// real-size rows and, for reference, on an empty one. A log line about
// dropped rows is counted too.
//
// NORVA_LINK_BENCH_SECONDS sets how long each rate is fed (20 s by default);
// NORVA_LINK_BENCH_PROGRAM runs another build of the program (an older one,
// for a before-and-after); NORVA_LINK_BENCH_PERF names a file where perf
// records the program's threads while it is fed.

#include "bench_support.h"
#include "demo_process.h"
#include "demo_lines.h"
#include "full_archive.h"

#include "core/can_line.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace norva {
namespace {

constexpr int kLinkRate = 420;

// Each makes one archive row.
const QStringList& kLines = bench::kDemoLines;

// The archive's AUTOINCREMENT counter: every row ever inserted.
class TArchiveCounter {
public:
    explicit TArchiveCounter(const QString& file)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kName);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
    }
    ~TArchiveCounter() { QSqlDatabase::removeDatabase(kName); }
    qint64 Read() const
    {
        QSqlDatabase db = QSqlDatabase::database(kName, false);
        if (!db.isOpen() && !db.open())
            return -1;
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'event_msg'")))
            return -1;
        return q.next() ? q.value(0).toLongLong() : 0;
    }

private:
    static constexpr const char* kName = "link-bench-counter";
};

int FeedSeconds()
{
    const int s = qEnvironmentVariableIntValue("NORVA_LINK_BENCH_SECONDS");
    return s > 0 ? s : 20;
}

bool WaitForLogLine(const QString& logFile, const QString& line, int boundMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < boundMs) {
        QFile log(logFile);
        if (log.open(QIODevice::ReadOnly) && QString::fromUtf8(log.readAll()).contains(line))
            return true;
        QThread::msleep(50);
    }
    return false;
}

int CountLogLines(const QString& logFile, const QString& text)
{
    QFile log(logFile);
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return int(QString::fromUtf8(log.readAll()).count(text));
}

void BM_LinkRate(benchmark::State& state)
{
    const int rate = kLinkRate * int(state.range(0));
    const bool full = state.range(1) != 0;
    const int seconds = FeedSeconds();
    for (auto _ : state) {
        QTemporaryDir dir;
        if (!bench::PrepareDemo(dir)) {
            state.SkipWithError("demo not prepared");
            return;
        }
        const QString archive = dir.filePath(QStringLiteral("app/archive3.db"));
        if (full)
            bench::MakeFullArchive(archive);
        int master = -1;
        int slave = -1;
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0 ||
            !QFile::link(QString::fromLocal8Bit(::ttyname(slave)), dir.filePath(QStringLiteral("root/dev/ttyUSB0")))) {
            state.SkipWithError("no pty");
            return;
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        auto drain = [&] {
            char sink[4096];
            while (::read(master, sink, sizeof sink) > 0) {
            }
        };

        const QString logFile = dir.filePath(QStringLiteral("norva.log"));
        QProcess norva;
        norva.setStandardOutputFile(QProcess::nullDevice());
        norva.setStandardErrorFile(logFile);
        const QString program = qEnvironmentVariableIsEmpty("NORVA_LINK_BENCH_PROGRAM")
                                    ? QStringLiteral(NORVA_EXECUTABLE)
                                    : qEnvironmentVariable("NORVA_LINK_BENCH_PROGRAM");
        norva.start(program,
                    {QStringLiteral("--root"), dir.filePath(QStringLiteral("root")), QStringLiteral("--app-dir"),
                     dir.filePath(QStringLiteral("app")), QStringLiteral("-platform"), QStringLiteral("offscreen")});
        if (!norva.waitForStarted(10000) ||
            !WaitForLogLine(logFile, QStringLiteral("Конфигурация загружена"), 60000)) {
            state.SkipWithError("norva did not load the demo");
            bench::StopDemo(norva, 5000);
            return;
        }
        // What start-up archives settles first.
        for (int i = 0; i < 30; ++i) {
            drain();
            QThread::msleep(100);
        }
        const TArchiveCounter counter(archive);
        auto send = [&](int index) {
            const QByteArray bytes = kLines[index % kLines.size()].toLatin1() + '\r';
            qsizetype done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
                if (n > 0) {
                    done += n;
                } else {
                    drain();
                    QThread::usleep(100);
                }
            }
        };
        // The rows each kind of line makes once the cycle of lines repeats
        // (a line may make more than one: a fire also starts its zone's rules).
        std::vector<qint64> rowsOf(std::size_t(kLines.size()), 0);
        for (int i = 0; i < 2 * int(kLines.size()); ++i) {
            const qint64 before = counter.Read();
            send(i);
            for (int k = 0; k < 8; ++k) {
                drain();
                QThread::msleep(50);
            }
            rowsOf[std::size_t(i % kLines.size())] = counter.Read() - before;
        }
        const qint64 startCount = counter.Read();
        const qint64 pid = norva.processId();
        const auto cpuBefore = bench::ThreadCpuNs(QString::number(pid));
        QProcess perf;
        if (!qEnvironmentVariableIsEmpty("NORVA_LINK_BENCH_PERF")) {
            perf.start(QStringLiteral("perf"),
                       {QStringLiteral("record"), QStringLiteral("-e"), QStringLiteral("cpu-clock"), QStringLiteral("-F"),
                        QStringLiteral("999"), QStringLiteral("-g"), QStringLiteral("-o"),
                        qEnvironmentVariable("NORVA_LINK_BENCH_PERF") + QStringLiteral(".x%1.full%2")
                                                                           .arg(state.range(0))
                                                                           .arg(state.range(1)),
                        QStringLiteral("-p"), QString::number(pid)});
            perf.waitForStarted();
        }
        const int total = rate * seconds;
        // Rows the archive must hold once line i is archived.
        std::vector<qint64> rowsAfter(std::size_t(total), 0);
        for (int i = 0; i < total; ++i)
            rowsAfter[std::size_t(i)] = (i > 0 ? rowsAfter[std::size_t(i - 1)] : 0) + rowsOf[std::size_t(i % kLines.size())];
        std::vector<qint64> sentAt(std::size_t(total), 0);
        std::vector<qint64> latencies;
        latencies.reserve(std::size_t(total));
        qint64 committed = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 nextLook = 0;
        auto look = [&](int sent) {
            const qint64 rows = counter.Read() - startCount;
            const qint64 now = clock.nsecsElapsed();
            for (; committed < sent && rowsAfter[std::size_t(committed)] <= rows; ++committed)
                latencies.push_back(now - sentAt[std::size_t(committed)]);
        };
        int sent = 0;
        while (sent < total) {
            const qint64 due = qint64(sent) * 1000000000LL / rate;
            const qint64 now = clock.nsecsElapsed();
            if (now >= due) {
                send(sent);
                sentAt[std::size_t(sent)] = clock.nsecsElapsed();
                ++sent;
                continue;
            }
            if (now >= nextLook) {
                drain();
                look(sent);
                nextLook = now + 5000000;
            }
            QThread::usleep(200);
        }
        const double feedSeconds = clock.nsecsElapsed() / 1e9;
        QElapsedTimer settle;
        settle.start();
        while (committed < total && settle.elapsed() < 15000) {
            drain();
            look(total);
            QThread::msleep(5);
        }
        const auto cpuAfter = bench::ThreadCpuNs(QString::number(pid));
        if (perf.state() != QProcess::NotRunning) {
            perf.terminate();  // SIGTERM: perf writes its file and ends
            perf.waitForFinished(30000);
        }
        const qint64 rows = counter.Read() - startCount;
        const double wall = clock.nsecsElapsed() / 1e9;

        double cpuTotal = 0;
        for (const auto& [name, ns] : cpuAfter) {
            const auto was = cpuBefore.find(name);
            const double spent = ns - (was == cpuBefore.end() ? 0 : was->second);
            cpuTotal += spent;
            state.counters["cpu_us_per_line_" + name] = spent / 1e3 / total;
        }
        std::sort(latencies.begin(), latencies.end());
        auto pct = [&](int p) {
            return latencies.empty() ? -1.0 : latencies[std::min(latencies.size() - 1, latencies.size() * std::size_t(p) / 100)] / 1e6;
        };
        state.counters["lines"] = total;
        const qint64 expected = rowsAfter.back();
        state.counters["rows_per_line"] = double(expected) / total;
        state.counters["lines_not_archived"] = double(total - committed);
        state.counters["rows_missing"] = double(std::max<qint64>(0, expected - rows));
        state.counters["rows_extra"] = double(std::max<qint64>(0, rows - expected));
        state.counters["fed_lines_per_s"] = total / feedSeconds;
        state.counters["p50_ms"] = pct(50);
        state.counters["p95_ms"] = pct(95);
        state.counters["p99_ms"] = pct(99);
        state.counters["max_ms"] = latencies.empty() ? -1.0 : latencies.back() / 1e6;
        state.counters["cpu_us_per_line"] = cpuTotal / 1e3 / total;
        state.counters["cores"] = cpuTotal / 1e9 / wall;
        state.counters["dropped_row_log_lines"] = CountLogLines(logFile, QStringLiteral("старейшие отброшены"));

        bench::StopDemo(norva, 10000);
        ::close(master);
        ::close(slave);
    }
}
BENCHMARK(BM_LinkRate)
    ->ArgNames({"x_link_rate", "full"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({5, 1})
    ->Args({5, 0})
    ->Args({10, 1})
    ->Args({10, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace norva

int main(int argc, char** argv) { return norva::bench::RunBenchmarks<QCoreApplication>(argc, argv); }
