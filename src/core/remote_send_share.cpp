#include "core/remote_send_share.h"

#include <algorithm>
#include <utility>

namespace norva {

thread_local TRemoteRequest* TRemoteRequest::current_ = nullptr;

int TRemoteSendShare::Held() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

int TRemoteSendShare::HeldBy(const QString& client) const
{
    std::lock_guard lock(mutex_);
    const auto it = clients_.find(client);
    return it == clients_.end() ? 0 : it->second;
}

int TRemoteSendShare::Clients() const
{
    std::lock_guard lock(mutex_);
    return int(clients_.size());
}

bool TRemoteSendShare::Reserve(const QString& client, int lines)
{
    if (lines <= 0)
        return true;
    std::lock_guard lock(mutex_);
    const auto it = clients_.find(client);
    const int own = it == clients_.end() ? 0 : it->second;
    // Nothing of this client waits: others' backlogs do not keep it out.
    // Otherwise it keeps to its part, whatever the others hold: their parts
    // shrink as clients come, and what they held before leaves in its time.
    const int part = share_ / std::max<int>(1, int(clients_.size()));
    const bool fits = lines <= share_ && held_ + lines <= Bound() && (own == 0 || own + lines <= part);
    if (!fits) {
        ++refused_;
        return false;
    }
    held_ += lines;
    clients_[client] = own + lines;
    return true;
}

void TRemoteSendShare::Release(const QString& client, int lines)
{
    if (lines <= 0)
        return;
    std::lock_guard lock(mutex_);
    const auto it = clients_.find(client);
    if (it == clients_.end())
        return;
    const int released = std::min(lines, it->second);
    held_ -= released;
    it->second -= released;
    if (it->second == 0)
        clients_.erase(it);
}

int TRemoteSendShare::TakeRefused()
{
    std::lock_guard lock(mutex_);
    return std::exchange(refused_, 0);
}

}  // namespace norva
