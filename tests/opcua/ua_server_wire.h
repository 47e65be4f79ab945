#pragma once

// The client's side of the OPC UA TCP wire for the server tests: the messages a
// client sends (Hello, OpenSecureChannel, service requests, CloseSecureChannel)
// and the frames it gets back, split and decoded.

#include "opcua/ua_reader.h"
#include "opcua/ua_writer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace norva::ua_wire {

inline void PatchSize(QByteArray& m)
{
    const auto size = std::uint32_t(m.size());
    for (int i = 0; i < 4; ++i)
        m[4 + i] = char(size >> (8 * i));
}

// Fields of a body, in order.
class TFields {
public:
    TFields& U32(std::uint64_t v) { WriteUnsigned(ctx_, b, v, 4); return *this; }
    TFields& I32(std::int64_t v) { WriteInteger(ctx_, b, v, 4); return *this; }
    TFields& Byte(std::uint64_t v) { WriteUnsigned(ctx_, b, v, 1); return *this; }
    TFields& Double(double v) { WriteReal(ctx_, b, 8, {}, v); return *this; }
    TFields& Node(std::uint32_t id) { WriteNodeId(ctx_, b, TUA_NodeId::CreateNumeric(id)); return *this; }
    TFields& Str(const QByteArray& s) { WriteString(ctx_, b, s); return *this; }
    TFields& Raw(const QByteArray& s) { b.append(s); return *this; }

    QByteArray b;

private:
    TUA_CodecContext ctx_;
};

inline QByteArray Hello(std::uint32_t receive = 65536, std::uint32_t send = 65536,
                        const QByteArray& url = "opc.tcp://127.0.0.1:4840")
{
    TFields f;
    f.Raw("HELF").U32(0).U32(0).U32(receive).U32(send).U32(0).U32(0).Str(url);
    PatchSize(f.b);
    return f.b;
}

// A Hello that also sets the client's MaxMessageSize and MaxChunkCount (0: no limit).
inline QByteArray HelloLimits(std::uint32_t receive, std::uint32_t maxMessage, std::uint32_t maxChunks)
{
    TFields f;
    f.Raw("HELF").U32(0).U32(0).U32(receive).U32(65536).U32(maxMessage).U32(maxChunks).Str("opc.tcp://127.0.0.1:4840");
    PatchSize(f.b);
    return f.b;
}

// A Read of the Values of the nodes (ten at most are answered).
inline QByteArray ReadValues(const std::vector<std::uint32_t>& nodes)
{
    TFields f;
    f.Double(0).U32(2).I32(std::int32_t(nodes.size()));
    for (const std::uint32_t node : nodes)
        f.Node(node).U32(13).I32(-1).Raw(QByteArray(2, '\0')).I32(-1);
    return f.b;
}

inline QByteArray ReadOne(std::uint32_t node) { return ReadValues({node}); }

// The request header of a service request or an OpenSecureChannel.
inline void RequestHeader(TFields& f, std::uint32_t typeId, std::uint32_t token, std::int32_t handle)
{
    f.Node(typeId).Node(token).Raw(QByteArray(8, '\0')).I32(handle).U32(0).Str({}).U32(10000).Node(0).Byte(0);
}

inline QByteArray Open(std::uint32_t channelId, std::uint32_t requestType = 0, std::uint32_t requestId = 1,
                       const QByteArray& policy = "http://opcfoundation.org/UA/SecurityPolicy#None")
{
    TFields f;
    f.Raw("OPNF").U32(0).U32(channelId).Str(policy).Str({}).Str({});
    f.U32(1).U32(requestId);
    RequestHeader(f, 446, 0, 7);
    f.U32(0).U32(requestType).U32(1).Str({}).U32(600000);
    PatchSize(f.b);
    return f.b;
}

inline QByteArray Msg(std::uint32_t channelId, std::uint32_t typeId, std::uint32_t token, const QByteArray& body,
                      std::uint32_t requestId = 2, std::int32_t handle = 1000, char chunk = 'F')
{
    TFields f;
    f.Raw("MSG").Raw(QByteArray(1, chunk)).U32(0).U32(channelId).U32(11).U32(requestId + 1).U32(requestId);
    RequestHeader(f, typeId, token, handle);
    f.Raw(body);
    PatchSize(f.b);
    return f.b;
}

inline QByteArray Close(std::uint32_t channelId)
{
    TFields f;
    f.Raw("CLOF").U32(0).U32(channelId).U32(11).U32(90).U32(90);
    RequestHeader(f, 452, 0, 1);
    PatchSize(f.b);
    return f.b;
}

inline QByteArray CreateSessionBody(const QByteArray& name = "session", double timeoutMs = 1200000)
{
    TFields f;
    f.Str("urn:client").Str("urn:product").Raw(QByteArray::fromHex("0206000000436C69656E74")).U32(1).Str({}).Str({});
    f.I32(-1).Str({}).Str("opc.tcp://127.0.0.1:4840").Str(name).Str(QByteArray(32, 'n')).Str({});
    f.Double(timeoutMs).U32(0);
    return f.b;
}

inline QByteArray ActivateBody(std::uint32_t tokenType, const QByteArray& tokenBody)
{
    TFields f;
    f.Str({}).Str({}).I32(-1).I32(0);
    f.Node(tokenType).Byte(1).U32(std::uint32_t(tokenBody.size())).Raw(tokenBody);
    f.Str({}).Str({});
    return f.b;
}

inline QByteArray ActivateAnonymous()
{
    TFields t;
    t.Str("Anonymous");
    return ActivateBody(321, t.b);
}

inline QByteArray ActivateUser(const QString& name, const QByteArray& password)
{
    TFields t;
    t.Str("Username").Str(name.toUtf8()).Str(password).Str({});
    return ActivateBody(324, t.b);
}

// One frame the server sent.
struct TFrame {
    QByteArray type;  // "ACKF", "OPNF", "MSGF", "ERRF"
    QByteArray bytes;
    std::uint32_t channelId = 0;
    std::uint32_t sequence = 0;
    std::uint32_t requestId = 0;
    std::uint32_t typeId = 0;         // MSG and OPN: the response TypeId
    std::uint32_t serviceResult = 0;  // MSG and OPN: of the response header; ERR: the error
    std::int32_t requestHandle = 0;
    QByteArray body;                  // after the response header
    // A MSG answer sent in chunks is one frame: its chunks' letters ("CCF"),
    // sequence numbers and sizes, in order.
    QByteArray letters;
    std::vector<std::uint32_t> sequences;
    std::vector<std::uint32_t> chunkSizes;
    qsizetype wireSize = 0;  // the bytes it took on the wire, all its chunks
};

inline std::uint32_t SizeOf(const QByteArray& b)
{
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size |= std::uint32_t(std::uint8_t(b[4 + i])) << (8 * i);
    return size;
}

// Splits what the server sent, the chunks of a MSG answer put together; a
// cut frame or an answer without its final chunk at the end is left out.
inline std::vector<TFrame> Split(QByteArray bytes)
{
    std::vector<TFrame> frames;
    TFrame chunked;  // the chunks of the answer being put together
    while (bytes.size() >= 8) {
        const std::uint32_t size = SizeOf(bytes);
        if (size < 8 || bytes.size() < qsizetype(size))
            break;
        TFrame f;
        f.bytes = bytes.left(size);
        bytes.remove(0, size);
        if (f.bytes.startsWith("MSG") && size >= 24) {
            TUA_CodecContext quiet;
            qint64 at = 16;
            chunked.letters += f.bytes[3];
            chunked.sequences.push_back(std::uint32_t(ReadUnsigned(quiet, f.bytes, at, 4).value));
            chunked.chunkSizes.push_back(size);
            if (chunked.bytes.isEmpty())
                chunked.bytes = f.bytes.left(24);
            chunked.bytes += f.bytes.mid(24);
            if (f.bytes[3] == 'C')
                continue;
            f.bytes = chunked.bytes;
            f.bytes[3] = 'F';
            PatchSize(f.bytes);
            f.letters = chunked.letters;
            f.sequences = chunked.sequences;
            f.chunkSizes = chunked.chunkSizes;
            chunked = TFrame();
        }
        f.wireSize = 0;
        for (const std::uint32_t chunk : f.chunkSizes)
            f.wireSize += chunk;
        if (f.chunkSizes.empty())
            f.wireSize = size;
        f.type = f.bytes.left(4);
        TUA_CodecContext ctx;
        qint64 pos = 8;
        const QByteArray& b = f.bytes;
        if (f.type == "ERRF") {
            f.serviceResult = std::uint32_t(ReadUnsigned(ctx, b, pos, 4).value);
        } else if (f.type == "MSGF" || f.type == "OPNF") {
            f.channelId = std::uint32_t(ReadUnsigned(ctx, b, pos, 4).value);
            if (f.type == "OPNF") {
                for (int i = 0; i < 3; ++i)
                    ReadString(ctx, b, pos);
            } else {
                ReadUnsigned(ctx, b, pos, 4);  // token id
            }
            f.sequence = std::uint32_t(ReadUnsigned(ctx, b, pos, 4).value);
            f.requestId = std::uint32_t(ReadUnsigned(ctx, b, pos, 4).value);
            const auto type = ReadNodeId(ctx, b, pos);
            f.typeId = type.value ? NodeIdNumeric(*type.value) : 0;
            ReadDateTime(ctx, b, pos);
            f.requestHandle = std::int32_t(ReadInteger(ctx, b, pos, 4).value);
            f.serviceResult = std::uint32_t(ReadUnsigned(ctx, b, pos, 4).value);
            ReadUnsigned(ctx, b, pos, 1);
            const auto strings = ReadInteger(ctx, b, pos, 4).value;
            for (std::int64_t i = 0; i < strings; ++i)
                ReadString(ctx, b, pos);
            ReadNodeId(ctx, b, pos);
            ReadUnsigned(ctx, b, pos, 1);
            f.body = b.mid(pos);
        }
        frames.push_back(f);
    }
    return frames;
}

}  // namespace norva::ua_wire
