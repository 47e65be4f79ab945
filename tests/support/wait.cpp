#include "support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace norva::test {
namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs the code 5 to 15 times slower (an archive of 1,025 rows
// took over a minute to write on a busy machine); the bounds are hang guards.
constexpr int kSlowdown = 5;
#else
constexpr int kSlowdown = 1;
#endif

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    QDeadlineTimer deadline(bound * kSlowdown);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        QThread::msleep(1);
    }
    QCoreApplication::processEvents();
    return done();
}

bool WaitWithoutEvents(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    QDeadlineTimer deadline(bound * kSlowdown);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QThread::msleep(1);
    }
    return done();
}

double MachineBusyFactor()
{
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    return std::max(1.0, load / std::max(1u, std::thread::hardware_concurrency()));
}

namespace {

unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

TBusySampler::TBusySampler() : startFactor_(MachineBusyFactor()) {}

void TBusySampler::Sample()
{
    // The fourth field: entities ready to run now / all of them.
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    if (!file)
        return;
    double ignored = 0;
    int running = 0;
    if (std::fscanf(file, "%lf %lf %lf %d", &ignored, &ignored, &ignored, &running) == 4) {
        // Less the sampler itself.
        runnableSum_ += std::max(0, running - 1);
        ++samples_;
    }
    std::fclose(file);
}

double TBusySampler::Factor() const
{
    const double sampled = samples_ > 0 ? runnableSum_ / samples_ / Cores() : 0;
    return std::max({1.0, startFactor_, sampled, MachineBusyFactor()});
}

}  // namespace norva::test
