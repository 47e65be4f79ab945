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
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max(1.0, load / cores);
}

}  // namespace norva::test
