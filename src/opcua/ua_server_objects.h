#pragma once

// The session-side objects of the OPC UA server: secure channels, sessions,
// subscriptions, monitored items, sampled values, registered methods.

#include "opcua/opc_ua_common.h"
#include "opcua/ua_node_id.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norva {

class tUA_XML_NODE;

class TUA_Security_Channel {
public:
    static constexpr std::int32_t MinLifetime = 3600000;

    // The lifetime is raised to MinLifetime when smaller.
    TUA_Security_Channel(const QString& endpointUrl, std::uint32_t tokenId, std::int32_t requestedLifetime,
                         const QString& senderCertificate, const QString& policyName, std::uint8_t securityMode,
                         const QString& text, std::uint32_t startSequence, std::int64_t createdAt);

    QString EndpointUrl;
    QString PolicyName;
    std::uint8_t SecurityMode = 0;
    std::int64_t CreatedAt = 0;
    std::int32_t RevisedLifetime = 0;
    std::uint32_t TokenId = 0;
    std::int32_t Reserved = 0;
    QString SenderCertificate;
    QString Text;
    QString Text2;
    QString Text3;
    std::uint32_t SendSequence = 0;
    std::uint32_t Sequence2 = 0;
    std::uint32_t Sequence3 = 0;
    std::int32_t Field1 = 0;
    std::int32_t Field2 = 0;
    QString Text4;
};

class TUA_Session {
public:
    TUA_Session(const QString& name, double timeout) : Timeout(timeout), Name(name) {}
    void Reset();

    std::int32_t Reserved = 0;
    double Timeout = 0;
    std::int64_t ActivatedAt = 0;  // 0 while not activated
    QString Name;
    QString Client;
    QString Text2;
    QString Text3;
    QString ServerNonce;
    QList<std::uint32_t> ChannelIds;
    QList<std::uint32_t> Objects;  // ids this session refers to
    QStringList PublishQueue;      // parked Publish requests
};

// One sampled value: text, OPC UA DateTime, status.
class TUA_Valstr {
public:
    TUA_Valstr() = default;
    TUA_Valstr(const QString& value, std::int64_t timestamp, UA_StatusCode status)
        : Value(value), Timestamp(timestamp), Status(status)
    {
    }
    static TUA_Valstr CreateWith(const QString& value, std::int64_t timestamp, UA_StatusCode status)
    {
        return TUA_Valstr(value, timestamp, status);
    }

    QString Value;
    std::int64_t Timestamp = 0;
    UA_StatusCode Status = 0;
};

class TUA_MonitItem {
public:
    explicit TUA_MonitItem(std::int64_t createdAt) : LastSampleTime(createdAt) {}

    std::int32_t Reserved = 0;
    TUA_Valstr LastValue;
    std::int32_t MonitoringMode = 0;
    std::optional<TUA_NodeId> Node;
    std::int32_t AttributeId = 0;
    std::int32_t TimestampsToReturn = 0;
    double SamplingInterval = 1000.0;
    std::int32_t QueueSize = 100;
    bool DiscardOldest = false;
    std::uint32_t ClientHandle = 0;
    tUA_XML_NODE* FilterNode = nullptr;  // not owned
    std::int32_t DataType = 0;
    std::int64_t LastSampleTime = 0;
    QList<TUA_Valstr> ValueQueue;
};

class TUA_Subscr {
public:
    // A copy of the settings (state, session, publishing, interval, counts,
    // priority) with the defaults for everything else.
    std::unique_ptr<TUA_Subscr> Copy() const;
    // The new state; 0 when it equals the current one. Closing empties the
    // items and the retransmission queue and restarts the counters.
    std::int32_t SetState(std::int32_t newState);

    std::int32_t Reserved = 0;
    std::int32_t State = SS_CLOSED;
    std::int32_t SessionId = -1;
    bool PublishingEnabled = false;
    bool FirstAnswer = true;
    double PublishingInterval = 100.0;
    std::uint32_t SequenceNumber = 1;
    std::uint32_t LifetimeCount = 1200;
    std::uint32_t LifetimeCounter = 0;
    std::uint32_t MaxKeepAliveCount = 50;
    std::uint32_t KeepAliveCounter = 0;
    std::uint32_t MaxNotificationsPerPublish = 0;
    std::uint8_t Priority = 0;
    std::vector<std::unique_ptr<TUA_MonitItem>> Items;
    QStringList RetransmissionQueue;
};

// A method node and the procedure that serves its calls.
// A method the panel has no room to carry out now (its send queue's share
// for remote commands is taken): the client may call again later.
constexpr UA_StatusCode UA_BadResourceUnavailable = 0x80040000;

class TUA_CallMethod {
public:
    // Good, with no outputs when it was not carried out for its inputs; a Bad
    // status when the panel refused it whole.
    using CallMethodProc = std::function<UA_StatusCode(const QStringList& inputs, QStringList* outputs)>;

    TUA_NodeId MethodId;
    CallMethodProc Proc;
};

class TUA_ClientProperty {
public:
    QString ClientName;
    std::int32_t Values[4] = {0, 0, 0, 0};
};

}  // namespace norva
