#pragma once

#include <QString>

#include <map>
#include <mutex>

namespace norva {

// The part of the co-processor's send queue that lines caused by remote
// clients (Modbus connections, OPC UA sessions, neighbours, TCP link clients)
// may hold, so that what the alarm logic sends always has room and is never
// queued behind them. A remote request reserves the lines it will queue before
// it acts and is refused whole when they do not fit, where it came in; a line
// queued past what its request reserved takes room of its own or is refused.
//
// The share is divided among the clients that hold lines: a client that holds
// lines may hold its part (the share over the clients holding lines); a client
// that holds none gets a request of up to the share in. Together they never
// hold more than twice the share, and one client's backlog never shuts
// another out.
class TRemoteSendShare {
public:
    // A quarter of the send queue: at the link's 100 lines a second what
    // clients hold is sent within 25 s, before a line grows too old (30 s).
    static constexpr int kDefaultLines = 2500;

    explicit TRemoteSendShare(int lines = kDefaultLines) : share_(lines) {}

    int Share() const { return share_; }
    // The most remote lines held at once: the share, and once more for the
    // requests of clients that held none.
    int Bound() const { return 2 * share_; }
    // Remote lines queued plus the reserved ones not queued yet.
    int Held() const;
    int HeldBy(const QString& client) const;
    // Clients that hold lines now.
    int Clients() const;

    // Any thread: takes room for `lines` lines of `client`. False when they
    // do not fit its part; the refusal is counted.
    bool Reserve(const QString& client, int lines);
    // Room reserved and not used, or a line of the client that left the queue.
    void Release(const QString& client, int lines);

    // Requests refused since the last call.
    int TakeRefused();

private:
    const int share_;
    mutable std::mutex mutex_;
    std::map<QString, int> clients_;  // clients holding lines; guarded by mutex_
    int held_ = 0;                    // guarded by mutex_
    int refused_ = 0;                 // guarded by mutex_
};

// Marks what the GUI thread queues to the co-processor while it lives as the
// lines of one remote client's request, and holds what the request reserved:
// lines take the reservation as they are queued, the rest goes back at the
// end. Each protocol opens one at its entry, for every kind of request.
class TRemoteRequest {
public:
    // `share` may be null (no send queue); `reserved` was taken of it for `client`.
    TRemoteRequest(TRemoteSendShare* share, QString client, int reserved = 0)
        : share_(share), client_(std::move(client)), left_(reserved), outer_(current_)
    {
        current_ = this;
    }
    ~TRemoteRequest()
    {
        current_ = outer_;
        if (share_ && left_ > 0)
            share_->Release(client_, left_);
    }
    TRemoteRequest(const TRemoteRequest&) = delete;
    TRemoteRequest& operator=(const TRemoteRequest&) = delete;

    // The request the GUI thread is handling; null for the panel's own work.
    static TRemoteRequest* Current() { return current_; }

    const QString& Client() const { return client_; }
    TRemoteSendShare* Share() const { return share_; }

    // Reserves `lines` more for this request before it acts; false when they
    // do not fit the client's part (the request is then refused whole).
    bool Reserve(int lines)
    {
        if (!share_ || lines <= 0)
            return true;
        if (!share_->Reserve(client_, lines))
            return false;
        left_ += lines;
        return true;
    }

    // One line of the request is queued: true when it used a reserved line
    // of `share`, false when it needs room of its own.
    bool TakeReserved(const TRemoteSendShare* share)
    {
        if (share != share_ || left_ <= 0)
            return false;
        --left_;
        return true;
    }

private:
    TRemoteSendShare* share_;
    const QString client_;
    int left_;
    TRemoteRequest* outer_;
    static thread_local TRemoteRequest* current_;
};

}  // namespace norva
