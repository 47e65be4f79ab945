#pragma once

#include "opcua/ua_endpoint.h"
#include "opcua/ua_server_objects.h"
#include "opcua/ua_types.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace norva {

class TLog;
class TSettings;

// The OPC UA server object: its endpoints, secure channels and the
// application's identity. The protocol handling builds on it.
class TUA_TCP_Server {
public:
    explicit TUA_TCP_Server(TLog* log = nullptr, UA_Clock clock = {});

    // ProductURI and the RSA pass phrase, section "OpcUa" of the settings file.
    void LoadSettings(TSettings& settings);

    TUA_EndPoint* AddEndPoint(const QString& url);

    TLog* Log() const { return log_; }
    const UA_Clock& Clock() const { return clock_; }

    std::map<std::uint32_t, std::unique_ptr<TUA_Security_Channel>> Channels;
    std::int32_t Reserved = 0;
    std::vector<std::unique_ptr<TUA_EndPoint>> EndPoints;
    std::vector<TUA_ClientProperty> ClientProperties;
    TUA_EndPoint* TimerEndPoint = nullptr;
    TUA_EndPoint* ChannelEndPoint = nullptr;
    TUA_EndPoint* RequestEndPoint = nullptr;
    TUA_Security_Channel* RequestChannel = nullptr;
    std::int32_t PolicyCode = 0;
    QString ApplicationUri = QStringLiteral("urn:unconfigured:application");
    QString ProductUri = DefaultProductUri();
    QString ApplicationName;
    QString RsaPassPhrase;

    static QString DefaultProductUri() { return QStringLiteral("urn:zyvsoftware:norva"); }

private:
    TLog* log_;
    UA_Clock clock_;
};

}  // namespace norva
