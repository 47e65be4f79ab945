#pragma once

// What the service files share: the request being answered, the reading of
// operation counts and the answers every service gives alike.

#include "opcua/ua_reader.h"
#include "opcua/ua_services.h"
#include "opcua/ua_writer.h"

#include <cmath>
#include <optional>
#include <vector>

namespace norva {

class TUA_Subscr;

struct TUaServices::TRequest {
    TUA_CodecContext& ctx;
    TUaSessionState& session;
    const UA_MSGHdr& header;
    const QByteArray& msg;
    qint64 pos;
    UA_StatusCode tooMany = UA_STATUSCODE_GOOD;  // set by Count

    std::uint64_t U32(QStringView name = {}) { return Keep(ReadUnsigned(ctx, msg, pos, 4, name)); }
    std::int64_t I32(QStringView name = {}) { return Keep(ReadInteger(ctx, msg, pos, 4, name)); }
    std::uint64_t Byte(QStringView name = {}) { return Keep(ReadUnsigned(ctx, msg, pos, 1, name)); }
    double Double(QStringView name = {}) { return Keep(ReadReal(ctx, msg, pos, 8, name)); }
    std::int64_t DateTime(QStringView name = {}) { return Keep(ReadDateTime(ctx, msg, pos, name)); }
    QByteArray String(QStringView name = {}) { return Keep(ReadString(ctx, msg, pos, name)); }
    QString Qualified(QStringView name = {}) { return Keep(ReadQualifiedName(ctx, msg, pos, nullptr, name)); }
    // The null NodeId when it does not decode (the failure is kept).
    TUA_NodeId NodeId(QStringView name = {})
    {
        const auto r = ReadNodeId(ctx, msg, pos, name);
        Keep(r);
        if (!r.value)
            ctx.Fail(UA_STATUSCODE_BADDECODINGERROR);
        return r.value.value_or(TUA_NodeId());
    }
    // An array count, bounded by the bytes left.
    std::int32_t Array(int minElementSize)
    {
        const std::uint64_t raw = U32();
        return Keep(CheckArrayCount(ctx, msg, pos, raw, minElementSize));
    }
    // An array count: over `limit` it is 0 and the request's fault is BadTooManyOperations, before
    // anything is read of the elements.
    std::int32_t Count(int minElementSize, int limit);
    // `count` ids of four bytes each, up to the first that does not decode.
    std::vector<std::uint32_t> Ids(std::int32_t count)
    {
        std::vector<std::uint32_t> ids;
        for (std::int32_t i = 0; i < count && !Failed(); ++i)
            ids.push_back(std::uint32_t(U32()));
        return ids;
    }
    // The monitored-item ids of a subscription's list, after its id.
    struct TItemIds;
    TItemIds ItemIds(std::uint32_t subscriptionId);

    bool Failed() const { return ctx.Failed(); }
    // Why the request gets no answer of its own: too many operations, or it does not decode.
    UA_StatusCode Fault() const
    {
        if (tooMany)
            return tooMany;
        return Failed() ? UA_STATUSCODE_BADDECODINGERROR : UA_STATUSCODE_GOOD;
    }
    // The same, or its list of operations is empty.
    UA_StatusCode ListFault(std::int32_t count) const
    {
        if (const UA_StatusCode fault = Fault())
            return fault;
        return count == 0 ? UA_BadNothingToDo : UA_STATUSCODE_GOOD;
    }

    template <typename T>
    T Keep(const UA_Read<T>& r)
    {
        ctx.Fail(r.status);
        return r.value;
    }
};

struct TUaServices::TRequest::TItemIds {
    TUA_Subscr* subscription = nullptr;
    std::vector<std::uint32_t> ids;
    UA_StatusCode fault = UA_STATUSCODE_GOOD;  // the list gets no answer of its own
};

// An array count read with a running first-status, bounded by the bytes left.
inline std::int32_t UaArrayCount(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, TUA_FirstStatus& st,
                                 int minElementSize)
{
    const std::uint64_t raw = st.Take(ReadUnsigned(ctx, buf, pos, 4));
    return st.Take(CheckArrayCount(ctx, buf, pos, raw, minElementSize));
}

// A publishing or sampling interval as served: whole seconds, rounded up.
inline double UaRevisedInterval(double interval)
{
    return std::ceil(interval / 1000.0) * 1000.0;
}

// One status an operation.
template <typename TStatusOf>
QByteArray UaStatusList(TUA_CodecContext& ctx, const std::vector<std::uint32_t>& ids, TStatusOf statusOf)
{
    QByteArray body;
    WriteInteger(ctx, body, std::int64_t(ids.size()), 4);
    for (std::uint32_t id : ids)
        WriteUnsigned(ctx, body, statusOf(id), 4);
    return body;
}

// What the read of one attribute gives.
struct TUaServices::TReadAnswer {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    std::uint8_t type = 0;
    QString value;
    tUA_XML_NODE* node = nullptr;
};

// A written value as the text a node of `nodeType` (a Variant type number,
// 0x80 for an array) holds, converted when the value's type differs and it has
// an exact equal; nothing when it does not convert.
std::optional<QString> UaConvertForNode(const QString& value, int valueType, int nodeType);

// An answer whose list of results ends `body`, with the empty diagnostics list after it.
TUaResponse UaResults(TUA_CodecContext& ctx, const UA_MSGHdr& header, QByteArray body);
// A client's text for the log: control characters would forge lines in it.
QString UaPrintable(QString text);
// "i=5566", "ns=2;i=7", "s=name": the standard text form, for the log.
QString UaNodeText(const TUA_NodeId& node);
// The numeric id of a node's "NodeId" style attribute, 0 when it is none.
std::uint32_t UaAttrNumber(tUA_XML_NODE* node, const QString& name);

}  // namespace norva
