#pragma once

// Writers of the OPC UA Binary encoding into a byte buffer the caller owns.
// A named write leaves a trace line when the context asks for lines. Writers
// that turn address-space texts into values answer BadEncodingError for a
// text they cannot convert and leave the buffer and the trace as they were.

#include "opcua/ua_codec_context.h"
#include "opcua/ua_types.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace norva {

// A position of -1 appends; 0 or more writes over the bytes there when the
// field fits inside the buffer, and appends otherwise.
void WriteInteger(TUA_CodecContext& ctx, QByteArray& out, std::int64_t value, int size, qint64 pos = -1,
                  QStringView name = {});
void WriteUnsigned(TUA_CodecContext& ctx, QByteArray& out, std::uint64_t value, int size, qint64 pos = -1,
                   QStringView name = {});
void WriteReal(TUA_CodecContext& ctx, QByteArray& out, int size, QStringView name, double value);
// The empty text goes out as the null String.
void WriteString(TUA_CodecContext& ctx, QByteArray& out, const QByteArray& text, QStringView name = {});
void WriteGuid(TUA_CodecContext& ctx, QByteArray& out, const UA_Guid& guid, QStringView name = {});
void WriteDateTime(TUA_CodecContext& ctx, QByteArray& out, std::int64_t value, QStringView name = {});
// The smallest encoding; traced even without a name.
void WriteNodeId(TUA_CodecContext& ctx, QByteArray& out, const TUA_NodeId& node, QStringView name = {});
void WriteLocalizedText(TUA_CodecContext& ctx, QByteArray& out, const QString& text, const QString& locale,
                        QStringView name = {});
void WriteQualifiedName(TUA_CodecContext& ctx, QByteArray& out, const QString& nameText, std::uint16_t ns,
                        QStringView name = {});
void WriteArgument(TUA_CodecContext& ctx, QByteArray& out, const TUA_ArgumentBinary& argument, QStringView name = {});
UA_StatusCode WriteExtensionObject(TUA_CodecContext& ctx, QByteArray& out, const TUA_ExtensionObject& object,
                                   QStringView name = {});
// A Variant from a text whose elements are separated by backslash and n; the
// text is consumed when the Variant is written. An empty text is the null Variant.
UA_StatusCode WriteVariantText(TUA_CodecContext& ctx, QByteArray& out, QString& text, std::uint8_t type,
                               QStringView name = {});
void WriteReferenceDescription(TUA_CodecContext& ctx, QByteArray& out, std::uint32_t mask, const TUA_NodeId& target,
                               const TUA_NodeId& referenceType, bool isForward, const QString& nameText,
                               std::uint32_t nodeClass, const TUA_NodeId& typeDefinition);
// A DataValue; types 62 and 63 take the smallest signed or unsigned integer
// type that holds the value. Timestamps are the source one given (or now) and now.
UA_StatusCode WriteDataValue(TUA_CodecContext& ctx, QByteArray& out, std::uint8_t mask, const QString& value,
                             UA_StatusCode status, std::uint8_t type, std::int64_t sourceTimestamp,
                             QStringView name = {});

}  // namespace norva
