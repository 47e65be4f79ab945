// The OPC UA codec on the two messages a busy client makes the server write
// most: a ReadResponse of 100 values and a PublishResponse carrying a data
// change of 100 monitored items. Messages per second, encoded and decoded,
// with the trace off (the normal run) and on (the debug switch set).

#include "opcua/ua_reader.h"
#include "opcua/ua_writer.h"
#include "opcua/ua_xml_node.h"

#include <benchmark/benchmark.h>

#include <QDateTime>

namespace norva {
namespace {

// Each message type has an encoder and a decoder that share ResponseStart() and
// SkipResponseHeader() for the common beginning. RunEncode() times the encoder alone; RunDecode()
// has it write one message and then decodes that repeatedly. A field added, removed or moved on
// the writing side needs the same change on the reading side, because the readers only advance a
// position through the bytes.
constexpr int kItems = 100;

// The clock is fixed, so the timestamps, and with them the messages, are the same in every
// iteration. One flag switches both the read and the write trace.
TUA_CodecContext Context(bool trace)
{
    TUA_CodecContext ctx([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC); });
    ctx.ReadTraceOn = trace;
    ctx.WriteTraceOn = trace;
    return ctx;
}

// The values the address space holds for item i: a register value, a name, a
// measured value, in turn.
struct TValue {
    QString text;
    // Tells the codec how to encode the text: every value is held as a string, numbers included.
    std::uint8_t type;
};

// Built once, on the first call, and shared afterwards. The kinds alternate by i % 3: item 3 is
// "111" as an unsigned number, item 4 is "Шлейф 4", and item 5 is "6.25" as a double.
const std::vector<TValue>& Values()
{
    static const std::vector<TValue> values = [] {
        std::vector<TValue> v;
        for (int i = 0; i < kItems; ++i) {
            if (i % 3 == 0)
                v.push_back({QString::number(i * 37), UA_TYPE_AUTO_UNSIGNED});
            else if (i % 3 == 1)
                v.push_back({QStringLiteral("Шлейф %1").arg(i), UA_TYPE_STRING});
            else
                v.push_back({QString::number(i * 1.25), UA_TYPE_DOUBLE});
        }
        return v;
    }();
    return values;
}

// A MSG chunk up to the response's own fields; its size is filled in last.
QByteArray ResponseStart(TUA_CodecContext& ctx, std::uint32_t sequence, std::uint32_t typeId, std::uint32_t handle)
{
    // The length is given explicitly because the literal contains zero bytes. Bytes 4 to 7 are the
    // place of the message size, which the encoders overwrite at the end.
    QByteArray out("MSGF\0\0\0\0", 8);
    // An offset of -1 appends; an offset of zero or more overwrites the bytes already there, as
    // the size and length fields need.
    WriteUnsigned(ctx, out, 1, 4, -1, u"SecureChannelId");
    WriteUnsigned(ctx, out, 11, 4, -1, u"TokenId");
    WriteUnsigned(ctx, out, sequence, 4, -1, u"SequenceNumber");
    WriteUnsigned(ctx, out, sequence, 4, -1, u"RequestId");
    WriteNodeId(ctx, out, TUA_NodeId::CreateNumeric(typeId), u"TypeId");
    WriteDateTime(ctx, out, UA_DateTimeNow(ctx.Clock), u"ResponseTimestamp");
    WriteUnsigned(ctx, out, handle, 4, -1, u"RequestHandle");
    WriteUnsigned(ctx, out, 0, 4, -1, u"ServiceResult");
    // One zero byte is an empty DiagnosticInfo: its mask announces no fields.
    out.append(char(0));
    // In OPC UA a length of -1 means a null array, so no elements follow.
    WriteInteger(ctx, out, -1, 4, -1, u"StringTable");
    // An empty extension object: two bytes for a null type id and one saying that there is no
    // body.
    out.append("\0\0\0", 3);
    return out;
}

QByteArray EncodeRead(TUA_CodecContext& ctx)
{
    QByteArray out = ResponseStart(ctx, 2, 634, 7);
    WriteInteger(ctx, out, kItems, 4, -1, u"Results");
    for (const TValue& v : Values())
        WriteDataValue(ctx, out, 0x0D, v.text, 0, v.type, 0, u"Value");
    WriteInteger(ctx, out, -1, 4, -1, u"DiagnosticInfos");
    // Comes last, when the final size is known. It is written at offset 4 and counts the whole
    // message, its first 8 bytes included.
    WriteUnsigned(ctx, out, std::uint32_t(out.size()), 4, 4);
    return out;
}

// Nests the changed items in a notification with a length of its own, so two sizes have to be
// filled in afterwards: the notification's and the message's.
QByteArray EncodePublish(TUA_CodecContext& ctx)
{
    QByteArray out = ResponseStart(ctx, 3, 829, 8);
    WriteUnsigned(ctx, out, 1, 4, -1, u"SubscriptionId");
    WriteInteger(ctx, out, 0, 4, -1, u"AvailableSequenceNumbers");
    WriteUnsigned(ctx, out, 0, 1, -1, u"MoreNotifications");
    WriteUnsigned(ctx, out, 5, 4, -1, u"NotificationSequence");
    WriteDateTime(ctx, out, UA_DateTimeNow(ctx.Clock), u"PublishTime");
    WriteInteger(ctx, out, 1, 4, -1, u"NotificationData");
    WriteNodeId(ctx, out, TUA_NodeId::CreateNumeric(811), u"DataChangeNotification");
    WriteUnsigned(ctx, out, 1, 1, -1, u"Encoding");
    // Remembers where the length field starts, as its value is unknown until the items are
    // written.
    const qsizetype lengthAt = out.size();
    WriteUnsigned(ctx, out, 0, 4, -1, u"Length");
    WriteInteger(ctx, out, kItems, 4, -1, u"MonitoredItems");
    std::uint32_t handle = 0;
    for (const TValue& v : Values()) {
        // Incremented before use, so the handles run from 1 to 100.
        WriteUnsigned(ctx, out, ++handle, 4, -1, u"ClientHandle");
        WriteDataValue(ctx, out, 0x05, v.text, 0, v.type, 0, u"Value");
    }
    WriteInteger(ctx, out, -1, 4, -1, u"DiagnosticInfos");
    // Filled in before Results is appended, since that lies outside the notification. The 4 bytes
    // of the field itself do not count: with the field at 100 and 1100 bytes written, the length
    // is 996.
    WriteUnsigned(ctx, out, std::uint32_t(out.size() - lengthAt - 4), 4, lengthAt);
    WriteInteger(ctx, out, 0, 4, -1, u"Results");
    WriteInteger(ctx, out, -1, 4, -1, u"DiagnosticInfos");
    WriteUnsigned(ctx, out, std::uint32_t(out.size()), 4, 4);
    return out;
}

// Mirrors ResponseStart() field by field and returns the position of the response's own first
// field.
qint64 SkipResponseHeader(TUA_CodecContext& ctx, const QByteArray& m)
{
    // Skips the 8 bytes of the message header and the 4 of SecureChannelId, so reading begins at
    // TokenId.
    qint64 pos = 12;
    ReadUnsigned(ctx, m, pos, 4, u"TokenId");
    ReadUnsigned(ctx, m, pos, 4, u"SequenceNumber");
    ReadUnsigned(ctx, m, pos, 4, u"RequestId");
    ReadNodeId(ctx, m, pos, u"TypeId");
    ReadDateTime(ctx, m, pos, u"Timestamp");
    ReadUnsigned(ctx, m, pos, 4, u"RequestHandle");
    ReadUnsigned(ctx, m, pos, 4, u"ServiceResult");
    // Steps over the single zero byte; the later skip of an extension object does the same for the
    // three zero bytes.
    SkipBuiltin(ctx, m, pos, UA_TYPE_DIAGNOSTICINFO);
    ReadInteger(ctx, m, pos, 4, u"StringTable");
    SkipBuiltin(ctx, m, pos, UA_TYPE_EXTENSIONOBJECT);
    return pos;
}

void DecodeRead(TUA_CodecContext& ctx, const QByteArray& m, tUA_XML_NODE& node)
{
    qint64 pos = SkipResponseHeader(ctx, m);
    const auto count = ReadInteger(ctx, m, pos, 4, u"Results");
    // A null or empty array gives a count of -1 or 0, and the loop does not run.
    for (std::int64_t i = 0; i < count.value; ++i)
        ReadDataValueToNode(ctx, m, pos, node);
}

// Reads in the order EncodePublish() writes and stops after the monitored items, leaving the
// trailing arrays unread. AvailableSequenceNumbers is written empty and NotificationData holds one
// entry, so neither needs a loop here.
void DecodePublish(TUA_CodecContext& ctx, const QByteArray& m, tUA_XML_NODE& node)
{
    qint64 pos = SkipResponseHeader(ctx, m);
    ReadUnsigned(ctx, m, pos, 4, u"SubscriptionId");
    ReadInteger(ctx, m, pos, 4, u"AvailableSequenceNumbers");
    ReadUnsigned(ctx, m, pos, 1, u"MoreNotifications");
    ReadUnsigned(ctx, m, pos, 4, u"NotificationSequence");
    ReadDateTime(ctx, m, pos, u"PublishTime");
    ReadInteger(ctx, m, pos, 4, u"NotificationData");
    ReadNodeId(ctx, m, pos, u"DataChangeNotification");
    ReadUnsigned(ctx, m, pos, 1, u"Encoding");
    ReadUnsigned(ctx, m, pos, 4, u"Length");
    const auto count = ReadInteger(ctx, m, pos, 4, u"MonitoredItems");
    for (std::int64_t i = 0; i < count.value; ++i) {
        ReadUnsigned(ctx, m, pos, 4, u"ClientHandle");
        ReadDataValueToNode(ctx, m, pos, node);
    }
}

void Report(benchmark::State& state, bool trace)
{
    // kIsRate makes the library divide the iteration count by the elapsed time, which gives
    // messages per second.
    state.counters["msgs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(trace ? "trace on" : "trace off");
}

using TEncode = QByteArray (*)(TUA_CodecContext&);
using TDecode = void (*)(TUA_CodecContext&, const QByteArray&, tUA_XML_NODE&);

void RunEncode(benchmark::State& state, TEncode encode)
{
    const bool trace = state.range(0) != 0;
    for (auto _ : state) {
        // A new context for each message keeps its state from carrying over into the next one;
        // creating it is part of the measured time.
        TUA_CodecContext ctx = Context(trace);
        benchmark::DoNotOptimize(encode(ctx));
    }
    Report(state, trace);
}

// The message is written once, untraced: only its decoding is timed.
void RunDecode(benchmark::State& state, TEncode encode, TDecode decode)
{
    const bool trace = state.range(0) != 0;
    TUA_CodecContext writer = Context(false);
    const QByteArray message = encode(writer);
    // One node receives the values of every iteration, so creating it is not timed.
    tUA_XML_NODE node;
    for (auto _ : state) {
        TUA_CodecContext ctx = Context(trace);
        decode(ctx, message, node);
        // A decoder that stopped early would look fast, so a failure is reported as an error
        // instead of a rate.
        if (ctx.Failed())
            state.SkipWithError("decode failed");
    }
    Report(state, trace);
}

void BM_EncodeReadResponse(benchmark::State& state) { RunEncode(state, EncodeRead); }
void BM_DecodeReadResponse(benchmark::State& state) { RunDecode(state, EncodeRead, DecodeRead); }
void BM_EncodePublishResponse(benchmark::State& state) { RunEncode(state, EncodePublish); }
void BM_DecodePublishResponse(benchmark::State& state) { RunDecode(state, EncodePublish, DecodePublish); }

// The argument is the trace switch read by range(0): 0 runs with it off, 1 with it on.
BENCHMARK(BM_EncodeReadResponse)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodeReadResponse)->Arg(0)->Arg(1);
BENCHMARK(BM_EncodePublishResponse)->Arg(0)->Arg(1);
BENCHMARK(BM_DecodePublishResponse)->Arg(0)->Arg(1);

}  // namespace
}  // namespace norva

BENCHMARK_MAIN();
