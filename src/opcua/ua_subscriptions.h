#pragma once

// A session's subscriptions. Subscription ids are unique across the server:
// a session that names another session's id finds nothing.

#include "opcua/ua_server_objects.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace norva {

// The server's subscription ids; a freed id is taken again first.
struct TUaIdPool {
    std::uint32_t Take();
    void Release(std::uint32_t id);

    std::vector<bool> taken;
};

// The memory a queued value holds: its record, its text and the text's
// block; an estimate on the high side, so a bound on it holds.
std::int64_t UaHeldBytes(const TUA_Valstr& value);

class TUaSessionSubscriptions {
public:
    explicit TUaSessionSubscriptions(std::shared_ptr<TUaIdPool> ids);
    ~TUaSessionSubscriptions();
    TUaSessionSubscriptions(const TUaSessionSubscriptions&) = delete;
    TUaSessionSubscriptions& operator=(const TUaSessionSubscriptions&) = delete;

    // Nothing for an id this session does not hold.
    TUA_Subscr* Find(std::uint32_t id) const;
    // A new subscription in state Creating; 0 and nothing made when the
    // session already holds `limit` of them.
    std::uint32_t Create(int limit);
    // Drops the subscription with its items and retained messages.
    bool Remove(std::uint32_t id);

    int Count() const { return int(subscriptions_.size()); }
    // Monitored items of all the session's subscriptions.
    int ItemCount() const;
    // What the items' value queues hold, by UaHeldBytes.
    std::int64_t QueuedBytes() const;
    // What the messages kept for acknowledgement hold.
    std::int64_t RetainedBytes() const;
    // The subscription the last Publish answer went to; the next goes to another in turn.
    std::uint32_t LastServed = 0;
    bool Empty() const { return subscriptions_.empty(); }
    // In id order.
    const std::map<std::uint32_t, std::unique_ptr<TUA_Subscr>>& All() const { return subscriptions_; }

private:
    std::shared_ptr<TUaIdPool> ids_;
    std::map<std::uint32_t, std::unique_ptr<TUA_Subscr>> subscriptions_;
};

}  // namespace norva
