#pragma once

// The session layer: the dispatch of a connection's service requests,
// CreateSession, ActivateSession and CloseSession, and the gate that keeps
// every other service to a session activated on the same connection. The
// discovery services it dispatches are in ua_services_discovery.

#include "opcua/ua_connection.h"

#include <vector>

namespace norva {

// The answers to one request (none for a Publish that waits).
std::vector<TUaResponse> UA_DispatchService(TUA_ConnectionHub& hub, TUA_Connection& connection,
                                            TUA_CodecContext& ctx, const UA_MSGHdr& request,
                                            std::uint32_t requestTypeId, const QByteArray& message, qint64 bodyPos);

// Request encoding ids of the session layer's own services.
enum UA_SessionServiceId : std::uint32_t {
    UA_FindServersRequest = 422,
    UA_GetEndpointsRequest = 428,
    UA_CreateSessionRequest = 461,
    UA_ActivateSessionRequest = 467,
    UA_CloseSessionRequest = 473,
};

}  // namespace norva
