// The bytes a Modbus TCP client sends on one connection: the first input byte
// picks how the stream is cut into receives, the rest is the stream. Framing
// must not depend on the cuts, must stay inside what arrived, and every
// answer must be a well-formed reply to the request it answers, reaching the
// registers only inside the map's bounds.

#include "fuzz_check.h"
#include "modbus/modbus_request.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norva {
namespace {

// Checks what reaches the handler; answers a write with an exception code of
// the input when asked to.
class TCheckingHandler : public IModBusRequestHandler {
public:
    void ReadHoldingRegisters(int start, int count, std::uint16_t* values) override
    {
        NORVA_FUZZ_CHECK(start >= 1 && count >= 1 && count <= kModBusMaxReadCount);
        NORVA_FUZZ_CHECK(start - 1 + count <= 65535);
        for (int i = 0; i < count; ++i)
            values[i] = std::uint16_t(start + i);
    }
    int WriteRegisters(int start, int count, const std::uint16_t*, const TModBusClient&) override
    {
        NORVA_FUZZ_CHECK(start >= 1 && count >= 1 && count <= kModBusMaxWriteCount);
        NORVA_FUZZ_CHECK(start - 1 + count <= 65535);
        return refuse;
    }
    int refuse = 0;
};

struct TFramed {
    std::vector<QByteArray> requests;
    bool bad = false;
    QByteArray left;
};

TFramed Frame(const QByteArray& stream, int cut)
{
    TFramed out;
    QByteArray buffer;
    for (qsizetype at = 0; at < stream.size() && !out.bad; at += cut) {
        buffer += stream.mid(at, cut);
        for (;;) {
            const qsizetype before = buffer.size();
            QByteArray request;
            const TModBusTake take = TakeModBusRequest(buffer, &request);
            if (take == TModBusTake::NeedMore) {
                NORVA_FUZZ_CHECK(buffer.size() == before);
                break;
            }
            if (take == TModBusTake::Bad) {
                out.bad = true;
                break;
            }
            NORVA_FUZZ_CHECK(request.size() >= kModBusHeaderLength + 1 && request.size() <= kModBusMaxAduLength);
            NORVA_FUZZ_CHECK(buffer.size() == before - request.size());
            out.requests.push_back(request);
        }
    }
    out.left = buffer;
    return out;
}

void Answer(const QByteArray& request, TCheckingHandler& handler)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.constData());
    NORVA_FUZZ_CHECK(ModBusFrameLength(bytes) == request.size());
    const QByteArray answer = AnswerModBusRequest(bytes, int(request.size()), handler, QStringLiteral("fuzz"));
    NORVA_FUZZ_CHECK(answer.size() >= kModBusHeaderLength + 2 && answer.size() <= kModBusMaxAduLength);
    // Transaction, protocol and unit id echoed; the length field counts what follows it.
    NORVA_FUZZ_CHECK(answer.left(4) == request.left(4));
    NORVA_FUZZ_CHECK(answer[6] == request[6]);
    const int length = (std::uint8_t(answer[4]) << 8) | std::uint8_t(answer[5]);
    NORVA_FUZZ_CHECK(length == answer.size() - 6);
    const std::uint8_t function = std::uint8_t(request[kModBusHeaderLength]);
    const std::uint8_t answered = std::uint8_t(answer[kModBusHeaderLength]);
    NORVA_FUZZ_CHECK(answered == function || answered == (function | 0x80));
    if (answered & 0x80 && !(function & 0x80))
        NORVA_FUZZ_CHECK(answer.size() == kModBusHeaderLength + 2);
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace norva;
    if (size < 1)
        return 0;
    const int cut = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const TFramed whole = Frame(stream, int(stream.size()) + 1);
    const TFramed pieces = Frame(stream, cut);
    // How the bytes arrive changes nothing of what is read.
    NORVA_FUZZ_CHECK(whole.requests == pieces.requests);
    NORVA_FUZZ_CHECK(whole.bad == pieces.bad);
    if (!whole.bad)
        NORVA_FUZZ_CHECK(whole.left == pieces.left);
    TCheckingHandler handler;
    handler.refuse = data[0] & 0x80 ? 4 : 0;
    for (const QByteArray& request : whole.requests)
        Answer(request, handler);
    return 0;
}
