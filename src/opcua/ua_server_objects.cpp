/*
 * Sets up secure channels, clears sessions, and copies subscriptions or moves them between states.
 * The objects have public fields, so the rules here hold only for callers that go through these
 * methods: assigning a subscription's State directly skips the clean-up that SetState ties to
 * closing.
 */
#include "opcua/ua_server_objects.h"

#include <algorithm>

namespace norva {

// The three sequence numbers start from the same value. A requested lifetime of 600000 is revised
// to 3600000, while 7200000 stays as asked.
TUA_Security_Channel::TUA_Security_Channel(const QString& endpointUrl, std::uint32_t tokenId,
                                           std::int32_t requestedLifetime, const QString& senderCertificate,
                                           const QString& policyName, std::uint8_t securityMode, const QString& text,
                                           std::uint32_t startSequence, std::int64_t createdAt)
    : EndpointUrl(endpointUrl),
      PolicyName(policyName),
      SecurityMode(securityMode),
      CreatedAt(createdAt),
      RevisedLifetime(std::max(requestedLifetime, MinLifetime)),
      TokenId(tokenId),
      SenderCertificate(senderCertificate),
      Text(text),
      SendSequence(startSequence),
      Sequence2(startSequence),
      Sequence3(startSequence)
{
}

void TUA_Session::Reset()
{
    Timeout = 0;
    // Zero marks the session as not activated.
    ActivatedAt = 0;
    Name.clear();
    Client.clear();
    Text2.clear();
    Text3.clear();
    ServerNonce.clear();
    ChannelIds.clear();
    Objects.clear();
    PublishQueue.clear();
}

std::unique_ptr<TUA_Subscr> TUA_Subscr::Copy() const
{
    auto copy = std::make_unique<TUA_Subscr>();
    // State is assigned directly, so no transition effects run. The copy has no items or retained
    // messages, and its sequence number starts at 1.
    copy->State = State;
    copy->SessionId = SessionId;
    copy->PublishingEnabled = PublishingEnabled;
    copy->PublishingInterval = PublishingInterval;
    copy->LifetimeCount = LifetimeCount;
    copy->MaxKeepAliveCount = MaxKeepAliveCount;
    copy->MaxNotificationsPerPublish = MaxNotificationsPerPublish;
    copy->Priority = Priority;
    return copy;
}

std::int32_t TUA_Subscr::SetState(std::int32_t newState)
{
    if (newState == State)
        return 0;
    // SS_CUR is a query: it reports the current state and changes nothing.
    if (newState == SS_CUR)
        return State;
    if (newState == SS_CLOSED) {
        Items.clear();
        RetransmissionQueue.clear();
        PublishingEnabled = false;
        SequenceNumber = 1;
        LifetimeCounter = 0;
        KeepAliveCounter = 0;
    }
    // Leaving keep-alive for normal restarts the keep-alive count; other moves between open states
    // leave the counters alone.
    if (newState == SS_NORMAL && State == SS_KEEPALIVE)
        KeepAliveCounter = 0;
    State = newState;
    return State;
}

}  // namespace norva
