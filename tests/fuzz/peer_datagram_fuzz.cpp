// A datagram from a configured peer, whatever its bytes: through the UDP
// link's reception and every request handler, bare and inside the project's
// envelope. Nothing may crash or overflow, and a reply value the panel writes
// is read back whole by the peer.

#include "core/message_text.h"
#include "devices/peer_envelope.h"
#include "devices/udp_rig.h"
#include "fuzz_check.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace norva {
namespace {

test::TUdpRig& Rig()
{
    static int argc = 1;
    static char name[] = "peer_datagram_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static test::TUdpRig* rig = [] {
        auto* r = new test::TUdpRig;
        auto loop = std::make_unique<test::TFakeLoop>(1, &r->calls);
        loop->AddData(7, 42);
        loop->commands = {3, 4, 5, 7};
        auto device = std::make_unique<test::TFakeDevice>("dev5", &r->calls);
        device->AddData(2, 17);
        device->commands = {3, 4, 5, 9};
        auto sub = std::make_unique<test::TFakeObject<IPeerObject>>("sub1", &r->calls);
        sub->AddData(8, 3);
        sub->commands = {6};
        device->subs[1] = std::move(sub);
        loop->devices[5] = std::move(device);
        r->loops->loops.push_back(std::move(loop));
        return r;
    }();
    return *rig;
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace norva;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    // Every value of the datagram written as a reply item reads back as itself.
    const TPeerText parsed = ParsePeerText(text);
    for (const QString& item : parsed.items) {
        const QString value = ItemValue(item);
        const TPeerText back = ParsePeerText(PeerItem(QStringLiteral("value"), value) + u';');
        NORVA_FUZZ_CHECK(back.Value(u"value") == value);
        int n = 0;
        (void)PeerNumber(value, &n);
    }

    test::TUdpRig& rig = Rig();
    rig.calls.clear();
    rig.udp->Receive(QHostAddress(QStringLiteral("127.0.0.2")), bytes);
    rig.udp->QueueTimer();
    rig.udp->ProcessIncoming(rig.Envelope(text));
    // What the peer got back is not checked here; it only must not pile up.
    while (rig.peerSocket.hasPendingDatagrams())
        rig.peerSocket.receiveDatagram();
    return 0;
}
