// The Variant and DataValue readers on any bytes (the first byte chooses which).
// Nothing may crash, nest without bound or allocate beyond the message; the
// trace switch must not change the result; an integer Variant that reads clean
// writes back and reads again to the same text.

#include "fuzz_check.h"
#include "opcua/ua_reader.h"
#include "opcua/ua_writer.h"
#include "opcua/ua_xml_node.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace norva {
namespace {

struct TOutcome {
    QString text;
    QStringList attrs;
    std::uint8_t type = 0;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    qint64 pos = 0;
};

TOutcome Decode(bool dataValue, const QByteArray& buf, bool trace)
{
    TUA_CodecContext ctx;
    ctx.ReadTraceOn = trace;
    TOutcome o;
    if (dataValue) {
        tUA_XML_NODE node;
        o.status = ReadDataValueToNode(ctx, buf, o.pos, node);
        o.text = node.GetText();
        for (const tUA_XML_ATTR& a : node.Attrs())
            o.attrs << a.name + u'=' + a.text;
    } else {
        const auto r = ReadVariantText(ctx, buf, o.pos, &o.type, u"v");
        o.text = r.value;
        o.status = r.status;
    }
    NORVA_FUZZ_CHECK(ctx.Depth == 0);
    NORVA_FUZZ_CHECK(o.status == ctx.Status);
    if (o.status == UA_STATUSCODE_GOOD)
        NORVA_FUZZ_CHECK(o.pos <= buf.size());
    return o;
}

// Integer types read back exactly: what was read writes and reads to the same text.
void CheckRoundTrip(const TOutcome& o)
{
    const std::uint8_t base = o.type & UA_VARIANT_TYPE_MASK;
    if (o.status != UA_STATUSCODE_GOOD || base < UA_TYPE_BOOLEAN || base > UA_TYPE_INT32 || base == UA_TYPE_UINT32)
        return;
    TUA_CodecContext ctx;
    QByteArray out;
    QString text = o.text;
    NORVA_FUZZ_CHECK(WriteVariantText(ctx, out, text, o.type & ~UA_VARIANT_DIMENSIONS) == UA_STATUSCODE_GOOD);
    qint64 pos = 0;
    const auto again = ReadVariantText(ctx, out, pos, nullptr);
    NORVA_FUZZ_CHECK(again.Ok());
    NORVA_FUZZ_CHECK(pos == out.size());
    NORVA_FUZZ_CHECK(again.value == o.text);
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool dataValue = data[0] & 1;
    const QByteArray buf(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const norva::TOutcome quiet = norva::Decode(dataValue, buf, false);
    const norva::TOutcome traced = norva::Decode(dataValue, buf, true);
    NORVA_FUZZ_CHECK(quiet.text == traced.text);
    NORVA_FUZZ_CHECK(quiet.attrs == traced.attrs);
    NORVA_FUZZ_CHECK(quiet.status == traced.status);
    NORVA_FUZZ_CHECK(quiet.pos == traced.pos);
    if (!dataValue)
        norva::CheckRoundTrip(quiet);
    return 0;
}
