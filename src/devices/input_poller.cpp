/*
 * Runs a loop that reads two expander ports, rewrites their pull-up registers and sleeps for a
 * period. PollPort leaves a changed byte and its flag in atomics and hands NotifyInputs to the GUI
 * thread, which passes the flagged bytes to the main window. Sleeps and hand-overs both go through
 * handOver_, so stopping that releases the thread from either.
 */
#include "devices/input_poller.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "devices/i2c_bus.h"
#include "devices/rs_manager.h"

#include <QScopeGuard>

namespace norva {
namespace {

constexpr uint kPollerStackSize = 4 * 1024 * 1024;

QString PortHex(int address) { return QStringLiteral("%1").arg(address, 2, 16, QLatin1Char('0')); }

}  // namespace

TInputPoller::TInputPoller(TGlobal& global, std::chrono::milliseconds period)
    : global_(global),
      period_(period),
      bus_(global.I2cBus),
      overSerial_(ExpandersBehindCoprocessor(global.ManagerDispatcher.get()))
{
    setStackSize(kPollerStackSize);
}

TInputPoller::~TInputPoller() { Stop(); }

void TInputPoller::Stop()
{
    // The loop ends once handOver_ is stopping, so calling wait() first would block the GUI
    // thread.
    handOver_.Stop();
    wait();
    handOver_.AfterJoin();
}

void TInputPoller::run()
{
    const auto ended = qScopeGuard([this] { handOver_.WorkerEnded(); });
    TPort buttons{kButtonsAddress, ButtonsPort, ButtonsChanged};
    TPort power{kPowerAddress, PowerPort, PowerChanged};
    while (!Stopping()) {
        PollPort(buttons);
        WritePullUps(kButtonsAddress, kButtonsPullUps);
        if (Stopping())
            break;
        PollPort(power);
        WritePullUps(kPowerAddress, kPowerPullUps);
        cycles_.fetch_add(1);
        if (!handOver_.Sleep(period_))
            break;
    }
}

void TInputPoller::PollPort(TPort& port)
{
    // Behind the co-processor the expanders cannot be read: they read 255 there.
    const int value = overSerial_ ? 255 : bus_ ? bus_->BusReadReg(port.address, kPortReg) : -1;
    if (value < 0) {
        if (port.failures.Opens())
            global_.Log(QStringLiteral("Опрос входов: не удалось прочитать порт расширителя 0x%1").arg(PortHex(port.address)));
        return;
    }
    if (const int failures = port.failures.End().count)
        global_.Log(QStringLiteral("Опрос входов: порт расширителя 0x%1 снова читается, неудачных чтений: %2")
                        .arg(PortHex(port.address))
                        .arg(failures));
    // A failed read leaves previous alone, so a port that reads 0xFE before and after a failure is
    // reported once. Over the serial link the constant 255 equals the starting value and is never
    // reported.
    if (value == port.previous)
        return;
    port.previous = value;
    // The value goes in before its flag, so whoever sees the flag finds the byte ready.
    port.value.store(std::uint8_t(value));
    port.changed.store(true);
    handOver_.Run([this] { NotifyInputs(); });
}

void TInputPoller::WritePullUps(int address, int value)
{
    if (!bus_)
        return;
    if (overSerial_)
        handOver_.Run([this, address, value] { bus_->I2cWriteReg(address, kPullUpReg, value); });
    else
        bus_->BusWriteReg(address, kPullUpReg, value);
}

void TInputPoller::NotifyInputs()
{
    IMainForm* form = global_.MainForm;
    // The flag is cleared before the byte is loaded: a change landing in between sets it again and
    // is delivered by the next run.
    if (ButtonsChanged.exchange(false) && form)
        form->SetButtonsPort(ButtonsPort.load());
    if (PowerChanged.exchange(false) && form)
        form->SetPowerPort(PowerPort.load());
}

}  // namespace norva
