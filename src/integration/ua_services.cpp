/*
 * Keeps the per-session state of the OPC UA services and limits how many register requests go out
 * in one tick. TUaServices makes the sessions and gives them one common id pool. TUaRequestBudget
 * sends a request at once while the tick has room and queues the rest; PublishTick opens the next
 * tick, which serves the queue first.
 */
#include "integration/ua_services.h"

#include "core/model_services.h"
#include "integration/ua_subscriptions.h"

namespace norva {

TUaSessionState::TUaSessionState(std::shared_ptr<TUaIdPool> ids)
    : subscriptions_(std::make_unique<TUaSessionSubscriptions>(std::move(ids)))
{
}

// Defined here, where ua_subscriptions.h is included, since deleting the subscriptions needs their
// complete type.
TUaSessionState::~TUaSessionState() = default;

int TUaSessionState::QueuedPublishCount() const
{
    return int(publishQueue_.size());
}

int TUaSessionState::ContinuationPointCount() const
{
    return int(continuations_.size());
}

TUaServices::TUaServices(TUA_EndPoint* endpoint, UA_Clock clock, LogSink log)
    : endpoint_(endpoint), clock_(std::move(clock)), log_(std::move(log)), subscriptionIds_(std::make_shared<TUaIdPool>())
{
}

TUaServices::~TUaServices() = default;

std::unique_ptr<TUaSessionState> TUaServices::NewSession()
{
    return std::unique_ptr<TUaSessionState>(new TUaSessionState(subscriptionIds_));
}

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

std::vector<TUaResponse> TUaServices::Dispatch(TUA_CodecContext&, TUaSessionState&, const UA_MSGHdr& header,
                                               const QByteArray&, qint64)
{
    TUaResponse r;
    r.Request = header;
    r.TypeId = UA_ServiceFaultTypeId;
    r.Result = UA_BadServiceUnsupported;
    return {r};
}

std::vector<TUaTickAnswer> TUaServices::PublishTick(const std::vector<TUaSessionState*>&)
{
    budget_.NextTick();
    return {};
}

QString TUaServices::WriteLogLine(const TUaSessionState& session, const QString& node, const QString& value)
{
    return QStringLiteral("OPC UA: запись в узел %1 значения %2, пользователь %3, %4")
        .arg(node, value, session.UserName.isEmpty() ? QStringLiteral("аноним") : session.UserName, session.Peer);
}

// With room for two, asking A, B, C, A sends A and B, queues C and drops the second A. The queue
// holds bare pointers, so a register must outlive its wait or be dropped by ForgetAll first.
void TUaRequestBudget::Ask(IRegisterValue* reg)
{
    if (!reg || askedThisTick_.contains(reg) || waitingSet_.contains(reg))
        return;
    if (AskedThisTick() < PerTick) {
        RequestNow(reg);
        return;
    }
    // The queue keeps the order and the set answers the duplicate check; both must change
    // together, or a register would be refused for good or queued twice.
    waiting_.push_back(reg);
    waitingSet_.insert(reg);
}

void TUaRequestBudget::NextTick()
{
    // Cleared first, or the last tick's requests would leave the queue no room. Registers beyond
    // PerTick keep their place for the following tick.
    askedThisTick_.clear();
    while (!waiting_.empty() && AskedThisTick() < PerTick) {
        IRegisterValue* reg = waiting_.front();
        waiting_.pop_front();
        waitingSet_.remove(reg);
        RequestNow(reg);
    }
}

void TUaRequestBudget::ForgetAll()
{
    askedThisTick_.clear();
    waiting_.clear();
    waitingSet_.clear();
}

void TUaRequestBudget::RequestNow(IRegisterValue* reg)
{
    // Counted before the call, so a register that throws still uses its share and is not asked
    // again in the same tick.
    askedThisTick_.insert(reg);
    try {
        reg->Request();
    } catch (...) {
        // A register that cannot be asked keeps its value; the read answers it.
    }
}

}  // namespace norva
