#pragma once

// The request bodies the codec reads whole: CreateSession, ActivateSession and
// the parameters of CreateSubscription. Each starts where the request header ended.

#include "opcua/ua_codec_context.h"
#include "opcua/ua_node_id.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace norva {

struct UA_ClientDescription {
    QString applicationUri;
    QString productUri;
    QString applicationName;
    std::uint32_t applicationType = 0;
    QString gatewayServerUri;
    QString discoveryProfileUri;
    QString discoveryUrls;  // joined by backslash and n
    QString serverUri;
    QString endpointUrl;
    QString sessionName;
    QByteArray clientNonce;
    QByteArray clientCertificate;
    double requestedSessionTimeout = 0;
    std::uint32_t maxResponseMessageSize = 0;
};

struct UA_ClientAlgSignature {
    QString clientAlgorithm;
    QByteArray clientSignature;
    std::int32_t clientSoftwareCertificates = 0;
    QStringList localeIds;  // at most UA_MaxLocaleIds
    std::optional<TUA_NodeId> userIdentTokenTypeId;
    std::uint8_t userIdentTokenEncoding = 0;
    std::int32_t userIdentTokenLength = 0;
    QString userPolicyId;
    QString userName;
    QByteArray userPassword;
    QString userEncryptionAlgorithm;
    QByteArray userCertificateData;
    QString userTokenAlgorithm;
    QByteArray userTokenSignature;
};

struct UA_CreateSubscribeParameters {
    double RequestedPublishingInterval = 0;
    std::uint32_t RequestedLifetimeCount = 0;
    std::uint32_t RequestedMaxKeepAliveCount = 0;
    std::uint32_t MaxNotificationsPerPublish = 0;
    bool PublishingEnabled = false;
    std::uint8_t Priority = 0;
};

// Binary encoding ids of the identity tokens.
constexpr std::uint32_t UA_AnonymousIdentityToken = 321;
constexpr std::uint32_t UA_UserNameIdentityToken = 324;
constexpr std::uint32_t UA_X509IdentityToken = 327;

UA_StatusCode ReadCreateSessionRequest(TUA_CodecContext& ctx, const QByteArray& buf, UA_ClientDescription& d,
                                       qint64& pos);
// Every field starts empty: a token of an unknown kind leaves its fields so,
// and the session service refuses it. The password is never traced.
UA_StatusCode ReadActivateSessionRequest(TUA_CodecContext& ctx, const QByteArray& buf, UA_ClientAlgSignature& r,
                                         qint64& pos);
UA_StatusCode ReadCreateSubscriptionParameters(TUA_CodecContext& ctx, const QByteArray& buf,
                                               UA_CreateSubscribeParameters& p, qint64& pos);

}  // namespace norva
