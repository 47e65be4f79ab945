/*
 * Decodes the headers and connection messages of OPC UA's binary TCP protocol, encodes the
 * server's own, and works out how large a message each side may send. ReadMessageHeader comes
 * first and tells whether a whole message is buffered; the other readers then take their fields in
 * wire order, each moving the shared position on for the next. Their statuses are gathered in one
 * TUA_FirstStatus, so reading goes on after a bad field, and stops early only when a NodeId cannot
 * be placed. The limits agreed in the Hello become a TUA_SendLimits, which answers how many chunks
 * a payload takes and whether it fits.
 */
#include "opcua/ua_messages.h"

#include "opcua/ua_reader.h"
#include "opcua/ua_writer.h"

#include <algorithm>

namespace norva {
namespace {


std::uint32_t U32(TUA_FirstStatus& f, TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QStringView name)
{
    return std::uint32_t(f.Take(ReadUnsigned(ctx, buf, pos, 4, name)));
}

// Bytes that are not valid UTF-8 become replacement characters, so the text need not match the
// received bytes.
QString Text(TUA_FirstStatus& f, TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QStringView name)
{
    return QString::fromUtf8(f.Take(ReadString(ctx, buf, pos, name)));
}

// A Hello and an Acknowledge open with the same version and limits.
template <typename TMessage>
void ReadLimits(TUA_FirstStatus& f, TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, TMessage& m)
{
    // The order of these statements is the wire order: each read starts where the one before left
    // the position.
    m.ProtocolVersion = U32(f, ctx, buf, pos, u"ProtocolVersion");
    m.ReceiveBufferSize = U32(f, ctx, buf, pos, u"ReceiveBufferSize");
    m.SendBufferSize = U32(f, ctx, buf, pos, u"SendBufferSize");
    m.MaxMessageSize = U32(f, ctx, buf, pos, u"MaxMessageSize");
    m.MaxChunkCount = U32(f, ctx, buf, pos, u"MaxChunkCount");
}

// A NodeId of the request header; false when it cannot be placed, and the
// rest of the message with it.
bool PlacedNodeId(TUA_FirstStatus& f, TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QStringView name,
                  std::optional<TUA_NodeId>& into)
{
    const auto r = ReadNodeId(ctx, buf, pos, name);
    f.Keep(r.status);
    into = r.value;
    // False takes all three: no value, a bad status and a position still inside the buffer. The
    // id's length is then unknown, and later fields would be read from the wrong place. With the
    // position past the end the caller may go on, as no bytes are left to misread.
    return r.value || r.status == UA_STATUSCODE_GOOD || pos > buf.size();
}

// The request header after the sequence header; false when a NodeId cannot be
// placed and the rest of the message with it.
bool ReadRequestHeader(TUA_FirstStatus& f, TUA_CodecContext& ctx, const QByteArray& buf, UA_RequestHeader& h, qint64& pos)
{
    h.SequenceNumber = U32(f, ctx, buf, pos, u"SequenceNumber");
    h.RequestId = U32(f, ctx, buf, pos, u"RequestId ");
    if (!PlacedNodeId(f, ctx, buf, pos, u"TypeRequestId", h.RequestTypeId))
        return false;
    // Completes the trace line just written for the type id: id 631 gets " Read" after it. It must
    // come before the next read, which may add a line of its own.
    if (h.RequestTypeId && ctx.ReadTraceOn && !ctx.ReadTraceLines.isEmpty())
        ctx.ReadTraceLines.last() += ServiceLabel(NodeIdNumeric(*h.RequestTypeId));
    if (!PlacedNodeId(f, ctx, buf, pos, u"AuthenticationToken", h.AuthenticationToken))
        return false;
    h.Timestamp = f.Take(ReadUnsigned(ctx, buf, pos, 8, u"TimeStamp"));
    h.RequestHandle = std::int32_t(f.Take(ReadInteger(ctx, buf, pos, 4, u"RequestHandle")));
    h.ReturnDiagnostics = U32(f, ctx, buf, pos, u"ReturnDiagnostics");
    h.AuditEntryId = Text(f, ctx, buf, pos, u"AuditEntryId");
    h.TimeoutHint = U32(f, ctx, buf, pos, u"TimeoutHint");
    if (!PlacedNodeId(f, ctx, buf, pos, u"TypeId0", h.AdditionalHeaderTypeId))
        return false;
    h.AdditionalHeaderEncoding = std::uint8_t(f.Take(ReadUnsigned(ctx, buf, pos, 1, u"Encoding")));
    // A header that carries a body: consumed so the request body is read from its place.
    f.Keep(SkipExtensionObjectBody(ctx, buf, pos, h.AdditionalHeaderEncoding));
    return true;
}

}  // namespace

// The checks run from missing bytes to wrong type, wrong chunk and too small a size. The type and
// chunk fields are set as soon as they are known, even if an error follows; the sizes and the
// channel id are set only when the result is None.
UA_HeaderError ReadMessageHeader(TUA_CodecContext& ctx, const QByteArray& buf, UA_PacketHeader& header)
{
    if (buf.size() < 8)
        return UA_HeaderError::Incomplete;
    qint64 sizePos = 4;
    const auto size = std::uint32_t(ReadUnsigned(ctx, buf, sizePos, 4).value);
    // With 60 bytes buffered and a size field of 100 the caller has to wait for more. A size
    // smaller than the buffer is fine: the rest belongs to the next message.
    if (std::uint64_t(buf.size()) < size)
        return UA_HeaderError::Incomplete;
    const QByteArray type = buf.left(3);
    uaPacketType t = uptINV;
    if (type == "MSG") t = uptMSG;
    else if (type == "HEL") t = uptHEL;
    else if (type == "OPN") t = uptOPN;
    else if (type == "CLO") t = uptCLO;
    else if (type == "ACK") t = uptACK;
    else if (type == "ERR") t = uptERR;
    header.type = t;
    if (t == uptINV)
        return UA_HeaderError::BadType;
    uaChunkType c = uctInvalid;
    switch (buf[3]) {
    case 'F': c = uctSingle; break;
    case 'C': c = uctIntermediate; break;
    case 'A': c = uctAbort; break;
    case 'Q': c = uctPublish; break;
    default: break;
    }
    header.chunk = c;
    if (c == uctInvalid)
        return UA_HeaderError::BadChunk;
    // These three carry a channel id after the type, chunk and size, which makes 12 bytes instead
    // of 8. A MSG of size 12 has an empty body; one of size 11 is SizeBelowHeader. This check also
    // keeps the subtraction for bodyLength from wrapping and the channel id inside the message.
    const bool secure = t == uptOPN || t == uptCLO || t == uptMSG;
    const std::uint32_t headerLength = secure ? 12 : 8;
    if (size < headerLength)
        return UA_HeaderError::SizeBelowHeader;
    header.messageSize = size;
    header.bodyLength = size - headerLength;
    header.secureChannelId = 0;
    if (secure) {
        qint64 pos = 8;
        header.secureChannelId = std::uint32_t(ReadUnsigned(ctx, buf, pos, 4, u"hdr.SecurityChannelId").value);
    }
    return UA_HeaderError::None;
}

UA_StatusCode ReadHello(TUA_CodecContext& ctx, const QByteArray& buf, UA_rdHello& hello, qint64& pos)
{
    TUA_FirstStatus f;
    ReadLimits(f, ctx, buf, pos, hello);
    hello.EndpointUrl = Text(f, ctx, buf, pos, u"EndpointUrl");
    return f.status;
}

UA_StatusCode ReadAcknowledge(TUA_CodecContext& ctx, const QByteArray& buf, UA_rdAcknowledge& ack, qint64& pos)
{
    TUA_FirstStatus f;
    ReadLimits(f, ctx, buf, pos, ack);
    return f.status;
}

UA_StatusCode ReadError(TUA_CodecContext& ctx, const QByteArray& buf, UA_rdError& error, qint64& pos)
{
    TUA_FirstStatus f;
    error.Error = std::int32_t(f.Take(ReadInteger(ctx, buf, pos, 4, u"StatusCode")));
    error.Reason = Text(f, ctx, buf, pos, u"Reason");
    return f.status;
}

QString ReadErrorText(const QByteArray& buf, qint64& pos)
{
    // A context of its own keeps these reads out of the caller's trace. The statuses are ignored,
    // so the text is built from whatever could be read, in the form "0x80020000:reason".
    TUA_CodecContext quiet;
    const auto code = ReadUnsigned(quiet, buf, pos, 4);
    const auto reason = ReadString(quiet, buf, pos);
    return QStringLiteral("0x") + QString::number(code.value, 16) + u':' + QString::fromUtf8(reason.value);
}

UA_StatusCode ReadAsymmetricHeader(TUA_CodecContext& ctx, const QByteArray& buf, UA_AsymmAlgHeader& header,
                                   qint64& pos)
{
    TUA_FirstStatus f;
    header.SecurityPolicyUri = Text(f, ctx, buf, pos, u"aah.SecurityPolicyURI");
    // Read only to move the position on to the thumbprint and to keep its status; the certificate
    // itself is not stored, and the field is left empty.
    f.Take(ReadString(ctx, buf, pos, u"aah.SenderCertificate"));
    header.SenderCertificate.clear();
    header.ReceiverCertificateThumbprint = f.Take(ReadString(ctx, buf, pos, u"aah.ReceiverCertThumbPrint"));
    return f.status;
}

UA_StatusCode ReadOpnRequest(TUA_CodecContext& ctx, const QByteArray& buf, UA_OPNHdr& opn, qint64& pos)
{
    TUA_FirstStatus f;
    // The fields after the request header keep their old values when this returns early.
    if (!ReadRequestHeader(f, ctx, buf, opn, pos))
        return f.status;
    opn.ClientProtocolVersion = U32(f, ctx, buf, pos, u"ClientProtocolVersion");
    opn.RequestType = U32(f, ctx, buf, pos, u"RequestType");
    opn.SecurityMode = U32(f, ctx, buf, pos, u"SecurityMode");
    opn.ClientNonce = f.Take(ReadString(ctx, buf, pos, u"ClientNonce"));
    // Stored signed: a lifetime above 2147483647 comes out negative, 0xFFFFFFFF as -1.
    opn.RequestedLifetime = std::int32_t(U32(f, ctx, buf, pos, u"RequestedLifetime"));
    return f.status;
}

UA_StatusCode ReadMsgHeaders(TUA_CodecContext& ctx, const QByteArray& buf, UA_MSGHdr& msg, qint64& pos)
{
    TUA_FirstStatus f;
    msg.TokenId = U32(f, ctx, buf, pos, u"TokerID");
    // The result can be ignored because nothing is read after it here; the status tells the
    // caller. On success the position stands at the request body.
    ReadRequestHeader(f, ctx, buf, msg, pos);
    return f.status;
}

UA_rdAcknowledge UA_AcknowledgeFor(const UA_rdHello& hello)
{
    UA_rdAcknowledge ack;
    // Answered as 0 whatever version the client offered.
    ack.ProtocolVersion = 0;
    // The client sends chunks of its send buffer size and takes ours in its receive buffer.
    ack.ReceiveBufferSize = std::clamp(hello.SendBufferSize, UA_MinBufferSize, UA_MaxBufferSize);
    ack.SendBufferSize = std::clamp(hello.ReceiveBufferSize, UA_MinBufferSize, UA_MaxBufferSize);
    ack.MaxMessageSize = UA_MaxRequestMessageSize;
    const std::uint32_t perChunk = ack.ReceiveBufferSize - UA_ChunkHeaderSize;
    // Rounded up, so a message of the full size still fits when its chunks are full: a limit of
    // 100 bytes at 40 per chunk gives (100 + 39) / 40 = 3. UA_MinBufferSize must stay above
    // UA_ChunkHeaderSize, or perChunk would be zero or wrap.
    ack.MaxChunkCount = (ack.MaxMessageSize + perChunk - 1) / perChunk;
    return ack;
}

TUA_SendLimits TUA_SendLimits::For(const UA_rdHello& hello)
{
    TUA_SendLimits limits;
    // Taken from the acknowledge, so the chunks sent keep to the size the client was told. The two
    // limits below are the client's own figures, where 0 means no limit.
    limits.ChunkSize = UA_AcknowledgeFor(hello).SendBufferSize;
    limits.MaxMessageSize = hello.MaxMessageSize;
    limits.MaxChunkCount = hello.MaxChunkCount;
    return limits;
}

std::uint64_t TUA_SendLimits::ChunksFor(std::uint64_t payload) const
{
    // At least one payload byte per chunk, so the division is never by zero, even with a tiny
    // ChunkSize. At 100 bytes per chunk, 250 bytes take 349 / 100 = 3 chunks; an empty payload
    // still takes one.
    const std::uint64_t perChunk = std::max(ChunkSize, UA_ChunkHeaderSize + 1) - UA_ChunkHeaderSize;
    return std::max<std::uint64_t>(1, (payload + perChunk - 1) / perChunk);
}

bool TUA_SendLimits::Fits(std::uint64_t payload) const
{
    // The server's own maximum holds even for a client that set no limits.
    const std::uint64_t size = MessageSizeFor(payload);
    return size <= UA_MaxResponseMessageSize && (MaxMessageSize == 0 || size <= MaxMessageSize)
           && (MaxChunkCount == 0 || ChunksFor(payload) <= MaxChunkCount);
}

// Halves the range until one size is left, keeping low at a payload that fits. If 5 is the largest
// that fits in 0 to 7, it tries 4 (fits), 6 (does not), then 5. A result of 0 means that nothing
// fits or only an empty payload does.
std::uint64_t TUA_SendLimits::MaxPayload() const
{
    // Fits only gets harder as the payload grows.
    std::uint64_t low = 0;
    std::uint64_t high = UA_MaxResponseMessageSize;
    if (!Fits(low))
        return 0;
    while (low < high) {
        // Rounded up: with low 4 and high 5, rounding down would try 4 again and never end.
        const std::uint64_t mid = (low + high + 1) / 2;
        if (Fits(mid))
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

void WriteAcknowledge(TUA_CodecContext& ctx, QByteArray& out, const UA_rdAcknowledge& ack)
{
    out = QByteArrayLiteral("ACKF");
    // The 4 bytes of "ACKF", 4 for this size and five fields of 4 make 28; a change to the fields
    // must change it too.
    WriteUnsigned(ctx, out, 28, 4, -1, u"message size ");
    WriteUnsigned(ctx, out, ack.ProtocolVersion, 4, -1, u"protocol vers ");
    WriteUnsigned(ctx, out, ack.ReceiveBufferSize, 4, -1, u"receiveBuf ");
    WriteUnsigned(ctx, out, ack.SendBufferSize, 4, -1, u"sendBuf    ");
    WriteUnsigned(ctx, out, ack.MaxMessageSize, 4, -1, u"msgMaxSz    ");
    WriteUnsigned(ctx, out, ack.MaxChunkCount, 4, -1, u"chunkMax    ");
}

// Writes the fields in the order ReadAsymmetricHeader reads them. A header filled by that reader
// has an empty certificate, so the sender's own must be set before this.
void WriteAsymmetricHeader(TUA_CodecContext& ctx, QByteArray& out, const UA_AsymmAlgHeader& header)
{
    WriteString(ctx, out, header.SecurityPolicyUri.toUtf8(), u"SecurityPolicyURI");
    WriteString(ctx, out, header.SenderCertificate, u"SenderCertificate");
    WriteString(ctx, out, header.ReceiverCertificateThumbprint, u"ReceiverCertificateThumbPrint");
}

// The ids are those of the messages' binary encodings. Each label starts with a blank because it
// is appended to a trace line; an unknown id gives an empty string and leaves that line unchanged.
QString ServiceLabel(std::uint32_t typeId)
{
    switch (typeId) {
    case 397: return QStringLiteral(" ServiceFault");
    case 422: return QStringLiteral(" FindServer");
    case 428: return QStringLiteral(" GetEndpoint");
    case 461: return QStringLiteral(" CreateSession");
    case 467: return QStringLiteral(" ActivateSession");
    case 473: return QStringLiteral(" CloseSession");
    case 527: return QStringLiteral(" Browse");
    case 533: return QStringLiteral(" BrowseNext");
    case 554: return QStringLiteral(" TranslateBrowsePathToNodeId");
    case 560: return QStringLiteral(" RegisterNodes");
    case 566: return QStringLiteral(" UnregisterNodes");
    case 631: return QStringLiteral(" Read");
    case 673: return QStringLiteral(" Write");
    case 751: return QStringLiteral(" CreateMonitoredItem");
    case 763: return QStringLiteral(" ModifyMonitoredItem");
    case 769: return QStringLiteral(" SetMonitoringMode");
    case 781: return QStringLiteral(" DeleteMonitoredItem");
    case 787: return QStringLiteral(" CreateSubscription");
    case 793: return QStringLiteral(" ModifySubscription");
    case 799: return QStringLiteral(" SetPublishingMode");
    case 826: return QStringLiteral(" Publish");
    case 832: return QStringLiteral(" Republish");
    case 841: return QStringLiteral(" TransferSubscription");
    case 847: return QStringLiteral(" DeleteSubscription");
    default: return {};
    }
}

}  // namespace norva
