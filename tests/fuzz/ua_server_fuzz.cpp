// A client that has logged in (Hello, channel, session activated) and then
// sends anything: the first byte is how many bytes each read carries (0: all
// at once), the rest is the stream. Nothing may crash; every answer is whole
// frames within what the client can receive; a closed connection takes nothing.

#include "fuzz_check.h"
#include "opcua/ua_connection.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_server_wire.h"
#include "opcua/ua_tcp_server.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>

namespace norva {
namespace {

void CheckFrames(const TUA_Connection& c, const QByteArray& out)
{
    QByteArray rest = out;
    while (!rest.isEmpty()) {
        NORVA_FUZZ_CHECK(rest.size() >= 8);
        const std::uint32_t size = ua_wire::SizeOf(rest);
        NORVA_FUZZ_CHECK(size >= 8 && qsizetype(size) <= rest.size());
        NORVA_FUZZ_CHECK(size <= c.SendLimit() || rest.startsWith("ERRF"));
        rest.remove(0, size);
    }
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace norva;
    if (size == 0)
        return 0;
    const UA_Clock clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()); };
    TUA_TCP_Server server;
    TUA_EndPoint* endpoint = server.AddEndPoint(QStringLiteral("opc.tcp://127.0.0.1:4840"));
    endpoint->BuildStandardAddressSpace(true);
    endpoint->Policies << UA_PolicyNoneUri;
    TUaServices services(endpoint, clock, [](const QString&) {});
    TUA_ConnectionHub hub;
    hub.Server = &server;
    hub.Services = &services;
    hub.Clock = clock;
    TUA_Connection c(hub, QStringLiteral("127.0.0.1:50312"), QStringLiteral("127.0.0.1"));
    c.Receive(ua_wire::Hello() + ua_wire::Open(0) + ua_wire::Msg(1, 461, 0, ua_wire::CreateSessionBody(), 2)
              + ua_wire::Msg(1, 467, 1, ua_wire::ActivateAnonymous(), 3));
    NORVA_FUZZ_CHECK(c.Session() && c.Session()->Activated);

    const int step = data[0] == 0 ? int(size) : data[0];
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (qsizetype at = 0; at < stream.size(); at += step) {
        const bool wasClosing = c.Closing();
        const QByteArray out = c.Receive(stream.mid(at, step));
        NORVA_FUZZ_CHECK(!wasClosing || out.isEmpty());
        CheckFrames(c, out);
    }
    // The tick answers queued Publish requests of this session only.
    std::vector<TUaSessionState*> sessions;
    if (c.Session())
        sessions.push_back(c.Session());
    for (const TUaTickAnswer& answer : services.PublishTick(sessions)) {
        NORVA_FUZZ_CHECK(answer.Session == c.Session());
        TUA_CodecContext ctx(clock);
        CheckFrames(c, c.Frame(ctx, answer.Response));
    }
    return 0;
}
