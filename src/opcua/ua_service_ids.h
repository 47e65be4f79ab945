#pragma once

// The binary encoding ids of every service the server answers: what a request
// arrives as and what its response goes back as. A client decodes a response
// by this id, so a data-type id in its place makes it drop the connection.

#include <array>
#include <cstdint>

namespace norva {

struct UA_ServiceEncoding {
    std::uint32_t Request;   // the request's binary encoding id
    std::uint32_t Response;  // the response's binary encoding id
    const char* Name;
};

// Response encoding id of a ServiceFault.
constexpr std::uint32_t UA_ServiceFaultTypeId = 397;
constexpr std::uint32_t UA_OpenSecureChannelRequest = 446;

inline constexpr std::array<UA_ServiceEncoding, 21> UA_ServiceEncodings{{
    {446, 449, "OpenSecureChannel"},
    {422, 425, "FindServers"},
    {428, 431, "GetEndpoints"},
    {461, 464, "CreateSession"},
    {467, 470, "ActivateSession"},
    {473, 476, "CloseSession"},
    {527, 530, "Browse"},
    {533, 536, "BrowseNext"},
    {554, 557, "TranslateBrowsePathsToNodeIds"},
    {631, 634, "Read"},
    {673, 676, "Write"},
    {712, 715, "Call"},
    {751, 754, "CreateMonitoredItems"},
    {763, 766, "ModifyMonitoredItems"},
    {769, 772, "SetMonitoringMode"},
    {781, 784, "DeleteMonitoredItems"},
    {787, 790, "CreateSubscription"},
    {793, 796, "ModifySubscription"},
    {799, 802, "SetPublishingMode"},
    {826, 829, "Publish"},
    {847, 850, "DeleteSubscriptions"},
}};

// The response encoding id answering `request`; 0 for a request not in the table.
constexpr std::uint32_t UA_ResponseTypeId(std::uint32_t request)
{
    for (const UA_ServiceEncoding& s : UA_ServiceEncodings) {
        if (s.Request == request)
            return s.Response;
    }
    return 0;
}

}  // namespace norva
