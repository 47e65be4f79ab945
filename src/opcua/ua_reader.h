#pragma once

// Readers of the OPC UA Binary encoding. Each takes the message, a running
// position (0-based offset of the next byte) that it moves on, and a trace
// name; a named read leaves one trace line when the context asks for lines.
// A field that runs past the end reads as 0 or empty with an "Error reading"
// line; it and every count or length beyond the bytes left or the advertised
// limits give BadDecodingError, checked before anything is allocated.

#include "opcua/ua_codec_context.h"
#include "opcua/ua_node_id.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace norva {

class tUA_XML_NODE;

UA_Read<std::uint64_t> ReadUnsigned(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, int size,
                                    QStringView name = {});
UA_Read<std::int64_t> ReadInteger(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, int size,
                                  QStringView name = {});
UA_Read<double> ReadReal(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, int size, QStringView name = {});
// A String or ByteString; the null String reads as empty.
UA_Read<QByteArray> ReadString(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QStringView name = {});
UA_StatusCode ReadGuid(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, UA_Guid& guid,
                       QStringView name = {});
UA_Read<std::int64_t> ReadDateTime(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QStringView name = {});
bool SkipBytes(const QByteArray& buf, qint64& pos, int n);
// Nothing when no byte is left or the encoding byte is not a NodeId's (an
// unknown encoding is BadDecodingError: the bytes after it cannot be placed).
UA_Read<std::optional<TUA_NodeId>> ReadNodeId(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos,
                                              QStringView name = {});
UA_Read<QString> ReadLocalizedText(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QString* locale,
                                   QStringView name = {});
UA_Read<QString> ReadQualifiedName(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, std::uint16_t* ns,
                                   QStringView name = {});
// The value as the address space holds it; array elements joined by the two
// characters backslash and n. Types without a text form read as empty, their
// bytes consumed all the same.
UA_Read<QString> ReadVariantText(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, std::uint8_t* type,
                                 QStringView name = {});
// A DataValue into the node's value and its "VarTp", "Status" and timestamp attributes.
UA_StatusCode ReadDataValueToNode(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, tUA_XML_NODE& node,
                                  QStringView name = {});

// An array count read as the standard's Int32: -1 (null) and 0 give 0; a
// negative one, one above the advertised limit or one whose elements of at
// least `minElementSize` bytes cannot fit in the bytes left is BadDecodingError.
UA_Read<std::int32_t> CheckArrayCount(TUA_CodecContext& ctx, const QByteArray& buf, qint64 pos, std::uint64_t raw,
                                      int minElementSize);

// Consumes a value of a built-in type (Variant types 0 to 25) without reading it.
UA_StatusCode SkipBuiltin(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, std::uint8_t type);
// Consumes an ExtensionObject's body by its encoding byte (none, or a length and bytes).
UA_StatusCode SkipExtensionObjectBody(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos,
                                      std::uint8_t encoding);

}  // namespace norva
