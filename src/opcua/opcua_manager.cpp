/*
 * Runs the OPC UA server on a TCP port: it accepts clients, feeds their bytes to a protocol
 * connection and writes the answers back. Init builds the endpoint, its nodes and the services,
 * then opens the port; Shutdown takes all of it down, after which Init can run again. Received
 * bytes go through OnReadyRead to Send, and the timer closes silent clients and sends publish
 * answers through the same Send. Send, Drop and a disconnecting socket can free a client, so code
 * that goes on afterwards asks Known first or stops using it.
 */
#include "opcua/opcua_manager.h"

#include "core/log.h"
#include "core/model_services.h"
#include "core/notify_timer.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_services.h"
#include "opcua/ua_tcp_server.h"
#include "opcua/ua_xml_node.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace norva {
namespace {

constexpr int kObjectsFolder = 85;

struct TDemoNode {
    int id;
    int parent;
    const char* name;
    int nodeClass;
    int reference;
    int typeDefinition;
    std::vector<std::pair<const char*, QString>> attrs;
};

}  // namespace

// One accepted TCP connection. Signal handlers and queued passes know it by its address, which
// stays the same while connections_ moves its owning pointers about.
struct TOpcUaManager::TClient {
    QTcpSocket* socket = nullptr;  // owned; deleted later, as it may be inside its own signal
    std::unique_ptr<TUA_Connection> ua;
    QString peer;
    // Since when it has had no activated session (ms, the server's clock).
    std::int64_t noSessionSince = 0;
    bool passQueued = false;  // a Continue is on its way
};

TOpcUaManager::TOpcUaManager(TAliase* eventContext, TLog* log, TOpcUaSetup setup)
    : IOpcUaManager(eventContext, log), setup_(std::move(setup)), log_(log)
{
}

TOpcUaManager::~TOpcUaManager()
{
    // The LED manager may be gone before us at the program's end.
    setup_.leds = nullptr;
    // Closing the last client switches an LED off, which is why leds had to be cleared before this
    // call.
    Shutdown();
}

void TOpcUaManager::LogAlways(const QString& line) const
{
    if (log_)
        log_->Log(UA_LogSafe(line));
}

void TOpcUaManager::LogForClient(const QString& line)
{
    // The last argument builds the variant of the line that also announces that further client
    // lines will only be counted.
    clientLines_.Note(EpisodeNow(), [this](const QString& l) { LogAlways(l); }, line, [&] {
        return line + QStringLiteral(" (строк о клиентах больше %1 за %2 с: дальше они только считаются)")
                          .arg(ClientLinesPerWindow)
                          .arg(ClientLinesWindow.count());
    });
}

void TOpcUaManager::ReportSkippedClientLines(bool all)
{
    // At the end the quiet time is taken as passed.
    const TEpisode::TTime now = EpisodeNow() + (all ? ClientLinesQuiet : std::chrono::seconds(0));
    // The number written is one less than the episode's count: a count of 5 is reported as 4, and
    // a count of 0 writes nothing.
    if (const int count = clientLines_.End(now).count)
        LogAlways(QStringLiteral("OPC UA: строки о клиентах снова пишутся; не записано в журнал: %1").arg(count - 1));
}

TEpisode::TTime TOpcUaManager::EpisodeNow() const
{
    // From the Unix epoch: the count of 100 ns ticks since 1601 would overflow nanoseconds.
    return TEpisode::TTime(std::chrono::milliseconds(NowMs() - UA_DateTimeUnixEpoch / 10000));
}

// A tick is 100 ns, so dividing by 10000 gives whole milliseconds since 1601: 25000 ticks are 2
// ms.
std::int64_t TOpcUaManager::NowMs() const { return UA_DateTimeNow(setup_.clock) / 10000; }

bool TOpcUaManager::Known(const TClient* client) const
{
    // Only addresses are compared and client is not dereferenced, so this may be asked about one
    // that Drop has already freed.
    return std::any_of(connections_.begin(), connections_.end(), [client](const auto& c) { return c.get() == client; });
}

void TOpcUaManager::Led(int led, bool on) const
{
    if (setup_.leds)
        setup_.leds(led, on);
}

// The codes open and close the port without a full Init or Shutdown, and are ignored while there
// is no initialised server. The result is false even for a code that was carried out.
bool TOpcUaManager::HandleMessage(int code, const QString&)
{
    if (!initialised_)
        return false;
    if (code == Code(TOpcUaCode::Host))
        Host();
    else if (code == Code(TOpcUaCode::DisHost))
        DisHost();
    return false;
}

void TOpcUaManager::Init()
{
    // A repeated Init starts from nothing: old clients, nodes and services go before the server
    // they refer to is replaced.
    if (initialised_)
        Shutdown();
    SetDebug(true);
    hub_.HexDump = true;
    timer_ = std::make_unique<TNotifyTimer>(setup_.tick);
    QObject::connect(timer_.get(), &TNotifyTimer::Ticked, [this] { OnTimer(); });

    server_ = std::make_unique<TUA_TCP_Server>(log_, setup_.clock);
    server_->ApplicationName = QStringLiteral(" Norva-A ") + setup_.version;
    TUA_EndPoint* endpoint =
        server_->AddEndPoint(QStringLiteral("opc.tcp://127.0.0.1:") + QString::number(setup_.port));
    endpoint->BuildStandardAddressSpace(true);
    nodes_.Clear();
    nodes_.SetEndPoint(endpoint);
    AddDemoNodes();
    endpoint->Policies << UA_PolicyNoneUri;

    services_ = std::make_unique<TUaServices>(endpoint, setup_.clock, [this](const QString& line) { LogAlways(line); });
    // OnNewConnection hands hub_ to each connection it makes, so it is filled before Host lets
    // clients in.
    hub_.Server = server_.get();
    hub_.Services = services_.get();
    hub_.Users = setup_.users;
    hub_.Log = [this](const QString& line) { LogAlways(line); };
    hub_.ClientLog = [this](const QString& line) { LogForClient(line); };
    hub_.Clock = setup_.clock;
    hub_.RemoteSend = setup_.remoteSend;

    // A port that cannot be opened does not stop Init. The rest is still set up, and the Host code
    // can try again later.
    Host();
    timer_->SetEnabled(true);
    AddPanelFolders();
    initialised_ = true;
}

void TOpcUaManager::AddDemoNodes()
{
    TUA_EndPoint* endpoint = nodes_.EndPoint();
    const QString sampling = QStringLiteral("1000");
    // Parents stand before their children: the folder, then its variables and method, then the two
    // argument nodes under method 5569.
    const std::vector<TDemoNode> demo = {
        {DemoFolderId, kObjectsFolder, "Norva test data", NC_Object, 35, 2004, {}},
        {5566, DemoFolderId, "Test integer", NC_Variable, 47, 68,
         {{"Value", QStringLiteral("55")}, {"DataType", QStringLiteral("6")}, {"MinimumSamplingInterval", sampling},
          {"Description", QStringLiteral("Это тестовые данные формата \"integer\" ")}}},
        {5567, DemoFolderId, "Test String", NC_Variable, 47, 68,
         {{"Value", QStringLiteral("тестовые данные")}, {"DataType", QStringLiteral("12")},
          {"MinimumSamplingInterval", sampling},
          {"Description", QStringLiteral("Это тестовые данные формата \"string\" ")}}},
        {5568, DemoFolderId, "Test Boolean", NC_Variable, 47, 68,
         {{"Value", QStringLiteral("0")}, {"DataType", QStringLiteral("1")}, {"MinimumSamplingInterval", sampling},
          {"Description", QStringLiteral("Это тестовые данные формата \"boolean\" ")}}},
        {5569, DemoFolderId, "Test Metod", NC_Method, 34, 0,
         {{"DataType", QStringLiteral("276")}, {"MinimumSamplingInterval", sampling},
          {"Description", QStringLiteral("Это тестовые данные формата \"method\" ")},
          {"Executable", QStringLiteral("1")}, {"UserExecutable", QStringLiteral("1")}}},
        {55100, 5569, "InputArguments", NC_Variable, 47, 68,
         {{"ValueRank", QStringLiteral("1")}, {"Value", QStringLiteral("100\\n200\\n300")},
          {"DataType", QStringLiteral("134")}, {"MinimumSamplingInterval", sampling},
          {"Description", QStringLiteral("Это InputArgument")}}},
        {55101, 5569, "OutputArguments", NC_Variable, 47, 68,
         {{"Value", QStringLiteral("0")}, {"DataType", QStringLiteral("134")}, {"MinimumSamplingInterval", sampling},
          {"Description", QStringLiteral("Это OutputArgument")}}},
    };
    for (const TDemoNode& d : demo) {
        tUA_XML_NODE* node = endpoint->AddNode(std::uint32_t(d.parent), std::uint32_t(d.id), QString::fromUtf8(d.name),
                                               d.nodeClass, std::uint32_t(d.reference),
                                               std::uint32_t(d.typeDefinition));
        // A row that gave no node is passed over, and the rows after it are still added.
        if (!node)
            continue;
        for (const auto& [name, text] : d.attrs)
            node->SetAttr(QString::fromLatin1(name), text);
    }
}

void TOpcUaManager::AddPanelFolders()
{
    // Both managers are optional. Without them the folders are still made, but no manager is told
    // their ids.
    TManager* loops = setup_.managers ? setup_.managers(TSlot::Shleyf) : nullptr;
    TManager* zones = setup_.managers ? setup_.managers(TSlot::Zone) : nullptr;
    // The cast of a null or unsuitable manager gives null, which counts as no automatic
    // configuration, so the folders are made. Only a loop manager that reports AutoConfig prevents
    // them.
    const auto* lookup = dynamic_cast<IShleyfLookup*>(loops);
    if (lookup && lookup->AutoConfig())
        return;
    const int loopId = NewNodeId();
    tUA_XML_NODE* loopFolder = nodes_.AddFolderNode(kObjectsFolder, loopId, QStringLiteral("Шлейфы"));
    const int zoneId = NewNodeId();
    tUA_XML_NODE* zoneFolder = nodes_.AddFolderNode(kObjectsFolder, zoneId, QStringLiteral("Зоны"));
    if (loops) {
        loops->OpcUaFolderNodeId = loopId;
        loops->OpcUaFolder = loopFolder;
    }
    if (zones) {
        zones->OpcUaFolderNodeId = zoneId;
        zones->OpcUaFolder = zoneFolder;
    }
}

// True means that the port is open, also when it was open before the call. A failed attempt leaves
// no listener behind, so the next call starts afresh.
bool TOpcUaManager::Host()
{
    if (!server_)
        return false;
    if (hosted_ || (listener_ && listener_->isListening()))
        return true;
    listener_ = std::make_unique<QTcpServer>();
    // The queue is longer than the client limit, so that connections beyond the limit still reach
    // OnNewConnection and get an error answer instead of waiting unseen.
    listener_->setMaxPendingConnections(MaxConnections + 5);
    QObject::connect(listener_.get(), &QTcpServer::newConnection, listener_.get(), [this] { OnNewConnection(); });
    if (!listener_->listen(QHostAddress::Any, setup_.port)) {
        DebugLog(QStringLiteral("OPCUA SERVER Not hosted"));
        LogAlways(QStringLiteral("OPC UA: порт %1 не открыт: %2").arg(setup_.port).arg(listener_->errorString()));
        listener_.reset();
        hosted_ = false;
        return false;
    }
    hub_.Counter = 1;
    // The port really bound, which differs from the configured one when that is 0 and the system
    // picks a free port.
    hub_.Port = listener_->serverPort();
    hosted_ = true;
    DebugLog(QStringLiteral("OPCUA SERVER Hosted"));
    return true;
}

// Closes the port and all clients but keeps server_, services_ and the timer, so Host can listen
// again without Init.
void TOpcUaManager::DisHost()
{
    if (services_)
        services_->Budget().ForgetAll();
    if (TUA_EndPoint* endpoint = nodes_.EndPoint()) {
        endpoint->BuildStandardAddressSpace(false);
        endpoint->Methods.clear();
    }
    CloseAll();
    if (hosted_)
        DebugLog(QStringLiteral("DisHosted"));
    hosted_ = false;
}

void TOpcUaManager::CloseAll()
{
    // Drop erases the element it is given, so the front is taken anew each time instead of
    // iterating.
    while (!connections_.empty())
        Drop(connections_.front().get());
    if (listener_) {
        listener_->close();
        listener_.reset();
    }
}

quint16 TOpcUaManager::Port() const { return hosted_ && listener_ ? listener_->serverPort() : setup_.port; }

// Frees one slot by closing the longest-connected client without an activated session; one that
// was created but not activated gives no protection. False when all clients have activated
// sessions.
bool TOpcUaManager::MakeRoom(const QString& newcomer)
{
    // connections_ is in the order of arrival.
    for (const auto& c : connections_) {
        const TUaSessionState* session = c->ua->Session();
        if (session && session->Activated)
            continue;
        if (evicting_.Opens())
            LogAlways(QStringLiteral("OPC UA: все %1 подключений заняты: закрыто самое старое без сеанса %2 ради %3")
                          .arg(MaxConnections)
                          .arg(c->peer, newcomer));
        // The loop must end here: Drop has changed connections_ and freed what c referred to.
        Drop(c.get());
        return true;
    }
    return false;
}

void TOpcUaManager::OnNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = listener_ ? listener_->nextPendingConnection() : nullptr) {
        // The listener takes IPv4 and IPv6 together, and an IPv4 client may appear in IPv6-mapped
        // form; the conversion gives the plain dotted form for the log.
        const QString peer = QHostAddress(socket->peerAddress().toIPv4Address()).toString() + u':'
                             + QString::number(socket->peerPort());
        // The episode of making room ends when a newcomer finds a slot free.
        if (int(connections_.size()) < MaxConnections)
            evicting_.End();
        if (int(connections_.size()) >= MaxConnections && !MakeRoom(peer)) {
            if (busy_.Opens())
                LogAlways(QStringLiteral("OPC UA: уже %1 подключений, отказ %2").arg(MaxConnections).arg(peer));
            socket->write(UA_ErrorMessage(UA_BadTcpServerTooBusy, QStringLiteral("too many connections")));
            // The socket closes only after the error message queued above has been written.
            socket->disconnectFromHost();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A socket that is already unconnected will not emit disconnected again, so its
            // deletion is requested directly.
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
            continue;
        }
        LogForClient(QStringLiteral("Accepted from ") + peer);
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Qt stops reading the socket at this, and TCP holds back a client that sends faster than it is served.
        socket->setReadBufferSize(2 * ReadPerPass);
        auto client = std::make_unique<TClient>();
        client->socket = socket;
        client->peer = peer;
        client->noSessionSince = NowMs();
        const QString local = QHostAddress(socket->localAddress().toIPv4Address()).toString();
        client->ua = std::make_unique<TUA_Connection>(hub_, peer, local);
        TClient* raw = client.get();
        // Both handlers hold a plain pointer to the client. Drop disconnects them before the
        // client is freed.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, raw] { OnReadyRead(raw); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, raw] { Drop(raw); });
        connections_.push_back(std::move(client));
        Led(LedAccepted, true);
        Led(LedConnected, true);
    }
}

// One pass over a client: reads at most ReadPerPass bytes, handles messages within a budget of
// MessagesPerPass, sends the answer and queues another pass if something is left. The limits keep
// a busy client from holding up the others and the timer on the same event loop.
void TOpcUaManager::OnReadyRead(TClient* client)
{
    // Whole messages already buffered are handled first; more is read only when none is left.
    const QByteArray bytes = client->ua->HasWholeMessage() ? QByteArray() : client->socket->read(ReadPerPass);
    if (bytes.isEmpty() && !client->ua->HasWholeMessage())
        return;
    hub_.Debug = Debug();
    if (!bytes.isEmpty())
        client->ua->DebugLine(QStringLiteral("{*** client \"%1\" ***}").arg(client->peer));
    TWorkBudget budget(MessagesPerPass);
    const QByteArray answer = client->ua->Receive(bytes, budget);
    Send(client, answer);
    if (!Known(client))
        return;  // closed for what it left unread
    // The connection wants to end. What Send has queued is still written before the socket closes,
    // so the client can get its last answer.
    if (client->ua->Closing()) {
        QTcpSocket* socket = client->socket;
        // May report the disconnection, and drop the client, at once.
        socket->disconnectFromHost();
        // Known comes first because client may be freed by now. A socket still writing is left
        // alone; its disconnected signal drops the client later.
        if (Known(client) && socket->state() == QAbstractSocket::UnconnectedState)
            Drop(client);
        return;
    }
    // readyRead is emitted for newly arrived data only, so leftovers would wait for the client's
    // next bytes. The zero timer lets other events run in between, and passQueued keeps it to one
    // waiting pass per client.
    if ((client->ua->HasWholeMessage() || client->socket->bytesAvailable() > 0) && !client->passQueued) {
        client->passQueued = true;
        QTimer::singleShot(0, client->socket, [this, client] { Continue(client); });
    }
}

void TOpcUaManager::Continue(TClient* client)
{
    // The timer dies with the socket, but Drop deletes the socket later, so a pass can still
    // arrive for a client already freed.
    if (!Known(client))
        return;
    // Cleared before the pass, so that the pass can queue the next one.
    client->passQueued = false;
    OnReadyRead(client);
}

// Can free client when too much is unsent. An answer for a socket that is no longer connected is
// discarded.
void TOpcUaManager::Send(TClient* client, const QByteArray& bytes)
{
    if (bytes.isEmpty() || client->socket->state() != QAbstractSocket::ConnectedState)
        return;
    client->socket->write(bytes);
    // A client that does not read its answers would make them pile up here without end.
    if (client->socket->bytesToWrite() > MaxUnsentBytes) {
        LogForClient(QStringLiteral("OPC UA: клиент %1 не читает ответы, не отправлено %2 байт: соединение закрыто")
                         .arg(client->peer)
                         .arg(client->socket->bytesToWrite()));
        Drop(client);
    }
}

// Applies two limits: an activated session may be silent for its own TimeoutMs since its last
// request, and a connection without one may last sessionDeadline.
void TOpcUaManager::CloseExpired()
{
    const std::int64_t now = NowMs();
    // Collected first and dropped after the loop, because Drop erases from the list being walked.
    std::vector<TClient*> expired;
    for (const auto& c : connections_) {
        TUaSessionState* session = c->ua->Session();
        if (session && session->Activated) {
            // Zero means that no deadline is running. If the session ends while the connection
            // stays, the first check that sees this starts a full new deadline.
            c->noSessionSince = 0;
            // With a last request at 1000 and a timeout of 60000, a check at 60999 keeps the
            // client and one at 61000 closes it.
            if (now - session->LastRequestMs >= session->TimeoutMs) {
                LogForClient(QStringLiteral("OPC UA: сеанс %1 клиента %2 закрыт: нет запросов %3 мс")
                                 .arg(session->SessionId)
                                 .arg(c->peer)
                                 .arg(session->TimeoutMs));
                expired.push_back(c.get());
            }
            continue;
        }
        if (c->noSessionSince == 0)
            c->noSessionSince = now;
        if (now - c->noSessionSince >= setup_.sessionDeadline.count()) {
            LogForClient(QStringLiteral("OPC UA: нет активированного сеанса от %1 за %2 мс, соединение закрыто")
                             .arg(c->peer)
                             .arg(setup_.sessionDeadline.count()));
            expired.push_back(c.get());
        }
    }
    for (TClient* c : expired)
        Drop(c);
}

// Clients are freed here and nowhere else. A client no longer in the list is ignored, so a
// repeated call does no harm.
void TOpcUaManager::Drop(TClient* client)
{
    auto it = std::find_if(connections_.begin(), connections_.end(),
                           [client](const auto& c) { return c.get() == client; });
    if (it == connections_.end())
        return;
    // Taken out of the list before anything is torn down, so whatever calls back during the
    // teardown no longer finds it.
    std::unique_ptr<TClient> gone = std::move(*it);
    connections_.erase(it);
    // The session goes with its connection: subscriptions and queued Publish requests too.
    gone->ua.reset();
    // Without this, abort would emit disconnected and enter Drop again. Abort also throws away
    // unsent bytes.
    QObject::disconnect(gone->socket, nullptr, nullptr, nullptr);
    gone->socket->abort();
    gone->socket->deleteLater();
    if (int(connections_.size()) < MaxConnections)
        busy_.End();
    if (connections_.empty())
        Led(LedConnected, false);
}

void TOpcUaManager::OnTimer()
{
    if (!services_)
        return;
    ReportSkippedClientLines(false);
    // Expired clients go before the sessions are gathered, so the list holds no pointer into a
    // freed connection.
    CloseExpired();
    std::vector<TUaSessionState*> sessions;
    for (const auto& c : connections_) {
        if (TUaSessionState* s = c->ua->Session())
            sessions.push_back(s);
    }
    const std::vector<TUaTickAnswer> answers = services_->PublishTick(sessions);
    hub_.Debug = Debug();
    for (const TUaTickAnswer& answer : answers) {
        // The owner is searched anew for each answer, because an earlier Send may have dropped it
        // together with its session. Then nothing matches and the answer is discarded.
        for (const auto& c : connections_) {
            if (c->ua->Session() != answer.Session)
                continue;
            const bool logged = hub_.Debug && c->ua->Trace().Open(NowMs());
            TUA_CodecContext ctx(setup_.clock);
            // Trace lines are collected only for a message that will be logged, and only with the
            // hex dump on.
            ctx.WriteTraceOn = logged && hub_.HexDump;
            const QByteArray bytes = c->ua->Frame(ctx, answer.Response);
            if (logged) {
                c->ua->LogMessage('<', bytes, ctx.WriteTraceLines);
                ++hub_.Counter;
            }
            Send(c.get(), bytes);  // may drop the client
            // Leaving at once is necessary, as Send may have changed the list this loop walks.
            break;
        }
    }
}

// Also runs from the destructor without an Init before it, hence the null checks. Users go before
// what they use: the timer stops, clients close while the services still exist, and services and
// nodes let go of the endpoint before the server is freed.
void TOpcUaManager::Shutdown()
{
    ReportSkippedClientLines(true);
    if (timer_)
        timer_->SetEnabled(false);
    if (services_)
        services_->Budget().ForgetAll();
    CloseAll();
    hosted_ = false;
    hub_.Services = nullptr;
    hub_.Server = nullptr;
    services_.reset();
    nodes_.Clear();
    nodes_.SetEndPoint(nullptr);
    server_.reset();
    timer_.reset();
    initialised_ = false;
}

// The cast is unchecked, so the node must really be a tUA_XML_NODE, like those the Add functions
// below return. Null stays null.
tUA_XML_NODE* TOpcUaManager::Node(IUA_XML_NODE* node) { return static_cast<tUA_XML_NODE*>(node); }

IUA_XML_NODE* TOpcUaManager::AddObjectTypeNode(int parentNodeId, int nodeId, const QString& browseName)
{
    return nodes_.AddObjectTypeNode(parentNodeId, nodeId, browseName);
}

IUA_XML_NODE* TOpcUaManager::AddFolderNode(int parentNodeId, int nodeId, const QString& browseName)
{
    return nodes_.AddFolderNode(parentNodeId, nodeId, browseName);
}

// The Under variants take the parent as a node pointer, where the two functions above take its id.
IUA_XML_NODE* TOpcUaManager::AddObjectTypeNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName)
{
    return nodes_.AddObjectTypeNodeUnder(Node(parent), nodeId, browseName);
}

IUA_XML_NODE* TOpcUaManager::AddFolderNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName)
{
    return nodes_.AddFolderNodeUnder(Node(parent), nodeId, browseName);
}

IUA_XML_NODE* TOpcUaManager::AddVariableNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName)
{
    return nodes_.AddVariableNodeUnder(Node(parent), nodeId, browseName);
}

IUA_XML_NODE* TOpcUaManager::AddMethodNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName)
{
    return nodes_.AddMethodNodeUnder(Node(parent), nodeId, browseName);
}

void TOpcUaManager::RegisterCommandMethod(int methodNodeId, TminimalBaseObject* owner)
{
    nodes_.RegisterCommandMethod(methodNodeId, owner);
}

void TOpcUaManager::AddArgumentObject(IUA_XML_NODE* node, const QString& descriptor)
{
    nodes_.AddArgument(Node(node), descriptor);
}

}  // namespace norva
