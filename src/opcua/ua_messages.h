#pragma once

// The message layer of the OPC UA TCP transport: the message header, the
// Hello, Acknowledge and Error bodies, the OPN and MSG headers of a request,
// and the Acknowledge the server writes.

#include "opcua/ua_codec_context.h"
#include "opcua/ua_node_id.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace norva {

enum uaPacketType : std::int32_t { uptINV = 0, uptHEL, uptACK, uptERR, uptOPN, uptCLO, uptMSG };
// "Q" is the server's own letter for a Publish request it parks for later.
enum uaChunkType : std::int32_t { uctInvalid = 0, uctSingle, uctIntermediate, uctAbort, uctPublish };

struct UA_PacketHeader {
    uaPacketType type = uptINV;
    uaChunkType chunk = uctInvalid;
    std::uint32_t secureChannelId = 0;
    std::uint32_t bodyLength = 0;
    std::uint32_t messageSize = 0;
};

// Why a message header was refused.
enum class UA_HeaderError { None, Incomplete, BadType, BadChunk, SizeBelowHeader };

struct UA_rdHello {
    std::uint32_t ProtocolVersion = 0;
    std::uint32_t ReceiveBufferSize = 0;
    std::uint32_t SendBufferSize = 0;
    std::uint32_t MaxMessageSize = 0;
    std::uint32_t MaxChunkCount = 0;
    QString EndpointUrl;
};

struct UA_rdAcknowledge {
    std::uint32_t ProtocolVersion = 0;
    std::uint32_t ReceiveBufferSize = 0;
    std::uint32_t SendBufferSize = 0;
    std::uint32_t MaxMessageSize = 0;
    std::uint32_t MaxChunkCount = 0;
};

struct UA_rdError {
    std::int32_t Error = 0;
    QString Reason;
};

struct UA_AsymmAlgHeader {
    QString SecurityPolicyUri;
    QByteArray SenderCertificate;  // consumed, never kept
    QByteArray ReceiverCertificateThumbprint;
};

// The request header fields an OPN and a MSG share.
struct UA_RequestHeader {
    std::uint32_t SequenceNumber = 0;
    std::uint32_t RequestId = 0;
    std::optional<TUA_NodeId> RequestTypeId;
    std::optional<TUA_NodeId> AuthenticationToken;
    std::uint64_t Timestamp = 0;
    std::int32_t RequestHandle = 0;
    std::uint32_t ReturnDiagnostics = 0;
    QString AuditEntryId;
    std::uint32_t TimeoutHint = 0;
    std::optional<TUA_NodeId> AdditionalHeaderTypeId;
    std::uint8_t AdditionalHeaderEncoding = 0;
};

struct UA_OPNHdr : UA_RequestHeader {
    std::uint32_t ClientProtocolVersion = 0;
    std::uint32_t RequestType = 0;
    std::uint32_t SecurityMode = 0;
    QByteArray ClientNonce;
    std::int32_t RequestedLifetime = 0;
};

struct UA_MSGHdr : UA_RequestHeader {
    std::uint32_t TokenId = 0;
};

// What a header reader leaves: a refused header keeps the fields the Part
// leaves (type or chunk set to 0).
UA_HeaderError ReadMessageHeader(TUA_CodecContext& ctx, const QByteArray& buf, UA_PacketHeader& header);
UA_StatusCode ReadHello(TUA_CodecContext& ctx, const QByteArray& buf, UA_rdHello& hello, qint64& pos);
UA_StatusCode ReadAcknowledge(TUA_CodecContext& ctx, const QByteArray& buf, UA_rdAcknowledge& ack, qint64& pos);
UA_StatusCode ReadError(TUA_CodecContext& ctx, const QByteArray& buf, UA_rdError& error, qint64& pos);
// "0x<code>:<reason>", without trace lines.
QString ReadErrorText(const QByteArray& buf, qint64& pos);
UA_StatusCode ReadAsymmetricHeader(TUA_CodecContext& ctx, const QByteArray& buf, UA_AsymmAlgHeader& header,
                                   qint64& pos);
UA_StatusCode ReadOpnRequest(TUA_CodecContext& ctx, const QByteArray& buf, UA_OPNHdr& opn, qint64& pos);
// Leaves the position at the first byte of the request body.
UA_StatusCode ReadMsgHeaders(TUA_CodecContext& ctx, const QByteArray& buf, UA_MSGHdr& msg, qint64& pos);

// The server's transport limits. A chunk carries at most UA_MaxBufferSize
// bytes, a request at most UA_MaxRequestMessageSize bytes of body in at most
// as many chunks as that takes; a response at most UA_MaxResponseMessageSize
// bytes, in as many chunks as the client takes.
constexpr std::uint32_t UA_MinBufferSize = 8192;  // the least the standard lets a side offer
constexpr std::uint32_t UA_MaxBufferSize = 32768;
constexpr std::uint32_t UA_MaxRequestMessageSize = 131072;
// The panel's own bound on one response, whatever the client would take:
// twice the largest request, so a value any request could write reads back.
constexpr std::uint32_t UA_MaxResponseMessageSize = 2 * UA_MaxRequestMessageSize;
// Message header, security token id and sequence header in front of every MSG chunk's body.
constexpr std::uint32_t UA_ChunkHeaderSize = 24;

// What a client's Hello lets the server send it in one response: chunks of
// its receive buffer (as acknowledged), at most MaxChunkCount of them and
// MaxMessageSize bytes (0: no limit), within the panel's own bound. The size
// counts the chunks whole, headers included, as some clients do: a response
// within it suits those that count the bodies only as well.
// The payload is what follows the chunk headers: TypeId, response header, body.
struct TUA_SendLimits {
    std::uint32_t ChunkSize = UA_MinBufferSize;
    std::uint32_t MaxMessageSize = 0;
    std::uint32_t MaxChunkCount = 0;

    static TUA_SendLimits For(const UA_rdHello& hello);
    std::uint64_t ChunksFor(std::uint64_t payload) const;
    std::uint64_t MessageSizeFor(std::uint64_t payload) const
    {
        return payload + ChunksFor(payload) * UA_ChunkHeaderSize;
    }
    bool Fits(std::uint64_t payload) const;
    // The largest payload that fits.
    std::uint64_t MaxPayload() const;
};

// What the server acknowledges to a Hello: buffer sizes within what the
// client offers as far as the standard's least and the server's most allow,
// and finite message size and chunk count whatever the Hello says ("0", no
// limit, included).
UA_rdAcknowledge UA_AcknowledgeFor(const UA_rdHello& hello);

// A whole ACK message in place of `out`, with the record's values.
void WriteAcknowledge(TUA_CodecContext& ctx, QByteArray& out, const UA_rdAcknowledge& ack);
void WriteAsymmetricHeader(TUA_CodecContext& ctx, QByteArray& out, const UA_AsymmAlgHeader& header);

// " Read", " Browse", ... for a request TypeId; empty for the others.
QString ServiceLabel(std::uint32_t typeId);

}  // namespace norva
