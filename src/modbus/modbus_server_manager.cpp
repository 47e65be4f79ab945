#include "modbus/modbus_server_manager.h"

#include "core/command_runner.h"
#include "core/log.h"
#include "core/on_exit.h"
#include "core/settings.h"
#include "modbus/modbus_map.h"
#include "modbus/modbus_tcp_server.h"

#include <exception>

namespace norva {

TModBusServerManager::TModBusServerManager(TAliase* eventContext, TLog* log, std::shared_ptr<IModBusModel> model,
                                           ICommandRunner& runner, TSettings* settings, std::uint16_t port)
    : IModBusServerManager(eventContext, log),
      model_(std::move(model)),
      runner_(runner),
      settings_(settings),
      log_(log),
      server_(std::make_unique<TModBusTcpServer>(static_cast<IModBusRequestHandler&>(*this), log, port)),
      applier_(
          *model_, runner, [this](const QString& line) { AddLogLine(line); },
          [this](const QString& line) { Log(line); })
{
}

TModBusServerManager::~TModBusServerManager() { server_->Stop(); }

bool TModBusServerManager::SetActive(bool on)
{
    if (!on) {
        server_->Stop();
        return true;
    }
    return server_->Start();
}

bool TModBusServerManager::SetListenPort(std::uint16_t port)
{
    if (server_->Listening())
        return false;
    server_ = std::make_unique<TModBusTcpServer>(static_cast<IModBusRequestHandler&>(*this), log_, port);
    return true;
}

bool TModBusServerManager::Active() const { return server_->Listening(); }

std::uint16_t TModBusServerManager::Port() const { return server_->Port(); }

int TModBusServerManager::ConnectionCount() const { return server_->ConnectionCount(); }

void TModBusServerManager::Shutdown() { server_->Stop(); }

void TModBusServerManager::Process()
{
    if (Busy.load())
        return;
    FlushLog();
    ApplyQueuedWrites();
    if (model_->Loaded())
        RefreshReadCache();
}

void TModBusServerManager::RefreshReadCache()
{
    std::vector<std::uint16_t> fresh;
    try {
        fresh = TModBusRegisterMap(*model_).Build();
    } catch (const std::exception& e) {
        refreshFailed_.Fail(log_, QStringLiteral("Modbus TCP: ошибка обновления регистров, остаются прежние значения: %1")
                                      .arg(QString::fromUtf8(e.what())));
        return;
    }
    {
        std::unique_lock lock(cacheLock_);
        cache_.swap(fresh);
    }
    refreshFailed_.Recover(log_, QStringLiteral("Modbus TCP: регистры снова обновляются"));
}

std::uint16_t TModBusServerManager::GetCachedRegister(int reg) const
{
    const int index = reg - kModBusFirstRegister;
    if (reg > kModBusLastRegister || index < 0 || index >= static_cast<int>(cache_.size()))
        return 0;
    return cache_[static_cast<size_t>(index)];
}

void TModBusServerManager::OnReadHoldingRegisters(int start, int count, std::uint16_t* values)
{
    std::shared_lock lock(cacheLock_);
    for (int i = 0; i < count; ++i)
        values[i] = GetCachedRegister(start - 1 + i);
}

int TModBusServerManager::OnWriteRegisters(int start, int count, const std::uint16_t* values, const QString& peer)
{
    if (model_->EngineBusy())
        return kModBusIllegalAddress;
    HoldBusy();
    TOnExit release([this] { ReleaseBusy(); });
    auto msg = std::make_unique<tModBusMsg>();
    msg->start = start;
    msg->count = std::min(count, kModBusMaxValues);
    std::copy(values, values + msg->count, msg->values.begin());
    msg->peer = peer;
    {
        std::lock_guard lock(lock_);
        if (writeQueue_.size() < kMaxQueuedWrites) {
            writeQueue_.push_back(std::move(msg));
            msg = nullptr;
        }
    }
    if (msg) {
        queueFull_.Fail(log_, QStringLiteral("Modbus TCP: очередь записи полна (%1), запись от %2 отклонена")
                                  .arg(kMaxQueuedWrites)
                                  .arg(peer));
        return kModBusIllegalAddress;
    }
    queueFull_.Recover(log_, QStringLiteral("Modbus TCP: очередь записи снова принимает, отклонено записей"));
    return 0;
}

size_t TModBusServerManager::QueuedWrites() const
{
    std::lock_guard lock(lock_);
    return writeQueue_.size();
}

void TModBusServerManager::HoldBusy()
{
    std::lock_guard lock(busyLock_);
    ++busyHolders_;
    Busy.store(true);
}

void TModBusServerManager::ReleaseBusy()
{
    std::lock_guard lock(busyLock_);
    if (--busyHolders_ == 0)
        Busy.store(false);
}

void TModBusServerManager::ApplyQueuedWrites()
{
    std::deque<std::unique_ptr<tModBusMsg>> queued;
    {
        std::lock_guard lock(lock_);
        queued.swap(writeQueue_);
    }
    for (const auto& msg : queued) {
        try {
            applier_.ApplyWrite(*msg);
        } catch (const std::exception& e) {
            AddLogLine(QStringLiteral("ModBusServer write reg error") + QString::fromUtf8(e.what()));
        }
    }
}

void TModBusServerManager::AddLogLine(const QString& text)
{
    if (Debug())
        logQueue_ << text;
}

void TModBusServerManager::FlushLog()
{
    if (!Debug())
        return;
    const QStringList lines = std::exchange(logQueue_, {});
    for (const QString& line : lines)
        Log(line);
}

bool TModBusServerManager::SetPort(std::uint16_t port)
{
    const QString text = QString::number(port);
    RunCommand(runner_, {QStringLiteral("sudo"), QStringLiteral("redir"), QLatin1Char(':') + text,
                         QLatin1Char(':') + QString::number(Port())});
    if (settings_)
        settings_->IniWriteString(QStringLiteral("ModbusTcp"), QStringLiteral("Port"), text);
    return false;
}

}  // namespace norva
