#pragma once

#include "core/remote_send_share.h"

// The OPC UA server manager (slot 18): a TCP listener on the GUI thread, one
// protocol connection per client socket, the address space with the panel's
// objects and a one-second tick that samples and answers Publish requests.

#include "core/episode.h"
#include "core/integration_services.h"
#include "core/manager_code.h"
#include "core/manager_slots.h"
#include "opcua/ua_connection.h"
#include "opcua/ua_panel_nodes.h"
#include "opcua/ua_types.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace norva {

class IPasswordManager;
class TAliase;
class TLog;
class TNotifyTimer;
class TUA_TCP_Server;
class TUaServices;
class tUA_XML_NODE;

struct TOpcUaSetup {
    quint16 port = 4840;
    QString version;                                  // the program's version text
    std::function<IPasswordManager*()> users;         // null or answering null: no user logs in
    std::function<TManager*(TSlot)> managers;         // the loop and zone managers' folder fields
    std::function<void(int led, bool on)> leds;       // the LED manager's; null: there is none
    UA_Clock clock;                                   // empty: the system clock
    TRemoteSendShare* remoteSend = nullptr;           // what sessions queue is charged to; null: nothing
    // A connection without an activated session this long is closed (checked each tick).
    std::chrono::milliseconds sessionDeadline{10000};
    std::chrono::milliseconds tick{1000};
};

// The OPC UA manager's codes.
enum class TOpcUaCode {
    Host = 1,
    DisHost = 2,
};

class TOpcUaManager : public IOpcUaManager {
public:
    static constexpr int MaxConnections = 10;
    // What one client may cost the GUI thread: messages handled (within the
    // time of a work budget) and bytes read in one pass of the event loop (the
    // rest waits for the next pass), and answers it leaves unread before it
    // is closed.
    static constexpr int MessagesPerPass = 8;
    static constexpr qint64 ReadPerPass = 64 * 1024;
    static constexpr qint64 MaxUnsentBytes = 1024 * 1024;
    // Lines about clients logged one by one in a window; past that an
    // episode counts them until none came for the quiet time.
    static constexpr int ClientLinesPerWindow = 20;
    static constexpr std::chrono::seconds ClientLinesWindow{10};
    static constexpr std::chrono::seconds ClientLinesQuiet{5};
    static constexpr int DemoFolderId = 3048;
    // On at the first client accepted, for good; on while a client is connected.
    static constexpr int LedAccepted = 13;
    static constexpr int LedConnected = 14;

    TOpcUaManager(TAliase* eventContext, TLog* log, TOpcUaSetup setup);
    ~TOpcUaManager() override;

    // Code 1 listens, code 2 stops listening and empties the address space;
    // nothing before Init.
    bool HandleMessage(int code, const QString& text) override;

    void Init() override;
    void Shutdown() override;
    bool Initialised() const override { return initialised_; }
    bool Host();
    void DisHost();
    bool Hosted() const { return hosted_; }
    // The port listened on (the setup's, or the one picked for 0).
    quint16 Port() const;
    int ConnectionCount() const { return int(connections_.size()); }

    // The tick: closes connections past their deadlines, samples, answers the
    // Publish requests that fell due.
    void OnTimer();
    void SetHexDump(bool on) { hub_.HexDump = on; }

    int NewNodeId() override { return nodes_.NewNodeId(); }
    IUA_XML_NODE* AddObjectTypeNode(int parentNodeId, int nodeId, const QString& browseName) override;
    IUA_XML_NODE* AddFolderNode(int parentNodeId, int nodeId, const QString& browseName) override;
    IUA_XML_NODE* AddObjectTypeNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName) override;
    IUA_XML_NODE* AddFolderNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName) override;
    IUA_XML_NODE* AddVariableNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName) override;
    IUA_XML_NODE* AddMethodNodeUnder(IUA_XML_NODE* parent, int nodeId, const QString& browseName) override;
    void RegisterCommandMethod(int methodNodeId, TminimalBaseObject* owner) override;
    void AddArgumentObject(IUA_XML_NODE* node, const QString& descriptor) override;
    UA_StatusCode CallCommandMethod(const QStringList& inputs, QStringList* outputs)
    {
        return nodes_.CallCommandMethod(inputs, outputs);
    }

    TUA_PanelNodes& PanelNodes() { return nodes_; }
    TUA_TCP_Server* Server() const { return server_.get(); }
    TUaServices* Services() const { return services_.get(); }
    // What connections share; a test opens one on it without a socket.
    TUA_ConnectionHub& Hub() { return hub_; }

private:
    struct TClient;

    void OnNewConnection();
    // A full house: the oldest connection without an activated session makes room.
    bool MakeRoom(const QString& newcomer);
    void OnReadyRead(TClient* client);
    // Another pass for a client that has more to handle than one pass allows.
    void Continue(TClient* client);
    bool Known(const TClient* client) const;
    // Connections without an activated session past the deadline, sessions past their timeout.
    void CloseExpired();
    void Drop(TClient* client);
    // Drops every client and stops listening.
    void CloseAll();
    void Send(TClient* client, const QByteArray& bytes);
    void AddDemoNodes();
    void AddPanelFolders();
    // Every line of the server goes out here, control characters of what a client sent made ".".
    void LogAlways(const QString& line) const;
    // A line a client can cause at will (a connection, its end, a refused
    // login, a write or a call), within the rate of client lines; past it
    // one line opens an episode and one ends it with the count.
    void LogForClient(const QString& line);
    // Ends an episode whose quiet time has passed, or any at the end.
    void ReportSkippedClientLines(bool all);
    void Led(int led, bool on) const;
    std::int64_t NowMs() const;
    TEpisode::TTime EpisodeNow() const;
    static tUA_XML_NODE* Node(IUA_XML_NODE* node);

    TOpcUaSetup setup_;
    TLog* log_;
    std::unique_ptr<TUA_TCP_Server> server_;
    std::unique_ptr<TUaServices> services_;
    std::unique_ptr<QTcpServer> listener_;
    std::unique_ptr<TNotifyTimer> timer_;
    std::vector<std::unique_ptr<TClient>> connections_;
    TUA_ConnectionHub hub_;
    TUA_PanelNodes nodes_;
    TEpisode busy_;
    TEpisode evicting_;
    TEpisode clientLines_{{ClientLinesPerWindow, ClientLinesWindow}, ClientLinesQuiet};
    bool hosted_ = false;
    bool initialised_ = false;
};

}  // namespace norva
