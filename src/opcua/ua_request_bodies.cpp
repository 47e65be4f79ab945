/*
 * Decodes the bodies of three OPC UA requests from one binary buffer into plain structs. The
 * fields carry no tags, so they are read in wire order through the shared position `pos`, and a
 * skipped or reordered read would shift all that follow. Each function gathers the statuses of its
 * reads in a local TUA_FirstStatus and returns the result. Counts and lengths are checked before
 * they drive a loop or move the position.
 */
#include "opcua/ua_request_bodies.h"

#include "opcua/ua_reader.h"

namespace norva {
namespace {


// For text fields only: the bytes are decoded as UTF-8, which can alter arbitrary binary data, so
// nonces, certificates and signatures go through ReadString directly.
QString BodyText(TUA_FirstStatus& f, TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QStringView name)
{
    return QString::fromUtf8(f.Take(ReadString(ctx, buf, pos, name)));
}

// Four bytes are read, so narrowing the 64-bit result loses nothing.
std::uint32_t BodyU32(TUA_FirstStatus& f, TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QStringView name)
{
    return std::uint32_t(f.Take(ReadUnsigned(ctx, buf, pos, 4, name)));
}

}  // namespace

// Fills `d` in place without resetting it: after the early return for a bad URL count, the fields
// from discoveryUrls on keep what the caller had in them.
UA_StatusCode ReadCreateSessionRequest(TUA_CodecContext& ctx, const QByteArray& buf, UA_ClientDescription& d,
                                       qint64& pos)
{
    TUA_FirstStatus f;
    d.applicationUri = BodyText(f, ctx, buf, pos, u"applicationUri");
    d.productUri = BodyText(f, ctx, buf, pos, u"productUri");
    d.applicationName = f.Take(ReadLocalizedText(ctx, buf, pos, nullptr, u"applicationName"));
    d.applicationType = BodyU32(f, ctx, buf, pos, u"applicationType(CLIENT_1)");
    d.gatewayServerUri = BodyText(f, ctx, buf, pos, u"gatewayServerUri");
    d.discoveryProfileUri = BodyText(f, ctx, buf, pos, u"discoveryProfileUri");
    // An array of Strings: each URL read in its place, so the fields after it stay in theirs.
    const auto raw = ReadUnsigned(ctx, buf, pos, 4);
    // An element takes at least 4 bytes, its length prefix, so 20 bytes left admit at most 5 URLs.
    // A failed count read passes its own status on with a count of 0.
    const auto count = raw.Ok() ? CheckArrayCount(ctx, buf, pos, raw.value, 4) : UA_Read<std::int32_t>{0, raw.status};
    f.Keep(count.status);
    if (!f.Ok())
        return f.status;
    QStringList urls;
    for (std::int32_t i = 0; i < count.value && f.Ok(); ++i)
        urls << BodyText(f, ctx, buf, pos, u"discoveryUrls");
    // The separator is the two characters backslash and n, not a line break, as in
    // ReadVariantText.
    d.discoveryUrls = urls.join(QStringLiteral("\\n"));
    d.serverUri = BodyText(f, ctx, buf, pos, u"serverUri");
    d.endpointUrl = BodyText(f, ctx, buf, pos, u"endpointUrl");
    d.sessionName = BodyText(f, ctx, buf, pos, u"sessionName");
    d.clientNonce = f.Take(ReadString(ctx, buf, pos, u"clientNonce"));
    d.clientCertificate = f.Take(ReadString(ctx, buf, pos, u"clientCertificate"));
    d.requestedSessionTimeout = f.Take(ReadReal(ctx, buf, pos, 8, u"Requested SessionTimeout"));
    d.maxResponseMessageSize = BodyU32(f, ctx, buf, pos, u"maxResponse MessageSize");
    return f.status;
}

UA_StatusCode ReadActivateSessionRequest(TUA_CodecContext& ctx, const QByteArray& buf, UA_ClientAlgSignature& r,
                                         qint64& pos)
{
    // Clears results of an earlier call, since token fields that do not apply to the received
    // token type are never assigned below.
    r = UA_ClientAlgSignature();
    TUA_FirstStatus f;
    r.clientAlgorithm = BodyText(f, ctx, buf, pos, u"clientAlgorithm");
    r.clientSignature = f.Take(ReadString(ctx, buf, pos, u"clientSignature"));

    const auto certs = ReadUnsigned(ctx, buf, pos, 4, u"clientSoftwareCertificates");
    // Keeps the count as sent, so a null array stays -1 here, while the checked count used by the
    // loop is 0.
    r.clientSoftwareCertificates = std::int32_t(certs.value);
    // Each SignedSoftwareCertificate is two ByteStrings: consumed, not used.
    const auto certCount = certs.Ok() ? CheckArrayCount(ctx, buf, pos, certs.value, 8) : UA_Read<std::int32_t>{0, certs.status};
    f.Keep(certCount.status);
    for (std::int32_t i = 0; i < certCount.value && f.Ok(); ++i) {
        f.Take(ReadString(ctx, buf, pos));
        f.Take(ReadString(ctx, buf, pos));
    }
    if (!f.Ok())
        return f.status;

    const auto locales = ReadUnsigned(ctx, buf, pos, 4, u"localeIdsCnt");
    auto localeCount = locales.Ok() ? CheckArrayCount(ctx, buf, pos, locales.value, 4) : UA_Read<std::int32_t>{0, locales.status};
    // A tighter limit on top of CheckArrayCount; exactly UA_MaxLocaleIds entries still pass. The
    // refusal arises here and not in a reader, so both the context and the status must be told.
    if (localeCount.Ok() && localeCount.value > UA_MaxLocaleIds) {
        ctx.Fail(UA_STATUSCODE_BADDECODINGERROR);
        localeCount.status = UA_STATUSCODE_BADDECODINGERROR;
    }
    f.Keep(localeCount.status);
    if (!f.Ok())
        return f.status;
    for (std::int32_t i = 0; i < localeCount.value && f.Ok(); ++i)
        r.localeIds << BodyText(f, ctx, buf, pos, QStringLiteral("localeId") + QString::number(i));

    const auto type = ReadNodeId(ctx, buf, pos, u"userIdentTokenTypeId");
    f.Keep(type.status);
    r.userIdentTokenTypeId = type.value;
    if (!f.Ok())
        return f.status;
    r.userIdentTokenEncoding = std::uint8_t(f.Take(ReadUnsigned(ctx, buf, pos, 1, u"userIdentTokenEncode")));
    // With encoding 0 there is no length field and the body stays empty, so the token block below
    // is skipped.
    qint64 bodyEnd = pos;
    if (r.userIdentTokenEncoding == 1 || r.userIdentTokenEncoding == 2) {
        r.userIdentTokenLength = std::int32_t(f.Take(ReadUnsigned(ctx, buf, pos, 4, u"userIdentTokenLength")));
        // A null body has length -1 and is treated as empty; otherwise `bodyEnd` would fall before
        // `pos`.
        const qint64 length = std::max(r.userIdentTokenLength, 0);
        if (f.Ok() && length > buf.size() - pos) {
            ctx.Fail(UA_STATUSCODE_BADDECODINGERROR);
            f.Keep(UA_STATUSCODE_BADDECODINGERROR);
        }
        bodyEnd = pos + length;
    } else if (r.userIdentTokenEncoding != 0) {
        ctx.Fail(UA_STATUSCODE_BADDECODINGERROR);
        f.Keep(UA_STATUSCODE_BADDECODINGERROR);
    }
    if (!f.Ok())
        return f.status;

    const TUA_NodeId tokenType = type.value.value_or(TUA_NodeId());
    if (bodyEnd > pos) {
        if (tokenType == TUA_NodeId::CreateNumeric(UA_AnonymousIdentityToken)) {
            r.userPolicyId = BodyText(f, ctx, buf, pos, u"userPolicyId");
        } else if (tokenType == TUA_NodeId::CreateNumeric(UA_UserNameIdentityToken)) {
            r.userPolicyId = BodyText(f, ctx, buf, pos, u"userPolicyId");
            r.userName = BodyText(f, ctx, buf, pos, u"userName");
            // Read without a name, so the password leaves no trace line of its value, unlike the
            // fields around it.
            r.userPassword = f.Take(ReadString(ctx, buf, pos));
            r.userEncryptionAlgorithm = BodyText(f, ctx, buf, pos, u"userEncryptionAlgorithm");
        } else if (tokenType == TUA_NodeId::CreateNumeric(UA_X509IdentityToken)) {
            r.userPolicyId = BodyText(f, ctx, buf, pos, u"userPolicyId");
            r.userCertificateData = f.Take(ReadString(ctx, buf, pos, u"userCertificateData"));
        }
        // The readers are bounded by the whole message, not by the token. With a length of 10 and
        // fields that take 14 bytes, they succeed on bytes belonging to the next field, and only
        // this comparison notices.
        if (f.Ok() && pos > bodyEnd) {
            // The token's fields ran past its own length.
            ctx.Fail(UA_STATUSCODE_BADDECODINGERROR);
            f.Keep(UA_STATUSCODE_BADDECODINGERROR);
        }
        // Resumes at the declared end, which passes over unread trailing bytes and the whole body
        // of a token type not handled above.
        pos = bodyEnd;
    }
    if (!f.Ok())
        return f.status;
    r.userTokenAlgorithm = BodyText(f, ctx, buf, pos, u"userTokenAlgorithm");
    r.userTokenSignature = f.Take(ReadString(ctx, buf, pos, u"userTokenSignature"));
    return f.status;
}

UA_StatusCode ReadCreateSubscriptionParameters(TUA_CodecContext& ctx, const QByteArray& buf,
                                               UA_CreateSubscribeParameters& p, qint64& pos)
{
    // No counts or lengths here, so no early return is needed: the body is a fixed 8 + 3 × 4 + 1 +
    // 1 = 22 bytes.
    TUA_FirstStatus f;
    p.RequestedPublishingInterval = f.Take(ReadReal(ctx, buf, pos, 8, u"RequestedPublishingInterval"));
    p.RequestedLifetimeCount = BodyU32(f, ctx, buf, pos, u"RequestedLifetimeCount");
    p.RequestedMaxKeepAliveCount = BodyU32(f, ctx, buf, pos, u"RequestedMaxKeepAliveCount");
    p.MaxNotificationsPerPublish = BodyU32(f, ctx, buf, pos, u"MaxNotificationsPerPublish");
    // Any non-zero byte counts as true.
    p.PublishingEnabled = f.Take(ReadUnsigned(ctx, buf, pos, 1, u"PublishingEnabled")) != 0;
    p.Priority = std::uint8_t(f.Take(ReadUnsigned(ctx, buf, pos, 1, u"Priority")));
    return f.status;
}

}  // namespace norva
