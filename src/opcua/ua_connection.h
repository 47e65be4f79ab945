#pragma once

#include "core/remote_send_share.h"

// One client connection of the OPC UA server: its receive buffer, its Hello,
// its secure channel and its session slot. Bytes go in, the bytes to send come
// out; no socket is involved, so tests and the fuzz target drive it directly.

#include "core/work_budget.h"
#include "opcua/ua_channel.h"
#include "opcua/ua_messages.h"
#include "opcua/ua_services.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

namespace norva {

class IPasswordManager;
class TUA_TCP_Server;

// The log lines the clients' messages may add per second, all clients
// together: the message log is on as long as the server runs, and flooding
// clients must not make the GUI thread format and write their every byte. A
// message begun within the bound is logged whole; later ones in that second
// are not logged, only counted.
// Not a TEpisode: a budget of lines per second (a message costs several),
// and the messages it skipped are reported once the second ends, not once
// per episode.
class TUA_TraceBudget {
public:
    static constexpr int LinesPerSecond = 300;

    // Whether a message may be logged now; counts it as not logged otherwise.
    bool Open(std::int64_t nowMs);
    // Whether a line may be logged now, counting nothing.
    bool Room(std::int64_t nowMs);
    void Spend(int lines) { used_ += lines; }
    // The lines left in the current second.
    int Left() const { return used_ < LinesPerSecond ? LinesPerSecond - used_ : 0; }
    // The messages not logged in the seconds that ended (and so far, with
    // `all`), once: the count starts again after.
    int TakeSkipped(std::int64_t nowMs, bool all = false);

private:
    std::int64_t windowStart_ = 0;
    int used_ = 0;
    int skipped_ = 0;      // in the current second
    int skippedDone_ = 0;  // in the seconds that ended, not reported yet
};

// What the connections of one server share.
struct TUA_ConnectionHub {
    using LogSink = std::function<void(const QString& line)>;

    TUA_TCP_Server* Server = nullptr;
    TUaServices* Services = nullptr;
    std::function<IPasswordManager*()> Users;
    LogSink Log;             // lines logged whatever the debug switch
    // Lines a client can cause at will (its refused logins, its writes and
    // calls, its connections and their ends): the owner logs them within a
    // rate and per episode past it. Null: they go to Log.
    LogSink ClientLog;
    bool Debug = false;      // the message log
    bool HexDump = false;    // hexadecimal dumps and codec trace with it
    std::uint32_t Counter = 1;
    std::uint32_t NextChannelId = 1;
    std::uint32_t NextSessionId = 1;
    TUA_TraceBudget Trace;  // the message log's
    quint16 Port = 4840;
    UA_Clock Clock;
    TRemoteSendShare* RemoteSend = nullptr;  // what each session queues to the co-processor is charged here

    void ClientLine(const QString& line) const
    {
        if (ClientLog)
            ClientLog(line);
        else if (Log)
            Log(line);
    }
    void DebugLog(const QString& line) const
    {
        if (Debug && Log)
            Log(line);
    }
};

class TUA_Connection {
public:
    // The largest message before the Hello has set the connection's limits.
    static constexpr std::uint32_t DefaultBufferSize = 32768;

    // `peer` is "address:port" of the client, `localAddress` the address it connected to.
    TUA_Connection(TUA_ConnectionHub& hub, QString peer, QString localAddress);
    ~TUA_Connection();
    TUA_Connection(const TUA_Connection&) = delete;
    TUA_Connection& operator=(const TUA_Connection&) = delete;

    // Appends the bytes and handles every whole message in the buffer; the
    // bytes to send back, in order. After an ERR or a CloseSecureChannel the
    // connection is closing and takes nothing more.
    // At most what `budget` allows is handled; the rest stays buffered for
    // the next call (HasWholeMessage()).
    QByteArray Receive(const QByteArray& bytes, TWorkBudget& budget);
    QByteArray Receive(const QByteArray& bytes, int maxMessages = std::numeric_limits<int>::max());
    bool HasWholeMessage() const;
    // The message log's bound; the manager's Publish answers spend it too.
    TUA_TraceBudget& Trace() { return hub_.Trace; }
    // Logs the count of messages not logged, when there is one.
    void ReportSkippedTrace(bool all);
    // A line about what this client did (a write, a call, a refusal),
    // whatever the debug switch, within the rate of the hub's client lines.
    void LogLine(const QString& line);
    // A debug line within the bound; past it, it is left out: it tells
    // nothing the messages do not.
    void DebugLine(const QString& line);
    // A message received ('>') or sent ('<') as the message log shows it;
    // the caller has opened the log bound for it.
    void LogMessage(char direction, const QByteArray& bytes, const QStringList& trace);
    bool Closing() const { return closing_; }
    bool HelloSeen() const { return hello_.has_value(); }

    // A service answer framed on this connection's channel, in as many chunks
    // as it takes; a response beyond what the client's Hello allows becomes a
    // ServiceFault BadResponseTooLarge.
    QByteArray Frame(TUA_CodecContext& ctx, const TUaResponse& response);

    TUaSessionState* Session() const { return session_.get(); }
    const TUA_Channel& Channel() const { return channel_; }
    const QString& Peer() const { return peer_; }
    // "opc.tcp://" the address the client connected to, ":" the port.
    QString EndpointUrl() const;
    std::uint32_t ReceiveLimit() const { return receiveLimit_; }
    // The largest chunk the client takes.
    std::uint32_t SendLimit() const { return sendLimits_.ChunkSize; }
    const TUA_SendLimits& SendLimits() const { return sendLimits_; }

    // Session layer (ua_services_session.cpp).
    UA_StatusCode SessionGate(const UA_MSGHdr& header) const;
    std::uint32_t TokenOf(const UA_MSGHdr& header) const;
    void SetSession(std::unique_ptr<TUaSessionState> session);
    void DropSession() { session_.reset(); }

private:
    QByteArray HandleMessage(TUA_CodecContext& ctx, const QByteArray& msg, const UA_PacketHeader& header);
    QByteArray HandleHello(TUA_CodecContext& ctx, const QByteArray& msg);
    QByteArray HandleOpen(TUA_CodecContext& ctx, const QByteArray& msg, const UA_PacketHeader& header);
    QByteArray HandleMsg(TUA_CodecContext& ctx, const QByteArray& msg, const UA_PacketHeader& header);
    // Takes one chunk of a request sent in several; true with the whole
    // request, as one final chunk, when its last chunk came. A request beyond
    // the advertised size or chunk count is answered BadRequestTooLarge when
    // its last chunk comes, an abort chunk drops it unanswered.
    bool Reassemble(TUA_CodecContext& ctx, const QByteArray& chunk, QByteArray* whole, QByteArray* answer);
    QByteArray Fail(UA_StatusCode status, const QString& reason);

    TUA_ConnectionHub& hub_;
    QString peer_;
    QString localAddress_;
    QByteArray buffer_;
    std::optional<UA_rdHello> hello_;
    std::uint32_t receiveLimit_ = DefaultBufferSize;
    TUA_SendLimits sendLimits_;
    std::uint32_t maxMessageSize_ = 0;
    std::uint32_t maxChunkCount_ = 0;
    struct TPendingRequest {
        std::uint32_t RequestId = 0;
        QByteArray Message;  // headers of the first chunk, then the bodies so far
        int Chunks = 0;
        bool Refused = false;
    };
    std::optional<TPendingRequest> pending_;
    TUA_Channel channel_;
    std::unique_ptr<TUaSessionState> session_;
    bool closing_ = false;
};

// The received message as the log shows it: the password of an
// ActivateSession's user name token replaced by "*" bytes.
QByteArray UA_MaskSecrets(const QByteArray& msg);

// Bytes below 32 and above 127 as ".".
QString UA_PrintableText(const QByteArray& bytes);
// Control characters (C0, DEL, C1, line and paragraph separators) as ".": a
// client's text in a log line cannot break it or forge another.
QString UA_LogSafe(QString text);
// Two digits and a blank per byte, 16 bytes a line.
QStringList UA_HexDumpLines(const QByteArray& bytes);

// Where a codec trace line's "=" and "[" stand in the log (1-based columns).
constexpr int UA_TraceColumnEquals = 34;
constexpr int UA_TraceColumnBracket = 60;
// Moves the first "=" to `equalsColumn` and then the first "[" to
// `bracketColumn`, padding with blanks or cutting the text before each.
QString UA_AlignTraceLine(const QString& line, int equalsColumn, int bracketColumn);

}  // namespace norva
