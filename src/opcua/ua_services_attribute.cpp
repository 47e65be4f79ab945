// Read and Write: node attributes and register-bound values.

#include "core/model_services.h"
#include "opcua/ua_channel.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_services_internal.h"
#include "opcua/ua_xml_node.h"

#include <cmath>
#include <limits>
#include <optional>

namespace norva {
namespace {

// Also the answer for a node that exists but whose Value was bound to a register that is gone.
constexpr UA_StatusCode kBadNodeIdUnknown = 0x80340000;
constexpr UA_StatusCode kBadAttributeIdInvalid = 0x80350000;
// Write gives this both for an attribute other than Value and for a Value whose access levels lack
// the write bit.
constexpr UA_StatusCode kBadNotWritable = 0x803B0000;
// The DataType number at which Read builds the value from the node's objects and not from its
// text.
constexpr std::uint32_t kArgumentType = 296;

// Supplies the default for an attribute the node leaves out; one that is present but empty counts
// as left out too.
QString Or(const QString& text, const QString& fallback)
{
    return text.isEmpty() ? fallback : text;
}

// An attribute's stored text, never asking a bound register's hardware.
QString StoredText(const tUA_XML_NODE* node, QLatin1String name)
{
    // A bound register without text gives "0" so that its Value does not look empty: Write would
    // otherwise refuse it with UA_BadNothingToDo.
    for (const tUA_XML_ATTR& a : node->Attrs()) {
        if (a.name == name)
            return a.reg && a.text.isEmpty() ? QStringLiteral("0") : a.text;
    }
    return {};
}

// The Value was bound to a register that has been freed since.
bool ValueGone(const tUA_XML_NODE* node)
{
    // ReadAttribute asks this before NodeValue, so that a freed register ends in a bad status and
    // is not read.
    for (const tUA_XML_ATTR& a : node->Attrs()) {
        if (a.name == QLatin1String("Value"))
            return a.reg.Gone();
    }
    return false;
}

// Relies on the standard numbering, where the integer types and then Float and Double follow each
// other without a gap. Boolean lies just below the range, so ConvertElement adds it by hand.
bool Numeric(std::uint8_t base)
{
    return base >= UA_TYPE_SBYTE && base <= UA_TYPE_DOUBLE;
}

// One element of a written value as the text of the node's type; nothing when
// it has no exact equal there (a fraction for an integer, a number out of
// range, a type that is not a number).
std::optional<QString> ConvertElement(const QString& text, std::uint8_t from, std::uint8_t to)
{
    if (from == to)
        return text;
    const bool fromNumber = Numeric(from) || from == UA_TYPE_BOOLEAN;
    const bool toNumber = Numeric(to) || to == UA_TYPE_BOOLEAN;
    if (!fromNumber || !toNumber)
        return std::nullopt;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    if (to == UA_TYPE_FLOAT || to == UA_TYPE_DOUBLE) {
        // The range is tested for Float because a Double can exceed it: 1e39 is refused, 1e38
        // passes. The text itself is handed on as it came.
        if (to == UA_TYPE_FLOAT && std::fabs(v) > double(std::numeric_limits<float>::max()))
            return std::nullopt;
        return text;
    }
    // Refuses 2.5 for an integer type but lets "3.0" through, which the last line turns into "3".
    if (std::trunc(v) != v)
        return std::nullopt;
    double low = 0;
    double high = 0;
    switch (to) {
    case UA_TYPE_BOOLEAN: low = 0; high = 1; break;
    case UA_TYPE_SBYTE: low = -128; high = 127; break;
    case UA_TYPE_BYTE: low = 0; high = 255; break;
    case UA_TYPE_INT16: low = -32768; high = 32767; break;
    case UA_TYPE_UINT16: low = 0; high = 65535; break;
    // The codec holds integers of every width in 32 bits.
    case UA_TYPE_INT32: case UA_TYPE_INT64: low = -2147483648.0; high = 2147483647.0; break;
    // The upper end is that of a signed 32-bit number, so 3000000000 is refused here even for
    // UInt32.
    case UA_TYPE_UINT32: case UA_TYPE_UINT64: low = 0; high = 2147483647.0; break;
    default: return std::nullopt;
    }
    if (v < low || v > high)
        return std::nullopt;
    // Within the ranges above a double holds each integer exactly, so the cast loses nothing. It
    // also normalizes the spelling: "1e2" is stored as "100".
    return QString::number(std::int64_t(v));
}

// Whether a Read of the value alone could answer it within `limits`.
bool ReadableBack(const TUA_SendLimits& limits, const QString& value, int nodeType)
{
    // Builds the body Read would send for this one value and measures it. The context is a local
    // one, which keeps the trial apart from the request being answered.
    TUA_CodecContext quiet;
    QByteArray body;
    WriteInteger(quiet, body, 1, 4);
    // Mask 7 is what Read uses for a Value, so the size includes the status and the source
    // timestamp. A zero will do for the time, since a DateTime takes eight bytes whatever it
    // holds.
    WriteDataValue(quiet, body, 7, value, UA_STATUSCODE_GOOD, std::uint8_t(nodeType), 0);
    // Stands for the empty diagnostics list that UaResults puts after the results. If the shape of
    // Read's answer changes, this function must change with it.
    WriteInteger(quiet, body, 0, 4);
    return limits.Fits(UA_ServicePayloadSize(UA_ResponseTypeId(UA_ReadRequest), std::uint64_t(body.size())));
}

}  // namespace

std::optional<QString> UaConvertForNode(const QString& value, int valueType, int nodeType)
{
    // Splits off the array flag, so 0x86 is compared as element type 6 and its array bit is
    // compared separately below.
    const auto fromBase = std::uint8_t(valueType & UA_VARIANT_TYPE_MASK);
    const auto toBase = std::uint8_t(nodeType & UA_VARIANT_TYPE_MASK);
    // The node type must fit a byte because it is cast to one for encoding: 296 would silently
    // become 40. An array never converts to a scalar or the other way round.
    if (fromBase == UA_TYPE_NULL || toBase == UA_TYPE_NULL || nodeType < 0 || nodeType > 0xFF
        || bool(valueType & UA_VARIANT_ARRAY) != bool(nodeType & UA_VARIANT_ARRAY))
        return std::nullopt;
    QString text = value;
    if (fromBase != toBase) {
        // The separator is two characters, a backslash and the letter n, not a line break.
        const QString separator = QStringLiteral("\\n");
        QStringList elements = (nodeType & UA_VARIANT_ARRAY) ? value.split(separator) : QStringList{value};
        for (QString& e : elements) {
            // An array text may end in a separator, which gives a last empty element. It is kept
            // as it is, so join restores the same ending. An empty scalar is not skipped and fails
            // in ConvertElement.
            if (e.isEmpty() && (nodeType & UA_VARIANT_ARRAY))
                continue;
            // One element that does not convert refuses the whole array, so no partly converted
            // value can be stored.
            const std::optional<QString> converted = ConvertElement(e, fromBase, toBase);
            if (!converted)
                return std::nullopt;
            e = *converted;
        }
        text = elements.join(separator);
    }
    // What is stored must read back as the node's type.
    TUA_CodecContext quiet;
    // The bytes are thrown away and the status alone counts. This is also the one check for a
    // value whose type already equals the node's, as the loop above is skipped for it.
    QByteArray scratch;
    if (WriteDataValue(quiet, scratch, 1, text, UA_STATUSCODE_GOOD, std::uint8_t(nodeType), 0) != UA_STATUSCODE_GOOD)
        return std::nullopt;
    return text;
}

QString TUaServices::NodeValue(tUA_XML_NODE* node)
{
    for (const tUA_XML_ATTR& a : node->Attrs()) {
        if (a.name != QLatin1String("Value"))
            continue;
        // A Value without a register is plain stored text and costs nothing from the budget.
        if (!a.reg)
            return a.text;
        // The value held now; a fresh one is asked for within the budget.
        budget_.Ask(a.reg.Get());
        // GetValue may throw. The text "fault" then takes the value's place, so one bad register
        // does not end the whole request.
        try {
            return QString::number(a.reg->GetValue());
        } catch (...) {
            return QStringLiteral("fault");
        }
    }
    return {};
}

// Gives status, type and text without encoding anything. An attribute the node does not carry
// comes back with a good status and an empty value; Read turns that into a bad status, so another
// caller must test for the empty text as well.
TUaServices::TReadAnswer TUaServices::ReadAttribute(const TUA_NodeId& nodeId, std::int32_t aid)
{
    TReadAnswer a;
    tUA_XML_NODE* node = endpoint_ ? endpoint_->FindNode(NodeIdNumeric(nodeId)) : nullptr;
    // Kept in the answer because Read needs the node itself for Argument values, whose content
    // lies in its objects.
    a.node = node;
    if (!node) {
        a.status = kBadNodeIdUnknown;
        return a;
    }
    auto attr = [&](const char* name) { return node->GetAttr(QLatin1String(name)); };
    const QString dataType = attr("DataType");
    // Having a DataType is what makes a node a variable here; its NodeClass is not consulted.
    const bool variable = !dataType.isEmpty();
    auto set = [&](std::uint8_t type, const QString& value) {
        a.type = type;
        a.value = value;
    };
    switch (aid) {
    case UA_ATTRIBUTEID_NODEID: set(UA_TYPE_NODEID, NodeIdToText(nodeId)); break;
    case UA_ATTRIBUTEID_NODECLASS: set(UA_TYPE_INT32, attr("NodeClass")); break;
    case UA_ATTRIBUTEID_BROWSENAME: set(UA_TYPE_QUALIFIEDNAME, attr("BrowseName")); break;
    case UA_ATTRIBUTEID_DISPLAYNAME: set(UA_TYPE_LOCALIZEDTEXT, Or(attr("DisplayName"), attr("BrowseName"))); break;
    case UA_ATTRIBUTEID_DESCRIPTION: set(UA_TYPE_LOCALIZEDTEXT, attr("Description")); break;
    // Zero tells clients that no attribute is writable by way of the mask, in line with Write,
    // which takes the Value alone.
    case UA_ATTRIBUTEID_WRITEMASK:
    case UA_ATTRIBUTEID_USERWRITEMASK: set(UA_TYPE_UINT32, QStringLiteral("0")); break;
    case UA_ATTRIBUTEID_ISABSTRACT: set(UA_TYPE_BOOLEAN, attr("IsAbstract")); break;
    case UA_ATTRIBUTEID_SYMMETRIC: set(UA_TYPE_BOOLEAN, attr("Symmetric")); break;
    case UA_ATTRIBUTEID_INVERSENAME: set(UA_TYPE_LOCALIZEDTEXT, attr("InverseName")); break;
    case UA_ATTRIBUTEID_EVENTNOTIFIER: set(UA_TYPE_BYTE, attr("EventNotifier")); break;
    case UA_ATTRIBUTEID_EXECUTABLE: set(UA_TYPE_BOOLEAN, attr("Executable")); break;
    case UA_ATTRIBUTEID_USEREXECUTABLE: set(UA_TYPE_BOOLEAN, attr("UserExecutable")); break;
    case UA_ATTRIBUTEID_DATATYPEDEFINITION: set(UA_TYPE_BOOLEAN, attr("DataTypeDefinition")); break;
    case UA_ATTRIBUTEID_PERMISSIONS: set(UA_TYPE_BOOLEAN, attr("Permissions")); break;
    case UA_ATTRIBUTEID_USERPERMISSIONS: set(UA_TYPE_BOOLEAN, attr("UserPermissions")); break;
    case UA_ATTRIBUTEID_ROLEPERMISSIONS: set(UA_TYPE_BOOLEAN, attr("RolePermissions")); break;
    case UA_ATTRIBUTEID_VALUE:
    case UA_ATTRIBUTEID_DATATYPE:
    case UA_ATTRIBUTEID_VALUERANK:
    case UA_ATTRIBUTEID_ARRAYDIMENSIONS:
    case UA_ATTRIBUTEID_ACCESSLEVEL:
    case UA_ATTRIBUTEID_USERACCESSLEVEL:
    case UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL:
    case UA_ATTRIBUTEID_HISTORIZING: {
        // These attributes belong to variables, so on another node they are invalid even if an
        // attribute of that name is stored.
        if (!variable) {
            a.status = kBadAttributeIdInvalid;
            break;
        }
        const int typeNumber = StrToIntOrZero(dataType);
        switch (aid) {
        // The cast keeps the low byte, so an Argument's 296 arrives as type 40. Read recognizes
        // that DataType before it looks at the type.
        case UA_ATTRIBUTEID_VALUE:
            if (ValueGone(node))
                a.status = kBadNodeIdUnknown;
            else
                set(std::uint8_t(typeNumber), NodeValue(node));
            break;
        case UA_ATTRIBUTEID_DATATYPE: set(UA_TYPE_NODEID, QString::number(typeNumber)); break;
        case UA_ATTRIBUTEID_VALUERANK: set(UA_TYPE_INT32, Or(attr("ValueRank"), QStringLiteral("-1"))); break;
        case UA_ATTRIBUTEID_ARRAYDIMENSIONS:
            // For a scalar nothing is set, and Read reports the attribute as invalid.
            if (typeNumber & UA_VARIANT_ARRAY) {
                int n = 0;
                for (const QString& e : StoredText(node, QLatin1String("Value")).split(QStringLiteral("\\n"))) {
                    // Counts up to the first empty element: "4\n5\n" splits into "4", "5" and ""
                    // and gives 2, and an empty Value gives 0.
                    if (e.isEmpty())
                        break;
                    ++n;
                }
                set(UA_VARIANT_ARRAY | UA_TYPE_INT32, QString::number(n));
            }
            break;
        // 3 is the standard's read bit plus its write bit. Write assumes the same default, so both
        // places must change together.
        case UA_ATTRIBUTEID_ACCESSLEVEL: set(UA_TYPE_BYTE, Or(attr("AccessLevel"), QStringLiteral("3"))); break;
        case UA_ATTRIBUTEID_USERACCESSLEVEL:
            set(UA_TYPE_BYTE, Or(attr("UserAccessLevel"), QStringLiteral("3")));
            break;
        case UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL:
            set(UA_TYPE_DOUBLE, Or(attr("MinimumSamplingInterval"), QStringLiteral("-1")));
            break;
        default: set(UA_TYPE_BOOLEAN, attr("Historizing")); break;
        }
        break;
    }
    default:
        a.status = kBadAttributeIdInvalid;
        break;
    }
    return a;
}

TUaResponse TUaServices::Read(TRequest& r)
{
    // Unused fields are still read, since each read moves the position on to the next field.
    r.Double();  // maxAge
    r.U32();     // timestampsToReturn
    const std::int32_t count = r.Count(13, MaxNodesPerRequest);
    struct TItem {
        TUA_NodeId node;
        std::int32_t aid;
    };
    // The whole list is decoded before the first node is touched, so a request that breaks off
    // midway gets a fault and asks no register.
    std::vector<TItem> items;
    for (std::int32_t i = 0; i < count && !r.Failed(); ++i) {
        // Braces evaluate their initializers from left to right, which the wire order needs; as
        // function arguments the two reads could swap.
        TItem it{r.NodeId(), std::int32_t(r.U32())};
        r.String();     // indexRange
        r.Qualified();  // dataEncoding
        items.push_back(it);
    }
    if (const UA_StatusCode fault = r.ListFault(count))
        return UaFault(r.header, fault);

    QByteArray body;
    WriteInteger(r.ctx, body, count, 4);
    for (const TItem& it : items) {
        const TReadAnswer a = ReadAttribute(it.node, it.aid);
        const bool value = it.aid == UA_ATTRIBUTEID_VALUE;
        // Bit 1 is the value, 2 the status and 4 the source timestamp, so a Value carries a time
        // and other attributes do not.
        const std::uint8_t mask = value ? 7 : 3;
        if (a.status != UA_STATUSCODE_GOOD) {
            // Mask 2 sends the status alone. The failed operation must still take its place,
            // because clients match results to requests by position.
            WriteDataValue(r.ctx, body, 2, QString(), a.status, 0, 0);
            continue;
        }
        if (value && UaAttrNumber(a.node, QStringLiteral("DataType")) == kArgumentType) {
            const auto argType = std::uint8_t(StrToIntOrZero(a.node->GetAttr(QStringLiteral("ArgumentType"))));
            // Built in a buffer of its own so that an object that fails to encode leaves no
            // half-written result in the body.
            QByteArray dv;
            dv.append(char(mask));
            dv.append(char(argType));
            bool ok = true;
            if (argType & UA_VARIANT_ARRAY) {
                WriteInteger(r.ctx, dv, std::int64_t(a.node->Objects().size()), 4);
                for (const auto& object : a.node->Objects())
                    ok = ok && WriteExtensionObject(r.ctx, dv, *object) == UA_STATUSCODE_GOOD;
            } else if (!a.node->Objects().empty()) {
                ok = WriteExtensionObject(r.ctx, dv, *a.node->Objects().front()) == UA_STATUSCODE_GOOD;
            } else {
                // Byte 0 is the mask and byte 1 the Variant's type. With no object to send, the
                // type is changed to Null, which has no content after it.
                dv[1] = char(UA_TYPE_NULL);
            }
            if (!ok) {
                WriteDataValue(r.ctx, body, 2, QString(), UA_BadTypeMismatch, 0, 0);
                continue;
            }
            // Status and time must follow in this order, as the mask written first has promised
            // them.
            WriteUnsigned(r.ctx, dv, UA_STATUSCODE_GOOD, 4);
            WriteDateTime(r.ctx, dv, Now());
            body.append(dv);
            continue;
        }
        // The status was good but there is no text, so the answer is the code of
        // kBadAttributeIdInvalid.
        if (a.value.isEmpty()) {
            WriteDataValue(r.ctx, body, 2, QString(), 0x80350000, 0, 0);
            continue;
        }
        // A value that does not fit its type fails its own DataValue only.
        if (WriteDataValue(r.ctx, body, mask, a.value, UA_STATUSCODE_GOOD, a.type, std::int64_t(r.header.Timestamp))
            != UA_STATUSCODE_GOOD)
            WriteDataValue(r.ctx, body, 2, QString(), UA_BadTypeMismatch, 0, 0);
    }
    return UaResults(r.ctx, r.header, body);
}

TUaResponse TUaServices::Write(TRequest& r)
{
    const std::int32_t count = r.Count(8, MaxNodesPerRequest);
    struct TItem {
        TUA_NodeId node;
        std::int32_t aid;
        QString value;
        int type;
    };
    // Decoding comes first here too: a request that does not decode changes no node.
    std::vector<TItem> items;
    for (std::int32_t i = 0; i < count && !r.Failed(); ++i) {
        TItem it{r.NodeId(), std::int32_t(r.U32()), {}, 0};
        r.String();  // indexRange
        // The decoder fills a temporary node with the text and, in "VarTp", the type it was sent
        // with, which UaConvertForNode needs later.
        tUA_XML_NODE scratch;
        r.ctx.Fail(ReadDataValueToNode(r.ctx, r.msg, r.pos, scratch));
        it.value = scratch.GetText();
        it.type = StrToIntOrZero(scratch.GetAttr(QStringLiteral("VarTp")));
        items.push_back(it);
    }
    if (const UA_StatusCode fault = r.ListFault(count))
        return UaFault(r.header, fault);

    QByteArray body;
    WriteInteger(r.ctx, body, count, 4);
    // Operations are carried out in order and independently. If the second of three fails, the
    // first stays stored and the third is still tried. The order of the tests below decides which
    // status a client sees when several apply.
    for (const TItem& it : items) {
        tUA_XML_NODE* node = endpoint_ ? endpoint_->FindNode(NodeIdNumeric(it.node)) : nullptr;
        UA_StatusCode status = UA_STATUSCODE_GOOD;
        if (!node) {
            status = kBadNodeIdUnknown;
        } else if (it.aid != UA_ATTRIBUTEID_VALUE) {
            status = kBadNotWritable;
        } else if (StoredText(node, QLatin1String("Value")).isEmpty()) {
            status = UA_BadNothingToDo;
        } else if (!(StrToIntOrZero(Or(node->GetAttr(QStringLiteral("AccessLevel")), QStringLiteral("3"))) & ACS_Write)
                   || !(StrToIntOrZero(Or(node->GetAttr(QStringLiteral("UserAccessLevel")), QStringLiteral("3")))
                        & ACS_Write)) {
            // The write bit must be set in both levels; a level the node does not state counts as
            // 3 and allows it.
            status = kBadNotWritable;
        } else if (const std::optional<QString> value =
                       UaConvertForNode(it.value, it.type, StrToIntOrZero(node->GetAttr(QStringLiteral("DataType"))));
                   !value) {
            // A value the node's type cannot hold would break the node for every later read.
            status = UA_BadTypeMismatch;
        } else if (!ReadableBack(r.session.SendLimits, *value,
                                 StrToIntOrZero(node->GetAttr(QStringLiteral("DataType"))))) {
            // Stored, it would be a value this client could never read again.
            status = UA_BadEncodingLimitsExceeded;
        } else {
            // Stores the converted text, not the client's: "3.0" sent to an Int32 node is kept as
            // "3". The log line follows the store, so refused writes leave none.
            node->SetAttr(QStringLiteral("Value"), *value);
            LogFor(r.session, WriteLogLine(r.session, UaPrintable(UaNodeText(it.node)), UaPrintable(*value)));
        }
        WriteUnsigned(r.ctx, body, status, 4);
    }
    return UaResults(r.ctx, r.header, body);
}

}  // namespace norva
