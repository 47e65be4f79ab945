/*
 * Encodes values into the little-endian OPC UA binary form at the end of a caller's buffer and,
 * while tracing is on, records text lines with the bytes in hexadecimal. The integer and real
 * writers end in PutLe and Line, and the writers for node ids, texts, Arguments, ExtensionObjects,
 * Variants and DataValues are composed from these and each other. Writers that start from text go
 * through CommonElement for the types they share and return a bad-encoding status for text they
 * cannot read. The three public writers that return a status take a TUndo before their first
 * write, so a failure leaves buffer and trace as they were.
 */
#include "opcua/ua_writer.h"

#include <cstring>

namespace norva {
namespace {

constexpr UA_StatusCode kBadEncoding = UA_STATUSCODE_BADENCODINGERROR;

// An empty name silences a single value, which is how the composite writers keep their parts out
// of the trace.
bool WriteTracing(const TUA_CodecContext& ctx, QStringView name) { return ctx.WriteTraceOn && !name.isEmpty(); }

QString Sub(QStringView name, const char* suffix) { return name.toString() + QLatin1String(suffix); }

void Line(TUA_CodecContext& ctx, QStringView name, const QString& value, const char* bytes, qsizetype n)
{
    if (WriteTracing(ctx, name))
        ctx.WriteTraceLines.append(name.toString() + QStringLiteral(" = ") + value + QStringLiteral(" [ ")
                                   + UA_HexBytes(bytes, n) + u']');
}

// Shifts the bytes out lowest first, so the result does not depend on the host's byte order:
// 0x1234 in two bytes gives 34 12. When `pos` and the whole width lie inside the buffer, the bytes
// there are overwritten; any other `pos`, such as -1, appends. `written` must have room for `size`
// bytes and hands them back for the trace line.
void PutLe(QByteArray& out, std::uint64_t value, int size, qint64 pos, char* written)
{
    for (int i = 0; i < size; ++i)
        written[i] = char(value >> (8 * i));
    if (pos >= 0 && pos + size <= out.size())
        std::memcpy(out.data() + pos, written, size_t(size));
    else
        out.append(written, size);
}

// Undoes a value that cannot be written: the buffer and the trace stay as they were.
class TUndo {
public:
    // Remembers sizes, not contents, so it must be made before the first write and can only take
    // back what was appended since.
    TUndo(TUA_CodecContext& ctx, QByteArray& out) : ctx_(ctx), out_(out), size_(out.size()), lines_(ctx.WriteTraceLines.size()) {}
    // Returns the status as well, so a writer can undo and leave in one statement.
    UA_StatusCode Fail()
    {
        out_.truncate(size_);
        while (ctx_.WriteTraceLines.size() > lines_)
            ctx_.WriteTraceLines.removeLast();
        return kBadEncoding;
    }

private:
    TUA_CodecContext& ctx_;
    QByteArray& out_;
    qsizetype size_;
    qsizetype lines_;
};

// Splits at the first ":"; `found` tells whether there was one.
std::pair<QString, QString> SplitColon(const QString& text, bool* found)
{
    const qsizetype colon = text.indexOf(u':');
    *found = colon >= 0;
    if (colon < 0)
        return {QString(), text};
    return {text.left(colon), text.mid(colon + 1)};
}

UA_StatusCode WriteIntegerText(TUA_CodecContext& ctx, QByteArray& out, const QString& text, int size, bool isSigned,
                               QStringView name)
{
    const std::optional<int> v = UA_StrToInt(text);
    if (!v)
        return kBadEncoding;
    if (isSigned)
        WriteInteger(ctx, out, *v, size, -1, name);
    else
        WriteUnsigned(ctx, out, std::uint64_t(std::int64_t(*v)), size, -1, name);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode WriteRealText(TUA_CodecContext& ctx, QByteArray& out, const QString& text, int size, QStringView name)
{
    const std::optional<double> v = UA_StrToFloat(text);
    if (!v)
        return kBadEncoding;
    WriteReal(ctx, out, size, name, *v);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode WriteNodeIdText(TUA_CodecContext& ctx, QByteArray& out, const QString& text, QStringView name)
{
    const std::optional<TUA_NodeId> id = TUA_NodeId::CreateFromText(text);
    if (!id)
        return kBadEncoding;
    WriteNodeId(ctx, out, *id, name);
    return UA_STATUSCODE_GOOD;
}

// The element types both Variant writers share.
bool CommonElement(TUA_CodecContext& ctx, QByteArray& out, std::uint8_t type, const QString& text, QStringView name,
                   UA_StatusCode* status)
{
    // The result says whether the type was handled, `status` whether the writing worked; a caller
    // must look at `status` only after true.
    switch (type) {
    // A Boolean takes the integer path, so its text is a number such as "0" or "1"; the word
    // "true" fails.
    case UA_TYPE_BOOLEAN: case UA_TYPE_SBYTE: *status = WriteIntegerText(ctx, out, text, 1, true, name); return true;
    case UA_TYPE_BYTE: *status = WriteIntegerText(ctx, out, text, 1, false, name); return true;
    case UA_TYPE_INT16: *status = WriteIntegerText(ctx, out, text, 2, true, name); return true;
    case UA_TYPE_UINT16: *status = WriteIntegerText(ctx, out, text, 2, false, name); return true;
    case UA_TYPE_INT32: *status = WriteIntegerText(ctx, out, text, 4, true, name); return true;
    case UA_TYPE_UINT32: *status = WriteIntegerText(ctx, out, text, 4, false, name); return true;
    case UA_TYPE_INT64: *status = WriteIntegerText(ctx, out, text, 8, true, name); return true;
    case UA_TYPE_UINT64: *status = WriteIntegerText(ctx, out, text, 8, false, name); return true;
    case UA_TYPE_FLOAT: *status = WriteRealText(ctx, out, text, 4, name); return true;
    case UA_TYPE_DOUBLE: *status = WriteRealText(ctx, out, text, 8, name); return true;
    // The two string cases cannot fail and leave `status` untouched, so the caller has to preset
    // it to good.
    case UA_TYPE_STRING: WriteString(ctx, out, text.toUtf8(), name); return true;
    // Latin-1 turns each character up to U+00FF into the byte of the same value, so the text can
    // carry raw bytes, where a String goes as UTF-8.
    case UA_TYPE_BYTESTRING: WriteString(ctx, out, text.toLatin1(), name); return true;
    case UA_TYPE_NODEID: *status = WriteNodeIdText(ctx, out, text, name); return true;
    // Not an error yet: the caller goes on to the types it treats in its own way.
    default: return false;
    }
}

// Writes one Variant element without its type byte. Beyond the shared types it reads a status code
// as hexadecimal, a qualified name as "ns:name" and a localized text as "locale:text";
// DataValueElement reads these three differently.
UA_StatusCode VariantElement(TUA_CodecContext& ctx, QByteArray& out, std::uint8_t type, const QString& text,
                             QStringView name)
{
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    if (CommonElement(ctx, out, type, text, name, &status))
        return status;
    bool colon = false;
    switch (type) {
    case UA_TYPE_STATUSCODE: {
        // The prefix is optional: "0x80010000" and "80010000" give the same code.
        QString hex = text;
        if (hex.startsWith(QStringLiteral("0x")))
            hex.remove(0, 2);
        bool ok = false;
        const std::uint32_t v = hex.toUInt(&ok, 16);
        WriteUnsigned(ctx, out, ok ? v : 0, 4, -1, name);
        return UA_STATUSCODE_GOOD;
    }
    case UA_TYPE_QUALIFIEDNAME: {
        const auto [ns, rest] = SplitColon(text, &colon);
        // Without a colon `ns` is empty and gives no number, so the index is mandatory: "2:Pump"
        // is index 2 with the name "Pump". Only the first colon splits, so the name may contain
        // more of them.
        const std::optional<int> index = UA_StrToInt(ns);
        if (!index)
            return kBadEncoding;
        WriteQualifiedName(ctx, out, rest, std::uint16_t(*index), name);
        return UA_STATUSCODE_GOOD;
    }
    case UA_TYPE_LOCALIZEDTEXT: {
        // Without a colon the locale is empty and the whole text is the text part.
        const auto [locale, rest] = SplitColon(text, &colon);
        WriteLocalizedText(ctx, out, rest, locale, name);
        return UA_STATUSCODE_GOOD;
    }
    default:
        return kBadEncoding;
    }
}

// Writes one DataValue element. A status code is an integer text here, and a qualified name or
// localized text takes the whole text, colons included, with namespace 0 or no locale.
UA_StatusCode DataValueElement(TUA_CodecContext& ctx, QByteArray& out, std::uint8_t type, const QString& text,
                               QStringView name)
{
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    if (type == UA_TYPE_STATUSCODE)
        return WriteIntegerText(ctx, out, text, 4, true, name);
    if (CommonElement(ctx, out, type, text, name, &status))
        return status;
    switch (type) {
    case UA_TYPE_QUALIFIEDNAME:
        WriteQualifiedName(ctx, out, text, 0, name);
        return UA_STATUSCODE_GOOD;
    case UA_TYPE_LOCALIZEDTEXT:
        WriteLocalizedText(ctx, out, text, QString(), name);
        return UA_STATUSCODE_GOOD;
    default:
        return kBadEncoding;
    }
}

// The integer type a value takes under the writers' automatic codes.
std::uint8_t ChooseIntegerType(std::uint8_t code, std::int64_t v)
{
    // A negative value goes by the signed rule even under the unsigned code:
    // as an unsigned type it would arrive as another number.
    if (code == UA_TYPE_AUTO_SIGNED || v < 0) {
        // The magnitude decides, with the same limits on both sides: -127 goes as SByte, -128 as
        // Int16. The caller passes a value read as 32-bit, so the negation cannot overflow.
        const std::int64_t m = v < 0 ? -v : v;
        return m <= 127 ? UA_TYPE_SBYTE : m <= 32767 ? UA_TYPE_INT16 : m <= 2147483647 ? UA_TYPE_INT32 : UA_TYPE_INT64;
    }
    // 200 goes as Byte and 300 as UInt16; under the signed code 200 would already need Int16.
    return v <= 255 ? UA_TYPE_BYTE : v <= 65535 ? UA_TYPE_UINT16 : v <= 4294967295LL ? UA_TYPE_UINT32 : UA_TYPE_UINT64;
}

}  // namespace

// Keeps the low `size` bytes of the two's complement value: -2 in two bytes writes FE FF. The
// trace shows the value as it was passed in.
void WriteInteger(TUA_CodecContext& ctx, QByteArray& out, std::int64_t value, int size, qint64 pos, QStringView name)
{
    char bytes[8];
    // PutLe fills `size` bytes of the array above, so the width has to be bounded first; 0 or less
    // writes no bytes.
    size = qBound(0, size, 8);
    PutLe(out, std::uint64_t(value), size, pos, bytes);
    Line(ctx, name, QString::number(value), bytes, size);
}

void WriteUnsigned(TUA_CodecContext& ctx, QByteArray& out, std::uint64_t value, int size, qint64 pos, QStringView name)
{
    char bytes[8];
    size = qBound(0, size, 8);
    PutLe(out, value, size, pos, bytes);
    Line(ctx, name, QString::number(value), bytes, size);
}

void WriteReal(TUA_CodecContext& ctx, QByteArray& out, int size, QStringView name, double value)
{
    char bytes[8];
    std::uint64_t raw = 0;
    // The value is narrowed to a float before its bits are taken, as the low half of a double's
    // bits is not a float. 1.5 gives the bits 3FC00000 and the bytes 00 00 C0 3F.
    if (size == 4) {
        const float f = float(value);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        raw = bits;
    } else {
        // Every size but 4 becomes 8, so the written width matches the double's bits.
        size = 8;
        std::memcpy(&raw, &value, 8);
    }
    PutLe(out, raw, size, -1, bytes);
    Line(ctx, name, UA_FloatToText(value), bytes, size);
}

void WriteString(TUA_CodecContext& ctx, QByteArray& out, const QByteArray& text, QStringView name)
{
    // The prefix counts bytes, not characters, so a UTF-8 text with accents has a larger count
    // than it has letters. An empty text goes as FF FF FF FF, the length -1 of a null string, with
    // no bytes after it.
    char length[4];
    PutLe(out, text.isEmpty() ? 0xFFFFFFFFu : std::uint32_t(text.size()), 4, -1, length);
    out.append(text);
    if (WriteTracing(ctx, name))
        ctx.WriteTraceLines.append(name.toString() + QStringLiteral(" = \"") + QString::fromUtf8(text)
                                   + QStringLiteral("\" [ ") + UA_HexBytes(length, 4) + QStringLiteral("- ")
                                   + UA_HexBytes(text.constData(), text.size()) + u']');
}

void WriteGuid(TUA_CodecContext& ctx, QByteArray& out, const UA_Guid& guid, QStringView name)
{
    const char* bytes = reinterpret_cast<const char*>(guid.bytes.data());
    // The bytes go out in stored order, so the Guid must already hold them in wire order.
    out.append(bytes, 16);
    // Line tests this again, but testing here saves making the text when nothing is traced.
    if (WriteTracing(ctx, name))
        Line(ctx, name, GuidToText(guid), bytes, 16);
}

void WriteDateTime(TUA_CodecContext& ctx, QByteArray& out, std::int64_t value, QStringView name)
{
    WriteInteger(ctx, out, value, 8, -1, name);
}

// Writes an encoding byte, the namespace where the form has one, and then the identifier. For a
// numeric id the form depends on the sizes of namespace and id; for the other kinds it follows the
// kind alone.
void WriteNodeId(TUA_CodecContext& ctx, QByteArray& out, const TUA_NodeId& node, QStringView name)
{
    const std::uint32_t id = node.NumericId();
    const std::uint16_t ns = node.Namespace();
    char head[3];
    int headSize = 0;
    std::uint8_t encoding = 0;
    switch (node.IdKind()) {
    case TUA_NodeId::Numeric:
        // Takes the smallest form that holds both numbers. Namespace 0 with id 85 gives 00 55, and
        // namespace 2 with id 1000 gives 01 02 E8 03. An id above 65535 or a namespace above 255
        // needs the seven-byte form 2.
        encoding = ns == 0 && id <= 255 ? 0 : ns <= 255 && id <= 65535 ? 1 : 2;
        break;
    case TUA_NodeId::String: encoding = 3; break;
    case TUA_NodeId::Guid: encoding = 4; break;
    case TUA_NodeId::Opaque: encoding = 5; break;
    }
    head[0] = char(encoding);
    if (encoding == 1) {
        head[1] = char(ns);
        headSize = 2;
    } else if (encoding >= 2) {
        // From form 2 on the namespace takes two bytes, low byte first. Form 1 has a single byte
        // for it and form 0 none, which is why form 0 is limited to namespace 0.
        head[1] = char(ns);
        head[2] = char(ns >> 8);
        headSize = 3;
    } else {
        headSize = 1;
    }
    out.append(head, headSize);
    QString start;
    // The head bytes are put into `start`, which then serves as the name for the identifier's
    // writer, so both parts land in one trace line. It depends on WriteTraceOn alone: a node id is
    // traced even with an empty name, and with tracing off `start` stays empty and keeps the inner
    // writers silent.
    if (ctx.WriteTraceOn)
        start = name.toString() + QStringLiteral(" = ") + NodeIdToText(node) + QStringLiteral(" [ ") + UA_HexBytes(head, headSize);
    switch (encoding) {
    case 0: {
        const char b = char(id);
        out.append(b);
        if (ctx.WriteTraceOn)
            ctx.WriteTraceLines.append(start + UA_HexBytes(&b, 1));
        break;
    }
    case 1: WriteUnsigned(ctx, out, id, 2, -1, start); break;
    case 2: WriteUnsigned(ctx, out, id, 4, -1, start); break;
    case 3: case 5: WriteString(ctx, out, node.TextId(), start); break;
    case 4: WriteGuid(ctx, out, node.GuidId(), start); break;
    }
}

void WriteLocalizedText(TUA_CodecContext& ctx, QByteArray& out, const QString& text, const QString& locale,
                        QStringView name)
{
    // The first byte tells the reader which parts follow: 01 for the locale, 02 for the text. An
    // empty part is left out altogether, so locale "en" with a text starts with 03, and two empty
    // texts give the single byte 00.
    out.append(char((locale.isEmpty() ? 0 : 0x01) | (text.isEmpty() ? 0 : 0x02)));
    if (!locale.isEmpty())
        WriteString(ctx, out, locale.toUtf8(), ctx.WriteTraceOn && !name.isEmpty() ? Sub(name, " locale") : QString());
    if (!text.isEmpty())
        WriteString(ctx, out, text.toUtf8(), ctx.WriteTraceOn && !name.isEmpty() ? Sub(name, " string") : QString());
}

void WriteQualifiedName(TUA_CodecContext& ctx, QByteArray& out, const QString& nameText, std::uint16_t ns,
                        QStringView name)
{
    const bool named = ctx.WriteTraceOn && !name.isEmpty();
    // Both parts are written even when empty, as this type has no mask to announce them: an empty
    // name in namespace 0 gives 00 00 FF FF FF FF.
    WriteUnsigned(ctx, out, ns, 2, -1, named ? Sub(name, " nsIdx") : QString());
    WriteString(ctx, out, nameText.toUtf8(), named ? Sub(name, " string") : QString());
}

// Writes the fields in the fixed order a reader expects, since nothing in the bytes names them.
// The default value that the object also holds is not part of the structure and is not written.
void WriteArgument(TUA_CodecContext& ctx, QByteArray& out, const TUA_ArgumentBinary& argument, QStringView name)
{
    const bool named = ctx.WriteTraceOn && !name.isEmpty();
    WriteString(ctx, out, argument.Name.toUtf8(), named ? Sub(name, "_Name") : QString());
    WriteNodeId(ctx, out, argument.DataType, named ? Sub(name, "_Id") : QString());
    WriteInteger(ctx, out, argument.ValueRank, 4, -1, named ? Sub(name, "_VRank") : QString());
    // The count of the ArrayDimensions array, each dimension 0 (unknown), so the
    // Argument stays a whole one whatever the count.
    const std::int32_t dims = std::max(argument.ArrayDimensions, 0);
    WriteUnsigned(ctx, out, std::uint32_t(dims), 4, -1, named ? Sub(name, "_ArrSz") : QString());
    // Four zero bytes for each dimension: a count of 2 appends eight, and 0 appends none.
    out.append(QByteArray(qsizetype(dims) * 4, '\0'));
    WriteLocalizedText(ctx, out, argument.Description, QString(), named ? Sub(name, "_Descr") : QString());
}

// Writes the type id, the encoding byte and, if the encoding calls for one, the length and the
// body. Failures come after the type id is already in the buffer, so they must go through `undo`.
UA_StatusCode WriteExtensionObject(TUA_CodecContext& ctx, QByteArray& out, const TUA_ExtensionObject& object,
                                   QStringView name)
{
    TUndo undo(ctx, out);
    const bool named = ctx.WriteTraceOn && !name.isEmpty();
    WriteNodeId(ctx, out, object.TypeId, named ? Sub(name, "_Id") : QString());
    if (object.Encoding > UA_EXTENSIONOBJECT_ENCODED_XML)
        return undo.Fail();
    WriteUnsigned(ctx, out, object.Encoding, 1, -1, named ? Sub(name, "_Enc") : QString());
    // The length stands before the body on the wire but is known only after it, so the body is
    // built apart. In the trace the size line therefore comes after the body's lines.
    QByteArray body;
    const QString valueName = named ? Sub(name, "_Value") : QString();
    bool colon = false;
    // The body layout follows the type id's text form, which picks a case only when it is a plain
    // number; any other text gives 0 and ends in the default.
    switch (StrToIntOrZero(NodeIdToText(object.TypeId))) {
    case 1: case 2: WriteInteger(ctx, body, object.IntValue, 1, -1, valueName); break;
    case 3: WriteUnsigned(ctx, body, std::uint64_t(object.IntValue), 1, -1, valueName); break;
    case 4: WriteInteger(ctx, body, object.IntValue, 2, -1, valueName); break;
    case 5: WriteUnsigned(ctx, body, std::uint64_t(object.IntValue), 2, -1, valueName); break;
    case 6: WriteInteger(ctx, body, object.IntValue, 4, -1, valueName); break;
    case 7: case 19: WriteUnsigned(ctx, body, std::uint64_t(object.IntValue), 4, -1, valueName); break;
    case 8: WriteInteger(ctx, body, object.IntValue, 8, -1, valueName); break;
    case 9: WriteUnsigned(ctx, body, std::uint64_t(object.IntValue), 8, -1, valueName); break;
    case 10: WriteReal(ctx, body, 4, valueName, object.RealValue); break;
    case 11: WriteReal(ctx, body, 8, valueName, object.RealValue); break;
    case 12: WriteString(ctx, body, object.TextValue.toUtf8(), valueName); break;
    case 15: WriteString(ctx, body, object.TextValue.toLatin1(), valueName); break;
    case 17: WriteNodeId(ctx, body, object.NodeValue, valueName); break;
    case 20: {
        const auto [ns, rest] = SplitColon(object.TextValue, &colon);
        // As in a Variant, the text needs "ns:" in front; `undo` then also takes back the type id
        // and the encoding.
        const std::optional<int> index = UA_StrToInt(ns);
        if (!index)
            return undo.Fail();
        WriteQualifiedName(ctx, body, rest, std::uint16_t(*index), valueName);
        break;
    }
    case 21: {
        const auto [locale, rest] = SplitColon(object.TextValue, &colon);
        WriteLocalizedText(ctx, body, rest, locale, valueName);
        break;
    }
    case int(TUA_ExtensionObject::ArgumentEncodingId):
        // An object without an Argument gets an empty body.
        if (object.Argument)
            WriteArgument(ctx, body, *object.Argument, valueName);
        break;
    // A type without a case is not refused: its body is empty, and an encoding with a body sends
    // the length 0.
    default:
        break;
    }
    // Without a body encoding the standard has no length and no body.
    if (object.Encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY)
        return UA_STATUSCODE_GOOD;
    WriteUnsigned(ctx, out, std::uint32_t(body.size()), 4, -1, named ? Sub(name, "_BodySize") : QString());
    out.append(body);
    return UA_STATUSCODE_GOOD;
}

// Writes the elements in `text` as a Variant of the given type, scalar or array. `text` is cleared
// only on success, so after a failure the caller still has it.
UA_StatusCode WriteVariantText(TUA_CodecContext& ctx, QByteArray& out, QString& text, std::uint8_t type,
                               QStringView name)
{
    TUndo undo(ctx, out);
    // The separator is the two characters backslash and "n", not a line feed. "1\n2\n" splits into
    // "1", "2" and an empty piece, which is dropped so that a closing separator adds no element.
    QStringList elements = text.split(QStringLiteral("\\n"));
    if (!elements.isEmpty() && elements.last().isEmpty())
        elements.removeLast();
    // An empty text becomes a Null Variant, the single byte 00. With the array bit set it goes on
    // instead and is written as an array of length 0.
    if (elements.isEmpty() && !(type & UA_VARIANT_ARRAY)) {
        WriteUnsigned(ctx, out, UA_TYPE_NULL, 1, -1, u"Variant Type");
        text.clear();
        return UA_STATUSCODE_GOOD;
    }
    // A scalar Variant holds exactly one value, so several elements make it an array whatever the
    // caller asked for.
    if (elements.size() > 1)
        type |= UA_VARIANT_ARRAY;
    // No dimensions are written after the elements, and with this bit set a reader would look for
    // them there.
    type &= ~UA_VARIANT_DIMENSIONS;
    const std::uint8_t base = type & UA_VARIANT_TYPE_MASK;
    // Checks the range only; a type inside it that has no text form here, such as DateTime, is
    // refused by VariantElement when an element comes up.
    if (base == UA_TYPE_NULL || base > UA_TYPE_LOCALIZEDTEXT)
        return undo.Fail();
    WriteUnsigned(ctx, out, type, 1, -1, u"Variant Type");
    if (type & UA_VARIANT_ARRAY)
        WriteUnsigned(ctx, out, std::uint32_t(elements.size()), 4, -1, u"Variant ArrayLength");
    for (const QString& element : elements) {
        // One unreadable element takes back the type byte, the length and the elements before it:
        // "1\n2\nx" as Int32 writes nothing.
        if (VariantElement(ctx, out, base, element, name) != UA_STATUSCODE_GOOD)
            return undo.Fail();
    }
    text.clear();
    return UA_STATUSCODE_GOOD;
}

// Writes a reference with all its fields whatever `mask` says. The reader does not get the mask,
// so a field that was not asked for goes as a null or zero value and the ones after it keep their
// place.
void WriteReferenceDescription(TUA_CodecContext& ctx, QByteArray& out, std::uint32_t mask, const TUA_NodeId& target,
                               const TUA_NodeId& referenceType, bool isForward, const QString& nameText,
                               std::uint32_t nodeClass, const TUA_NodeId& typeDefinition)
{
    WriteNodeId(ctx, out, (mask & 0x01) ? referenceType : TUA_NodeId());
    WriteUnsigned(ctx, out, isForward && (mask & 0x02) ? 1 : 0, 1);
    WriteNodeId(ctx, out, target);
    // The browse name is qualified with the target's own namespace; the display name below sends
    // the same text with the locale "en".
    if (mask & 0x08)
        WriteQualifiedName(ctx, out, nameText, target.Namespace());
    else
        WriteQualifiedName(ctx, out, QString(), 0);
    if (mask & 0x10)
        WriteLocalizedText(ctx, out, nameText, QStringLiteral("en"));
    else
        WriteLocalizedText(ctx, out, QString(), QString());
    // The fields go in wire order, not in the order of the mask bits: the node class has bit 0x04
    // but follows both names.
    WriteUnsigned(ctx, out, (mask & 0x04) ? nodeClass : 0, 4);
    WriteNodeId(ctx, out, (mask & 0x20) ? typeDefinition : TUA_NodeId());
}

// Writes the mask byte and then the fields it announces, in the fixed order value, status, source
// time and server time.
UA_StatusCode WriteDataValue(TUA_CodecContext& ctx, QByteArray& out, std::uint8_t mask, const QString& value,
                             UA_StatusCode status, std::uint8_t type, std::int64_t sourceTimestamp, QStringView name)
{
    TUndo undo(ctx, out);
    // These two bits announce picosecond fields, which are not written, so they must be cleared
    // before the mask goes out: 3F becomes 0F.
    mask &= ~0x30;
    out.append(char(mask));
    if (mask & 0x01) {
        std::uint8_t base = type & UA_VARIANT_TYPE_MASK;
        type &= ~UA_VARIANT_DIMENSIONS;
        QStringList elements;
        if (type & UA_VARIANT_ARRAY) {
            int pos = 1;
            // `pos` carries the walk from one element to the next; an empty piece ends it, so a
            // closing separator adds no element.
            for (QString e = ExtractField(value, 0, u"\\n", &pos); !e.isEmpty(); e = ExtractField(value, 0, u"\\n", &pos))
                elements << e;
        } else if (!value.isEmpty()) {
            // Without the array bit the text stays one element even if it contains separators,
            // where WriteVariantText would turn it into an array.
            elements << value;
        }
        if (elements.isEmpty() && !(type & UA_VARIANT_ARRAY)) {
            // Only the value is null; the status and the times still follow if their bits are set.
            out.append(char(UA_TYPE_NULL));
        } else {
            if (base == UA_TYPE_AUTO_SIGNED || base == UA_TYPE_AUTO_UNSIGNED) {
                // An automatic code takes its type from the number itself, so the whole text must
                // be one integer: "300" under the unsigned code is sent as UInt16, "-5" as SByte.
                const std::optional<int> v = UA_StrToInt(value);
                if (!v)
                    return undo.Fail();
                base = ChooseIntegerType(base, *v);
            }
            if (base == UA_TYPE_NULL || base > UA_TYPE_LOCALIZEDTEXT)
                return undo.Fail();
            // Put together from the resolved type, so an automatic code does not reach the wire.
            type = std::uint8_t((type & UA_VARIANT_ARRAY) | base);
            out.append(char(type));
            QString elementName;
            char count[4];
            if (type & UA_VARIANT_ARRAY)
                PutLe(out, std::uint32_t(elements.size()), 4, -1, count);
            if (ctx.WriteTraceOn && !name.isEmpty()) {
                // Each element's trace line starts with the type byte, "(06)" for an Int32,
                // followed for an array by the count bytes. `count` is filled only for an array,
                // so both places test the same bit.
                elementName = name.toString() + QStringLiteral(" = (") + QStringLiteral("%1").arg(type, 2, 16, QLatin1Char('0')).toUpper() + u')';
                if (type & UA_VARIANT_ARRAY)
                    elementName += UA_HexBytes(count, 4);
            }
            for (const QString& element : elements) {
                if (DataValueElement(ctx, out, base, element, elementName) != UA_STATUSCODE_GOOD)
                    return undo.Fail();
            }
        }
    }
    if (mask & 0x02)
        WriteUnsigned(ctx, out, status, 4, -1, u"oDataValue status");
    if (mask & 0x04) {
        // A time of 0 or less counts as not given and the current time takes its place; the trace
        // name tells which of the two was sent.
        if (sourceTimestamp > 0)
            WriteDateTime(ctx, out, sourceTimestamp, u"oDataValue srcTimeStamp");
        else
            WriteDateTime(ctx, out, UA_DateTimeNow(ctx.Clock), u"oDataValue cutTimeStamp");
    }
    if (mask & 0x08)
        WriteDateTime(ctx, out, UA_DateTimeNow(ctx.Clock), u"oDataValue srvTimestamp");
    return UA_STATUSCODE_GOOD;
}

}  // namespace norva
