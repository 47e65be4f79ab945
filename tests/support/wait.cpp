#include "support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace norva::test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    QDeadlineTimer deadline(bound);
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
    QDeadlineTimer deadline(bound);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QThread::msleep(1);
    }
    return done();
}

}  // namespace norva::test
