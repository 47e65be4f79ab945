/*
 * Keeps one session's subscriptions and adds up the memory that their queued values and retained
 * messages hold. Ids come from a pool held by shared pointer, so sessions given the same pool
 * never use one id at the same time. Create takes an id, and Remove or the destructor gives it
 * back. The byte totals are estimates, counted afresh on each call.
 */
#include "opcua/ua_subscriptions.h"

#include <algorithm>

namespace norva {
namespace {

// A text's heap block beside its characters: header, terminator, rounding.
constexpr std::int64_t kTextBlock = 48;

}  // namespace

std::int64_t UaHeldBytes(const TUA_Valstr& value)
{
    // The record twice: a list grows ahead of its entries.
    return 2 * std::int64_t(sizeof(TUA_Valstr)) + 2 * value.Value.size() + kTextBlock;
}

// Hands out the lowest free id: with 1 and 3 taken it returns 2. Ids start at 1, which leaves 0
// free for Create to signal refusal.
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
    // Zero and ids never handed out are ignored.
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
    // Checked before Take, so a refusal uses up no id.
    if (Count() >= limit)
        return 0;
    const std::uint32_t id = ids_->Take();
    auto s = std::make_unique<TUA_Subscr>();
    s->State = SS_CREATING;
    s->FirstAnswer = true;
    subscriptions_[id] = std::move(s);
    return id;
}

int TUaSessionSubscriptions::ItemCount() const
{
    int n = 0;
    // Empty slots in Items are not counted.
    for (const auto& [id, s] : subscriptions_)
        n += int(std::count_if(s->Items.begin(), s->Items.end(), [](const auto& item) { return bool(item); }));
    return n;
}

std::int64_t TUaSessionSubscriptions::QueuedBytes() const
{
    std::int64_t bytes = 0;
    for (const auto& [id, s] : subscriptions_) {
        for (const auto& item : s->Items) {
            if (!item)
                continue;
            for (const TUA_Valstr& v : item->ValueQueue)
                bytes += UaHeldBytes(v);
        }
    }
    return bytes;
}

std::int64_t TUaSessionSubscriptions::RetainedBytes() const
{
    std::int64_t bytes = 0;
    for (const auto& [id, s] : subscriptions_) {
        for (const QString& m : s->RetransmissionQueue)
            bytes += std::int64_t(sizeof(QString)) + 2 * m.size() + kTextBlock;
    }
    return bytes;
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
