#pragma once

#include "core/clock.h"
#include "core/device_services.h"
#include "core/episode.h"
#include "core/log_episode.h"
#include "core/manager.h"
#include "core/work_budget.h"

#include <QHostAddress>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>

#include "devices/udp_listener.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace norva {

class IPeerObject;
class TGlobal;
class TNetworkStateReadThread;
class TManagerDispatcher;
struct TPeerText;

struct TUdpOptions {
    std::uint16_t localPort = 2281;  // the first listener
    std::uint16_t peerPort = 2283;   // the second listener
    // Every datagram's destination: the peers' second listener. Apart from
    // peerPort only so that a test peer can listen beside the panel on one host.
    std::uint16_t sendPort = 2283;
    std::chrono::milliseconds queueInterval{500};
    // Texts waiting beyond this are dropped: a flooding peer cannot exhaust the
    // panel. A zone event arriving at a full queue takes a waiting request's place.
    std::size_t queueLimit = 1000;
    // Zone events have their own bound; one past it is dropped and counted.
    std::size_t zoneEventLimit = 1000;
    // One processing turn of the GUI thread; the rest follows on the next turn.
    int budgetItems = TWorkBudget::kItems;
    std::chrono::milliseconds budgetTime = TWorkBudget::kTime;
    // Called as each processing turn starts: a test makes the handling slow with it.
    std::function<void()> turnStarts = {};
    // Whether a source address is one of this panel's own; unset: loopback or
    // an address of one of its interfaces.
    std::function<bool(const QHostAddress&)> ownAddress = {};
    // A neighbour using this panel's name is logged again after this long without its texts.
    std::chrono::seconds nameTwinQuiet{60};
    const IClock* clock = nullptr;  // the steady clock when not set
    // Each listener's socket buffer: a neighbour's burst waits there while the
    // GUI thread is busy with one turn of something else. As many short
    // datagrams as both queues hold, at the kernel's cost of about 1 KiB each.
    int receiveBuffer = 2 * 1024 * 1024;
    // The most one read pass takes; 0: all that the socket's buffer can hold.
    int readBatch = 0;
    bool linkWatcher = true;
    std::chrono::milliseconds linkPeriod{250};
};

// The UDP peer link, slot 20 ("Udp_manager"): wraps outgoing texts in the
// project's envelope, sends them to every configured peer, and answers the
// requests of peers about loops, registers and zones. It owns the network
// link watcher. Everything runs on the GUI thread.
class TUDPManager : public TManager, public IUdpSender {
public:
    TUDPManager(TGlobal& global, TManagerDispatcher& registry, TUdpOptions options = {});
    ~TUDPManager() override;

    // Does nothing: the link is used through its operations.
    bool HandleMessage(int code, const QString& text) override;
    void Shutdown() override;

    void Broadcast(const QString& payload);
    void Send(const QString& payload) { Broadcast(payload); }
    // The addressee is not used: the envelope reads "adress=All".
    void SendTo(const QString& address, const QString& payload) override;
    void BroadcastAddressed(const QString& address, const QString& payload) override;
    void SendToPeer(const QString& peer, const QString& payload);
    void SendToPeerAddressed(const QString& peer, const QString& addressee, const QString& payload);

    // One received (or typed) text. From a neighbour it comes through
    // HandleWaiting, which charges what it queues to that neighbour.
    void ProcessIncoming(const QString& text);
    // The names of the requests ProcessIncoming handles.
    static QStringList RequestKinds();
    // The one entry of a neighbour's text (at `source`): whatever it queues to
    // the co-processor is the neighbour's, within its part of the send queue.
    void HandleWaiting(const QString& text, const QString& source);
    // Processes a budget of the waiting texts, oldest first; the rest on the next turn.
    void QueueTimer();
    // A datagram from `source`; false when it is dropped.
    bool Receive(const QHostAddress& source, const QByteArray& datagram);

    const QStringList& Peers() const { return peers_; }
    const QString& NodeName() const { return nodeName_; }
    const QString& ProjectName() const { return projectName_; }
    const QString& LastSent() const { return lastSent_; }
    std::size_t QueueSize() const { return queue_.size(); }
    std::size_t ZoneEventsWaiting() const { return zoneEventsWaiting_; }
    // Requests dropped since the queue last had room.
    int DroppedInEpisode() const { return flood_.Count(); }
    // Zone events dropped since their bound was last clear.
    int ZoneEventsDroppedInEpisode() const { return zoneFlood_.Count(); }
    // The source is this panel itself (its datagrams coming back).
    bool OwnAddress(const QHostAddress& source);
    bool ListenerBound(int which) const;
    // 0: the first listener, 1: the second.
    TUdpListener& Listener(int which) { return which == 0 ? listenerA_.socket : listenerB_.socket; }
    // Datagrams the kernel dropped on a listener since the panel last found its
    // queue empty without new drops; 0 when no drop episode runs.
    std::uint64_t KernelDropsInEpisode(int which) const;
    TNetworkStateReadThread* LinkWatcher() const { return watcher_.get(); }

private:
    void LoadPeers();
    void AppendPeers(const QString& table);
    void ReadNodeName();
    struct TListener;
    void Listen(TListener& listener, std::uint16_t port, bool second);
    void PassEnded(TListener& listener, bool drained);
    void Received(const QHostAddress& source, const QByteArray& datagram);
    bool IsPeer(const QHostAddress& source) const;
    bool Enqueue(const QString& text, bool zoneEvent, const QString& source);
    void RequestDropped();
    void NameTwin(const QHostAddress& source);
    void ContinueLater();

    void Reply(const QString& requester, const QStringList& items);
    // The requests a neighbour may send, by the name in "request=": the one
    // table ProcessIncoming dispatches from.
    struct TRequestKind {
        const char* name;
        void (TUDPManager::*handle)(const TPeerText& text);
    };
    static const TRequestKind kRequestKinds[];
    void SyncLoop(const TPeerText& text);
    void LoopStatus(const TPeerText& text);
    void Online(const TPeerText& text);
    void ZoneReset(const TPeerText& text);
    void ZoneEvent(const TPeerText& text);
    void SyncShleyf(const TPeerText& text, bool withStatus);
    void SyncAll(const TPeerText& text);
    void GetData(const TPeerText& text);
    void Command(const TPeerText& text);

    struct TTarget;
    bool FindTarget(const TPeerText& text, TTarget* target) const;

    TGlobal& global_;
    TManagerDispatcher& registry_;
    TUdpOptions options_;
    QStringList peers_;
    QList<QHostAddress> peerAddresses_;  // the peers that are addresses, for the source test
    QString nodeName_;
    QString lastSent_;
    QString projectName_;
    struct TListener {
        explicit TListener(TUDPManager* owner);
        TUdpListener socket;
        std::uint64_t dropsSeen = 0;
        TEpisode dropEpisode;  // its amount: the datagrams the kernel dropped
    };
    TListener listenerA_{this};
    TListener listenerB_{this};
    QUdpSocket sender_;
    const IClock& clock_;
    QTimer queueTimer_;
    struct TWaiting {
        QString text;
        bool zoneEvent = false;
        QString source;  // the neighbour's address
    };
    std::deque<TWaiting> queue_;
    QSet<QString> waiting_;  // the texts of queue_, to find a duplicate at once
    std::size_t zoneEventsWaiting_ = 0;
    TLogEpisode flood_;
    TLogEpisode zoneFlood_;
    bool processing_ = false;
    QList<QHostAddress> interfaceAddresses_;
    std::chrono::steady_clock::time_point interfacesRead_{};
    // Per peer address: when it last sent a text in this panel's name.
    std::map<QString, std::chrono::steady_clock::time_point> nameTwins_;
    std::unique_ptr<TNetworkStateReadThread> watcher_;
};

}  // namespace norva
