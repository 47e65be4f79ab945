// The MonitoredItem service set: CreateMonitoredItems, ModifyMonitoredItems,
// SetMonitoringMode and DeleteMonitoredItems.

#include "opcua/ua_endpoint.h"
#include "opcua/ua_request_bodies.h"
#include "opcua/ua_services_internal.h"
#include "opcua/ua_subscriptions.h"
#include "opcua/ua_xml_node.h"

#include <algorithm>

namespace norva {
namespace {

constexpr UA_StatusCode kBadNodeIdInvalid = 0x80330000;
constexpr UA_StatusCode kItemBadAttributeIdInvalid = 0x80350000;
constexpr UA_StatusCode kBadFilterInvalid = 0x80450000;
constexpr std::uint32_t kEventFilter = 727;
constexpr std::uint32_t kEventFilterResult = 736;

// An attribute the read of an item could answer, without reading a value.
bool Answerable(tUA_XML_NODE* node, std::int32_t aid)
{
    // The id is cast from an unsigned field, so it can arrive negative here; that and zero are
    // refused with the ids above the last one.
    if (aid <= 0 || aid == UA_ATTRIBUTEID_CONTAINSNOLOOPS || aid > UA_ATTRIBUTEID_ROLEPERMISSIONS)
        return false;
    // The ids from Value to Historizing need a node whose DataType is filled in. EventNotifier
    // lies below that range, so an event item passes without one.
    if (aid >= UA_ATTRIBUTEID_VALUE && aid <= UA_ATTRIBUTEID_HISTORIZING)
        return !node->GetAttr(QStringLiteral("DataType")).isEmpty();
    return true;
}

// What decoding learned of an item's filter. With both flags false the item has none; the counts
// are used only when eventFilter is set.
struct TFilter {
    bool bad = false;
    bool eventFilter = false;
    std::int32_t selects = 0;
    std::int32_t wheres = 0;
};

// An EventFilter body: only the number of its select clauses and where elements matters.
bool ParseEventFilter(TUA_CodecContext& ctx, const QByteArray& body, TFilter* f)
{
    // The clauses vary in length, so each field has to be read just to find the next one. An error
    // held in st ends the loops, and a body cut short returns false.
    qint64 pos = 0;
    TUA_FirstStatus st;
    f->selects = UaArrayCount(ctx, body, pos, st, 10);
    for (std::int32_t i = 0; i < f->selects && st.Ok(); ++i) {
        st.Take(ReadNodeId(ctx, body, pos));
        const std::int32_t names = UaArrayCount(ctx, body, pos, st, 6);
        for (std::int32_t k = 0; k < names && st.Ok(); ++k)
            st.Take(ReadQualifiedName(ctx, body, pos, nullptr));
        st.Take(ReadUnsigned(ctx, body, pos, 4));
        st.Take(ReadString(ctx, body, pos));
    }
    f->wheres = UaArrayCount(ctx, body, pos, st, 8);
    for (std::int32_t i = 0; i < f->wheres && st.Ok(); ++i) {
        st.Take(ReadUnsigned(ctx, body, pos, 4));
        const std::int32_t operands = UaArrayCount(ctx, body, pos, st, 3);
        for (std::int32_t k = 0; k < operands && st.Ok(); ++k) {
            st.Take(ReadNodeId(ctx, body, pos));
            const auto encoding = std::uint8_t(st.Take(ReadUnsigned(ctx, body, pos, 1)));
            st.Keep(SkipExtensionObjectBody(ctx, body, pos, encoding));
        }
    }
    return st.Ok();
}

// Answers Good for each clause and leaves the diagnostic lists empty, so the two counts are all it
// needs. Two select clauses and one where element take 4+8+4 bytes for the selects and 4+12+4 for
// the where part, 36 in all.
void WriteFilterResult(TUA_CodecContext& ctx, QByteArray& out, const TFilter& f)
{
    if (!f.eventFilter) {
        WriteNodeId(ctx, out, TUA_NodeId());
        WriteUnsigned(ctx, out, 0, 1);
        return;
    }
    QByteArray body;
    WriteInteger(ctx, body, f.selects, 4);
    for (std::int32_t i = 0; i < f.selects; ++i)
        WriteUnsigned(ctx, body, UA_STATUSCODE_GOOD, 4);
    WriteInteger(ctx, body, 0, 4);
    WriteInteger(ctx, body, f.wheres, 4);
    for (std::int32_t i = 0; i < f.wheres; ++i) {
        WriteUnsigned(ctx, body, UA_STATUSCODE_GOOD, 4);
        WriteInteger(ctx, body, 0, 4);
        WriteInteger(ctx, body, 0, 4);
    }
    WriteInteger(ctx, body, 0, 4);
    WriteNodeId(ctx, out, TUA_NodeId::CreateNumeric(kEventFilterResult));
    WriteUnsigned(ctx, out, 1, 1);
    WriteInteger(ctx, out, body.size(), 4);
    out.append(body);
}

// A deleted item leaves its slot empty.
TUA_MonitItem* LiveItem(const TUA_Subscr& s, std::uint32_t id)
{
    // Ids start at 1, so id 3 is Items[2]. Zero is refused first because id - 1 would wrap around
    // to the largest unsigned number.
    return id >= 1 && id <= s.Items.size() ? s.Items[id - 1].get() : nullptr;
}

}  // namespace

// Creates or modifies, as the elements differ only in their leading fields and the results only in
// the item id. The whole list is decoded before the subscription is touched, so an unreadable
// request changes nothing; after that each element succeeds or fails alone.
TUaResponse TUaServices::MonitoredItems(TRequest& r, bool create)
{
    const auto subscriptionId = std::uint32_t(r.U32());
    const auto timestamps = std::int32_t(r.U32());
    // The shortest encoding of one element: a create takes 2+4+4+6+4 bytes up to the mode and
    // 4+8+3+4+1 after it, 40 together; a modify has a 4-byte item id before the same 20.
    const std::int32_t count = r.Count(create ? 40 : 24, MaxNodesPerRequest);
    if (const UA_StatusCode fault = r.Fault())
        return UaFault(r.header, fault);
    TUA_Subscr* s = r.session.Subscriptions().Find(subscriptionId);
    if (!s)
        return UaFault(r.header, UA_BadSubscriptionIdInvalid);
    struct TItem {
        TUA_NodeId node;
        std::int32_t aid = 0;
        std::int32_t mode = 0;
        std::uint32_t itemId = 0;
        std::uint32_t clientHandle = 0;
        double interval = 0;
        TFilter filter;
        std::uint32_t queueSize = 0;
        bool discardOldest = false;
    };
    std::vector<TItem> items;
    for (std::int32_t i = 0; i < count && !r.Failed(); ++i) {
        TItem it;
        if (create) {
            it.node = r.NodeId();
            it.aid = std::int32_t(r.U32());
            r.String();     // indexRange
            r.Qualified();  // dataEncoding
            it.mode = std::int32_t(r.U32());
        } else {
            it.itemId = std::uint32_t(r.U32());
        }
        it.clientHandle = std::uint32_t(r.U32());
        it.interval = r.Double();
        const std::uint32_t filterType = NodeIdNumeric(r.NodeId());
        const auto encoding = std::uint8_t(r.Byte());
        QByteArray filterBody;
        // Both encodings put a length before the bytes, so a filter of any type can be stepped
        // over. After another encoding byte the end of the body is unknown, and the whole request
        // fails.
        if (encoding == UA_EXTENSIONOBJECT_ENCODED_BYTESTRING || encoding == UA_EXTENSIONOBJECT_ENCODED_XML)
            filterBody = r.String();
        else if (encoding != UA_EXTENSIONOBJECT_ENCODED_NOBODY)
            r.ctx.Fail(UA_STATUSCODE_BADDECODINGERROR);
        // No type and no body means no filter. An event filter is taken only when an item is
        // created on EventNotifier; any other filter marks just this element bad.
        if (filterType != 0 || encoding != 0) {
            if (filterType == kEventFilter && create && it.aid == UA_ATTRIBUTEID_EVENTNOTIFIER) {
                // A context of its own keeps an unreadable filter from failing the whole request.
                TUA_CodecContext filterCtx(r.ctx.Clock);
                it.filter.eventFilter = ParseEventFilter(filterCtx, filterBody, &it.filter);
                it.filter.bad = !it.filter.eventFilter;
            } else {
                it.filter.bad = true;
            }
        }
        it.queueSize = std::uint32_t(r.U32());
        it.discardOldest = r.Byte() != 0;
        items.push_back(it);
    }
    if (const UA_StatusCode fault = r.ListFault(count))
        return UaFault(r.header, fault);

    QByteArray body;
    WriteInteger(r.ctx, body, count, 4);
    // Counted once and raised by hand below, so items added by this request count too. With a
    // limit of 10 and 8 held, five good elements give two items and three refusals.
    int sessionItems = create ? r.session.Subscriptions().ItemCount() : 0;
    for (const TItem& it : items) {
        UA_StatusCode status = UA_STATUSCODE_GOOD;
        TUA_MonitItem* item = nullptr;
        std::uint32_t itemId = 0;
        if (it.filter.bad) {
            status = kBadFilterInvalid;
        } else if (create) {
            tUA_XML_NODE* node = endpoint_ ? endpoint_->FindNode(NodeIdNumeric(it.node)) : nullptr;
            // The first gap wins: with slots full, empty, full the new item gets index 1 and id 2.
            // Without a gap the index equals the size and the list grows.
            size_t slot = 0;
            // A deleted item leaves an empty slot; its id is given again.
            while (slot < s->Items.size() && s->Items[slot])
                ++slot;
            // Checked before anything is allocated.
            if (slot >= size_t(MaxItemsPerSubscription))
                status = UA_BadTooManyOperations;
            else if (sessionItems >= holdLimits_.ItemsPerSession)
                status = UA_BadTooManyMonitoredItems;
            else if (!node)
                status = kBadNodeIdInvalid;
            else if (!Answerable(node, it.aid))
                status = kItemBadAttributeIdInvalid;
            if (status == UA_STATUSCODE_GOOD) {
                // A reused item starts empty, so its first sample is reported.
                auto fresh = std::make_unique<TUA_MonitItem>(Now());
                if (slot < s->Items.size())
                    s->Items[slot] = std::move(fresh);
                else
                    s->Items.push_back(std::move(fresh));
                item = s->Items[slot].get();
                itemId = std::uint32_t(slot + 1);
                ++sessionItems;
                item->Node = it.node;
                item->AttributeId = it.aid;
                item->MonitoringMode = it.mode;
            }
        } else if (it.itemId == 0 || it.itemId > s->Items.size()
                   || !s->Items[it.itemId - 1]) {
            status = UA_BadMonitoredItemIdInvalid;
        } else {
            item = s->Items[it.itemId - 1].get();
        }
        // A refused element gets back the interval and queue size it asked for.
        double interval = it.interval;
        std::uint32_t queueSize = it.queueSize;
        if (item) {
            item->TimestampsToReturn = timestamps;
            // Clamped while still unsigned, so a huge number cannot turn negative in the cast: 0
            // becomes 1 and 4000000000 becomes 1000.
            item->QueueSize = std::int32_t(std::clamp<std::uint32_t>(it.queueSize, 1, 1000));
            item->DiscardOldest = it.discardOldest;
            item->ClientHandle = it.clientHandle;
            // 0 and NaN become 1000 ms, -1 the subscription's publishing interval. NaN has to be
            // replaced here because std::max would hand it on; smaller intervals, such as 250, are
            // raised to 1000 below.
            double asked = it.interval;
            if (asked == 0.0 || std::isnan(asked))
                asked = 1000.0;
            else if (asked == -1.0)
                asked = s->PublishingInterval;
            item->SamplingInterval = UaRevisedInterval(std::max(asked, 1000.0));
            while (item->ValueQueue.size() > item->QueueSize)
                item->ValueQueue.removeFirst();
            interval = item->SamplingInterval;
            queueSize = std::uint32_t(item->QueueSize);
        }
        WriteUnsigned(r.ctx, body, status, 4);
        if (create)
            WriteUnsigned(r.ctx, body, itemId, 4);
        WriteReal(r.ctx, body, 8, {}, interval);
        WriteUnsigned(r.ctx, body, queueSize, 4);
        WriteFilterResult(r.ctx, body, status == UA_STATUSCODE_GOOD ? it.filter : TFilter{});
    }
    return UaResults(r.ctx, r.header, body);
}

// Sample reads the items that are sampling or reporting, while AnswerPublish sends only from those
// that report, so the mode stored here steers both.
TUaResponse TUaServices::SetMonitoringMode(TRequest& r)
{
    const auto subscriptionId = std::uint32_t(r.U32());
    const auto mode = std::int32_t(r.U32());
    const TRequest::TItemIds list = r.ItemIds(subscriptionId);
    if (list.fault)
        return UaFault(r.header, list.fault);
    return UaResults(r.ctx, r.header, UaStatusList(r.ctx, list.ids, [&](std::uint32_t id) {
        TUA_MonitItem* item = LiveItem(*list.subscription, id);
        // A disabled item keeps its id: only a delete gives it away.
        if (item) {
            item->MonitoringMode = mode;
            item->QueueSize = 100;
        }
        return item ? UA_STATUSCODE_GOOD : UA_BadMonitoredItemIdInvalid;
    }));
}

TUaResponse TUaServices::DeleteMonitoredItems(TRequest& r)
{
    const auto subscriptionId = std::uint32_t(r.U32());
    const TRequest::TItemIds list = r.ItemIds(subscriptionId);
    if (list.fault)
        return UaFault(r.header, list.fault);
    return UaResults(r.ctx, r.header, UaStatusList(r.ctx, list.ids, [&](std::uint32_t id) {
        if (!LiveItem(*list.subscription, id))
            return UA_BadMonitoredItemIdInvalid;
        // The slot is emptied, not erased: erasing would move the later items down and change
        // their ids. An id listed twice is deleted once and refused the second time.
        list.subscription->Items[id - 1].reset();
        return UA_STATUSCODE_GOOD;
    }));
}

// Reads the end of a request, so the caller must have read the fields before the count. Faults are
// settled in a fixed order: unreadable list, unknown subscription, empty list. The subscription
// may be used only when fault is zero.
TUaServices::TRequest::TItemIds TUaServices::TRequest::ItemIds(std::uint32_t subscriptionId)
{
    TItemIds list;
    const std::int32_t count = Count(4, MaxNodesPerRequest);
    list.ids = Ids(count);
    list.fault = Fault();
    if (list.fault)
        return list;
    list.subscription = session.Subscriptions().Find(subscriptionId);
    if (!list.subscription)
        list.fault = UA_BadSubscriptionIdInvalid;
    else if (count == 0)
        list.fault = UA_BadNothingToDo;
    return list;
}

}  // namespace norva
