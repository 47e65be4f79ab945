// A message as a client sends it over TCP: the header reader, then the readers
// its type leads to, then the request bodies the codec reads whole. Nothing may
// crash or run away; the trace switch must not change what is decoded; a
// decode that reports success stayed inside the message.

#include "fuzz_check.h"
#include "opcua/ua_messages.h"
#include "opcua/ua_request_bodies.h"

#include <QByteArray>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace norva {
namespace {

// What one decode leaves, for comparing the runs with and without trace.
struct TOutcome {
    UA_HeaderError header = UA_HeaderError::None;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    qint64 pos = 0;
    QStringList fields;
};

// Reads the body that the type id picks, moving pos on and leaving the status and a few decoded
// fields in o. A type with no case changes nothing, so the outcome stays as the header readers
// left it.
void Body(TUA_CodecContext& ctx, const QByteArray& buf, std::uint32_t type, qint64& pos, TOutcome& o)
{
    switch (type) {
    case 461: {
        UA_ClientDescription d;
        o.status = ReadCreateSessionRequest(ctx, buf, d, pos);
        o.fields << d.sessionName << d.discoveryUrls << d.endpointUrl;
        break;
    }
    case 467: {
        UA_ClientAlgSignature r;
        o.status = ReadActivateSessionRequest(ctx, buf, r, pos);
        // Checked whatever the status: a read that fails midway must not leave more locale ids
        // than the limit either.
        NORVA_FUZZ_CHECK(r.localeIds.size() <= UA_MaxLocaleIds);
        o.fields << r.userName << QString::fromLatin1(r.userPassword) << r.localeIds.join(u',');
        break;
    }
    case 787: {
        UA_CreateSubscribeParameters p;
        o.status = ReadCreateSubscriptionParameters(ctx, buf, p, pos);
        o.fields << QString::number(p.RequestedLifetimeCount) << QString::number(p.Priority);
        break;
    }
    default:
        break;
    }
}

// Takes one message from header to body with a context of its own, so two calls on the same bytes
// share no state. A refused header returns at once with the other outcome fields at their
// defaults, which still compare equal.
TOutcome Decode(const QByteArray& buf, bool trace)
{
    TUA_CodecContext ctx;
    ctx.ReadTraceOn = trace;
    TOutcome o;
    UA_PacketHeader h;
    o.header = ReadMessageHeader(ctx, buf, h);
    if (o.header != UA_HeaderError::None)
        return o;
    NORVA_FUZZ_CHECK(h.messageSize <= std::uint64_t(buf.size()));
    const bool secure = h.type == uptOPN || h.type == uptCLO || h.type == uptMSG;
    // The body starts after 12 bytes for OPN, CLO and MSG and after 8 for the others: an OPN of 50
    // bytes has a bodyLength of 38, and pos below starts at 50 - 38 = 12.
    NORVA_FUZZ_CHECK(h.bodyLength + (secure ? 12u : 8u) == h.messageSize);
    const QByteArray message = buf.left(h.messageSize);
    qint64 pos = message.size() - h.bodyLength;
    switch (h.type) {
    case uptHEL: {
        UA_rdHello hello;
        o.status = ReadHello(ctx, message, hello, pos);
        o.fields << hello.EndpointUrl;
        break;
    }
    case uptACK: {
        UA_rdAcknowledge ack;
        o.status = ReadAcknowledge(ctx, message, ack, pos);
        TUA_CodecContext writer;
        QByteArray out;
        // Written even when the read failed, since the size does not depend on the values: 8 bytes
        // of header and five 4-byte numbers make 28.
        WriteAcknowledge(writer, out, ack);
        NORVA_FUZZ_CHECK(out.size() == 28);
        break;
    }
    case uptERR: {
        UA_rdError error;
        o.status = ReadError(ctx, message, error, pos);
        // The second reader gets its own position, so pos still tells where ReadError stopped.
        qint64 again = message.size() - h.bodyLength;
        o.fields << error.Reason << ReadErrorText(message, again);
        break;
    }
    case uptOPN: {
        UA_AsymmAlgHeader aah;
        UA_OPNHdr opn;
        o.status = ReadAsymmetricHeader(ctx, message, aah, pos);
        // Runs even after a failed algorithm header, so this reader also meets a position left by
        // a failure; the first bad status is the one kept.
        const UA_StatusCode s = ReadOpnRequest(ctx, message, opn, pos);
        if (o.status == UA_STATUSCODE_GOOD)
            o.status = s;
        o.fields << aah.SecurityPolicyUri << QString::fromLatin1(opn.ClientNonce);
        break;
    }
    case uptMSG: {
        UA_MSGHdr msg;
        o.status = ReadMsgHeaders(ctx, message, msg, pos);
        if (o.status == UA_STATUSCODE_GOOD && msg.RequestTypeId)
            Body(ctx, message, NodeIdNumeric(*msg.RequestTypeId), pos, o);
        break;
    }
    default:
        break;
    }
    // Nesting must be fully unwound on failed reads too, not just on good ones.
    NORVA_FUZZ_CHECK(ctx.Depth == 0);
    if (o.status == UA_STATUSCODE_GOOD)
        NORVA_FUZZ_CHECK(pos <= message.size());
    NORVA_FUZZ_CHECK(trace || ctx.ReadTraceLines.isEmpty());
    for (const QString& line : ctx.ReadTraceLines)
        NORVA_FUZZ_CHECK(fuzz::IsValidUtf16(line));
    o.pos = pos;
    return o;
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray buf(reinterpret_cast<const char*>(data), qsizetype(size));
    const norva::TOutcome quiet = norva::Decode(buf, false);
    const norva::TOutcome traced = norva::Decode(buf, true);
    NORVA_FUZZ_CHECK(quiet.header == traced.header);
    NORVA_FUZZ_CHECK(quiet.status == traced.status);
    NORVA_FUZZ_CHECK(quiet.pos == traced.pos);
    NORVA_FUZZ_CHECK(quiet.fields == traced.fields);
    return 0;
}
