#include "devices/input_poller.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "devices/i2c_bus.h"

#include <QDeadlineTimer>

namespace norva {
namespace {

constexpr uint kStackSize = 4 * 1024 * 1024;

}  // namespace

TInputPoller::TInputPoller(TGlobal& global, std::chrono::milliseconds period) : global_(global), period_(period)
{
    setStackSize(kStackSize);
}

TInputPoller::~TInputPoller() { Stop(); }

void TInputPoller::Stop()
{
    {
        QMutexLocker lock(&mutex_);
        stop_.store(true);
        wake_.wakeAll();
    }
    wait();
}

void TInputPoller::run()
{
    TPort buttons{kButtonsAddress, ButtonsPort, ButtonsChanged};
    TPort power{kPowerAddress, PowerPort, PowerChanged};
    while (!Stopping()) {
        // The bus is taken from the runtime object at each cycle; none means nothing to read.
        TI2cBus* bus = global_.I2cBus.get();
        PollPort(buttons);
        if (bus)
            bus->I2cWriteReg(kButtonsAddress, kPullUpReg, kButtonsPullUps);
        if (Stopping())
            break;
        PollPort(power);
        if (bus)
            bus->I2cWriteReg(kPowerAddress, kPullUpReg, kPowerPullUps);
        cycles_.fetch_add(1);
        if (WaitOrStop())
            break;
    }
}

void TInputPoller::PollPort(TPort& port)
{
    TI2cBus* bus = global_.I2cBus.get();
    const int value = bus ? bus->I2cReadReg(port.address, kPortReg) : -1;
    if (value < 0) {
        if (!port.failing)
            global_.Log(QStringLiteral("Опрос входов: не удалось прочитать порт расширителя 0x%1")
                            .arg(port.address, 2, 16, QLatin1Char('0')));
        port.failing = true;
        return;
    }
    if (port.failing)
        global_.Log(QStringLiteral("Опрос входов: порт расширителя 0x%1 снова читается")
                        .arg(port.address, 2, 16, QLatin1Char('0')));
    port.failing = false;
    if (value == port.previous)
        return;
    port.previous = value;
    port.value.store(std::uint8_t(value));
    port.changed.store(true);
    HandOver();
}

void TInputPoller::NotifyInputs()
{
    IMainForm* form = global_.MainForm;
    if (ButtonsChanged.exchange(false) && form)
        form->SetButtonsPort(ButtonsPort.load());
    if (PowerChanged.exchange(false) && form)
        form->SetPowerPort(PowerPort.load());
}

void TInputPoller::HandOver()
{
    {
        QMutexLocker lock(&mutex_);
        handOverDone_ = false;
    }
    handOverPending_.store(true);
    // Queued, not blocking: the GUI thread may itself be waiting in Stop(), and
    // then this wait must end on the stop request instead.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!Stopping())
                NotifyInputs();
            QMutexLocker lock(&mutex_);
            handOverDone_ = true;
            wake_.wakeAll();
        },
        Qt::QueuedConnection);
    QMutexLocker lock(&mutex_);
    while (!handOverDone_ && !Stopping())
        wake_.wait(&mutex_);
    handOverPending_.store(false);
}

bool TInputPoller::WaitOrStop()
{
    QDeadlineTimer deadline(period_);
    QMutexLocker lock(&mutex_);
    while (!Stopping() && !deadline.hasExpired())
        wake_.wait(&mutex_, deadline);
    return Stopping();
}

}  // namespace norva
