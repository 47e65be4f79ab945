/*
 * Decodes OPC UA Binary values from a byte buffer, and skips or renders as text those whose type
 * is known only at run time. The readers share a position that they advance past what they read,
 * and a context that takes failures, trace lines and the nesting depth. Fixed-size fields go
 * through TakeFixed, which checks the range before any byte is touched. Variants, data values and
 * diagnostic infos can contain further values, so they recurse under a depth guard, and array
 * counts are checked against the bytes left before a loop starts. Callers have to look at the
 * status, because a failed read can still carry a value.
 */
#include "opcua/ua_reader.h"

#include "opcua/ua_xml_node.h"

#include <cstring>

namespace norva {
namespace {

constexpr UA_StatusCode kBad = UA_STATUSCODE_BADDECODINGERROR;

// A reader called without a name leaves no trace line, which is how inner fields of a larger value
// stay silent.
bool Tracing(const TUA_CodecContext& ctx, QStringView name) { return ctx.ReadTraceOn && !name.isEmpty(); }

bool Have(const QByteArray& buf, qint64 pos, qint64 n)
{
    // Compares by subtraction, so a large n cannot overflow a sum with pos. A position already
    // past the end fails here, so reads that follow a short one fail too.
    return pos >= 0 && n >= 0 && pos <= buf.size() && buf.size() - pos >= n;
}

// Gives 0 for a position outside the buffer, which a failed read can leave behind.
qint64 Left(const QByteArray& buf, qint64 pos) { return pos >= 0 && pos < buf.size() ? buf.size() - pos : 0; }

std::uint64_t LoadLe(const char* p, int n)
{
    std::uint64_t v = 0;
    // Starts at the highest byte: 10 27 00 00 becomes 0x2710, which is 10000. The cast to an
    // unsigned byte keeps values from 0x80 up from being sign-extended.
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | std::uint8_t(p[i]);
    return v;
}

UA_StatusCode Bad(TUA_CodecContext& ctx)
{
    // The failure goes to the context as well as to the caller, so a code path that ends here
    // needs no report of its own.
    ctx.Fail(kBad);
    return kBad;
}

void ErrorLine(TUA_CodecContext& ctx, QStringView name, const char* kind)
{
    if (Tracing(ctx, name))
        ctx.ReadTraceLines.append(name.toString() + QStringLiteral(" = Error reading ") + QLatin1String(kind));
}

// Does not check the range: the caller passes bytes it has already found present, or n = 0.
void ValueLine(TUA_CodecContext& ctx, QStringView name, const QString& value, const QByteArray& buf, qint64 at, qint64 n)
{
    if (Tracing(ctx, name))
        ctx.ReadTraceLines.append(name.toString() + QStringLiteral(" = ") + value + QStringLiteral(" [ ")
                                  + UA_HexBytes(buf.constData() + at, n) + u']');
}

// Fixed-size field: the position moves on whether or not the bytes are there.
bool TakeFixed(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, int size, qint64* start)
{
    *start = pos;
    // With 3 bytes left and a 4-byte field, the position ends one past the end. Later reads then
    // fail as well instead of taking the leftover bytes for another field.
    pos += size;
    if (size < 0 || !Have(buf, *start, size)) {
        Bad(ctx);
        return false;
    }
    return true;
}

// Smallest encoded size of one element of a built-in type, to bound counts.
int MinSize(std::uint8_t type)
{
    // Variable types count their shortest form: 1 for a LocalizedText with an empty mask, 4 for a
    // string's length prefix, 6 for a QualifiedName's index and prefix, 3 for a two-byte NodeId
    // plus an encoding byte. For the fixed-size types the number is the exact size, and
    // SkipBuiltin relies on that.
    switch (type) {
    case UA_TYPE_BOOLEAN: case UA_TYPE_SBYTE: case UA_TYPE_BYTE: case UA_TYPE_LOCALIZEDTEXT:
    case UA_TYPE_DATAVALUE: case UA_TYPE_VARIANT: case UA_TYPE_DIAGNOSTICINFO:
        return 1;
    case UA_TYPE_INT16: case UA_TYPE_UINT16: case UA_TYPE_NODEID: case UA_TYPE_EXPANDEDNODEID:
        return 2;
    case UA_TYPE_EXTENSIONOBJECT:
        return 3;
    case UA_TYPE_INT32: case UA_TYPE_UINT32: case UA_TYPE_FLOAT: case UA_TYPE_STATUSCODE: case UA_TYPE_STRING:
    case UA_TYPE_BYTESTRING: case UA_TYPE_XMLELEMENT:
        return 4;
    case UA_TYPE_QUALIFIEDNAME:
        return 6;
    case UA_TYPE_INT64: case UA_TYPE_UINT64: case UA_TYPE_DOUBLE: case UA_TYPE_DATETIME:
        return 8;
    case UA_TYPE_GUID:
        return 16;
    // Null and unknown types give 0, so for them the count is bounded by UA_MaxArrayLength alone.
    // An unknown type then fails at its first element.
    default:
        return 0;
    }
}

UA_StatusCode SkipFixed(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, int n)
{
    qint64 start = 0;
    return TakeFixed(ctx, buf, pos, n, &start) ? UA_STATUSCODE_GOOD : kBad;
}

// The NodeId after its encoding byte; `lineStart` is where the byte stood.
UA_Read<std::optional<TUA_NodeId>> NodeIdBody(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos,
                                              std::uint8_t encoding, qint64 lineStart, QStringView name)
{
    UA_Read<std::optional<TUA_NodeId>> r;
    // Length of a numeric id including its encoding byte, for the trace: 1+1, 1+1+2 or 1+2+4. It
    // stays 0 for the other kinds, whose trace line has no byte dump.
    int numericBytes = 0;
    TUA_NodeId id;
    switch (encoding) {
    case UA_NODEIDTYPE_TWO_BYTE: {
        const auto v = ReadUnsigned(ctx, buf, pos, 1);
        id = TUA_NodeId::CreateNumeric(std::uint32_t(v.value));
        r.status = v.status;
        numericBytes = 2;
        break;
    }
    case UA_NODEIDTYPE_FOR_BYTE: {
        // The namespace precedes the identifier on the wire, so the two reads must stay separate
        // statements in this order. One byte of namespace and two of identifier make up this form.
        const auto ns = ReadUnsigned(ctx, buf, pos, 1);
        const auto v = ReadUnsigned(ctx, buf, pos, 2);
        id = TUA_NodeId::CreateNumeric(std::uint32_t(v.value), std::uint16_t(ns.value));
        r.status = ns.Ok() && v.Ok() ? UA_STATUSCODE_GOOD : kBad;
        numericBytes = 4;
        break;
    }
    case UA_NODEIDTYPE_NUMERIC: {
        const auto ns = ReadUnsigned(ctx, buf, pos, 2);
        const auto v = ReadUnsigned(ctx, buf, pos, 4);
        id = TUA_NodeId::CreateNumeric(std::uint32_t(v.value), std::uint16_t(ns.value));
        r.status = ns.Ok() && v.Ok() ? UA_STATUSCODE_GOOD : kBad;
        numericBytes = 7;
        break;
    }
    case UA_NODEIDTYPE_STRING:
    case UA_NODEIDTYPE_OPAQUE: {
        const auto ns = ReadUnsigned(ctx, buf, pos, 2);
        const auto s = ReadString(ctx, buf, pos);
        id = encoding == UA_NODEIDTYPE_STRING ? TUA_NodeId::CreateString(s.value, std::uint16_t(ns.value))
                                              : TUA_NodeId::CreateOpaque(s.value, std::uint16_t(ns.value));
        r.status = ns.Ok() && s.Ok() ? UA_STATUSCODE_GOOD : kBad;
        break;
    }
    case UA_NODEIDTYPE_GUID: {
        const auto ns = ReadUnsigned(ctx, buf, pos, 2);
        UA_Guid g;
        const UA_StatusCode gs = ReadGuid(ctx, buf, pos, g);
        id = TUA_NodeId::CreateGuid(g, std::uint16_t(ns.value));
        r.status = ns.Ok() && gs == UA_STATUSCODE_GOOD ? UA_STATUSCODE_GOOD : kBad;
        break;
    }
    default:
        // An unknown encoding leaves the value empty, unlike a truncated id, which carries a value
        // beside its bad status.
        r.status = Bad(ctx);
        return r;
    }
    r.value = id;
    if (Tracing(ctx, name)) {
        QString line = name.toString() + QStringLiteral(" = ") + NodeIdToText(id);
        if (numericBytes > 0) {
            // A truncated id has fewer bytes than its form calls for, so the dump is cut to what
            // the buffer holds.
            const qint64 shown = std::min<qint64>(numericBytes, Left(buf, lineStart));
            line += QStringLiteral(" [ ") + UA_HexBytes(buf.constData() + lineStart, shown) + u']';
        }
        ctx.ReadTraceLines.append(line);
    }
    return r;
}

UA_Read<QString> LocalizedText(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QString* locale,
                               QStringView name, bool lines)
{
    UA_Read<QString> r;
    // Bit 0x01 announces a locale and bit 0x02 a text, in that order. A missing part takes no
    // bytes and reads as empty.
    const auto mask = ReadUnsigned(ctx, buf, pos, 1);
    if (!mask.Ok()) {
        r.status = mask.status;
        return r;
    }
    QString loc;
    if (mask.value & 0x01) {
        const auto s = ReadString(ctx, buf, pos, lines ? name.toString() + QStringLiteral("-locale") : QString());
        loc = QString::fromUtf8(s.value);
        // The status is written only on failure, so a good text after a bad locale does not hide
        // the error.
        if (!s.Ok())
            r.status = s.status;
    }
    if (mask.value & 0x02) {
        const auto s = ReadString(ctx, buf, pos, lines ? name.toString() + QStringLiteral("-string") : QString());
        r.value = QString::fromUtf8(s.value);
        if (!s.Ok())
            r.status = s.status;
    }
    // Set even if one of the strings failed, but left untouched when the mask byte itself is
    // missing.
    if (locale)
        *locale = loc;
    if (lines && Tracing(ctx, name))
        ctx.ReadTraceLines.append(name.toString() + QStringLiteral(" = ")
                                  + ((mask.value & 0x02) ? r.value : QStringLiteral("\"\"")));
    return r;
}

// Nesting guard for the types that hold values of their own.
class TDepth {
public:
    // The depth is counted in the context, so it adds up across the different functions that call
    // each other. The destructor takes the level back on each way out, early returns included.
    explicit TDepth(TUA_CodecContext& ctx) : ctx_(ctx) { ++ctx_.Depth; }
    ~TDepth() { --ctx_.Depth; }
    // The level is counted before it is tested, so a depth equal to UA_MaxNestingDepth still
    // passes.
    bool TooDeep() const { return ctx_.Depth > UA_MaxNestingDepth; }

private:
    TUA_CodecContext& ctx_;
};

// Reads the leading byte of a type that holds values of its own (its encoding mask or
// variant type) and skips the rest with `skipRest`, within the nesting guard.
template <typename TSkipRest>
UA_StatusCode SkipNested(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, TSkipRest skipRest)
{
    // The guard spans the call of skipRest, so values nested inside count on top of this one. A
    // refusal comes before the leading byte is read and leaves the position unmoved.
    TDepth depth(ctx);
    if (depth.TooDeep())
        return Bad(ctx);
    const auto lead = ReadUnsigned(ctx, buf, pos, 1);
    if (!lead.Ok())
        return lead.status;
    return skipRest(lead.value);
}

UA_StatusCode SkipArrayDimensions(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos)
{
    const auto raw = ReadUnsigned(ctx, buf, pos, 4);
    if (!raw.Ok())
        return raw.status;
    // The check proves that four bytes per dimension are present, which lets the position jump
    // over them without reading each one.
    const auto count = CheckArrayCount(ctx, buf, pos, raw.value, 4);
    if (!count.Ok())
        return count.status;
    pos += qint64(count.value) * 4;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode SkipVariant(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos)
{
    return SkipNested(ctx, buf, pos, [&](std::uint64_t type) -> UA_StatusCode {
        // The low bits name the element type; the array and dimension flags sit in the same byte.
        const std::uint8_t base = type & UA_VARIANT_TYPE_MASK;
        // A scalar is handled as an array of one without a count field.
        std::int32_t count = 1;
        if (type & UA_VARIANT_ARRAY) {
            const auto raw = ReadUnsigned(ctx, buf, pos, 4);
            if (!raw.Ok())
                return raw.status;
            // Refuses an impossible count before the loop: 1000 Int32 elements need 4000 bytes, so
            // with 20 left nothing is skipped.
            const auto checked = CheckArrayCount(ctx, buf, pos, raw.value, MinSize(base));
            if (!checked.Ok())
                return checked.status;
            count = checked.value;
        }
        for (std::int32_t i = 0; i < count; ++i) {
            const UA_StatusCode s = SkipBuiltin(ctx, buf, pos, base);
            if (s != UA_STATUSCODE_GOOD)
                return s;
        }
        // The dimensions follow the elements on the wire, so they can be skipped only after the
        // loop.
        if (type & UA_VARIANT_DIMENSIONS)
            return SkipArrayDimensions(ctx, buf, pos);
        return UA_STATUSCODE_GOOD;
    });
}

UA_StatusCode SkipDataValue(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos)
{
    return SkipNested(ctx, buf, pos, [&](std::uint64_t mask) {
        UA_StatusCode s = UA_STATUSCODE_GOOD;
        if (mask & 0x01)
            s = SkipVariant(ctx, buf, pos);
        // The rows stand in wire order, not in bit order: 0x10 comes before 0x08. A mask of 0x1C
        // skips 8, 2 and 8 bytes, 18 in all.
        const int sizes[][2] = {{0x02, 4}, {0x04, 8}, {0x10, 2}, {0x08, 8}, {0x20, 2}};
        for (const auto& [bit, size] : sizes) {
            if (s == UA_STATUSCODE_GOOD && (mask & unsigned(bit)))
                s = SkipFixed(ctx, buf, pos, size);
        }
        return s;
    });
}

UA_StatusCode SkipDiagnosticInfo(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos)
{
    return SkipNested(ctx, buf, pos, [&](std::uint64_t mask) {
        UA_StatusCode s = UA_STATUSCODE_GOOD;
        // These four fields are 4 bytes wide each, so their order among themselves does not matter
        // for skipping.
        for (unsigned bit : {0x01u, 0x02u, 0x04u, 0x08u}) {
            if (s == UA_STATUSCODE_GOOD && (mask & bit))
                s = SkipFixed(ctx, buf, pos, 4);
        }
        if (s == UA_STATUSCODE_GOOD && (mask & 0x10))
            s = ReadString(ctx, buf, pos).status;
        if (s == UA_STATUSCODE_GOOD && (mask & 0x20))
            s = SkipFixed(ctx, buf, pos, 4);
        // An inner diagnostic info recurses through SkipNested, so a long chain of them ends at
        // the depth limit.
        if (s == UA_STATUSCODE_GOOD && (mask & 0x40))
            s = SkipDiagnosticInfo(ctx, buf, pos);
        return s;
    });
}

}  // namespace

QString UA_HexBytes(const char* data, qsizetype size)
{
    static const char digits[] = "0123456789ABCDEF";
    // The text is allocated without being filled, so the loop has to write exactly three
    // characters per byte. The last space stays: 0A FF becomes "0A FF " and the trace puts its
    // bracket behind it.
    QString text(size * 3, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto b = std::uint8_t(data[i]);
        *out++ = QLatin1Char(digits[b >> 4]);
        *out++ = QLatin1Char(digits[b & 15]);
        *out++ = u' ';
    }
    return text;
}

UA_Read<std::uint64_t> ReadUnsigned(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, int size,
                                    QStringView name)
{
    UA_Read<std::uint64_t> r;
    qint64 start = 0;
    if (!TakeFixed(ctx, buf, pos, size, &start)) {
        ErrorLine(ctx, name, "UNSIGNED");
        r.status = kBad;
        return r;
    }
    // With another size the bytes are consumed but the value stays 0 and the status good.
    if (size == 1 || size == 2 || size == 4 || size == 8)
        r.value = LoadLe(buf.constData() + start, size);
    ValueLine(ctx, name, QString::number(r.value), buf, start, size);
    return r;
}

UA_Read<std::int64_t> ReadInteger(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, int size,
                                  QStringView name)
{
    UA_Read<std::int64_t> r;
    qint64 start = 0;
    if (!TakeFixed(ctx, buf, pos, size, &start)) {
        ErrorLine(ctx, name, "INTEGER");
        r.status = kBad;
        return r;
    }
    const std::uint64_t raw = size == 1 || size == 2 || size == 4 || size == 8 ? LoadLe(buf.constData() + start, size) : 0;
    // The cast to the field's own width restores the sign: a single FE becomes -2, while the same
    // byte in a 4-byte field with zeros above it is 254.
    switch (size) {
    case 1: r.value = std::int8_t(raw); break;
    case 2: r.value = std::int16_t(raw); break;
    case 4: r.value = std::int32_t(raw); break;
    default: r.value = std::int64_t(raw); break;
    }
    ValueLine(ctx, name, QString::number(r.value), buf, start, size);
    return r;
}

UA_Read<double> ReadReal(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, int size, QStringView name)
{
    UA_Read<double> r;
    qint64 start = 0;
    // The size is tested first, so an unsupported one leaves the position where it was. TakeFixed
    // has not run in that case, which is why the failure is reported separately below.
    if ((size != 4 && size != 8) || !TakeFixed(ctx, buf, pos, size, &start)) {
        if (size != 4 && size != 8)
            Bad(ctx);
        ErrorLine(ctx, name, "REAL");
        r.status = kBad;
        return r;
    }
    const std::uint64_t raw = LoadLe(buf.constData() + start, size);
    if (size == 4) {
        const auto bits = std::uint32_t(raw);
        float f = 0;
        // Copies the bit pattern; a cast from integer to float would convert the number instead.
        std::memcpy(&f, &bits, 4);
        r.value = f;
    } else {
        std::memcpy(&r.value, &raw, 8);
    }
    ValueLine(ctx, name, UA_FloatToText(r.value), buf, start, size);
    return r;
}

UA_Read<QByteArray> ReadString(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QStringView name)
{
    UA_Read<QByteArray> r;
    qint64 start = 0;
    if (!TakeFixed(ctx, buf, pos, 4, &start)) {
        ErrorLine(ctx, name, "STRING");
        r.status = kBad;
        return r;
    }
    // Read as signed, so FF FF FF FF is -1, the null string. It is treated as length 0, and
    // callers cannot tell null from empty.
    qint64 length = std::int32_t(LoadLe(buf.constData() + start, 4));
    if (length < 0)
        length = 0;
    if (length > UA_MaxStringLength || !Have(buf, pos, length)) {
        // The position moves over the claimed length even on failure. If the bytes are missing it
        // ends past the buffer; if the string is merely over the limit it ends right behind it.
        // The 64-bit position takes the largest 32-bit length without overflow.
        pos += length;
        ErrorLine(ctx, name, "STRING");
        r.status = Bad(ctx);
        return r;
    }
    r.value = buf.mid(pos, length);
    pos += length;
    if (Tracing(ctx, name)) {
        // Rebuilt from the adjusted length, so a null string appears in the trace as 00 00 00 00
        // and not as the FF bytes received.
        const char lengthBytes[4] = {char(length), char(length >> 8), char(length >> 16), char(length >> 24)};
        ctx.ReadTraceLines.append(name.toString() + QStringLiteral(" = \"") + QString::fromUtf8(r.value) + QStringLiteral("\" [ ")
                                  + UA_HexBytes(lengthBytes, 4) + QStringLiteral("- ")
                                  + UA_HexBytes(r.value.constData(), r.value.size()) + u']');
    }
    return r;
}

UA_StatusCode ReadGuid(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, UA_Guid& guid, QStringView name)
{
    qint64 start = 0;
    if (!TakeFixed(ctx, buf, pos, 16, &start)) {
        ErrorLine(ctx, name, "GUID");
        // Cleared on failure, so the caller's variable does not keep an earlier GUID.
        guid = {};
        return kBad;
    }
    // A plain copy is enough because UA_Guid keeps its bytes in wire order.
    std::memcpy(guid.bytes.data(), buf.constData() + start, 16);
    ValueLine(ctx, name, GuidToText(guid), buf, start, 16);
    return UA_STATUSCODE_GOOD;
}

UA_Read<std::int64_t> ReadDateTime(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QStringView name)
{
    UA_Read<std::int64_t> r;
    qint64 start = 0;
    if (!TakeFixed(ctx, buf, pos, 8, &start)) {
        // A missing time is traced as 0 with an empty dump, not with an error line. Passing n = 0
        // keeps the dump from reading the buffer.
        ValueLine(ctx, name, QStringLiteral("0"), buf, start, 0);
        r.status = kBad;
        return r;
    }
    r.value = std::int64_t(LoadLe(buf.constData() + start, 8));
    ValueLine(ctx, name, QString::number(r.value), buf, start, 8);
    return r;
}

// Takes no context, so a shortage is known only from the result, and the position has moved by
// then.
bool SkipBytes(const QByteArray& buf, qint64& pos, int n)
{
    const bool there = Have(buf, pos, n);
    pos += n;
    return there;
}

UA_Read<std::optional<TUA_NodeId>> ReadNodeId(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos,
                                              QStringView name)
{
    // Taken before the encoding byte, so the trace can show the id with that byte in front.
    const qint64 start = pos;
    const auto encoding = ReadUnsigned(ctx, buf, pos, 1);
    if (!encoding.Ok())
        return {std::nullopt, encoding.status};
    // The byte goes on unmasked: the flag bits that an ExpandedNodeId may carry make it an unknown
    // encoding here.
    return NodeIdBody(ctx, buf, pos, std::uint8_t(encoding.value), start, name);
}

UA_Read<QString> ReadLocalizedText(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, QString* locale,
                                   QStringView name)
{
    return LocalizedText(ctx, buf, pos, locale, name, true);
}

UA_Read<QString> ReadQualifiedName(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, std::uint16_t* ns,
                                   QStringView name)
{
    UA_Read<QString> r;
    const auto index = ReadUnsigned(ctx, buf, pos, 2);
    const auto text = ReadString(ctx, buf, pos);
    r.value = QString::fromUtf8(text.value);
    r.status = index.Ok() && text.Ok() ? UA_STATUSCODE_GOOD : kBad;
    // Written whatever the status; it is 0 when the index could not be read.
    if (ns)
        *ns = std::uint16_t(index.value);
    if (Tracing(ctx, name))
        ctx.ReadTraceLines.append(name.toString() + QStringLiteral(" = ") + r.value);
    return r;
}

// The position comes by value and stays put; it must already stand at the first element for the
// comparison to hold.
UA_Read<std::int32_t> CheckArrayCount(TUA_CodecContext& ctx, const QByteArray& buf, qint64 pos, std::uint64_t raw,
                                      int minElementSize)
{
    const auto count = std::int32_t(std::uint32_t(raw));
    // A count of -1 is the null array and is reported as 0, like an empty one. Other negative
    // counts are refused.
    if (count == -1 || count == 0)
        return {0, UA_STATUSCODE_GOOD};
    // The product is taken in 64 bits, so a large count times the element size cannot wrap round
    // to a small number.
    if (count < 0 || count > UA_MaxArrayLength || qint64(count) * minElementSize > Left(buf, pos))
        return {0, Bad(ctx)};
    return {count, UA_STATUSCODE_GOOD};
}

UA_StatusCode SkipExtensionObjectBody(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos,
                                      std::uint8_t encoding)
{
    if (encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY)
        return UA_STATUSCODE_GOOD;
    if (encoding != UA_EXTENSIONOBJECT_ENCODED_BYTESTRING && encoding != UA_EXTENSIONOBJECT_ENCODED_XML)
        return Bad(ctx);
    // A byte string and an XML body both start with a 4-byte length, so one string read passes
    // over either. The limit on string length applies to the body too.
    return ReadString(ctx, buf, pos).status;
}

UA_StatusCode SkipBuiltin(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, std::uint8_t type)
{
    switch (type) {
    case UA_TYPE_NULL:
        return UA_STATUSCODE_GOOD;
    case UA_TYPE_BOOLEAN: case UA_TYPE_SBYTE: case UA_TYPE_BYTE: case UA_TYPE_INT16: case UA_TYPE_UINT16:
    case UA_TYPE_INT32: case UA_TYPE_UINT32: case UA_TYPE_FLOAT: case UA_TYPE_STATUSCODE: case UA_TYPE_INT64:
    case UA_TYPE_UINT64: case UA_TYPE_DOUBLE: case UA_TYPE_DATETIME: case UA_TYPE_GUID:
        // Works because MinSize is the exact size for the types listed in these cases.
        return SkipFixed(ctx, buf, pos, MinSize(type));
    case UA_TYPE_STRING: case UA_TYPE_BYTESTRING: case UA_TYPE_XMLELEMENT:
        return ReadString(ctx, buf, pos).status;
    case UA_TYPE_NODEID:
        return ReadNodeId(ctx, buf, pos).status;
    case UA_TYPE_EXPANDEDNODEID: {
        const qint64 start = pos;
        const auto encoding = ReadUnsigned(ctx, buf, pos, 1);
        if (!encoding.Ok())
            return encoding.status;
        const std::uint8_t e = std::uint8_t(encoding.value);
        // The flag bits are masked off to get the plain NodeId form. The optional parts follow the
        // id in fixed order, namespace URI first and then the 4-byte server index.
        UA_StatusCode s = NodeIdBody(ctx, buf, pos, e & UA_NODEIDTYPE_VALUE_MASK, start, {}).status;
        if (s == UA_STATUSCODE_GOOD && (e & UA_NODEIDTYPE_NAMESPACE_URI_FLAG))
            s = ReadString(ctx, buf, pos).status;
        if (s == UA_STATUSCODE_GOOD && (e & UA_NODEIDTYPE_Server_INDEX_FLAG))
            s = SkipFixed(ctx, buf, pos, 4);
        return s;
    }
    case UA_TYPE_QUALIFIEDNAME:
        return ReadQualifiedName(ctx, buf, pos, nullptr).status;
    case UA_TYPE_LOCALIZEDTEXT:
        // Passes false for the trace lines, so no names are built for the inner strings.
        return LocalizedText(ctx, buf, pos, nullptr, {}, false).status;
    case UA_TYPE_EXTENSIONOBJECT: {
        const auto type = ReadNodeId(ctx, buf, pos);
        if (!type.Ok())
            return type.status;
        const auto encoding = ReadUnsigned(ctx, buf, pos, 1);
        if (!encoding.Ok())
            return encoding.status;
        return SkipExtensionObjectBody(ctx, buf, pos, std::uint8_t(encoding.value));
    }
    case UA_TYPE_DATAVALUE:
        return SkipDataValue(ctx, buf, pos);
    case UA_TYPE_VARIANT:
        return SkipVariant(ctx, buf, pos);
    case UA_TYPE_DIAGNOSTICINFO:
        return SkipDiagnosticInfo(ctx, buf, pos);
    default:
        return Bad(ctx);
    }
}

// Renders the elements as one text. Several are joined by a backslash and the letter n, two
// characters and not a line break, so the Int32 values 1 and 2 give 1\n2. An array of one looks
// like a scalar, and an empty array gives an empty text.
UA_Read<QString> ReadVariantText(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, std::uint8_t* type,
                                 QStringView name)
{
    UA_Read<QString> r;
    TDepth depth(ctx);
    if (depth.TooDeep()) {
        r.status = Bad(ctx);
        return r;
    }
    const auto t = ReadUnsigned(ctx, buf, pos, 1, u"iVariant Type");
    // Hands out the whole byte with the array and dimension flags, before the status is checked;
    // on a failed read it is 0.
    if (type)
        *type = std::uint8_t(t.value);
    if (!t.Ok()) {
        r.status = t.status;
        return r;
    }
    const std::uint8_t base = t.value & UA_VARIANT_TYPE_MASK;
    std::int32_t count = 1;
    if (t.value & UA_VARIANT_ARRAY) {
        const auto raw = ReadUnsigned(ctx, buf, pos, 4, u"iVariantArayCnt");
        const auto checked = raw.Ok() ? CheckArrayCount(ctx, buf, pos, raw.value, MinSize(base)) : UA_Read<std::int32_t>{0, raw.status};
        if (!checked.Ok()) {
            r.status = checked.status;
            return r;
        }
        count = checked.value;
    }
    // Stops at the first element that fails. The text gathered so far stays in the result beside
    // the bad status.
    for (std::int32_t i = 0; i < count && r.Ok(); ++i) {
        if (count > 1 && i > 0)
            r.value += QStringLiteral("\\n");
        UA_StatusCode s = UA_STATUSCODE_GOOD;
        switch (base) {
        case UA_TYPE_BOOLEAN: case UA_TYPE_SBYTE: case UA_TYPE_INT16: case UA_TYPE_INT32: case UA_TYPE_INT64: {
            // Boolean and SByte fall to the 1-byte default, so a true sent as 01 is shown as "1".
            const int size = base == UA_TYPE_INT16 ? 2 : base == UA_TYPE_INT32 ? 4 : base == UA_TYPE_INT64 ? 8 : 1;
            const auto v = ReadInteger(ctx, buf, pos, size, name);
            r.value += QString::number(v.value);
            s = v.status;
            break;
        }
        case UA_TYPE_BYTE: case UA_TYPE_UINT16: case UA_TYPE_UINT32: case UA_TYPE_UINT64: {
            const int size = base == UA_TYPE_UINT16 ? 2 : base == UA_TYPE_UINT32 ? 4 : base == UA_TYPE_UINT64 ? 8 : 1;
            const auto v = ReadUnsigned(ctx, buf, pos, size, name);
            r.value += QString::number(v.value);
            s = v.status;
            break;
        }
        case UA_TYPE_FLOAT: case UA_TYPE_DOUBLE: {
            const auto v = ReadReal(ctx, buf, pos, base == UA_TYPE_FLOAT ? 4 : 8, name);
            r.value += UA_FloatToText(v.value);
            s = v.status;
            break;
        }
        case UA_TYPE_STRING: case UA_TYPE_BYTESTRING: {
            const auto v = ReadString(ctx, buf, pos, name);
            // Latin-1 maps each byte to one character, so a ByteString keeps its byte values;
            // decoding it as UTF-8 could replace some.
            r.value += base == UA_TYPE_STRING ? QString::fromUtf8(v.value) : QString::fromLatin1(v.value);
            s = v.status;
            break;
        }
        case UA_TYPE_NODEID: {
            const auto v = ReadNodeId(ctx, buf, pos, name);
            if (v.value)
                r.value += NodeIdToText(*v.value);
            s = v.status;
            break;
        }
        case UA_TYPE_STATUSCODE: {
            const auto v = ReadUnsigned(ctx, buf, pos, 4, name);
            // Hexadecimal without padding, so a status of zero becomes "0x0".
            r.value += QStringLiteral("0x") + QString::number(v.value, 16);
            s = v.status;
            break;
        }
        case UA_TYPE_QUALIFIEDNAME: {
            std::uint16_t ns = 0;
            const auto v = ReadQualifiedName(ctx, buf, pos, &ns, name);
            // The namespace is written even when it is 0, as in "0:name", unlike in NodeIdToText.
            r.value += QString::number(ns) + u':' + v.value;
            s = v.status;
            break;
        }
        case UA_TYPE_LOCALIZEDTEXT: {
            QString locale;
            const auto v = ReadLocalizedText(ctx, buf, pos, &locale, name);
            r.value += locale + u':' + v.value;
            s = v.status;
            break;
        }
        default:
            // The remaining types have no text form here. Their bytes are skipped to keep the
            // position right, and in an array their separators still appear.
            s = SkipBuiltin(ctx, buf, pos, base);
            break;
        }
        r.status = s;
    }
    // The dimensions are skipped and not returned, so a 2 by 3 matrix comes out as six elements in
    // a row.
    if (r.Ok() && (t.value & UA_VARIANT_DIMENSIONS))
        r.status = SkipArrayDimensions(ctx, buf, pos);
    return r;
}

UA_StatusCode ReadDataValueToNode(TUA_CodecContext& ctx, const QByteArray& buf, qint64& pos, tUA_XML_NODE& node,
                                  QStringView)
{
    // Emptied first, so a value that carries no status field does not keep the status of an
    // earlier read.
    node.SetAttr(QStringLiteral("Status"), QString());
    const auto mask = ReadUnsigned(ctx, buf, pos, 1);
    if (!mask.Ok())
        return mask.status;
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    // Holds on to the first failure. The steps below test it before reading, since after a failure
    // the position no longer marks the start of a field.
    auto keep = [&](UA_StatusCode s) {
        if (status == UA_STATUSCODE_GOOD)
            status = s;
    };
    if (mask.value & 0x01) {
        std::uint8_t type = 0;
        const auto v = ReadVariantText(ctx, buf, pos, &type);
        // Text and type are stored before the status is looked at, so a value that broke off
        // midway leaves its readable part in the node.
        node.SetText(v.value);
        // The number includes the flags: an Int32 scalar gives 6, and an array of them 134, which
        // is 6 plus the array bit 0x80.
        node.SetAttr(QStringLiteral("VarTp"), QString::number(type));
        keep(v.status);
    }
    if (status == UA_STATUSCODE_GOOD && (mask.value & 0x02)) {
        const auto v = ReadUnsigned(ctx, buf, pos, 4);
        node.SetAttr(QStringLiteral("Status"), QStringLiteral("0x") + QString::number(v.value, 16));
        keep(v.status);
    }
    if (status == UA_STATUSCODE_GOOD && (mask.value & 0x04)) {
        const auto v = ReadDateTime(ctx, buf, pos);
        node.SetAttr(QStringLiteral("SourceTimeStamp"), QString::number(v.value));
        keep(v.status);
    }
    // The source picoseconds come before the server time on the wire although their bit is higher,
    // so these two blocks must not be swapped.
    if (status == UA_STATUSCODE_GOOD && (mask.value & 0x10)) {
        const auto v = ReadUnsigned(ctx, buf, pos, 2);
        node.SetAttr(QStringLiteral("SourcePicoseconds"), QString::number(v.value));
        keep(v.status);
    }
    if (status == UA_STATUSCODE_GOOD && (mask.value & 0x08)) {
        const auto v = ReadDateTime(ctx, buf, pos);
        node.SetAttr(QStringLiteral("ServerTimeStamp"), QString::number(v.value));
        keep(v.status);
    }
    if (status == UA_STATUSCODE_GOOD && (mask.value & 0x20)) {
        const auto v = ReadUnsigned(ctx, buf, pos, 2);
        node.SetAttr(QStringLiteral("ServerPicoseconds"), QString::number(v.value));
        keep(v.status);
    }
    return status;
}

}  // namespace norva
