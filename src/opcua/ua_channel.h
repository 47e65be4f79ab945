#pragma once

// The secure channel of one connection under the policy None, and the frames
// the server writes on it: Error, the OpenSecureChannel answer and a service
// response. Pure functions over byte buffers; the connection calls them.

#include "opcua/ua_codec_context.h"
#include "opcua/ua_messages.h"
#include "opcua/ua_services.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace norva {

// Status codes of the transport and the session layer.
constexpr UA_StatusCode UA_BadUserAccessDenied = 0x801F0000;
constexpr UA_StatusCode UA_BadSecureChannelIdInvalid = 0x80220000;
constexpr UA_StatusCode UA_BadSessionIdInvalid = 0x80250000;
constexpr UA_StatusCode UA_BadSessionNotActivated = 0x80270000;
constexpr UA_StatusCode UA_BadSecurityPolicyRejected = 0x80550000;
constexpr UA_StatusCode UA_BadTcpServerTooBusy = 0x807D0000;
constexpr UA_StatusCode UA_BadTcpMessageTypeInvalid = 0x807E0000;
constexpr UA_StatusCode UA_BadTcpMessageTooLarge = 0x80800000;
constexpr UA_StatusCode UA_BadRequestTooLarge = 0x80B80000;
constexpr UA_StatusCode UA_BadResponseTooLarge = 0x80B90000;

inline const QString UA_PolicyNoneUri = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#None");

// A channel's identity and counters. Channel id 0: no channel is open.
struct TUA_Channel {
    static constexpr std::int32_t Lifetime = 3600000;
    static constexpr std::uint32_t FirstToken = 11;

    bool Open() const { return ChannelId != 0; }
    // The sequence number of the next message the server sends.
    std::uint32_t NextSequence() { return ++SendSequence; }

    std::uint32_t ChannelId = 0;
    std::uint32_t TokenId = 0;
    std::int64_t CreatedAt = 0;
    std::uint32_t SendSequence = 1;
};

// "ERRF", size, the status and its reason text.
QByteArray UA_ErrorMessage(UA_StatusCode status, const QString& reason);

// The OpenSecureChannel response on `channel` to the request `request`.
QByteArray UA_OpenResponse(TUA_CodecContext& ctx, TUA_Channel& channel, const UA_OPNHdr& request);

// What follows the chunk headers of a MSG answer: the response TypeId, the
// response header with `serviceResult` and the body (empty for a ServiceFault).
QByteArray UA_ServicePayload(TUA_CodecContext& ctx, const UA_MSGHdr& request, std::uint32_t responseTypeId,
                             UA_StatusCode serviceResult, const QByteArray& body);
// The payload's size for a body of `bodySize` bytes.
std::uint64_t UA_ServicePayloadSize(std::uint32_t responseTypeId, std::uint64_t bodySize);

// A whole MSG answer in as many chunks of `limits.ChunkSize` as it takes:
// intermediate ("C") chunks, then the final ("F") one, each with the channel's
// next sequence number. Empty, and no sequence number taken, when the answer
// is beyond the limits.
QByteArray UA_ServiceResponse(TUA_CodecContext& ctx, TUA_Channel& channel, const UA_MSGHdr& request,
                              std::uint32_t channelId, std::uint32_t responseTypeId, UA_StatusCode serviceResult,
                              const QByteArray& body, const TUA_SendLimits& limits);

// The message size field of a frame; 0 for fewer than 8 bytes.
std::uint32_t UA_FrameSize(const QByteArray& buf);

}  // namespace norva
