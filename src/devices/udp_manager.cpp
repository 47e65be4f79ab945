/*
 * Exchanges text datagrams with neighbouring panels: it sends envelopes to the configured peers
 * and carries out or answers what they ask. An arriving datagram is filtered by source, own echo
 * and duplicates, then waits in a bounded queue where zone events take precedence over requests
 * for room. A timer turn works off a budgeted part of that queue, checks project and addressee,
 * and picks a handler from a table. Handlers reach loops, devices and messages through the
 * registry. Their replies go out to the whole peer list with the requester named inside.
 */
#include "devices/udp_manager.h"

#include "core/aliase.h"
#include "core/command_lines.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/model_services.h"
#include "devices/network_state_read_thread.h"
#include "devices/peer_envelope.h"

#include <QFile>
#include <QNetworkInterface>

namespace norva {

namespace {
// The addressee that ProcessIncoming accepts besides the panel's own name; SendToPeer writes it
// into its envelopes.
const QString kAll = QStringLiteral("All");

// Reserves what a neighbour's request will queue before it acts; false when
// the neighbour's part has no room and the request is dropped whole (the share
// counts it and the send queue logs the episode). Own work reserves nothing.
bool ReservePeerLines(int lines)
{
    TRemoteRequest* request = TRemoteRequest::Current();
    return !request || request->Reserve(lines);
}

}  // namespace

// What a request points at: a loop, a device on it, or a sub-channel of that device. FindTarget
// fills it from the top down, and the pointers are borrowed for the length of one handler.
struct TUDPManager::TTarget {
    IPeerLoop* loop = nullptr;
    IPeerDevice* device = nullptr;
    IPeerObject* sub = nullptr;
    IPeerObject* Object() const
    {
        // The deepest level wins, because the levels above it are set as well.
        if (sub)
            return sub;
        if (device)
            return device;
        return loop;
    }
};

// The clock is chosen from options_ and not from the parameter, which has been moved from by then;
// options_ must therefore be declared before clock_ in the class.
TUDPManager::TUDPManager(TGlobal& global, TManagerDispatcher& registry, TUdpOptions options)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      registry_(registry),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : TSteadyClock::Instance())
{
    queueTimer_.setInterval(options_.queueInterval);
    QObject::connect(&queueTimer_, &QTimer::timeout, [this] { QueueTimer(); });
    if (options_.linkWatcher) {
        watcher_ = std::make_unique<TNetworkStateReadThread>(global_, options_.linkPeriod);
        watcher_->Start();
    }

    // Peers and name come before the sockets open: Listen logs the name, and Receive compares each
    // datagram with both.
    LoadPeers();
    ReadNodeName();
    Listen(listenerA_, options_.localPort, false);
    Listen(listenerB_, options_.peerPort, true);
}

TUDPManager::~TUDPManager() { Shutdown(); }

// Handles no message code at all; the work here is driven by the sockets and the queue timer.
bool TUDPManager::HandleMessage(int /*code*/, const QString& /*text*/) { return false; }

void TUDPManager::Shutdown()
{
    if (watcher_)
        watcher_->Stop();
    // Texts still queued stay unhandled after this, since only the timer's turns take them out.
    queueTimer_.stop();
    listenerA_.socket.Close();
    listenerB_.socket.Close();
}

void TUDPManager::LoadPeers()
{
    // Without a configuration database the peer list stays empty: IsPeer then refuses every source
    // and Broadcast sends nothing.
    TfastWithCacheDB* db = global_.ConfigDB.get();
    if (!db || !db->HasFile())
        return;
    if (db->TableExists(QStringLiteral("ppkp"))) {
        projectName_ = db->SelectString(QStringLiteral("SELECT DISTINCT project_name FROM PPKP WHERE ppkp_id = ?"),
                                        {global_.CurrentPPKPID});
        DebugLog(QStringLiteral("UDPManager имя сетевого проекта:") + projectName_);
    }
    // Tells whether a table exists, not whether it held addresses; a table without rows logs a
    // count of 0.
    bool anyTable = false;
    for (const QString& table : {QStringLiteral("params"), QStringLiteral("params_ciu")}) {
        if (db->TableExists(table)) {
            anyTable = true;
            AppendPeers(table);
        }
    }
    if (anyTable)
        DebugLog(QStringLiteral("UDPManager загружен список IP Адресов кол-во %1 %2").arg(peers_.size()).arg(peers_.join(u';')));
    else
        DebugLog(QStringLiteral("UDPManager Список IP Адресов Пуст"));
}

void TUDPManager::AppendPeers(const QString& table)
{
    for (const QString& key : {QStringLiteral("ipv4a"), QStringLiteral("ipv4b")}) {
        QStringList values;
        // The table name is one of two fixed words; the key is bound.
        global_.ConfigDB->SelectColumn(QStringLiteral("SELECT value FROM %1 WHERE pkey = ?").arg(table), &values, {key});
        for (const QString& value : values) {
            const QString peer = value.trimmed();
            if (peer.isEmpty())
                continue;
            // The text goes on the sending list even when it does not parse; only parsed addresses
            // go on the list IsPeer checks. SendToPeerAddressed skips the unparsed ones again.
            peers_ << peer;
            const QHostAddress address(peer);
            if (address.isNull())
                Log(QStringLiteral("UDP: адрес соседа \"%1\" из таблицы %2 не является IP-адресом, он не будет услышан")
                        .arg(peer, table));
            else
                peerAddresses_ << address;
        }
    }
}

void TUDPManager::ReadNodeName()
{
    QFile file(global_.Paths.Map(QStringLiteral("/etc/hostname")));
    if (!file.exists()) {
        nodeName_ = QStringLiteral("TestNorva");
        return;
    }
    if (file.open(QIODevice::ReadOnly)) {
        QString line = QString::fromUtf8(file.readLine());
        // readLine keeps the line end. Left in the name, it would keep an envelope's addressee
        // from ever matching.
        while (line.endsWith(u'\n') || line.endsWith(u'\r'))
            line.chop(1);
        nodeName_ = line;
    }
}

// The pass-end callback holds this listener's own address, so a listener must stay where it was
// constructed and may not be copied or moved.
TUDPManager::TListener::TListener(TUDPManager* owner)
    : socket([owner](const QHostAddress& source, const QByteArray& datagram) { owner->Received(source, datagram); },
             [owner, this](int /*read*/, bool drained) { owner->PassEnded(*this, drained); })
{
}

void TUDPManager::Listen(TListener& listener, std::uint16_t port, bool second)
{
    listener.socket.SetBatch(options_.readBatch);
    if (listener.socket.Bind(QHostAddress::AnyIPv4, port, options_.receiveBuffer)) {
        // The baseline for PassEnded, which reports only what the kernel's counter gains after
        // this point.
        listener.dropsSeen = listener.socket.KernelDrops();
        DebugLog(second ? nodeName_ + QStringLiteral(" hosted port:") + QString::number(port) : nodeName_ + QStringLiteral(" hosted"));
        const int granted = listener.socket.ReceiveBuffer();
        // With 0 the system's size was kept, so there is no requested size to compare.
        if (options_.receiveBuffer > 0 && granted < options_.receiveBuffer)
            Log(QStringLiteral("UDP: порт %1: буфер приёма %2 байт вместо %3 (ограничение системы net.core.rmem_max)")
                    .arg(port)
                    .arg(granted)
                    .arg(options_.receiveBuffer));
        return;
    }
    // A port that cannot be bound is not fatal: the other listener and the sending go on without
    // it.
    DebugLog(nodeName_ + QStringLiteral("not hosted"));
    Log(QStringLiteral("Порт UDP %1 занят: %2; сообщения соседних ППКП на этот порт не принимаются")
            .arg(port)
            .arg(listener.socket.ErrorString()));
}

bool TUDPManager::ListenerBound(int which) const
{
    return (which == 0 ? listenerA_ : listenerB_).socket.Bound();
}

std::uint64_t TUDPManager::KernelDropsInEpisode(int which) const
{
    // 0 picks the first listener, any other number the second, as in ListenerBound.
    const TListener& listener = which == 0 ? listenerA_ : listenerB_;
    return std::uint64_t(listener.dropEpisode.Amount());
}

void TUDPManager::Received(const QHostAddress& source, const QByteArray& datagram)
{
    // Receive must stay on the left: it does the queuing and has to run with debugging off too.
    // The text is decoded for the log only when both hold.
    if (Receive(source, datagram) && Debug())
        DebugLog(QStringLiteral("UDPManager A sender_ip:") + source.toString() + QStringLiteral(" recived:msg=") +
                 QString::fromUtf8(datagram));
}

// The kernel drops what does not fit the socket's buffer before the panel sees
// it; its counter is the only trace. An episode ends when a pass finds the
// socket empty and nothing new was dropped.
void TUDPManager::PassEnded(TListener& listener, bool drained)
{
    const std::uint64_t drops = listener.socket.KernelDrops();
    // The counter is cumulative: with 10 already seen and a reading of 14, 4 are fresh. A failed
    // reading gives 0 and so never counts as a loss.
    if (drops > listener.dropsSeen) {
        const std::uint64_t fresh = drops - listener.dropsSeen;
        listener.dropsSeen = drops;
        // Every fresh amount is handed to the episode, but a line is logged only when this opens
        // one; the total follows at its end.
        if (listener.dropEpisode.Opens(std::int64_t(fresh)))
            Log(QStringLiteral("UDP: порт %1: буфер приёма переполнен, ядро отбросило %2 датаграмм соседних ППКП")
                    .arg(listener.socket.Port())
                    .arg(fresh));
        // A pass that found new drops cannot end the episode, even if it also emptied the socket.
        return;
    }
    if (drained) {
        if (const TEpisode::TEnded ended = listener.dropEpisode.End())
            Log(QStringLiteral("UDP: порт %1: приём снова без потерь; за эпизод ядро отбросило датаграмм: %2")
                    .arg(listener.socket.Port())
                    .arg(ended.amount));
    }
}

bool TUDPManager::IsPeer(const QHostAddress& source) const
{
    for (const QHostAddress& peer : peerAddresses_) {
        if (peer.isEqual(source, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

// The panel's own broadcasts come back when its own address is in its peer
// list; they must not take the queue's room from a neighbour's texts. Only
// the panel itself sends from its own addresses, so a neighbour that was
// given this panel's name is still heard.
bool TUDPManager::OwnAddress(const QHostAddress& source)
{
    // A supplied check replaces everything below, the loopback rule included.
    if (options_.ownAddress)
        return options_.ownAddress(source);
    if (source.isLoopback())
        return true;
    // Interfaces gain and lose addresses while the panel runs; they are read
    // again at most once a second, whatever a stranger sends.
    const auto now = clock_.Now();
    // A zero time point means the interfaces were not read yet. After a read at 10.0 s, a call at
    // 10.4 s uses the stored list and one at 11.0 s reads again.
    if (interfacesRead_ == std::chrono::steady_clock::time_point{} || now - interfacesRead_ >= std::chrono::seconds(1)) {
        interfacesRead_ = now;
        interfaceAddresses_ = QNetworkInterface::allAddresses();
    }
    for (const QHostAddress& own : std::as_const(interfaceAddresses_)) {
        if (own.isEqual(source, QHostAddress::TolerantConversion))
            return true;
    }
    return false;
}

void TUDPManager::NameTwin(const QHostAddress& source)
{
    const auto now = clock_.Now();
    const QString address = source.toString();
    const auto it = nameTwins_.find(address);
    // Must be decided before the time is overwritten below, or the gap would come out as zero.
    const bool fresh = it == nameTwins_.end() || now - it->second >= options_.nameTwinQuiet;
    // Each message renews the time, so a twin is named again only after a silence. With a quiet
    // time of 60 s, messages at 0, 50 and 100 s log once and one at 160 s logs again.
    nameTwins_[address] = now;
    if (fresh)
        Log(QStringLiteral("UDP: соседний ППКП с адресом %1 называет себя именем этой панели \"%2\"; его сообщения принимаются")
                .arg(address, nodeName_));
}

// True means the text is waiting in the queue, whether it was added now or stood there already.
bool TUDPManager::Receive(const QHostAddress& source, const QByteArray& datagram)
{
    // Comes first so that a stranger's datagram costs neither decoding nor parsing.
    if (!IsPeer(source))
        return false;
    const QString text = QString::fromUtf8(datagram);
    // Recognises only the echo of the latest envelope; echoes of earlier ones are caught below by
    // sender name and own address together.
    if (text == lastSent_)
        return false;
    const TPeerText parsed = ParsePeerText(text);
    if (parsed.Sender() == nodeName_) {
        if (OwnAddress(source))
            return false;
        // No return here: a neighbour with the same name is logged and its text goes on to the
        // queue.
        NameTwin(source);
    }
    if (!waiting_.contains(text) && !Enqueue(text, parsed.Request() == u"zone_event", source.toString()))
        return false;
    // At a neighbour's rate a queue half full would be full before the
    // interval ends: it is taken on the next turn instead.
    const bool halfFull = 2 * queue_.size() >= options_.queueLimit || 2 * zoneEventsWaiting_ >= options_.zoneEventLimit;
    // With a limit of 100, the 50th waiting text makes the queue half full. A timer already set to
    // zero is left alone, because restarting it on every arrival could keep putting the turn off.
    if (halfFull && !(queueTimer_.isActive() && queueTimer_.interval() == 0))
        ContinueLater();
    else if (!queueTimer_.isActive())
        queueTimer_.start(options_.queueInterval);
    return true;
}

// Shared by a request refused on arrival and one removed for a zone event, so both belong to the
// same flood, which QueueTimer ends once the queue is empty.
void TUDPManager::RequestDropped()
{
    flood_.Fail(&global_.LogSink, QStringLiteral("UDP: очередь входящих сообщений полна (%1), сообщения соседних ППКП отбрасываются")
                                      .arg(options_.queueLimit));
}

// Requests are answered when there is room; a zone event is a fire or a fault
// at a neighbour and is never refused for a request's sake.
bool TUDPManager::Enqueue(const QString& text, bool zoneEvent, const QString& source)
{
    if (zoneEvent) {
        // Checked before anything is evicted, so no request is given up for an event that is then
        // refused.
        if (zoneEventsWaiting_ >= options_.zoneEventLimit) {
            zoneFlood_.Fail(&global_.LogSink,
                            QStringLiteral("UDP: очередь зональных событий соседних ППКП полна (%1), зональные события отбрасываются")
                                .arg(options_.zoneEventLimit));
            return false;
        }
        // If no request can give way, the event is still added. The queue may then exceed
        // queueLimit, with zoneEventLimit as the bound on the events.
        if (queue_.size() >= options_.queueLimit) {
            // The latest request gives way, as if it had come after the queue was
            // full; not the first while it is being processed.
            const auto first = processing_ && !queue_.empty() ? std::next(queue_.begin()) : queue_.begin();
            // Walks from the newest back: of request A, event B, request C, event D it removes C.
            // The front is spared during processing because QueueTimer pops it afterwards and
            // would otherwise pop a text not yet handled.
            for (auto it = queue_.end(); it != first;) {
                --it;
                if (!it->zoneEvent) {
                    // Goes before the erase, which destroys the text; without it the same request
                    // would count as waiting and could not be queued again.
                    waiting_.remove(it->text);
                    queue_.erase(it);
                    RequestDropped();
                    break;
                }
            }
        }
        ++zoneEventsWaiting_;
    } else if (queue_.size() >= options_.queueLimit) {
        RequestDropped();
        return false;
    }
    // The queue, the set of waiting texts and the event count describe the same entries and must
    // change together, here and in QueueTimer.
    queue_.push_back({text, zoneEvent, source});
    waiting_.insert(text);
    return true;
}

// Each turn takes one budget of the queue; a fire line handed over from the
// serial port meanwhile runs before the next.
void TUDPManager::QueueTimer()
{
    // Stopped first; the paths below start it again only when texts remain.
    queueTimer_.stop();
    // A handler that runs the message loop must not start a second run on the same text.
    if (processing_) {
        ContinueLater();
        return;
    }
    // Also tells Enqueue that the front entry is in use.
    processing_ = true;
    if (options_.turnStarts)
        options_.turnStarts();
    TWorkBudget budget(options_.budgetItems, options_.budgetTime);
    while (!queue_.empty() && budget.Take()) {
        // A copy, since its text and kind are still needed after the pop.
        const TWaiting item = queue_.front();
        HandleWaiting(item.text, item.source);
        // Only now: a duplicate arriving while it was processed waits for the next run.
        queue_.pop_front();
        waiting_.remove(item.text);
        if (item.zoneEvent)
            --zoneEventsWaiting_;
    }
    processing_ = false;
    if (!queue_.empty()) {
        ContinueLater();
        return;
    }
    // Reached only with an empty queue: a turn that ends on its budget leaves both floods open, so
    // recovery is not announced while texts still wait.
    flood_.Recover(&global_.LogSink, QStringLiteral("UDP: очередь входящих сообщений снова принимает, до этого сообщения отбрасывались"));
    zoneFlood_.Recover(&global_.LogSink,
                       QStringLiteral("UDP: очередь зональных событий снова принимает, до этого зональные события отбрасывались"));
}

void TUDPManager::ContinueLater()
{
    // A zero timer fires after the sockets and posted calls that wait, so a
    // hand-over that came during this turn runs before the next one.
    queueTimer_.start(0);
}

// --- sending ---

void TUDPManager::Broadcast(const QString& payload)
{
    for (const QString& peer : std::as_const(peers_))
        SendToPeer(peer, payload);
}

void TUDPManager::SendTo(const QString& /*address*/, const QString& payload) { Broadcast(payload); }

// Still sent to every peer; the address only fills the addressee field, and a panel it does not
// name drops the text in ProcessIncoming.
void TUDPManager::BroadcastAddressed(const QString& address, const QString& payload)
{
    for (const QString& peer : std::as_const(peers_))
        SendToPeerAddressed(peer, address, payload);
}

void TUDPManager::SendToPeer(const QString& peer, const QString& payload) { SendToPeerAddressed(peer, kAll, payload); }

void TUDPManager::SendToPeerAddressed(const QString& peer, const QString& addressee, const QString& payload)
{
    // Remembered before the sending, so that Receive can recognise the echo. The string is kept
    // and not the bytes because Receive compares decoded text.
    lastSent_ = WritePeerEnvelope(projectName_, addressee, nodeName_, payload);
    const QByteArray bytes = lastSent_.toUtf8();
    if (Debug())
        DebugLog(QStringLiteral("ip=") + peer + QStringLiteral(" port=") + QString::number(options_.sendPort) +
                 QStringLiteral(" msg") + lastSent_);
    const QHostAddress address(peer);
    if (address.isNull()) {
        DebugLog(QStringLiteral("UDPManager error адрес не разобран: ") + peer);
        return;
    }
    // A failed send is only logged; there is no repeat, and Broadcast goes on with the next peer.
    if (sender_.writeDatagram(bytes, address, options_.sendPort) < 0)
        DebugLog(QStringLiteral("UDPManager error ") + sender_.errorString());
}

// --- requests ---

const TUDPManager::TRequestKind TUDPManager::kRequestKinds[] = {
    {"zone_reset", &TUDPManager::ZoneReset},
    {"zone_event", &TUDPManager::ZoneEvent},
    {"syncSh", &TUDPManager::SyncLoop},
    {"sh_status", &TUDPManager::LoopStatus},
    {"syncAll", &TUDPManager::SyncAll},
    {"online", &TUDPManager::Online},
    {"getData", &TUDPManager::GetData},
    {"cmd", &TUDPManager::Command},
};


void TUDPManager::HandleWaiting(const QString& text, const QString& source)
{
    // Has to live until ProcessIncoming returns: ReservePeerLines looks up the current request,
    // and finding none it would treat the neighbour's work as the panel's own.
    const TRemoteRequest request(&global_.RemoteSend, QStringLiteral("UDP ") + source);
    ProcessIncoming(text);
}

void TUDPManager::ProcessIncoming(const QString& raw)
{
    const TPeerText text = ParsePeerText(raw);
    const QString sender = text.Sender();
    // Answered before the project and addressee checks, so a panel of another project can ask for
    // names too.
    if (text.AsksNames()) {
        Send(QStringLiteral("address=") + sender + QStringLiteral(";myName=") + nodeName_);
        return;
    }
    if (text.Project() != projectName_) {
        DebugLog(QStringLiteral("UDPManager not my Project recived:") + text.Project() + QStringLiteral(" my projectName=") +
                 projectName_);
        return;
    }
    const QString adress = text.Adress();
    if (adress != nodeName_ && adress != kAll) {
        DebugLog(QStringLiteral("UDPManager not for me! Adresser is:") + adress);
        return;
    }
    const QString request = text.Request();
    // Names are compared whole and with case; a request that is not in the table ends here without
    // a reply.
    for (const TRequestKind& kind : kRequestKinds) {
        if (request == QLatin1String(kind.name)) {
            (this->*kind.handle)(text);
            return;
        }
    }
}

// Built from the table that dispatches, so a kind added there appears here as well.
QStringList TUDPManager::RequestKinds()
{
    QStringList kinds;
    for (const TRequestKind& kind : kRequestKinds)
        kinds << QLatin1String(kind.name);
    return kinds;
}

void TUDPManager::SyncLoop(const TPeerText& text) { SyncShleyf(text, false); }

void TUDPManager::LoopStatus(const TPeerText& text) { SyncShleyf(text, true); }

void TUDPManager::Online(const TPeerText& text)
{
    Reply(text.Sender(), {PeerItem(QStringLiteral("request_a"), text.Request())});
}

void TUDPManager::Reply(const QString& requester, const QStringList& items)
{
    // Every peer receives the reply; the requester's name inside tells whom it answers.
    Broadcast(WritePeerReply(requester, items));
}

void TUDPManager::ZoneReset(const TPeerText& text)
{
    const QString zone = text.Value(u"zonenum");
    // The reservation is tested last, so an empty zone reserves nothing, and before any action, so
    // a refused request leaves zone and messages as they were.
    if (zone.isEmpty() || !ReservePeerLines(CommandLines(TCommandKind::ZoneCommand)))
        return;
    if (auto* zones = registry_.Get<IPeerZones>(TSlot::Zone))
        zones->ResetZone(zone);
    if (auto* msg = registry_.Get<IMsgManager>(TSlot::Msg))
        msg->RemoveByZone(zone);
}

void TUDPManager::ZoneEvent(const TPeerText& text)
{
    const QString sender = text.Sender();
    const QString eventId = text.Value(u"event_id");
    const QString zone = text.Value(u"zonenum");
    if (sender == nodeName_ || (eventId.isEmpty() && zone.isEmpty()))
        return;
    TAliase* context = global_.EventContext.get();
    if (!context || !global_.Core)
        return;
    // The context is shared: clearing it keeps values of an earlier event out of this one, and the
    // new values must be in place before AddEvent.
    context->Clear();
    context->SetValue(QStringLiteral("zonenum"), zone);
    context->SetValue(QStringLiteral("networkSender"), sender);
    global_.Core->AddEvent(eventId);
}

void TUDPManager::SyncShleyf(const TPeerText& text, bool withStatus)
{
    auto* loops = registry_.Get<IPeerLoops>(TSlot::Shleyf);
    int n = 0;
    // Loop numbers start at 1; the lowest int would overflow below.
    if (!loops || !PeerNumber(text.Value(u"shNum"), &n) || n < 1)
        return;
    // Neighbours count loops from 1 and PeerLoop from 0: shNum 3 is index 2.
    IPeerLoop* loop = loops->PeerLoop(n - 1);
    if (!loop)
        return;
    // Both requests share the lookup above and differ only in the fields of the reply.
    if (withStatus) {
        Reply(text.Sender(), {PeerItem(QStringLiteral("request_a"), QStringLiteral("sh_status")),
                              PeerItem(QStringLiteral("shNum"), QString::number(loop->PeerLoopNumber())),
                              PeerItem(QStringLiteral("sh_status"), loop->PeerStatusText()),
                              PeerItem(QStringLiteral("sh_status_color"), loop->PeerStatusColorText())});
        return;
    }
    Reply(text.Sender(), {PeerItem(QStringLiteral("request_a"), text.Request()),
                          PeerItem(QStringLiteral("shNum"), text.Value(u"shNum")),
                          PeerItem(QStringLiteral("value"), loop->PeerDeviceColorList())});
}

// Sends one reply per loop, with colours and status together, then has the messages resent. A
// missing loop or manager is passed over without ending the rest.
void TUDPManager::SyncAll(const TPeerText& text)
{
    if (auto* loops = registry_.Get<IPeerLoops>(TSlot::Shleyf)) {
        const int count = loops->PeerLoopCount();
        for (int i = 0; i < count; ++i) {
            IPeerLoop* loop = loops->PeerLoop(i);
            if (!loop)
                continue;
            Reply(text.Sender(), {PeerItem(QStringLiteral("request_a"), text.Request()),
                                  PeerItem(QStringLiteral("shNum"), QString::number(loop->PeerLoopNumber())),
                                  PeerItem(QStringLiteral("value"), loop->PeerDeviceColorList()),
                                  PeerItem(QStringLiteral("sh_status"), loop->PeerStatusText()),
                                  PeerItem(QStringLiteral("sh_status_color"), loop->PeerStatusColorText())});
        }
    }
    if (auto* msg = registry_.Get<IMsgManager>(TSlot::Msg))
        msg->ResendAll(QStringLiteral("TopLevel"));
}

// True with the deepest level the request names, false when a named one does not exist. shNum=2
// and adr=15 without sub give the loop at index 1 and its device 15, with sub left null.
bool TUDPManager::FindTarget(const TPeerText& text, TTarget* target) const
{
    auto* loops = registry_.Get<IPeerLoops>(TSlot::Shleyf);
    int n = 0;
    // Loop numbers start at 1; the lowest int would overflow below.
    if (!loops || !PeerNumber(text.Value(u"shNum"), &n) || n < 1)
        return false;
    target->loop = loops->PeerLoop(n - 1);
    if (!target->loop)
        return false;
    int address = 0;
    if (!PeerNumber(text.Value(u"adr"), &address))
        return true;
    target->device = target->loop->PeerDevice(address);
    if (!target->device)
        return false;
    int sub = 0;
    if (!PeerNumber(text.Value(u"sub"), &sub))
        return true;
    // Only the low byte selects the sub-channel: 258 becomes 2.
    target->sub = target->device->PeerSubChannel(sub & 0xFF);
    return target->sub != nullptr;
}

void TUDPManager::GetData(const TPeerText& text)
{
    int reg = 0;
    TTarget target;
    if (!PeerNumber(text.Value(u"reg"), &reg) || !FindTarget(text, &target))
        return;
    IRegisterValue* data = target.Object()->PeerData(reg);
    // The register is looked up before the reservation, so a request for an unknown one takes no
    // room. Object() cannot be null here, as FindTarget succeeds only with a loop set.
    if (!data || !ReservePeerLines(CommandLines(TCommandKind::RegisterRead)))
        return;
    // The reply does not wait for this read; it carries whatever GetValue returns right after it.
    data->Request();
    Reply(text.Sender(), {PeerItem(QStringLiteral("request_a"), QStringLiteral("getData")),
                          PeerItem(QStringLiteral("shNum"), text.Value(u"shNum")),
                          PeerItem(QStringLiteral("adr"), text.Value(u"adr")),
                          PeerItem(QStringLiteral("sub"), text.Value(u"sub")),
                          PeerItem(QStringLiteral("reg"), text.Value(u"reg")),
                          PeerItem(QStringLiteral("value"), QString::number(data->GetValue()))});
}

void TUDPManager::Command(const TPeerText& text)
{
    int reg = 0;
    TTarget target;
    if (!PeerNumber(text.Value(u"reg"), &reg) || !FindTarget(text, &target))
        return;
    // 4 and 5 switch a device off and on; any other code runs a command register.
    const bool switches = target.device && !target.sub && (reg == 4 || reg == 5);
    // The cost follows what will run: code 4 on a device counts as a disable, but on a sub-channel
    // as a plain register command.
    const int lines = CommandLines(!switches ? TCommandKind::RegisterCommand
                                   : reg == 4 ? TCommandKind::DeviceDisable
                                              : TCommandKind::DeviceEnable);
    // Comes before messages are removed or commands run, so a refused request changes nothing.
    if (!ReservePeerLines(lines))
        return;
    // Code 3 also removes stored messages: those of the device when one is named, otherwise those
    // of the whole loop. A sub-channel leaves them alone.
    if (reg == 3 && !target.sub) {
        if (auto* msg = registry_.Get<IMsgManager>(TSlot::Msg)) {
            const QString loopNumber = QString::number(target.loop->PeerLoopNumber());
            if (target.device)
                msg->RemoveByDevice(loopNumber, text.Value(u"adr"));
            else
                msg->RemoveByLoop(loopNumber);
        }
    }
    IPeerObject* object = target.Object();
    // Applies to codes 4 and 5 as well: a device that does not offer them is not switched.
    if (!object->HasPeerCommand(reg))
        return;
    // A sub-channel gets every code as a register command, 4 and 5 included; only a device as a
    // whole is switched by them.
    if (target.sub) {
        object->ExecutePeerCommand(reg);
    } else if (target.device) {
        if (reg == 4)
            target.device->PeerDisable();
        else if (reg == 5)
            target.device->PeerEnable();
        else
            object->ExecutePeerCommand(reg);
    } else if (reg != 4 && reg != 5) {
        // 4 and 5 switch a device; a loop is not switched by a peer's register code.
        object->ExecutePeerCommand(reg);
    } else {
        DebugLog(QStringLiteral("UDPManager cmd %1 для шлейфа не выполняется").arg(reg));
    }
}

}  // namespace norva
