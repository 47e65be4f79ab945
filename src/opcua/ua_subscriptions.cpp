#include "opcua/ua_subscriptions.h"

namespace norva {

std::uint32_t TUaIdPool::Take()
{
    for (size_t i = 0; i < taken.size(); ++i) {
        if (!taken[i]) {
            taken[i] = true;
            return std::uint32_t(i + 1);
        }
    }
    taken.push_back(true);
    return std::uint32_t(taken.size());
}

void TUaIdPool::Release(std::uint32_t id)
{
    if (id >= 1 && id <= taken.size())
        taken[id - 1] = false;
}

TUaSessionSubscriptions::TUaSessionSubscriptions(std::shared_ptr<TUaIdPool> ids) : ids_(std::move(ids)) {}

TUaSessionSubscriptions::~TUaSessionSubscriptions()
{
    for (const auto& [id, s] : subscriptions_)
        ids_->Release(id);
}

TUA_Subscr* TUaSessionSubscriptions::Find(std::uint32_t id) const
{
    auto it = subscriptions_.find(id);
    return it == subscriptions_.end() ? nullptr : it->second.get();
}

std::uint32_t TUaSessionSubscriptions::Create(int limit)
{
    if (Count() >= limit)
        return 0;
    const std::uint32_t id = ids_->Take();
    auto s = std::make_unique<TUA_Subscr>();
    s->State = SS_CREATING;
    s->FirstAnswer = true;
    subscriptions_[id] = std::move(s);
    return id;
}

bool TUaSessionSubscriptions::Remove(std::uint32_t id)
{
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end())
        return false;
    subscriptions_.erase(it);
    ids_->Release(id);
    return true;
}

}  // namespace norva
