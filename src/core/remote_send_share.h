#pragma once

#include <atomic>

namespace norva {

// The part of the co-processor's send queue that lines caused by remote
// clients (Modbus, OPC UA, a neighbour's commands) may hold, so that what the
// alarm logic sends always has room and is never queued behind them. A remote
// request reserves the lines it will queue before it acts and is refused
// whole when they do not fit, where it came in.
class TRemoteSendShare {
public:
    // A quarter of the send queue: at the link's 100 lines a second what
    // clients hold is sent within 25 s, before a line grows too old (30 s).
    static constexpr int kDefaultLines = 2500;

    explicit TRemoteSendShare(int lines = kDefaultLines) : share_(lines) {}

    int Share() const { return share_; }
    // Remote lines queued plus the reserved ones not queued yet.
    int Held() const { return held_.load(); }

    // Any thread: takes room for `lines` remote lines. False when they would
    // pass the share; the refusal is counted.
    bool Reserve(int lines)
    {
        int held = held_.load();
        do {
            if (held + lines > share_) {
                refused_.fetch_add(1);
                return false;
            }
        } while (!held_.compare_exchange_weak(held, held + lines));
        return true;
    }
    // Room reserved and not used.
    void Release(int lines) { held_.fetch_sub(lines); }

    // The send queue's side: a remote line entered without a reservation of
    // its own (a request that queued more than it said), and one that left.
    void Entered() { held_.fetch_add(1); }
    void Left() { held_.fetch_sub(1); }

    // Requests refused since the last call.
    int TakeRefused() { return refused_.exchange(0); }

private:
    const int share_;
    std::atomic<int> held_{0};
    std::atomic<int> refused_{0};
};

// Marks what the GUI thread queues to the co-processor while it lives as the
// lines of one remote request, and holds what the request reserved: lines
// take the reservation as they are queued, the rest goes back at the end.
class TRemoteRequest {
public:
    // `share` may be null (no send queue); `reserved` was taken of it.
    TRemoteRequest(TRemoteSendShare* share, int reserved)
        : share_(share), left_(reserved), outer_(current_)
    {
        current_ = this;
    }
    ~TRemoteRequest()
    {
        current_ = outer_;
        if (share_ && left_ > 0)
            share_->Release(left_);
    }
    TRemoteRequest(const TRemoteRequest&) = delete;
    TRemoteRequest& operator=(const TRemoteRequest&) = delete;

    // The request the GUI thread is handling; null for the panel's own work.
    static TRemoteRequest* Current() { return current_; }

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
    int left_;
    TRemoteRequest* outer_;
    static thread_local TRemoteRequest* current_;
};

}  // namespace norva
