// The Subscription service set: CreateSubscription, ModifySubscription,
// SetPublishingMode, DeleteSubscriptions and Publish; and, on the ticks of the
// manager's timer, the sampling of monitored items and the answers to queued
// Publish requests.

#include "opcua/ua_channel.h"
#include "opcua/ua_request_bodies.h"
#include "opcua/ua_services_internal.h"
#include "opcua/ua_subscriptions.h"

#include <algorithm>
#include <cmath>

namespace norva {
namespace {

constexpr std::uint32_t kDataChangeNotification = 811;
constexpr double kTickSlack = 50 * 10000.0;  // 50 ms in DateTime ticks

bool HasSomethingToSend(const TUA_Subscr& s)
{
    // FirstAnswer makes a new subscription answer once even when nothing has changed. PublishTick
    // sets SS_KEEPALIVE when the keep-alive count runs out, and Sample sets SS_LATE when it has
    // queued a value.
    return s.FirstAnswer || s.State == SS_LATE || s.State == SS_KEEPALIVE;
}

// Timestamps a notification carries, by the item's timestampsToReturn.
std::uint8_t TimestampMask(std::int32_t timestamps)
{
    // Bits of the DataValue encoding mask, 4 for the source timestamp and 8 for the server's;
    // AnswerPublish combines them with the value and status bits.
    switch (timestamps) {
    case UA_TIMESTAMPSTORETURN_SOURCE: return 4;
    case UA_TIMESTAMPSTORETURN_SERVER: return 8;
    case UA_TIMESTAMPSTORETURN_BOTH: return 12;
    default: return 0;
    }
}

// Publishing interval, keep-alive and lifetime as a creation or a change asks.
void Revise(TUA_Subscr& s, double interval, std::uint32_t lifetime, std::uint32_t keepAlive,
            std::uint32_t maxNotifications, std::uint8_t priority)
{
    // 0, NaN and negative intervals keep the current one.
    if (interval > 0.0)
        s.PublishingInterval = UaRevisedInterval(interval);
    if (keepAlive != 0)
        s.MaxKeepAliveCount = std::min(keepAlive, TUaServices::MaxKeepAliveCount);
    // Comes after the keep-alive count because its lower bound is three times that: with a
    // keep-alive of 10, a lifetime of 20 becomes 30.
    if (lifetime != 0) {
        s.LifetimeCount = lifetime;
        if (s.LifetimeCount < 3 * s.MaxKeepAliveCount)
            s.LifetimeCount = 3 * s.MaxKeepAliveCount;
    }
    s.MaxNotificationsPerPublish = maxNotifications;
    s.Priority = priority;
}

}  // namespace

TUaResponse TUaServices::CreateSubscription(TRequest& r)
{
    UA_CreateSubscribeParameters p;
    r.ctx.Fail(ReadCreateSubscriptionParameters(r.ctx, r.msg, p, r.pos));
    if (r.Failed())
        return UaFault(r.header, UA_STATUSCODE_BADDECODINGERROR);
    // Create gives 0 instead of an id when the session has its maximum. Any other id can be looked
    // up at once, which is why Find is not checked below.
    const std::uint32_t id = r.session.Subscriptions().Create(MaxSubscriptionsPerSession);
    if (id == 0)
        return UaFault(r.header, UA_BadTooManySubscriptions);
    TUA_Subscr& s = *r.session.Subscriptions().Find(id);
    s.SessionId = std::int32_t(r.session.SessionId);
    s.PublishingEnabled = p.PublishingEnabled;
    // An interval or count left at zero keeps the new subscription's default, so the answer is
    // written from s and not from p.
    Revise(s, p.RequestedPublishingInterval, p.RequestedLifetimeCount, p.RequestedMaxKeepAliveCount,
           p.MaxNotificationsPerPublish, p.Priority);
    QByteArray body;
    WriteUnsigned(r.ctx, body, id, 4);
    WriteReal(r.ctx, body, 8, {}, s.PublishingInterval);
    WriteUnsigned(r.ctx, body, s.LifetimeCount, 4);
    WriteUnsigned(r.ctx, body, s.MaxKeepAliveCount, 4);
    return UaAnswer(r.header, body);
}

TUaResponse TUaServices::ModifySubscription(TRequest& r)
{
    // All fields are read before the subscription is looked up, so a truncated request changes
    // nothing.
    const auto id = std::uint32_t(r.U32());
    const double interval = r.Double();
    const auto lifetime = std::uint32_t(r.U32());
    const auto keepAlive = std::uint32_t(r.U32());
    const auto maxNotifications = std::uint32_t(r.U32());
    const auto priority = std::uint8_t(r.Byte());
    if (r.Failed())
        return UaFault(r.header, UA_STATUSCODE_BADDECODINGERROR);
    TUA_Subscr* s = r.session.Subscriptions().Find(id);
    if (!s)
        return UaFault(r.header, UA_BadSubscriptionIdInvalid);
    Revise(*s, interval, lifetime, keepAlive, maxNotifications, priority);
    QByteArray body;
    WriteReal(r.ctx, body, 8, {}, s->PublishingInterval);
    WriteUnsigned(r.ctx, body, s->LifetimeCount, 4);
    WriteUnsigned(r.ctx, body, s->MaxKeepAliveCount, 4);
    return UaAnswer(r.header, body);
}

TUaResponse TUaServices::SetPublishingMode(TRequest& r)
{
    const bool enabled = r.Byte() != 0;
    const std::int32_t count = r.Array(4);
    const std::vector<std::uint32_t> ids = r.Ids(count);
    if (const UA_StatusCode fault = r.ListFault(count))
        return UaFault(r.header, fault);
    return UaResults(r.ctx, r.header, UaStatusList(r.ctx, ids, [&](std::uint32_t id) {
        TUA_Subscr* s = r.session.Subscriptions().Find(id);
        if (s) {
            s->PublishingEnabled = enabled;
            s->Priority = 0;
        }
        return s ? UA_STATUSCODE_GOOD : UA_BadSubscriptionIdInvalid;
    }));
}

std::vector<TUaResponse> TUaServices::DeleteSubscriptions(TRequest& r)
{
    const std::int32_t count = r.Array(4);
    const std::vector<std::uint32_t> ids = r.Ids(count);
    if (const UA_StatusCode fault = r.ListFault(count))
        return {UaFault(r.header, fault)};
    const QByteArray body = UaStatusList(r.ctx, ids, [&](std::uint32_t id) {
        return r.session.Subscriptions().Remove(id) ? UA_STATUSCODE_GOOD : UA_BadSubscriptionIdInvalid;
    });
    // The answer to the delete goes first, then a fault for each waiting Publish if no
    // subscription is left.
    std::vector<TUaResponse> out{UaResults(r.ctx, r.header, body)};
    for (TUaResponse& a : AnswerNoSubscription(r.session))
        out.push_back(std::move(a));
    return out;
}

std::vector<TUaResponse> TUaServices::Publish(TRequest& r)
{
    // The acknowledgements are taken when the request is answered; a body that
    // cannot be read then would leave the request queued for ever.
    const qint64 start = r.pos;
    // Read here only to prove that it can be read; AnswerPublish reads the same bytes again. An
    // acknowledgement is 8 bytes, a subscription id and a sequence number.
    const std::int32_t acks = r.Array(8);
    for (std::int32_t i = 0; i < acks && !r.Failed(); ++i) {
        r.U32();
        r.U32();
    }
    if (r.Failed())
        return {UaFault(r.header, UA_STATUSCODE_BADDECODINGERROR)};
    if (r.session.Subscriptions().Empty())
        return {UaFault(r.header, UA_BadNoSubscription)};
    std::vector<TUaResponse> out;
    // The copy starts at the acknowledgement array, because AnswerPublish reads it from position
    // 0.
    TUaSessionState::TQueuedPublish queued{r.header, r.msg.mid(start)};
    r.session.publishQueue_.push_back(std::move(queued));
    // The oldest request is refused and the newest stays, so the queue never ends above
    // MaxQueuedPublish. Otherwise out is empty and the answer comes later from PublishTick.
    if (int(r.session.publishQueue_.size()) > MaxQueuedPublish) {
        out.push_back(UaFault(r.session.publishQueue_.front().Header, UA_BadTooManyPublishRequests));
        r.session.publishQueue_.pop_front();
    }
    return out;
}

// With no subscription left nothing would answer the waiting requests, so each gets a fault and
// the queue is emptied. It does nothing while a subscription remains, so it can be called after
// any removal.
std::vector<TUaResponse> TUaServices::AnswerNoSubscription(TUaSessionState& session)
{
    std::vector<TUaResponse> out;
    if (!session.Subscriptions().Empty())
        return out;
    for (const auto& q : session.publishQueue_)
        out.push_back(UaFault(q.Header, UA_BadNoSubscription));
    session.publishQueue_.clear();
    return out;
}

// One round of the timer. For each activated session it samples, sorts the subscriptions into
// ready and expired, removes the expired, answers queued Publish requests and last refuses those
// left without a subscription. Sampling comes first so that a change found now can go out in the
// same round.
std::vector<TUaTickAnswer> TUaServices::PublishTick(const std::vector<TUaSessionState*>& sessions)
{
    budget_.NextTick();
    const std::int64_t now = Now();
    std::vector<TUaTickAnswer> out;
    // Counted afresh each tick: queues shrink on many paths, they grow only here.
    std::int64_t serverHeld = 0;
    // Summed over all activated sessions before the first is sampled, so that one already reckons
    // with what the later ones hold.
    for (TUaSessionState* session : sessions) {
        if (session && session->Activated)
            serverHeld += session->Subscriptions().QueuedBytes();
    }
    for (TUaSessionState* session : sessions) {
        if (!session)
            continue;
        auto& subs = session->Subscriptions();
        if (!session->Activated) {
            // The ids are copied first, because a removal would disturb the walk over All(); the
            // expired ones below are gathered for the same reason.
            std::vector<std::uint32_t> ids;
            for (const auto& [id, s] : subs.All())
                ids.push_back(id);
            for (std::uint32_t id : ids)
                subs.Remove(id);
            continue;
        }
        Sample(*session, now, serverHeld);

        const bool queued = !session->publishQueue_.empty();
        std::vector<std::uint32_t> ready;
        std::vector<std::uint32_t> expired;
        for (const auto& [id, s] : subs.All()) {
            // A waiting Publish shows that the client is there, so the lifetime count starts
            // again; without one it grows each round until the subscription expires. The
            // keep-alive count grows only while a Publish waits and nothing else is due: with a
            // maximum of 10, the tenth such round makes a keep-alive ready.
            if (queued) {
                s->LifetimeCounter = 0;
                if (s->FirstAnswer || s->State == SS_LATE) {
                    s->KeepAliveCounter = 0;
                    ready.push_back(id);
                } else if (++s->KeepAliveCounter >= s->MaxKeepAliveCount) {
                    s->State = SS_KEEPALIVE;
                    ready.push_back(id);
                }
            } else if (++s->LifetimeCounter >= s->LifetimeCount) {
                expired.push_back(id);
            }
        }
        for (std::uint32_t id : expired)
            subs.Remove(id);
        // The list gives only the number of answers to try. AnswerPublish picks the subscription
        // itself by priority and turn, so the one served need not be ready[i].
        for (size_t i = 0; i < ready.size() && !session->publishQueue_.empty(); ++i) {
            TUaResponse response;
            if (!AnswerPublish(*session, now, &response))
                break;
            out.push_back({session, std::move(response)});
        }
        for (TUaResponse& r : AnswerNoSubscription(*session))
            out.push_back({session, std::move(r)});
    }
    return out;
}

// serverHeld is the running total of all sessions and goes by reference, so what one session
// queues leaves less room for the next in the same round.
void TUaServices::Sample(TUaSessionState& session, std::int64_t now, std::int64_t& serverHeld)
{
    std::int64_t sessionHeld = session.Subscriptions().QueuedBytes();
    const auto drop = [&](TUA_MonitItem& item, qsizetype at) {
        // Measured while the value is still there. Both totals must follow each removal, or the
        // bounds tested below would be wrong.
        const std::int64_t bytes = UaHeldBytes(item.ValueQueue[at]);
        item.ValueQueue.removeAt(at);
        sessionHeld -= bytes;
        serverHeld -= bytes;
    };
    for (const auto& [id, s] : session.Subscriptions().All()) {
        bool changed = false;
        for (const auto& item : s->Items) {
            if (!item || !item->Node
                || (item->MonitoringMode != UA_MONITORINGMODE_SAMPLING
                    && item->MonitoringMode != UA_MONITORINGMODE_REPORTING))
                continue;
            // Compared in floating point: a huge interval must not overflow. A
            // timer tick may come a little early; it still samples.
            if (double(now) + kTickSlack < double(item->LastSampleTime) + item->SamplingInterval * 10000.0)
                continue;
            const TReadAnswer a = ReadAttribute(*item->Node, item->AttributeId);
            // LastSampleTime stays as it was, so a failed read is tried again next round and not
            // after a full interval.
            if (a.status != UA_STATUSCODE_GOOD)
                continue;
            item->DataType = a.type;
            item->LastSampleTime = now;
            // Only changes are queued. A timestamp of 0 marks an item never sampled, whose first
            // value is queued even if it equals what LastValue started with.
            if (a.value == item->LastValue.Value && item->LastValue.Timestamp != 0)
                continue;
            item->LastValue = TUA_Valstr(a.value, now, UA_STATUSCODE_GOOD);
            // Past a bound the item keeps its newest value, not its oldest:
            // the client learns of the loss by the overflow bit.
            const std::int64_t cost = UaHeldBytes(item->LastValue);
            bool overflow = false;
            // Only this item's own queue gives way. With a session bound of 100, 90 held and a new
            // value of 20, its oldest values go until at most 80 is held. If the queue runs empty
            // first, the value is appended all the same and the total passes the bound.
            while (!item->ValueQueue.isEmpty()
                   && (sessionHeld + cost > holdLimits_.QueuedBytesPerSession
                       || serverHeld + cost > holdLimits_.QueuedBytesPerServer)) {
                drop(*item, 0);
                overflow = true;
            }
            item->ValueQueue.append(item->LastValue);
            sessionHeld += cost;
            serverHeld += cost;
            // Set after the append, so first() exists even when the queue was emptied. The bit
            // sits on the oldest value left, just after the gap.
            if (overflow)
                item->ValueQueue.first().Status |= UA_InfoDataValueOverflow;
            changed = true;
            if (item->ValueQueue.size() > item->QueueSize)
                drop(*item, item->DiscardOldest ? 0 : item->ValueQueue.size() - 1);
        }
        if (changed)
            s->State = SS_LATE;
    }
}

// Answers one queued Publish with a message of one subscription; the caller must make sure a
// request is queued. Returns false, with the request still in the queue, when no subscription has
// something to send.
bool TUaServices::AnswerPublish(TUaSessionState& session, std::int64_t now, TUaResponse* response)
{
    auto& subs = session.Subscriptions();
    // Of the subscriptions with something to send and the highest priority,
    // the next after the one served last: one that always has changes must
    // not starve the others.
    int priority = -1;
    for (const auto& [id, s] : subs.All()) {
        if (HasSomethingToSend(*s))
            priority = std::max(priority, int(s->Priority));
    }
    if (priority < 0)
        return false;
    std::uint32_t chosenId = 0;
    TUA_Subscr* chosen = nullptr;
    for (const auto& [id, s] : subs.All()) {
        if (!HasSomethingToSend(*s) || int(s->Priority) != priority)
            continue;
        // The first candidate stands until an id above LastServed turns up, and that one then
        // stays. With 1, 2 and 5 waiting, LastServed 2 gives 5, and LastServed 5 goes round to 1.
        // This relies on All() running in ascending order of id.
        if (!chosen || (chosenId <= subs.LastServed && id > subs.LastServed)) {
            chosen = s.get();
            chosenId = id;
        }
    }
    subs.LastServed = chosenId;

    // Copied, because pop_front destroys the entry while its header and body are still needed.
    const TUaSessionState::TQueuedPublish request = session.publishQueue_.front();
    session.publishQueue_.pop_front();
    TUA_CodecContext ctx(clock_);
    const QByteArray& in = request.Body;
    qint64 pos = 0;
    TUA_FirstStatus st;
    // Acknowledgements are handled before the list of available numbers is built, so a message
    // confirmed by this request is no longer offered in its answer.
    const std::int32_t acks = UaArrayCount(ctx, in, pos, st, 8);
    std::vector<UA_StatusCode> results;
    for (std::int32_t i = 0; i < acks && st.Ok(); ++i) {
        const auto subscriptionId = std::uint32_t(st.Take(ReadUnsigned(ctx, in, pos, 4)));
        const auto sequence = std::uint32_t(st.Take(ReadUnsigned(ctx, in, pos, 4)));
        TUA_Subscr* s = subs.Find(subscriptionId);
        if (!s) {
            results.push_back(UA_BadSubscriptionIdInvalid);
            continue;
        }
        UA_StatusCode result = UA_BadSequenceNumberUnknown;
        for (qsizetype k = 0; k < s->RetransmissionQueue.size(); ++k) {
            // A stored message begins with its sequence number, and Latin-1 turns each character
            // back into the one byte it came from.
            const QByteArray m = s->RetransmissionQueue[k].toLatin1();
            qint64 at = 0;
            if (std::uint32_t(ReadUnsigned(ctx, m, at, 4).value) == sequence) {
                s->RetransmissionQueue.removeAt(k);
                result = UA_STATUSCODE_GOOD;
                break;
            }
        }
        results.push_back(result);
    }

    QByteArray body;
    WriteUnsigned(ctx, body, chosenId, 4);
    // A message without data shows the next sequence number but does not use it up, so the next
    // one with data carries the same. If the first answer finds SS_LATE, that state stays and the
    // values go out with a later Publish.
    if (chosen->FirstAnswer || chosen->State == SS_KEEPALIVE) {
        chosen->FirstAnswer = false;
        if (chosen->State == SS_KEEPALIVE) {
            chosen->State = SS_NORMAL;
            chosen->KeepAliveCounter = 0;
        }
        WriteInteger(ctx, body, 0, 4);
        WriteUnsigned(ctx, body, 0, 1);
        WriteUnsigned(ctx, body, chosen->SequenceNumber, 4);
        WriteDateTime(ctx, body, now);
        WriteInteger(ctx, body, 0, 4);
    } else {
        chosen->State = SS_NORMAL;
        const double ageLimit = double(chosen->MaxKeepAliveCount) * std::round(chosen->PublishingInterval * 1000.0);
        QList<std::uint32_t> available;
        for (qsizetype k = 0; k < chosen->RetransmissionQueue.size();) {
            const QByteArray m = chosen->RetransmissionQueue[k].toLatin1();
            qint64 at = 0;
            const auto sequence = std::uint32_t(ReadUnsigned(ctx, m, at, 4).value);
            const std::int64_t published = ReadDateTime(ctx, m, at).value;
            if (double(now - published) > ageLimit) {
                chosen->RetransmissionQueue.removeAt(k);
                continue;
            }
            available << sequence;
            ++k;
        }
        available << chosen->SequenceNumber;
        WriteInteger(ctx, body, available.size(), 4);
        for (std::uint32_t n : available)
            WriteUnsigned(ctx, body, n, 4);
        // Whether more follows is known only after the values are written, so a byte is held here
        // and filled in by its index.
        const qint64 moreAt = body.size();
        WriteUnsigned(ctx, body, 0, 1);

        // Built apart from the body, because these same bytes are also stored for retransmission.
        QByteArray message;
        WriteUnsigned(ctx, message, chosen->SequenceNumber, 4);
        WriteDateTime(ctx, message, now);
        WriteInteger(ctx, message, 1, 4);
        WriteNodeId(ctx, message, TUA_NodeId::CreateNumeric(kDataChangeNotification));
        WriteUnsigned(ctx, message, 1, 1);
        QByteArray notification;
        int written = 0;
        bool more = false;
        QByteArray values;
        // What the client takes for the notifications: its limit less the
        // rest of the response (the body so far, the message's head, the
        // notification's body length, counts and diagnostics, the results).
        const std::uint64_t around =
            UA_ServicePayloadSize(UA_ResponseTypeId(UA_PublishRequest),
                                  std::uint64_t(body.size() + message.size()) + 4 + 4 + 4 + 4 + 4 * results.size() + 4);
        const std::uint64_t maxPayload = session.SendLimits.MaxPayload();
        // An unsigned subtraction would wrap to a huge number when the rest alone exceeds the
        // limit, so room is 0 then.
        const std::uint64_t room = maxPayload > around ? maxPayload - around : 0;
        for (const auto& item : chosen->Items) {
            if (!item || item->MonitoringMode != UA_MONITORINGMODE_REPORTING)
                continue;
            while (!item->ValueQueue.isEmpty()) {
                // A count limit of 0 means none. The byte limit applies only once something is
                // written, so a single large value does not block the queue. What is left stays at
                // the front.
                if ((chosen->MaxNotificationsPerPublish != 0 && written >= int(chosen->MaxNotificationsPerPublish))
                    || (written > 0 && values.size() >= MaxNotificationBytes)) {
                    more = true;
                    break;
                }
                const TUA_Valstr& v = item->ValueQueue.first();
                const std::uint8_t timestamps = TimestampMask(item->TimestampsToReturn);
                const std::uint8_t status = v.Status != UA_STATUSCODE_GOOD ? 2 : 0;
                // Encoded on its own, so that its size can be tested and the value exchanged for a
                // bare status; the first four bytes, the client handle, are kept in that case.
                QByteArray one;
                WriteUnsigned(ctx, one, item->ClientHandle, 4);
                const auto statusOnly = [&](UA_StatusCode status) {
                    one.truncate(4);
                    WriteDataValue(ctx, one, std::uint8_t(2 | timestamps), QString(), status, 0, v.Timestamp);
                };
                // A value that does not fit its type fails its own notification only.
                const bool typed = WriteDataValue(ctx, one, std::uint8_t(1 | status | timestamps), v.Value, v.Status,
                                                  std::uint8_t(item->DataType), v.Timestamp)
                                   == UA_STATUSCODE_GOOD;
                if (!typed)
                    statusOnly(UA_BadTypeMismatch);
                if (std::uint64_t(values.size() + one.size()) > room) {
                    if (written > 0) {
                        more = true;  // it leads the next answer
                        break;
                    }
                    // Not even alone: the client learns of the change by its status.
                    if (typed)
                        statusOnly(UA_BadEncodingLimitsExceeded);
                }
                values += one;
                // v refers to this entry, so it may go only after its last use.
                item->ValueQueue.removeFirst();
                ++written;
            }
            if (more)
                break;
        }
        WriteInteger(ctx, notification, written, 4);
        notification.append(values);
        WriteInteger(ctx, notification, 0, 4);
        WriteInteger(ctx, message, notification.size(), 4);
        message.append(notification);
        body[moreAt] = more ? 1 : 0;
        body.append(message);
        chosen->RetransmissionQueue.append(QString::fromLatin1(message));
        // Unacknowledged messages are kept for a while, not without bound:
        // the oldest goes, and its number leaves the available list with it.
        while (chosen->RetransmissionQueue.size() > MaxRetainedMessages
               || (chosen->RetransmissionQueue.size() > 1
                   && subs.RetainedBytes() > holdLimits_.RetainedBytesPerSession))
            chosen->RetransmissionQueue.removeFirst();
        ++chosen->SequenceNumber;
        // SS_LATE makes the subscription a candidate again, so the rest goes out with a later
        // Publish even if nothing new is sampled.
        if (more)
            chosen->State = SS_LATE;
    }
    // One status for each acknowledgement read, in the order the client sent them.
    WriteInteger(ctx, body, qsizetype(results.size()), 4);
    for (UA_StatusCode s : results)
        WriteUnsigned(ctx, body, s, 4);
    *response = UaResults(ctx, request.Header, body);
    return true;
}

}  // namespace norva
