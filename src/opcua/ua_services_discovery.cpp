/*
 * Answers the two discovery requests and builds the endpoint list that CreateSession sends as
 * well. WriteEndpoints walks the server's active endpoints and writes one description for each of
 * their security policies, with the application record and the user token policies nested inside.
 * UA_EndpointList then puts the count in front. Fields go out in the order of the write calls, so
 * moving a call changes what a client decodes. Nothing is kept between requests.
 */
#include "opcua/ua_services_discovery.h"

#include "opcua/ua_endpoint.h"
#include "opcua/ua_tcp_server.h"
#include "opcua/ua_writer.h"

namespace norva {
namespace {

const QString kPolicyPrefix = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#");
const QString kTransportProfile = QStringLiteral("http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");

void WriteApplication(TUA_CodecContext& ctx, QByteArray& out, const TUA_TCP_Server& server,
                      const QStringList& discoveryUrls)
{
    WriteString(ctx, out, server.ApplicationUri.toUtf8(), u"ApplicationUri");
    WriteString(ctx, out, server.ProductUri.toUtf8(), u"ProductUri");
    WriteLocalizedText(ctx, out, server.ApplicationName, QStringLiteral("en"), u"ApplicationName");
    WriteUnsigned(ctx, out, UA_APPLICATIONTYPE_SERVER, 4, -1, u"ApplicationType");
    // Fields without content must still be written, as the binary layout has no way to leave one
    // out.
    WriteString(ctx, out, QByteArray(), u"GatewayServerUri");
    WriteString(ctx, out, QByteArray(), u"DiscoveryProfileUri");
    // An empty list gives a count of zero and nothing after it, which is how WriteEndpoints uses
    // it.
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
            // Takes what follows the first '#', so a policy ending in "#Basic256" gives
            // "Basic256".
            const QString name = policy.section(u'#', 1);
            // The standard's modes: 1 is none, 2 sign, 3 sign and encrypt. A name not listed gives
            // 0, the invalid mode.
            const int mode = name == u"None" ? 1 : name == u"Basic128Rsa15" ? 2 : name == u"Basic256" ? 3 : 0;
            WriteString(ctx, out, url.toUtf8(), u"EndpointUrl");
            WriteApplication(ctx, out, server, {});
            WriteString(ctx, out, endpoint->Certificate.toUtf8(), u"ServerCertificate");
            WriteUnsigned(ctx, out, std::uint32_t(mode), 4, -1, u"SecurityMode");
            WriteString(ctx, out, (kPolicyPrefix + name).toUtf8(), u"SecurityPolicyUri");
            // Must equal the number of WriteUserTokenPolicy calls below, or the client misreads
            // the rest.
            WriteInteger(ctx, out, 2, 4, -1, u"UserIdentityTokens");
            WriteUserTokenPolicy(ctx, out, "Anonymous", UA_USERTOKENTYPE_ANONYMOUS, QString());
            WriteUserTokenPolicy(ctx, out, "Username", UA_USERTOKENTYPE_USERNAME, UA_PolicyNoneUri);
            WriteString(ctx, out, kTransportProfile.toUtf8(), u"TransportProfileUri");
            // Written as a single byte, so it must stay within 255.
            const int level = mode == 1 ? 0 : forCreateSession ? 10 : 130;
            WriteUnsigned(ctx, out, std::uint32_t(level), 1, -1, u"SecurityLevel");
            // Counts policies, not endpoints: two active endpoints with two policies each give 4.
            ++count;
        }
    }
    return count;
}

}  // namespace

QByteArray UA_EndpointList(TUA_CodecContext& ctx, const TUA_TCP_Server& server, const QString& url, bool forCreateSession)
{
    // The descriptions are encoded first because their number, which precedes them, is known only
    // afterwards.
    QByteArray list;
    const int count = WriteEndpoints(ctx, list, server, url, forCreateSession);
    QByteArray out;
    WriteInteger(ctx, out, count, 4, -1, u"Endpoints");
    return out + list;
}

TUaResponse UA_FindServers(TUA_ConnectionHub& hub, const TUA_Connection& connection, TUA_CodecContext& ctx,
                           const UA_MSGHdr& request)
{
    QByteArray body;
    // The server lists itself alone, under the URL held by the connection.
    WriteInteger(ctx, body, 1, 4, -1, u"Servers");
    WriteApplication(ctx, body, *hub.Server, {connection.EndpointUrl()});
    return UaAnswer(request, body);
}

TUaResponse UA_GetEndpoints(TUA_ConnectionHub& hub, const TUA_Connection& connection, TUA_CodecContext& ctx,
                            const UA_MSGHdr& request)
{
    return UaAnswer(request, UA_EndpointList(ctx, *hub.Server, connection.EndpointUrl(), false));
}

}  // namespace norva
