#pragma once

// The OPC UA services that work on the address space and on a session's
// subscriptions, one file per service set: ua_services_view (Browse,
// BrowseNext, TranslateBrowsePathsToNodeIds), ua_services_attribute (Read,
// Write), ua_services_call (Call), ua_services_subscription (the subscription
// services, Publish and the publishing ticks) and ua_services_monitoreditem.
//
// The session layer decodes the message and request headers, checks that the
// request's session is activated on the connection it came by, hands the
// request here and frames what comes back (response header, MSG header). It
// never needs to look inside a body. Everything runs on the GUI thread.

#include "opcua/opc_ua_common.h"
#include "opcua/ua_codec_context.h"
#include "opcua/ua_messages.h"
#include "opcua/ua_service_ids.h"
#include "opcua/ua_types.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <set>
#include <functional>
#include <memory>
#include <vector>

namespace norva {

class IRegisterValue;
class TUA_EndPoint;
class tUA_XML_NODE;
class TUaServices;
class TUaSessionSubscriptions;
struct TUaIdPool;

// Status codes the services answer with.
constexpr UA_StatusCode UA_BadEncodingLimitsExceeded = 0x80080000;
constexpr UA_StatusCode UA_BadServiceUnsupported = 0x800B0000;
constexpr UA_StatusCode UA_BadNothingToDo = 0x800F0000;
constexpr UA_StatusCode UA_BadTooManyOperations = 0x80100000;
constexpr UA_StatusCode UA_BadTypeMismatch = 0x80740000;
constexpr UA_StatusCode UA_BadInvalidArgument = 0x80AB0000;
constexpr UA_StatusCode UA_BadSubscriptionIdInvalid = 0x80280000;
constexpr UA_StatusCode UA_BadNoSubscription = 0x80790000;
constexpr UA_StatusCode UA_BadTooManySubscriptions = 0x80770000;
constexpr UA_StatusCode UA_BadTooManyPublishRequests = 0x80780000;
constexpr UA_StatusCode UA_BadContinuationPointInvalid = 0x804A0000;
constexpr UA_StatusCode UA_BadNoContinuationPoints = 0x804B0000;
constexpr UA_StatusCode UA_BadSequenceNumberUnknown = 0x807A0000;
constexpr UA_StatusCode UA_BadMonitoredItemIdInvalid = 0x80420000;
constexpr UA_StatusCode UA_BadTooManyMonitoredItems = 0x80DB0000;
// The info bits of a value that follows values its queue discarded.
constexpr UA_StatusCode UA_InfoDataValueOverflow = 0x00000480;

// What the monitored items of the server may hold, the panel's own bounds:
// well above a SCADA that subscribes every variable of an installation and
// publishes each second, low enough that ten sessions doing their worst stay
// within tens of megabytes. Past the item bound a new item is refused; past
// a byte bound an item's queue gives up its oldest values for its newest,
// which carries the overflow bit.
struct TUaHoldLimits {
    int ItemsPerSession = 2500;
    std::int64_t QueuedBytesPerSession = 2 << 20;
    std::int64_t QueuedBytesPerServer = 8 << 20;
    // Messages kept for acknowledgement, beside the queues.
    std::int64_t RetainedBytesPerSession = 1 << 20;
};

// Request encoding ids of the services answered here.
enum UA_ServiceTypeId : std::uint32_t {
    UA_BrowseRequest = 527,
    UA_BrowseNextRequest = 533,
    UA_TranslateBrowsePathsRequest = 554,
    UA_ReadRequest = 631,
    UA_WriteRequest = 673,
    UA_CallRequest = 712,
    UA_CreateMonitoredItemsRequest = 751,
    UA_ModifyMonitoredItemsRequest = 763,
    UA_SetMonitoringModeRequest = 769,
    UA_DeleteMonitoredItemsRequest = 781,
    UA_CreateSubscriptionRequest = 787,
    UA_ModifySubscriptionRequest = 793,
    UA_SetPublishingModeRequest = 799,
    UA_PublishRequest = 826,
    UA_DeleteSubscriptionsRequest = 847,
};

// One answer to one request. `Request` is the header of the request it
// answers (request id, request handle, token id), which may be an older
// request than the one just handed in: Publish answers come later.
struct TUaResponse {
    UA_MSGHdr Request;
    std::uint32_t TypeId = 0;  // binary encoding id of the response (UA_ServiceEncodings); 397 for a ServiceFault
    UA_StatusCode Result = UA_STATUSCODE_GOOD;  // serviceResult of the response header
    QByteArray Body;                            // the fields after the response header; empty for a fault

    bool IsFault() const { return TypeId == UA_ServiceFaultTypeId; }
};

// A ServiceFault answering `header`'s request.
TUaResponse UaFault(const UA_MSGHdr& header, UA_StatusCode status);
// The response's encoding id is the one the table gives for the request's.
TUaResponse UaAnswer(const UA_MSGHdr& header, QByteArray body);

// The services' part of a session. The session layer makes one per session
// (TUaServices::NewSession), fills the first four fields at activation and
// frees it with the session: that frees its subscriptions, monitored items,
// continuation points and queued Publish requests.
class TUaSessionState {
public:
    ~TUaSessionState();
    TUaSessionState(const TUaSessionState&) = delete;
    TUaSessionState& operator=(const TUaSessionState&) = delete;

    std::uint32_t SessionId = 0;
    bool Activated = false;
    // The revised session timeout, and when the session's last request came
    // (ms since the epoch, by the server's clock): the session ends when no
    // request came for that long.
    std::int64_t TimeoutMs = 0;
    std::int64_t LastRequestMs = 0;
    QString UserName;  // empty for an anonymous session
    QString Peer;      // the client's address and port, "127.0.0.1:50312"
    // What the client's Hello lets a response carry: a Write whose value could
    // not be read back is refused, a Publish answer carries what fits.
    TUA_SendLimits SendLimits;
    // The applied Writes and Calls of this client go here, within its log
    // bound; null: to the services' own sink.
    std::function<void(const QString& line)> Log;

    TUaSessionSubscriptions& Subscriptions() { return *subscriptions_; }
    int QueuedPublishCount() const;
    int ContinuationPointCount() const;

private:
    friend class TUaServices;
    explicit TUaSessionState(std::shared_ptr<TUaIdPool> ids);

    struct TContinuation {
        QByteArray Id;     // what the client holds
        QString NodeId;    // the node being browsed
        QString LastNode;  // the child after which the browse goes on
        std::uint32_t MaxReferences = 0;
        std::int32_t Direction = 0;
        QString ReferenceType;
        std::uint32_t ClassMask = 0;
        std::uint32_t ResultMask = 0;
    };
    struct TQueuedPublish {
        UA_MSGHdr Header;
        QByteArray Body;  // the request body, from its first byte
    };

    std::unique_ptr<TUaSessionSubscriptions> subscriptions_;
    std::vector<TContinuation> continuations_;
    std::uint32_t nextContinuation_ = 1;
    std::deque<TQueuedPublish> publishQueue_;
};

// Asks the hardware for register values on behalf of reads and samples: a
// register at most once per tick and at most PerTick of them in a tick, so
// that clients cannot flood the loop bus that carries the alarms. A register
// over the budget waits for a later tick, oldest first; its read answers the
// value held meanwhile. It holds the registers weakly: one freed while it
// waits (a loop re-initialised, a device replaced) is dropped, not asked.
class TUaRequestBudget {
public:
    static constexpr int PerTick = 40;

    void Ask(IRegisterValue* reg);
    // A new tick: the waiting registers are asked first.
    void NextTick();
    // The registers are about to be freed (the address space is emptied).
    void ForgetAll();

    int AskedThisTick() const { return int(askedThisTick_.size()); }
    int Waiting() const { return int(waiting_.size()); }

private:
    using TRef = std::weak_ptr<IRegisterValue>;
    void RequestNow(const TRef& ref);

    // Ordered by the register's identity, not its address: a register freed
    // and another made at the same address are two.
    std::set<TRef, std::owner_less<TRef>> askedThisTick_;
    std::deque<TRef> waiting_;
    std::set<TRef, std::owner_less<TRef>> waitingSet_;
};

// A Publish answer that a tick produced, for the connection of its session.
struct TUaTickAnswer {
    TUaSessionState* Session = nullptr;
    TUaResponse Response;
};

class TUaServices {
public:
    // Every applied Write and Call is logged through it, whatever the debug switch.
    using LogSink = std::function<void(const QString& line)>;

    // Most operations per request (the server's OperationLimits).
    static constexpr int MaxNodesPerRequest = 10;
    static constexpr int MaxQueuedPublish = 10;
    static constexpr int MaxSubscriptionsPerSession = 10;
    static constexpr int MaxItemsPerSubscription = 1000;
    static constexpr int MaxContinuationPoints = 5;
    // A keep-alive count beyond it is revised down to it.
    static constexpr std::uint32_t MaxKeepAliveCount = 1000;
    // Data messages a subscription keeps for acknowledgement.
    static constexpr int MaxRetainedMessages = 10;
    // A data message stops growing past this many bytes, or past what the
    // client takes, and the rest follows with moreNotifications: the messages
    // kept for acknowledgement stay small.
    static constexpr int MaxNotificationBytes = 30000;

    // The endpoint holds the address space and the registered methods; a
    // method procedure that leaves its outputs empty did not carry the call
    // out. Register-bound attributes read and write their IRegisterValue.
    TUaServices(TUA_EndPoint* endpoint, UA_Clock clock, LogSink log);
    ~TUaServices();

    void SetEndPoint(TUA_EndPoint* endpoint) { endpoint_ = endpoint; }
    TUA_EndPoint* EndPoint() const { return endpoint_; }
    TUaRequestBudget& Budget() { return budget_; }
    const TUaHoldLimits& HoldLimits() const { return holdLimits_; }
    void SetHoldLimits(const TUaHoldLimits& limits) { holdLimits_ = limits; }

    std::unique_ptr<TUaSessionState> NewSession();

    // True for the request TypeIds answered here (the enum above).
    static bool Handles(std::uint32_t requestTypeId);

    // One request of an activated session. `message` holds the request and
    // `bodyPos` is its first body byte (after the request header); the codec
    // context is the message's own. A Publish usually answers nothing now;
    // other requests get exactly one answer (a ServiceFault BadDecodingError
    // for a body that does not decode).
    std::vector<TUaResponse> Dispatch(TUA_CodecContext& ctx, TUaSessionState& session, const UA_MSGHdr& header,
                                      const QByteArray& message, qint64 bodyPos);

    // One timer tick over every session of the server: the register budget
    // starts afresh, items are sampled, queued Publish requests answered.
    std::vector<TUaTickAnswer> PublishTick(const std::vector<TUaSessionState*>& sessions);

    // "OPC UA: запись в узел i=5566 значения 7, пользователь Дежурный, 127.0.0.1:50312".
    static QString WriteLogLine(const TUaSessionState& session, const QString& node, const QString& value);

    // "OPC UA: вызов метода i=60123 объекта i=60100 (CallRegProcAddr, 7, reset), пользователь аноним, 127.0.0.1:50312".
    static QString CallLogLine(const TUaSessionState& session, const QString& object, const QString& method,
                               const QStringList& arguments);

private:
    struct TRequest;
    struct TReadAnswer;

    TUaResponse Browse(TRequest& r);
    TUaResponse BrowseNext(TRequest& r);
    TUaResponse TranslateBrowsePaths(TRequest& r);
    TUaResponse Read(TRequest& r);
    TUaResponse Write(TRequest& r);
    TUaResponse Call(TRequest& r);
    TUaResponse CreateSubscription(TRequest& r);
    TUaResponse ModifySubscription(TRequest& r);
    TUaResponse SetPublishingMode(TRequest& r);
    std::vector<TUaResponse> DeleteSubscriptions(TRequest& r);
    TUaResponse MonitoredItems(TRequest& r, bool create);
    TUaResponse SetMonitoringMode(TRequest& r);
    TUaResponse DeleteMonitoredItems(TRequest& r);
    std::vector<TUaResponse> Publish(TRequest& r);

    // An attribute as Read answers it; register-bound values go through the budget.
    TReadAnswer ReadAttribute(const TUA_NodeId& node, std::int32_t attributeId);
    QString NodeValue(tUA_XML_NODE* node);
    // `serverHeld` is what the queues of all sessions hold; it follows what this adds and drops.
    void Sample(TUaSessionState& session, std::int64_t now, std::int64_t& serverHeld);
    bool AnswerPublish(TUaSessionState& session, std::int64_t now, TUaResponse* response);
    // Queued Publish requests of a session left without subscriptions.
    std::vector<TUaResponse> AnswerNoSubscription(TUaSessionState& session);
    std::int64_t Now() const;
    void LogFor(const TUaSessionState& session, const QString& line) const;

    TUA_EndPoint* endpoint_;
    UA_Clock clock_;
    LogSink log_;
    TUaRequestBudget budget_;
    TUaHoldLimits holdLimits_;
    std::shared_ptr<TUaIdPool> subscriptionIds_;
};

}  // namespace norva
