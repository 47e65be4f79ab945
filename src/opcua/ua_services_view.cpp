// Browse, BrowseNext and TranslateBrowsePathsToNodeIds over the endpoint's node tree.

#include "opcua/ua_endpoint.h"
#include "opcua/ua_services_internal.h"
#include "opcua/ua_xml_node.h"

#include <algorithm>

namespace norva {
namespace {

// Numeric ids of reference types; rows with the same ids stand in kStandardNodes. Browse chooses
// its path by them: 31 and 33 walk the tree through BrowseQuery, 32 and 40 answer with the type
// definition alone.
constexpr std::uint32_t kReferences = 31;
constexpr std::uint32_t kNonHierarchical = 32;
constexpr std::uint32_t kHierarchical = 33;
constexpr std::uint32_t kHasTypeDefinition = 40;
constexpr UA_StatusCode kViewBadNodeIdUnknown = 0x80600000;
constexpr UA_StatusCode kBadNoTypeDefinition = 0x80630000;
constexpr UA_StatusCode kBadNoMatch = 0x806F0000;

// One reference as seen from the start node. The target is a borrowed pointer into the endpoint's
// tree, so a list of these must not outlive a change to that tree.
struct TReference {
    tUA_XML_NODE* target = nullptr;
    bool forward = true;
};

// Input of BrowseQuery, which also reports back through lastNode. Zero in classMask or
// maxReferences means no filter and no cut; TranslateBrowsePaths relies on both.
struct TBrowseQuery {
    std::uint32_t referenceType = 0;
    std::int32_t direction = 0;
    std::uint32_t classMask = 0;
    std::uint32_t maxReferences = 0;
    QString lastNode;  // in: continue after this child; out: where the browse stopped
};

// Node classes are single bits, so one mask can name several: mask 3 lets classes 1 and 2 through
// and stops 8, because 3 & 8 is 0.
bool PassesClass(tUA_XML_NODE* node, std::uint32_t mask)
{
    return mask == 0 || (mask & UaAttrNumber(node, QStringLiteral("NodeClass"))) != 0;
}

// The references of a node: its type definition, its parent, its children, as
// the direction asks; cut after maxReferences with lastNode set.
UA_StatusCode BrowseQuery(TUA_EndPoint* endpoint, tUA_XML_NODE* start, TBrowseQuery& q,
                          std::vector<TReference>* refs)
{
    // Covers a null endpoint as well: the callers then pass a null start, so the endpoint is not
    // dereferenced below.
    if (!start)
        return kViewBadNodeIdUnknown;
    // lastNode is input and output at once, so the old value is saved before the field is emptied
    // for this run's own stopping point.
    const QString after = q.lastNode;
    q.lastNode.clear();
    const bool forward = q.direction == UA_BROWSEDIRECTION_FORWARD || q.direction == UA_BROWSEDIRECTION_BOTH;
    const bool inverse = q.direction == UA_BROWSEDIRECTION_INVERSE || q.direction == UA_BROWSEDIRECTION_BOTH;
    // The type definition and the parent belong to the first page only. A resumed browse has after
    // set and goes straight on to the children, so neither is sent twice.
    if (after.isEmpty() && q.referenceType == kReferences && forward) {
        tUA_XML_NODE* type = endpoint->FindNode(UaAttrNumber(start, QStringLiteral("DataTypeDefinition")));
        // A type number of zero counts as no type, whatever FindNode returned for it.
        if (UaAttrNumber(start, QStringLiteral("DataTypeDefinition")) && type && PassesClass(type, q.classMask))
            refs->push_back({type, true});
    }
    if (after.isEmpty() && inverse && start->Parent() && PassesClass(start->Parent(), q.classMask))
        refs->push_back({start->Parent(), false});
    // Children are forward references, so a purely inverse browse ends here with the parent at
    // most.
    if (!forward)
        return UA_STATUSCODE_GOOD;
    int i = 0;
    // Finds the child sent last by its NodeId text, then steps past it so that it is not repeated.
    if (!after.isEmpty()) {
        while (i < start->ChildCount() && start->ChildAt(i)->GetAttr(QStringLiteral("NodeId")) != after)
            ++i;
        ++i;
    }
    for (; i < start->ChildCount(); ++i) {
        tUA_XML_NODE* child = start->ChildAt(i);
        if (!PassesClass(child, q.classMask))
            continue;
        refs->push_back({child, true});
        // The cut needs a further child, so a list that ends exactly at the limit leaves no
        // continuation. With five children, a limit of 2 and nothing else in refs, the pages are
        // children 0 and 1, then 2 and 3, then 4 alone with lastNode empty. The children left are
        // not tested against classMask here, so a last page can turn out empty.
        if (q.maxReferences > 0 && refs->size() >= q.maxReferences && i + 1 < start->ChildCount()) {
            q.lastNode = child->GetAttr(QStringLiteral("NodeId"));
            break;
        }
    }
    return UA_STATUSCODE_GOOD;
}

TUA_NodeId NumericNodeId(tUA_XML_NODE* node, const QString& attr)
{
    return TUA_NodeId::CreateNumeric(UaAttrNumber(node, attr));
}

void WriteReference(TUA_CodecContext& ctx, QByteArray& out, std::uint32_t resultMask, const TReference& ref)
{
    tUA_XML_NODE* t = ref.target;
    WriteReferenceDescription(ctx, out, resultMask, NumericNodeId(t, QStringLiteral("NodeId")),
                              NumericNodeId(t, QStringLiteral("referenceTypeId")), ref.forward,
                              t->GetAttr(QStringLiteral("BrowseName")), UaAttrNumber(t, QStringLiteral("NodeClass")),
                              NumericNodeId(t, QStringLiteral("DataTypeDefinition")));
}

void WriteBrowseResult(TUA_CodecContext& ctx, QByteArray& out, UA_StatusCode status, const QByteArray& continuation,
                       std::uint32_t resultMask, const std::vector<TReference>& refs)
{
    WriteUnsigned(ctx, out, status, 4);
    // A length of -1 encodes a null string, which tells the client that there is nothing to
    // continue.
    if (continuation.isEmpty())
        WriteInteger(ctx, out, -1, 4);
    else
        WriteString(ctx, out, continuation);
    WriteInteger(ctx, out, std::int64_t(refs.size()), 4);
    for (const TReference& ref : refs)
        WriteReference(ctx, out, resultMask, ref);
}

}  // namespace

TUaResponse TUaServices::Browse(TRequest& r)
{
    // The view fields are not used but must still be read: each read moves on through the request,
    // and the fields after them would otherwise be taken from the wrong bytes.
    r.NodeId();    // view
    r.DateTime();  // view timestamp
    r.U32();       // view version
    const std::uint32_t maxReferences = std::uint32_t(r.U32());
    const std::int32_t count = r.Count(16, MaxNodesPerRequest);
    if (const UA_StatusCode fault = r.ListFault(count))
        return UaFault(r.header, fault);
    struct TItem {
        TUA_NodeId node;
        std::int32_t direction;
        std::uint32_t referenceType;
        std::uint32_t classMask;
        std::uint32_t resultMask;
    };
    // All items are decoded before the first is browsed, so a request that breaks off halfway is
    // refused before it can store continuation points in the session.
    std::vector<TItem> items;
    for (std::int32_t i = 0; i < count; ++i) {
        TItem it;
        it.node = r.NodeId();
        it.direction = std::int32_t(r.U32());
        it.referenceType = NodeIdNumeric(r.NodeId());
        r.Byte();  // includeSubtypes
        it.classMask = std::uint32_t(r.U32());
        it.resultMask = std::uint32_t(r.U32());
        items.push_back(it);
    }
    if (r.Failed())
        return UaFault(r.header, UA_STATUSCODE_BADDECODINGERROR);

    QByteArray body;
    WriteInteger(r.ctx, body, count, 4);
    // Each item gets exactly one result, in request order, with its own status; one bad node does
    // not fail the others.
    for (const TItem& it : items) {
        tUA_XML_NODE* start = endpoint_ ? endpoint_->FindNode(NodeIdNumeric(it.node)) : nullptr;
        std::vector<TReference> refs;
        UA_StatusCode status = UA_STATUSCODE_GOOD;
        QByteArray continuation;
        switch (it.referenceType) {
        case kReferences:
        case kHierarchical: {
            TBrowseQuery q{it.referenceType, it.direction, it.classMask, maxReferences, {}};
            status = BrowseQuery(endpoint_, start, q, &refs);
            if (!q.lastNode.isEmpty()) {
                // A cut browse is never silent: the client goes on with BrowseNext.
                if (int(r.session.continuations_.size()) >= MaxContinuationPoints) {
                    // The references already found are dropped too, since a partial list without a
                    // continuation point would look complete. The break leaves the switch, and the
                    // result is still written below.
                    status = UA_BadNoContinuationPoints;
                    refs.clear();
                    break;
                }
                // Holds what BrowseNext needs to rebuild the query. The start node is kept as id
                // text and not as a pointer, so it is looked up again on the next call.
                TUaSessionState::TContinuation c;
                c.Id = QByteArray::number(r.session.nextContinuation_++);
                c.NodeId = start->GetAttr(QStringLiteral("NodeId"));
                c.LastNode = q.lastNode;
                c.MaxReferences = maxReferences;
                c.Direction = it.direction;
                c.ReferenceType = QString::number(it.referenceType);
                c.ClassMask = it.classMask;
                c.ResultMask = it.resultMask;
                continuation = c.Id;
                r.session.continuations_.push_back(c);
            }
            break;
        }
        // Gives one reference at most, so maxReferences and continuation points play no part.
        case kNonHierarchical:
        case kHasTypeDefinition: {
            tUA_XML_NODE* type =
                start && endpoint_ ? endpoint_->FindNode(UaAttrNumber(start, QStringLiteral("DataTypeDefinition")))
                                   : nullptr;
            if (type && UaAttrNumber(start, QStringLiteral("DataTypeDefinition")))
                refs.push_back({type, true});
            else
                status = kBadNoTypeDefinition;
            break;
        }
        default:
            break;
        }
        WriteBrowseResult(r.ctx, body, status, continuation, it.resultMask, refs);
    }
    return UaResults(r.ctx, r.header, body);
}

TUaResponse TUaServices::BrowseNext(TRequest& r)
{
    const bool release = r.Byte() != 0;
    const std::int32_t count = r.Count(4, MaxNodesPerRequest);
    std::vector<QByteArray> points;
    for (std::int32_t i = 0; i < count && !r.Failed(); ++i)
        points.push_back(r.String());
    if (const UA_StatusCode fault = r.ListFault(count))
        return UaFault(r.header, fault);

    auto& stored = r.session.continuations_;
    QByteArray body;
    WriteInteger(r.ctx, body, count, 4);
    for (const QByteArray& id : points) {
        auto it = std::find_if(stored.begin(), stored.end(), [&](const auto& c) { return c.Id == id; });
        if (it == stored.end()) {
            WriteBrowseResult(r.ctx, body, UA_BadContinuationPointInvalid, {}, 0, {});
            continue;
        }
        // Copied before the erase, which invalidates the iterator. Each id works once: if it
        // occurs twice in a request, the second is answered as invalid.
        TUaSessionState::TContinuation c = *it;
        stored.erase(it);
        // Releasing only forgets the point; the empty result carries no references.
        if (release) {
            WriteBrowseResult(r.ctx, body, UA_STATUSCODE_GOOD, {}, 0, {});
            continue;
        }
        tUA_XML_NODE* start = endpoint_ ? endpoint_->FindNode(c.NodeId.toUInt()) : nullptr;
        TBrowseQuery q{c.ReferenceType.toUInt(), c.Direction, c.ClassMask, c.MaxReferences, c.LastNode};
        std::vector<TReference> refs;
        const UA_StatusCode status = BrowseQuery(endpoint_, start, q, &refs);
        QByteArray continuation;
        // The rest is stored under a fresh id. No limit check is needed, as the erase above has
        // just freed a place.
        if (!q.lastNode.isEmpty()) {
            c.LastNode = q.lastNode;
            c.Id = QByteArray::number(r.session.nextContinuation_++);
            continuation = c.Id;
            stored.push_back(c);
        }
        WriteBrowseResult(r.ctx, body, status, continuation, c.ResultMask, refs);
    }
    return UaResults(r.ctx, r.header, body);
}

TUaResponse TUaServices::TranslateBrowsePaths(TRequest& r)
{
    const std::int32_t count = r.Count(6, MaxNodesPerRequest);
    if (const UA_StatusCode fault = r.ListFault(count))
        return UaFault(r.header, fault);

    QByteArray body;
    WriteInteger(r.ctx, body, count, 4);
    // Paths are decoded and answered in one pass. This changes no session state, so a late
    // decoding error can simply discard the body.
    for (std::int32_t p = 0; p < count && !r.Failed(); ++p) {
        const TUA_NodeId startId = r.NodeId();
        const std::int32_t elements = r.Array(6);
        tUA_XML_NODE* current = endpoint_ ? endpoint_->FindNode(NodeIdNumeric(startId)) : nullptr;
        bool matching = current != nullptr;
        for (std::int32_t e = 0; e < elements && !r.Failed(); ++e) {
            const std::uint32_t referenceType = NodeIdNumeric(r.NodeId());
            const bool isInverse = r.Byte() != 0;
            r.Byte();  // includeSubtypes
            const QString target = r.Qualified();
            // Once a step has failed, the remaining elements are still read but not searched, so
            // that the next path starts at the right byte.
            if (!matching)
                continue;
            // With no class filter and no limit, every candidate is in refs. An inverse step can
            // only yield the parent.
            TBrowseQuery q{referenceType, isInverse ? UA_BROWSEDIRECTION_INVERSE : UA_BROWSEDIRECTION_FORWARD, 0, 0,
                           {}};
            std::vector<TReference> refs;
            BrowseQuery(endpoint_, current, q, &refs);
            auto hit = std::find_if(refs.begin(), refs.end(), [&](const TReference& ref) {
                return ref.target->GetAttr(QStringLiteral("BrowseName")) == target;
            });
            // The first reference with the wanted name wins and becomes the start of the next
            // step, so a path has one target at most.
            if (hit == refs.end())
                matching = false;
            else
                current = hit->target;
        }
        // A path without elements never enters the loop and so resolves to its own start node.
        if (matching) {
            WriteUnsigned(r.ctx, body, UA_STATUSCODE_GOOD, 4);
            WriteInteger(r.ctx, body, 1, 4);
            WriteNodeId(r.ctx, body, NumericNodeId(current, QStringLiteral("NodeId")));
            // The highest 32-bit value says that no path element was left unresolved.
            WriteUnsigned(r.ctx, body, 0xFFFFFFFFu, 4);
        } else {
            WriteUnsigned(r.ctx, body, kBadNoMatch, 4);
            WriteInteger(r.ctx, body, 0, 4);
        }
    }
    if (r.Failed())
        return UaFault(r.header, UA_STATUSCODE_BADDECODINGERROR);
    return UaResults(r.ctx, r.header, body);
}

}  // namespace norva
