/*
 * Routes a decoded OPC UA request to the handler for its service and holds the helpers that
 * handlers share: array counts, answers, faults, node text and log lines. Dispatch picks the
 * handler by the numeric request type, and the answer's type comes from the service encoding
 * table. Sessions made here share one pool of subscription ids. Register requests pass through a
 * per-tick budget that asks, queues or ignores each one, and it needs NextTick to be called
 * regularly to free its share again.
 */
#include "opcua/ua_services.h"

#include "core/model_services.h"
#include "core/remote_send_share.h"
#include "opcua/ua_services_internal.h"
#include "opcua/ua_subscriptions.h"
#include "opcua/ua_xml_node.h"

namespace norva {

TUaSessionState::TUaSessionState(std::shared_ptr<TUaIdPool> ids)
    : subscriptions_(std::make_unique<TUaSessionSubscriptions>(std::move(ids)))
{
}

// Defined here because the header only forward-declares TUaSessionSubscriptions, and unique_ptr
// needs the complete type to delete it.
TUaSessionState::~TUaSessionState() = default;

int TUaSessionState::QueuedPublishCount() const
{
    return int(publishQueue_.size());
}

int TUaSessionState::ContinuationPointCount() const
{
    return int(continuations_.size());
}

void TUaServices::LogFor(const TUaSessionState& session, const QString& line) const
{
    // The session's own sink wins, and the line goes to one sink, not both; with neither set it is
    // dropped.
    if (session.Log)
        session.Log(line);
    else if (log_)
        log_(line);
}

TUaServices::TUaServices(TUA_EndPoint* endpoint, UA_Clock clock, LogSink log)
    : endpoint_(endpoint), clock_(std::move(clock)), log_(std::move(log)), subscriptionIds_(std::make_shared<TUaIdPool>())
{
}

TUaServices::~TUaServices() = default;

std::unique_ptr<TUaSessionState> TUaServices::NewSession()
{
    // make_unique cannot reach the private constructor, which is open to this class as a friend.
    return std::unique_ptr<TUaSessionState>(new TUaSessionState(subscriptionIds_));
}

// Keep this list in step with the switch in Dispatch: an id listed here but not there would be
// answered with a fault.
bool TUaServices::Handles(std::uint32_t requestTypeId)
{
    switch (requestTypeId) {
    case UA_BrowseRequest:
    case UA_BrowseNextRequest:
    case UA_TranslateBrowsePathsRequest:
    case UA_ReadRequest:
    case UA_WriteRequest:
    case UA_CallRequest:
    case UA_CreateMonitoredItemsRequest:
    case UA_ModifyMonitoredItemsRequest:
    case UA_SetMonitoringModeRequest:
    case UA_DeleteMonitoredItemsRequest:
    case UA_CreateSubscriptionRequest:
    case UA_ModifySubscriptionRequest:
    case UA_SetPublishingModeRequest:
    case UA_PublishRequest:
    case UA_DeleteSubscriptionsRequest:
        return true;
    default:
        return false;
    }
}

// Reads an array's length. Zero can mean an empty array, a failed read or too many elements, so
// callers must look at the context and tooMany before treating it as empty.
std::int32_t TUaServices::TRequest::Count(int minElementSize, int limit)
{
    const auto raw = ReadUnsigned(ctx, msg, pos, 4);
    if (!raw.Ok()) {
        ctx.Fail(raw.status);
        return 0;
    }
    // The length is signed on the wire: 0xFFFFFFFF becomes -1, passes the limit test and is left
    // to CheckArrayCount. With a limit of 10, a count of 11 sets tooMany and its elements stay
    // unread.
    const auto signedCount = std::int32_t(std::uint32_t(raw.value));
    if (signedCount > limit) {
        tooMany = UA_BadTooManyOperations;
        return 0;
    }
    return Keep(CheckArrayCount(ctx, msg, pos, raw.value, minElementSize));
}

TUaResponse UaFault(const UA_MSGHdr& header, UA_StatusCode status)
{
    TUaResponse r;
    r.Request = header;
    r.TypeId = UA_ServiceFaultTypeId;
    r.Result = status;
    return r;
}

TUaResponse UaAnswer(const UA_MSGHdr& header, QByteArray body)
{
    TUaResponse r;
    r.Request = header;
    // Read, for example, arrives as 631 and is answered as 634. A header without a type id, or
    // with one not in the table, gives type 0.
    r.TypeId = UA_ResponseTypeId(header.RequestTypeId ? NodeIdNumeric(*header.RequestTypeId) : 0);
    r.Body = std::move(body);
    return r;
}

TUaResponse UaResults(TUA_CodecContext& ctx, const UA_MSGHdr& header, QByteArray body)
{
    // A zero array length ends the body: the empty diagnosticInfos that follows the results in
    // these responses.
    WriteInteger(ctx, body, 0, 4);
    return UaAnswer(header, std::move(body));
}

// Replaces control characters one for one, so the length is kept and a line break cannot split the
// text: "a", newline, "b" becomes "a.b".
QString UaPrintable(QString text)
{
    for (QChar& c : text) {
        if (c.unicode() < 32 || c.unicode() == 127)
            c = u'.';
    }
    return text;
}

QString UaNodeText(const TUA_NodeId& node)
{
    // Namespace 0 is left out, as the standard text form allows: numeric id 85 gives "i=85", while
    // string id Pump in namespace 2 gives "ns=2;s=Pump".
    const QString ns = node.Namespace() ? QStringLiteral("ns=%1;").arg(node.Namespace()) : QString();
    switch (node.IdKind()) {
    case TUA_NodeId::Numeric:
        return ns + QStringLiteral("i=") + QString::number(node.NumericId());
    case TUA_NodeId::String:
        return ns + QStringLiteral("s=") + QString::fromUtf8(node.TextId());
    case TUA_NodeId::Guid:
        return ns + QStringLiteral("g=") + GuidToText(node.GuidId());
    case TUA_NodeId::Opaque:
        return ns + QStringLiteral("b=") + QString::fromLatin1(node.TextId().toBase64());
    }
    return ns;
}

std::uint32_t UaAttrNumber(tUA_XML_NODE* node, const QString& name)
{
    if (!node)
        return 0;
    bool ok = false;
    // Text that is not an unsigned number, such as "-1" or an empty string, gives 0, so callers
    // cannot tell it from a real 0.
    const uint v = node->GetAttr(name).toUInt(&ok);
    return ok ? v : 0;
}

std::int64_t TUaServices::Now() const
{
    return UA_DateTimeNow(clock_);
}

std::vector<TUaResponse> TUaServices::Dispatch(TUA_CodecContext& ctx, TUaSessionState& session,
                                               const UA_MSGHdr& header, const QByteArray& message, qint64 bodyPos)
{
    TRequest r{ctx, session, header, message, bodyPos};
    // A missing type id becomes 0, which matches no case and ends in the BadServiceUnsupported
    // fault.
    const std::uint32_t typeId = header.RequestTypeId ? NodeIdNumeric(*header.RequestTypeId) : 0;
    std::vector<TUaResponse> out;
    switch (typeId) {
    case UA_BrowseRequest: out.push_back(Browse(r)); break;
    case UA_BrowseNextRequest: out.push_back(BrowseNext(r)); break;
    case UA_TranslateBrowsePathsRequest: out.push_back(TranslateBrowsePaths(r)); break;
    case UA_ReadRequest: out.push_back(Read(r)); break;
    case UA_WriteRequest: out.push_back(Write(r)); break;
    case UA_CallRequest: out.push_back(Call(r)); break;
    case UA_CreateMonitoredItemsRequest: out.push_back(MonitoredItems(r, true)); break;
    case UA_ModifyMonitoredItemsRequest: out.push_back(MonitoredItems(r, false)); break;
    case UA_SetMonitoringModeRequest: out.push_back(SetMonitoringMode(r)); break;
    case UA_DeleteMonitoredItemsRequest: out.push_back(DeleteMonitoredItems(r)); break;
    case UA_CreateSubscriptionRequest: out.push_back(CreateSubscription(r)); break;
    case UA_ModifySubscriptionRequest: out.push_back(ModifySubscription(r)); break;
    case UA_SetPublishingModeRequest: out.push_back(SetPublishingMode(r)); break;
    // This handler and Publish return their own lists, since the number of answers need not be
    // one: a Publish is usually parked and answered by a later tick.
    case UA_DeleteSubscriptionsRequest: out = DeleteSubscriptions(r); break;
    case UA_PublishRequest: out = Publish(r); break;
    default: out.push_back(UaFault(header, UA_BadServiceUnsupported)); break;
    }
    return out;
}

QString TUaServices::WriteLogLine(const TUaSessionState& session, const QString& node, const QString& value)
{
    // The four-argument form of arg fills the places in one pass, so a "%1" inside a client's
    // value stays as text; chained calls would substitute into it.
    return QStringLiteral("OPC UA: запись в узел %1 значения %2, пользователь %3, %4")
        .arg(node, value, session.UserName.isEmpty() ? QStringLiteral("аноним") : session.UserName, session.Peer);
}

QString TUaServices::CallLogLine(const TUaSessionState& session, const QString& object, const QString& method,
                                 const QStringList& arguments)
{
    // The method fills the first place and the object the second, the reverse of the parameter
    // order.
    return QStringLiteral("OPC UA: вызов метода %1 объекта %2 (%3), пользователь %4, %5")
        .arg(method, object, arguments.join(QStringLiteral(", ")),
             session.UserName.isEmpty() ? QStringLiteral("аноним") : session.UserName, session.Peer);
}

void TUaRequestBudget::Ask(IRegisterValue* reg)
{
    if (!reg)
        return;
    const TRef ref = reg->WeakRef();
    // A register already asked in this tick or already in the queue is not added again, so
    // repeated reads cost one request.
    if (askedThisTick_.count(ref) || waitingSet_.count(ref))
        return;
    // The 41st different register in a tick goes to the back of the queue. The deque keeps the
    // order and the set answers membership, so both must change together.
    if (AskedThisTick() < PerTick) {
        RequestNow(ref);
        return;
    }
    waiting_.push_back(ref);
    waitingSet_.insert(ref);
}

void TUaRequestBudget::NextTick()
{
    // What clients' reads left waiting is still theirs, not the panel's own.
    const TRemoteRequest remote(nullptr, QStringLiteral("OPC UA: отложенные запросы чтения"));
    // Clearing first frees the whole share, and the queue draws on it before new reads do: with
    // 100 live registers waiting, 40 are asked now and 60 stay.
    askedThisTick_.clear();
    while (!waiting_.empty() && AskedThisTick() < PerTick) {
        const TRef ref = waiting_.front();
        waiting_.pop_front();
        waitingSet_.erase(ref);
        // An expired entry leaves the queue without using up a place in the budget.
        if (!ref.expired())
            RequestNow(ref);
    }
    // Freed registers at the back of the queue leave it now, not when their turn comes.
    std::erase_if(waiting_, [this](const TRef& ref) {
        if (!ref.expired())
            return false;
        // Ordering by owner still finds a reference whose register is gone, so the set can be kept
        // in step with the queue.
        waitingSet_.erase(ref);
        return true;
    });
}

void TUaRequestBudget::ForgetAll()
{
    // This also returns the current tick's share, so registers made after the address space is
    // refilled can be asked at once.
    askedThisTick_.clear();
    waiting_.clear();
    waitingSet_.clear();
}

void TUaRequestBudget::RequestNow(const TRef& ref)
{
    // Recorded before the request goes out, so a register that throws still uses its place and is
    // not tried again within this tick.
    askedThisTick_.insert(ref);
    try {
        // The locked pointer keeps the register alive until Request returns.
        if (const std::shared_ptr<IRegisterValue> reg = ref.lock())
            reg->Request();
    } catch (...) {
        // A register that cannot be asked keeps its value; the read answers it.
    }
}

}  // namespace norva
