/*
 * Builds the server object, reads its identity texts from the settings and creates endpoints,
 * which EndPoints owns while TimerEndPoint points at the one added last.
 */
#include "opcua/ua_tcp_server.h"

#include "core/settings.h"

namespace norva {

TUA_TCP_Server::TUA_TCP_Server(TLog* log, UA_Clock clock) : log_(log), clock_(std::move(clock)) {}

void TUA_TCP_Server::LoadSettings(TSettings& settings)
{
    ProductUri = settings.IniReadString(QStringLiteral("OpcUa"), QStringLiteral("ProductURI"), DefaultProductUri());
    RsaPassPhrase = settings.IniReadString(QStringLiteral("OpcUa"), QStringLiteral("RsaPassPhrase"), QString());
}

TUA_EndPoint* TUA_TCP_Server::AddEndPoint(const QString& url)
{
    auto endpoint = std::make_unique<TUA_EndPoint>(this);
    endpoint->Url = url;
    const qsizetype colon = url.indexOf(u':');
    endpoint->Scheme = colon < 0 ? QString() : url.left(colon + 1);
    // Taken before the move below, which empties the local pointer.
    TimerEndPoint = endpoint.get();
    EndPoints.push_back(std::move(endpoint));
    return TimerEndPoint;
}

}  // namespace norva
