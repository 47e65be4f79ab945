// Call: the methods registered on the endpoint, carried out by their bridge.

#include "opcua/ua_endpoint.h"
#include "opcua/ua_services_internal.h"

namespace norva {
namespace {

// The answer when no registered method has the id and a Proc to run, or when there is no endpoint.
constexpr UA_StatusCode kBadMethodInvalid = 0x80750000;

}  // namespace

TUaResponse TUaServices::Call(TRequest& r)
{
    const std::int32_t count = r.Count(8, MaxNodesPerRequest);
    struct TItem {
        TUA_NodeId object;
        TUA_NodeId method;
        QStringList inputs;  // type character and value text
        QStringList shown;   // value texts, for the log
    };
    // All calls are decoded before the first one runs, so a request that breaks off has no effect
    // on the bridge.
    std::vector<TItem> items;
    for (std::int32_t i = 0; i < count && !r.Failed(); ++i) {
        TItem it{r.NodeId(), r.NodeId(), {}, {}};
        const std::int32_t n = r.Array(1);
        for (std::int32_t k = 0; k < n && !r.Failed(); ++k) {
            std::uint8_t type = 0;
            const QString text = r.Keep(ReadVariantText(r.ctx, r.msg, r.pos, &type));
            // Type 6 with text "42" becomes the character of code 6 followed by "42". An empty
            // text thus keeps its type, and outputs come back in the same form.
            it.inputs << QString(QChar(type)) + text;
            it.shown << UaPrintable(text);
        }
        items.push_back(std::move(it));
    }
    if (const UA_StatusCode fault = r.ListFault(count))
        return UaFault(r.header, fault);

    QByteArray body;
    WriteInteger(r.ctx, body, count, 4);
    for (const TItem& it : items) {
        QStringList outputs;
        UA_StatusCode status = kBadMethodInvalid;
        UA_StatusCode refused = UA_STATUSCODE_GOOD;
        bool found = false;
        if (endpoint_) {
            for (const TUA_CallMethod& m : endpoint_->Methods) {
                if (!(m.MethodId == it.method) || !m.Proc)
                    continue;
                found = true;
                try {
                    refused = m.Proc(it.inputs, &outputs);
                } catch (...) {
                    // After a throw refused is still good, so the emptied list is what makes the
                    // status UA_BadInvalidArgument below.
                    outputs.clear();
                }
            }
        }
        if (found) {
            // The bridge answers nothing when it did not carry the call out.
            status = refused != UA_STATUSCODE_GOOD ? refused
                     : outputs.isEmpty()           ? UA_BadInvalidArgument
                                                   : UA_STATUSCODE_GOOD;
            if (status == UA_STATUSCODE_GOOD)
                LogFor(r.session, CallLogLine(r.session, UaPrintable(UaNodeText(it.object)),
                                              UaPrintable(UaNodeText(it.method)), it.shown));
        }
        WriteUnsigned(r.ctx, body, status, 4);
        // Each input gets a good status even when the call failed; the reason for a failure is in
        // the call's own status.
        WriteInteger(r.ctx, body, it.inputs.size(), 4);
        for (qsizetype k = 0; k < it.inputs.size(); ++k)
            WriteUnsigned(r.ctx, body, UA_STATUSCODE_GOOD, 4);
        WriteInteger(r.ctx, body, 0, 4);
        // The count goes before the outputs but is known only after encoding, as entries can be
        // dropped, so they are collected apart.
        QByteArray outs;
        int written = 0;
        for (const QString& o : outputs) {
            // An empty entry has no type character to read. It still makes the list non-empty, so
            // a bridge returning just one such entry reports success without outputs.
            if (o.isEmpty())
                continue;
            QString text = o.mid(1);
            if (WriteVariantText(r.ctx, outs, text, std::uint8_t(o.at(0).unicode())) == UA_STATUSCODE_GOOD)
                ++written;
        }
        WriteInteger(r.ctx, body, written, 4);
        body.append(outs);
    }
    return UaResults(r.ctx, r.header, body);
}

}  // namespace norva
