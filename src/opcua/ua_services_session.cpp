#include "opcua/ua_services_session.h"

#include "core/forms_services.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_request_bodies.h"
#include "opcua/ua_tcp_server.h"
#include "opcua/ua_writer.h"

#include <algorithm>
#include <cmath>

namespace norva {
namespace {

// The session timeouts granted: a session that is not expected to be silent
// for days, nor to expire between two requests of a working client.
constexpr double kMinSessionTimeoutMs = 10000;
constexpr double kMaxSessionTimeoutMs = 3600000;

const QString kPolicyPrefix = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#");
const QString kTransportProfile = QStringLiteral("http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");

void WriteApplication(TUA_CodecContext& ctx, QByteArray& out, const TUA_TCP_Server& server,
                      const QStringList& discoveryUrls)
{
    WriteString(ctx, out, server.ApplicationUri.toUtf8(), u"ApplicationUri");
    WriteString(ctx, out, server.ProductUri.toUtf8(), u"ProductUri");
    WriteLocalizedText(ctx, out, server.ApplicationName, QStringLiteral("en"), u"ApplicationName");
    WriteUnsigned(ctx, out, UA_APPLICATIONTYPE_SERVER, 4, -1, u"ApplicationType");
    WriteString(ctx, out, QByteArray(), u"GatewayServerUri");
    WriteString(ctx, out, QByteArray(), u"DiscoveryProfileUri");
    WriteInteger(ctx, out, discoveryUrls.size(), 4, -1, u"DiscoveryUrls");
    for (const QString& url : discoveryUrls)
        WriteString(ctx, out, url.toUtf8(), u"DiscoveryUrl");
}

void WriteUserTokenPolicy(TUA_CodecContext& ctx, QByteArray& out, const char* id, UA_UserTokenType type,
                          const QString& policyUri)
{
    WriteString(ctx, out, QByteArray(id), u"PolicyId");
    WriteUnsigned(ctx, out, type, 4, -1, u"TokenType");
    WriteString(ctx, out, QByteArray(), u"IssuedTokenType");
    WriteString(ctx, out, QByteArray(), u"IssuerEndpointUrl");
    WriteString(ctx, out, policyUri.toUtf8(), u"SecurityPolicyUri");
}

// The endpoint descriptions of every active endpoint and policy; the number written.
int WriteEndpoints(TUA_CodecContext& ctx, QByteArray& out, const TUA_TCP_Server& server, const QString& url,
                   bool forCreateSession)
{
    int count = 0;
    for (const auto& endpoint : server.EndPoints) {
        if (!endpoint->IsActive())
            continue;
        for (const QString& policy : endpoint->Policies) {
            const QString name = policy.section(u'#', 1);
            const int mode = name == u"None" ? 1 : name == u"Basic128Rsa15" ? 2 : name == u"Basic256" ? 3 : 0;
            WriteString(ctx, out, url.toUtf8(), u"EndpointUrl");
            WriteApplication(ctx, out, server, {});
            WriteString(ctx, out, endpoint->Certificate.toUtf8(), u"ServerCertificate");
            WriteUnsigned(ctx, out, std::uint32_t(mode), 4, -1, u"SecurityMode");
            WriteString(ctx, out, (kPolicyPrefix + name).toUtf8(), u"SecurityPolicyUri");
            WriteInteger(ctx, out, 2, 4, -1, u"UserIdentityTokens");
            WriteUserTokenPolicy(ctx, out, "Anonymous", UA_USERTOKENTYPE_ANONYMOUS, QString());
            WriteUserTokenPolicy(ctx, out, "Username", UA_USERTOKENTYPE_USERNAME, UA_PolicyNoneUri);
            WriteString(ctx, out, kTransportProfile.toUtf8(), u"TransportProfileUri");
            const int level = mode == 1 ? 0 : forCreateSession ? 10 : 130;
            WriteUnsigned(ctx, out, std::uint32_t(level), 1, -1, u"SecurityLevel");
            ++count;
        }
    }
    return count;
}

QByteArray EndpointList(TUA_CodecContext& ctx, const TUA_TCP_Server& server, const QString& url, bool forCreateSession)
{
    QByteArray list;
    const int count = WriteEndpoints(ctx, list, server, url, forCreateSession);
    QByteArray out;
    WriteInteger(ctx, out, count, 4, -1, u"Endpoints");
    return out + list;
}

TUaResponse FindServers(TUA_ConnectionHub& hub, const TUA_Connection& connection, TUA_CodecContext& ctx,
                        const UA_MSGHdr& request)
{
    QByteArray body;
    WriteInteger(ctx, body, 1, 4, -1, u"Servers");
    WriteApplication(ctx, body, *hub.Server, {connection.EndpointUrl()});
    return UaAnswer(request, body);
}

TUaResponse GetEndpoints(TUA_ConnectionHub& hub, const TUA_Connection& connection, TUA_CodecContext& ctx,
                         const UA_MSGHdr& request)
{
    return UaAnswer(request, EndpointList(ctx, *hub.Server, connection.EndpointUrl(), false));
}

TUaResponse CreateSession(TUA_ConnectionHub& hub, TUA_Connection& connection, TUA_CodecContext& ctx,
                          const UA_MSGHdr& request, const QByteArray& message, qint64 pos)
{
    UA_ClientDescription d;
    if (ReadCreateSessionRequest(ctx, message, d, pos) != UA_STATUSCODE_GOOD)
        return UaFault(request, UA_STATUSCODE_BADDECODINGERROR);
    if (!hub.Services)
        return UaFault(request, UA_BadServiceUnsupported);
    // The connection's one slot: a new session ends the former one with its subscriptions.
    auto session = hub.Services->NewSession();
    session->SessionId = hub.NextSessionId++;
    session->Peer = connection.Peer();
    const double revisedTimeout = std::isfinite(d.requestedSessionTimeout)
                                      ? std::clamp(d.requestedSessionTimeout, kMinSessionTimeoutMs, kMaxSessionTimeoutMs)
                                      : kMaxSessionTimeoutMs;
    session->TimeoutMs = std::int64_t(revisedTimeout);
    session->LastRequestMs = UA_DateTimeNow(hub.Clock) / 10000;
    const TUA_NodeId id = TUA_NodeId::CreateNumeric(session->SessionId);
    connection.SetSession(std::move(session));

    QByteArray body;
    WriteNodeId(ctx, body, id, u"SessionId");
    WriteNodeId(ctx, body, id, u"AuthenticationToken");
    WriteReal(ctx, body, 8, u"RevisedSessionTimeout", revisedTimeout);
    WriteString(ctx, body, QByteArray(), u"ServerNonce");
    WriteString(ctx, body, QByteArray(), u"ServerCertificate");
    body += EndpointList(ctx, *hub.Server, connection.EndpointUrl(), true);
    WriteInteger(ctx, body, 0, 4, -1, u"ServerSoftwareCertificates");
    WriteString(ctx, body, QByteArray(), u"SignatureAlgorithm");
    WriteString(ctx, body, QByteArray(), u"Signature");
    WriteUnsigned(ctx, body, UA_MaxRequestMessageSize, 4, -1, u"MaxRequestMessageSize");
    return UaAnswer(request, body);
}

// The user the token names, or nothing when it is refused. Empty name: anonymous.
std::optional<QString> CheckIdentity(TUA_ConnectionHub& hub, const UA_ClientAlgSignature& r)
{
    const std::uint32_t kind = r.userIdentTokenTypeId ? NodeIdNumeric(*r.userIdentTokenTypeId) : 0;
    if (kind == UA_AnonymousIdentityToken)
        return QString();
    if (kind != UA_UserNameIdentityToken || !r.userEncryptionAlgorithm.isEmpty())
        return std::nullopt;
    IPasswordManager* users = hub.Users ? hub.Users() : nullptr;
    tPassWord user;
    if (!users || r.userName.isEmpty()
        || !users->CheckUserPassword(r.userName, QString::fromUtf8(r.userPassword), &user))
        return std::nullopt;
    return r.userName;
}

TUaResponse ActivateSession(TUA_ConnectionHub& hub, TUA_Connection& connection, TUA_CodecContext& ctx,
                            const UA_MSGHdr& request, const QByteArray& message, qint64 pos)
{
    UA_ClientAlgSignature r;
    if (ReadActivateSessionRequest(ctx, message, r, pos) != UA_STATUSCODE_GOOD)
        return UaFault(request, UA_STATUSCODE_BADDECODINGERROR);
    TUaSessionState* session = connection.Session();
    const std::uint32_t token = connection.TokenOf(request);
    if (!session || (token != 0 && token != session->SessionId))
        return UaFault(request, UA_BadSessionIdInvalid);
    const std::optional<QString> user = CheckIdentity(hub, r);
    if (!user) {
        if (hub.Log)
            hub.Log(QStringLiteral("OPC UA: вход отклонён, пользователь %1, %2")
                        .arg(r.userName.isEmpty() ? QStringLiteral("аноним") : r.userName, connection.Peer()));
        return UaFault(request, UA_BadUserAccessDenied);
    }
    session->Activated = true;
    session->UserName = *user;
    session->Peer = connection.Peer();
    QByteArray body;
    WriteString(ctx, body, QByteArray(), u"ServerNonce");
    WriteInteger(ctx, body, 0, 4, -1, u"Results");
    WriteInteger(ctx, body, 0, 4, -1, u"DiagnosticInfos");
    return UaAnswer(request, body);
}

TUaResponse CloseSession(TUA_Connection& connection, const UA_MSGHdr& request)
{
    TUaSessionState* session = connection.Session();
    if (!session || connection.TokenOf(request) != session->SessionId)
        return UaFault(request, UA_BadSessionIdInvalid);
    connection.DropSession();
    return UaAnswer(request, {});
}

}  // namespace

std::uint32_t TUA_Connection::TokenOf(const UA_MSGHdr& header) const
{
    const auto& token = header.AuthenticationToken;
    if (!token || token->IdKind() != TUA_NodeId::Numeric || token->Namespace() != 0)
        return 0;
    return token->NumericId();
}

UA_StatusCode TUA_Connection::SessionGate(const UA_MSGHdr& header) const
{
    const std::uint32_t token = TokenOf(header);
    if (!session_ || token == 0 || token != session_->SessionId)
        return UA_BadSessionIdInvalid;
    if (!session_->Activated)
        return UA_BadSessionNotActivated;
    return UA_STATUSCODE_GOOD;
}

std::vector<TUaResponse> UA_DispatchService(TUA_ConnectionHub& hub, TUA_Connection& connection,
                                            TUA_CodecContext& ctx, const UA_MSGHdr& request,
                                            std::uint32_t requestTypeId, const QByteArray& message, qint64 bodyPos)
{
    // Any request of the session, a Publish too, keeps it alive.
    if (TUaSessionState* session = connection.Session(); session && connection.TokenOf(request) == session->SessionId)
        session->LastRequestMs = UA_DateTimeNow(hub.Clock) / 10000;
    switch (requestTypeId) {
    case UA_FindServersRequest:
        return {FindServers(hub, connection, ctx, request)};
    case UA_GetEndpointsRequest:
        return {GetEndpoints(hub, connection, ctx, request)};
    case UA_CreateSessionRequest:
        return {CreateSession(hub, connection, ctx, request, message, bodyPos)};
    case UA_ActivateSessionRequest:
        return {ActivateSession(hub, connection, ctx, request, message, bodyPos)};
    case UA_CloseSessionRequest:
        return {CloseSession(connection, request)};
    default:
        break;
    }
    if (!hub.Services || !TUaServices::Handles(requestTypeId))
        return {UaFault(request, UA_BadServiceUnsupported)};
    if (const UA_StatusCode gate = connection.SessionGate(request); gate != UA_STATUSCODE_GOOD)
        return {UaFault(request, gate)};
    return hub.Services->Dispatch(ctx, *connection.Session(), request, message, bodyPos);
}

}  // namespace norva
