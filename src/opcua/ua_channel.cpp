/*
 * Builds the frames the server sends as byte arrays, field by field in wire order. Each builder
 * writes a zero where the message size belongs and has PatchSize fill it in once the frame is
 * complete. Service answers are made in two steps: the payload is encoded whole, then cut into
 * chunks that each get their own headers. The channel passed in supplies the sequence numbers, so
 * frames must go out in the order they were built.
 */
#include "opcua/ua_channel.h"

#include "opcua/ua_service_ids.h"
#include "opcua/ua_writer.h"

namespace norva {
namespace {

// The size counts the whole frame, its first 8 bytes included, and goes into bytes 4 to 7 with the
// low byte first: a frame of 28 bytes gets 1C 00 00 00. The frame must already hold those 8 bytes.
void PatchSize(QByteArray& out)
{
    const auto size = std::uint32_t(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + i] = char(size >> (8 * i));
}

void WriteResponseHeader(TUA_CodecContext& ctx, QByteArray& out, std::int32_t requestHandle, UA_StatusCode result)
{
    WriteDateTime(ctx, out, UA_DateTimeNow(ctx.Clock), u"Timestamp");
    WriteInteger(ctx, out, requestHandle, 4, -1, u"RequestHandle");
    WriteUnsigned(ctx, out, result, 4, -1, u"ServiceResult");
    // From here on the header is empty: no diagnostics, a string table of length 0 and an
    // additional header with a null type and no body. The fields must still be written, because
    // the client reads them by position.
    WriteUnsigned(ctx, out, 0, 1, -1, u"ServiceDiagnostics");
    WriteInteger(ctx, out, 0, 4, -1, u"StringTable");
    WriteNodeId(ctx, out, TUA_NodeId(), u"AdditionalHeader");
    WriteUnsigned(ctx, out, 0, 1, -1, u"Encoding");
}

}  // namespace

QByteArray UA_ErrorMessage(UA_StatusCode status, const QString& reason)
{
    TUA_CodecContext quiet;
    QByteArray out = QByteArrayLiteral("ERRF");
    WriteUnsigned(quiet, out, 0, 4);
    WriteUnsigned(quiet, out, status, 4);
    WriteString(quiet, out, reason.toUtf8());
    PatchSize(out);
    return out;
}

QByteArray UA_OpenResponse(TUA_CodecContext& ctx, TUA_Channel& channel, const UA_OPNHdr& request)
{
    QByteArray out = QByteArrayLiteral("OPNF");
    WriteUnsigned(ctx, out, 0, 4, -1, u"MessageSize");
    WriteUnsigned(ctx, out, channel.ChannelId, 4, -1, u"SecureChannelId");
    UA_AsymmAlgHeader header;
    header.SecurityPolicyUri = UA_PolicyNoneUri;
    WriteAsymmetricHeader(ctx, out, header);
    // NextSequence counts up before it answers and SendSequence starts at 1, so the first frame on
    // a new channel carries 2.
    WriteUnsigned(ctx, out, channel.NextSequence(), 4, -1, u"SequenceNumber");
    WriteUnsigned(ctx, out, request.RequestId, 4, -1, u"RequestId");
    WriteNodeId(ctx, out, TUA_NodeId::CreateNumeric(UA_ResponseTypeId(UA_OpenSecureChannelRequest)), u"TypeId");
    WriteResponseHeader(ctx, out, request.RequestHandle, UA_STATUSCODE_GOOD);
    WriteUnsigned(ctx, out, 0, 4, -1, u"ServerProtocolVersion");
    WriteUnsigned(ctx, out, channel.ChannelId, 4, -1, u"ChannelId");
    WriteUnsigned(ctx, out, channel.TokenId, 4, -1, u"TokenId");
    WriteDateTime(ctx, out, channel.CreatedAt, u"CreatedAt");
    WriteUnsigned(ctx, out, TUA_Channel::Lifetime, 4, -1, u"RevisedLifetime");
    WriteString(ctx, out, QByteArray(), u"ServerNonce");
    PatchSize(out);
    return out;
}

QByteArray UA_ServicePayload(TUA_CodecContext& ctx, const UA_MSGHdr& request, std::uint32_t responseTypeId,
                             UA_StatusCode serviceResult, const QByteArray& body)
{
    QByteArray out;
    WriteNodeId(ctx, out, TUA_NodeId::CreateNumeric(responseTypeId), u"TypeId");
    WriteResponseHeader(ctx, out, request.RequestHandle, serviceResult);
    out += body;
    return out;
}

// Measures a real payload with an empty body instead of adding up field sizes, so the result
// follows any change in UA_ServicePayload.
std::uint64_t UA_ServicePayloadSize(std::uint32_t responseTypeId, std::uint64_t bodySize)
{
    TUA_CodecContext quiet;
    return std::uint64_t(UA_ServicePayload(quiet, UA_MSGHdr(), responseTypeId, UA_STATUSCODE_GOOD, {}).size())
           + bodySize;
}

QByteArray UA_ServiceResponse(TUA_CodecContext& ctx, TUA_Channel& channel, const UA_MSGHdr& request,
                              std::uint32_t channelId, std::uint32_t responseTypeId, UA_StatusCode serviceResult,
                              const QByteArray& body, const TUA_SendLimits& limits)
{
    // The trace shows the first chunk's header before the payload, as on the wire.
    const qsizetype mark = ctx.WriteTraceLines.size();
    const QByteArray payload = UA_ServicePayload(ctx, request, responseTypeId, serviceResult, body);
    const QStringList payloadTrace = ctx.WriteTraceLines.mid(mark);
    ctx.WriteTraceLines.erase(ctx.WriteTraceLines.begin() + mark, ctx.WriteTraceLines.end());
    // Checked before the loop takes a sequence number, so a refused answer leaves no gap in the
    // numbering and the caller can send a fault in its place.
    if (!limits.Fits(std::uint64_t(payload.size())))
        return {};
    // With a ChunkSize of 8192 and the 24 header bytes written below, a chunk carries 8168 bytes
    // of payload; a payload of 20000 bytes then goes out as 8168, 8168 and 3664.
    const qsizetype perChunk = qsizetype(limits.ChunkSize) - qsizetype(UA_ChunkHeaderSize);
    const auto chunks = qsizetype(limits.ChunksFor(std::uint64_t(payload.size())));
    QByteArray out;
    out.reserve(payload.size() + chunks * qsizetype(UA_ChunkHeaderSize));
    TUA_CodecContext quiet(ctx.Clock);
    for (qsizetype i = 0; i < chunks; ++i) {
        TUA_CodecContext& c = i == 0 ? ctx : quiet;
        QByteArray chunk = i + 1 < chunks ? QByteArrayLiteral("MSGC") : QByteArrayLiteral("MSGF");
        WriteUnsigned(c, chunk, 0, 4, -1, u"MessageSize");
        WriteUnsigned(c, chunk, channelId, 4, -1, u"SecureChannelId");
        WriteUnsigned(c, chunk, request.TokenId, 4, -1, u"TokenId");
        WriteUnsigned(c, chunk, channel.NextSequence(), 4, -1, u"SequenceNumber");
        WriteUnsigned(c, chunk, request.RequestId, 4, -1, u"RequestId");
        chunk += payload.mid(i * perChunk, perChunk);
        PatchSize(chunk);
        out += chunk;
    }
    ctx.WriteTraceLines += payloadTrace;
    return out;
}

std::uint32_t UA_FrameSize(const QByteArray& buf)
{
    if (buf.size() < 8)
        return 0;
    std::uint32_t size = 0;
    // The byte is made unsigned before it is widened; a char of 0x80 or more could otherwise be
    // sign-extended and set the higher bits.
    for (int i = 0; i < 4; ++i)
        size |= std::uint32_t(std::uint8_t(buf[4 + i])) << (8 * i);
    return size;
}

}  // namespace norva
