#pragma once

// The discovery services, FindServers and GetEndpoints, and the endpoint
// descriptions CreateSession answers with as well.

#include "opcua/ua_connection.h"

namespace norva {

TUaResponse UA_FindServers(TUA_ConnectionHub& hub, const TUA_Connection& connection, TUA_CodecContext& ctx,
                           const UA_MSGHdr& request);
TUaResponse UA_GetEndpoints(TUA_ConnectionHub& hub, const TUA_Connection& connection, TUA_CodecContext& ctx,
                            const UA_MSGHdr& request);
// The count and the descriptions of every active endpoint and security policy.
QByteArray UA_EndpointList(TUA_CodecContext& ctx, const TUA_TCP_Server& server, const QString& url, bool forCreateSession);

}  // namespace norva
