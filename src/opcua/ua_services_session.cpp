/*
 * Routes each service request of a connection to its handler and returns the answers. Control
 * enters at UA_DispatchService, which names the client for remote work and passes the request on;
 * discovery and session requests are answered directly, the others must pass SessionGate before
 * they reach the hub's services. The state they share is the connection's one session slot:
 * CreateSession fills it, ActivateSession puts a user on it and CloseSession empties it. A client
 * has to create and activate before it can use the gated services.
 */
#include "opcua/ua_services_session.h"

#include "core/forms_services.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_request_bodies.h"
#include "opcua/ua_services_discovery.h"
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
    // A NaN request gets the full hour, because clamp would let it through and the cast to an
    // integer below has no defined result for it. Finite requests are held between ten seconds and
    // one hour: 2000 becomes 10000.
    const double revisedTimeout = std::isfinite(d.requestedSessionTimeout)
                                      ? std::clamp(d.requestedSessionTimeout, kMinSessionTimeoutMs, kMaxSessionTimeoutMs)
                                      : kMaxSessionTimeoutMs;
    session->TimeoutMs = std::int64_t(revisedTimeout);
    // DateTime counts steps of 100 ns, so 10000 of them make one millisecond, the unit of
    // TimeoutMs.
    session->LastRequestMs = UA_DateTimeNow(hub.Clock) / 10000;
    // Taken before the session is moved into the connection; the pointer is empty afterwards.
    const TUA_NodeId id = TUA_NodeId::CreateNumeric(session->SessionId);
    connection.SetSession(std::move(session));

    QByteArray body;
    WriteNodeId(ctx, body, id, u"SessionId");
    WriteNodeId(ctx, body, id, u"AuthenticationToken");
    WriteReal(ctx, body, 8, u"RevisedSessionTimeout", revisedTimeout);
    WriteString(ctx, body, QByteArray(), u"ServerNonce");
    WriteString(ctx, body, QByteArray(), u"ServerCertificate");
    body += UA_EndpointList(ctx, *hub.Server, connection.EndpointUrl(), true);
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
    // An empty name in a filled optional: the caller must test whether there is a value, not
    // whether the text is empty.
    if (kind == UA_AnonymousIdentityToken)
        return QString();
    // A named algorithm means the password bytes are encrypted, and nothing here decrypts them, so
    // the token is refused.
    if (kind != UA_UserNameIdentityToken || !r.userEncryptionAlgorithm.isEmpty())
        return std::nullopt;
    // The hook may be unset or return null; named users are then refused, while anonymous ones
    // still get in.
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
    // The refusal comes before anything in the session is written, so one already activated stays
    // so under its former user. The client learns only the status.
    if (!user) {
        hub.ClientLine(QStringLiteral("OPC UA: вход отклонён, пользователь %1, %2")
                           .arg(r.userName.isEmpty() ? QStringLiteral("аноним") : r.userName, connection.Peer()));
        return UaFault(request, UA_BadUserAccessDenied);
    }
    // A second activation also gets here and replaces the user. SessionGate and PublishTick both
    // depend on this flag.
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
    // The session pointer must not be used after this; the answer needs only the request.
    connection.DropSession();
    return UaAnswer(request, {});
}

}  // namespace

// Zero stands for a token that is missing or of another form: numeric 7 in namespace 0 gives 7, a
// string id or a 7 in namespace 2 gives 0.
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
    // Zero is tested by itself because it means no token and must not match a session.
    if (!session_ || token == 0 || token != session_->SessionId)
        return UA_BadSessionIdInvalid;
    if (!session_->Activated)
        return UA_BadSessionNotActivated;
    return UA_STATUSCODE_GOOD;
}

namespace {

// Every service a client asks is the client's: a session's, or before one
// exists the connection's.
QString UaShareClient(const TUA_Connection& connection)
{
    if (const TUaSessionState* session = connection.Session())
        return QStringLiteral("OPC UA сеанс %1").arg(session->SessionId);
    return QStringLiteral("OPC UA ") + connection.Peer();
}

std::vector<TUaResponse> UaDispatchOne(TUA_ConnectionHub& hub, TUA_Connection& connection, TUA_CodecContext& ctx,
                                     const UA_MSGHdr& request, std::uint32_t requestTypeId, const QByteArray& message,
                                     qint64 bodyPos);

}  // namespace

std::vector<TUaResponse> UA_DispatchService(TUA_ConnectionHub& hub, TUA_Connection& connection,
                                            TUA_CodecContext& ctx, const UA_MSGHdr& request,
                                            std::uint32_t requestTypeId, const QByteArray& message, qint64 bodyPos)
{
    // A named local, so it lasts until the answers are built. The client's name is taken before
    // the dispatch, so a CreateSession on a fresh connection runs under the peer's name.
    const TRemoteRequest remote(hub.RemoteSend, UaShareClient(connection));
    return UaDispatchOne(hub, connection, ctx, request, requestTypeId, message, bodyPos);
}

namespace {

std::vector<TUaResponse> UaDispatchOne(TUA_ConnectionHub& hub, TUA_Connection& connection, TUA_CodecContext& ctx,
                                     const UA_MSGHdr& request, std::uint32_t requestTypeId, const QByteArray& message,
                                     qint64 bodyPos)
{
    // Any request of the session, a Publish too, keeps it alive.
    if (TUaSessionState* session = connection.Session(); session && connection.TokenOf(request) == session->SessionId)
        session->LastRequestMs = UA_DateTimeNow(hub.Clock) / 10000;
    // These are answered ahead of the gate, as a client needs them before it has an activated
    // session.
    switch (requestTypeId) {
    case UA_FindServersRequest:
        return {UA_FindServers(hub, connection, ctx, request)};
    case UA_GetEndpointsRequest:
        return {UA_GetEndpoints(hub, connection, ctx, request)};
    case UA_CreateSessionRequest:
        return {CreateSession(hub, connection, ctx, request, message, bodyPos)};
    case UA_ActivateSessionRequest:
        return {ActivateSession(hub, connection, ctx, request, message, bodyPos)};
    case UA_CloseSessionRequest:
        return {CloseSession(connection, request)};
    default:
        break;
    }
    // Tested before the gate, so an unknown service gets UA_BadServiceUnsupported even without a
    // session.
    if (!hub.Services || !TUaServices::Handles(requestTypeId))
        return {UaFault(request, UA_BadServiceUnsupported)};
    if (const UA_StatusCode gate = connection.SessionGate(request); gate != UA_STATUSCODE_GOOD)
        return {UaFault(request, gate)};
    // The gate has passed, so Session() is not null here.
    return hub.Services->Dispatch(ctx, *connection.Session(), request, message, bodyPos);
}

}  // namespace

}  // namespace norva
