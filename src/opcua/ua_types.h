#pragma once

// Value types and text helpers shared by the OPC UA stack.

#include "opcua/ua_node_id.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace norva {

// An integer text as the stack reads numbers out of texts: leading blanks, an
// optional sign, decimal digits or hexadecimal ones after "$" or "0x"; 32-bit
// signed. Nothing for anything else.
std::optional<int> UA_StrToInt(QStringView text);
// The same, 0 where UA_StrToInt gives nothing.
int StrToIntOrZero(QStringView text);
// A decimal or exponent number text; nothing for anything else.
std::optional<double> UA_StrToFloat(QStringView text);
// A double as the trace and the Variant texts show it: up to 15 significant
// digits, "1.5", "100", "1E20", "1E-5".
QString UA_FloatToText(double value);

// 1-based position of `sub` in `text` at or after the 1-based `start`; -1 when absent.
int PosFrom(QStringView sub, QStringView text, int start);

// Field `index` (from 0) of a delimited text. `position` is a running 1-based
// position that a caller keeps to walk the text with index 0; with `collapse`
// and a one-character delimiter, runs of the delimiter count as one while the
// fields before the index are skipped.
QString ExtractField(QStringView text, int index, QStringView delimiter, int* position = nullptr,
                     bool collapse = false);

// The panel's clock; tests give a fixed one.
using UA_Clock = std::function<QDateTime()>;
// 100-ns ticks since 1601-01-01 00:00 UTC, in whole milliseconds. An empty
// clock reads the system clock.
std::int64_t UA_DateTimeNow(const UA_Clock& clock = {});
constexpr std::int64_t UA_DateTimeUnixEpoch = 116444736000000000;

// The OPC UA Argument structure plus the default value its descriptor gives.
class TUA_ArgumentBinary {
public:
    // From "name\datatype\default\valuerank\arraydimensions\description";
    // nothing when the data type is not a NodeId text or a Float or Double
    // default is not a number.
    static std::unique_ptr<TUA_ArgumentBinary> Create(const QString& descriptor);

    QString Name;
    TUA_NodeId DataType;
    bool HasDefault = false;
    std::int64_t DefaultInt = 0;
    double DefaultReal = 0;
    QString DefaultText;
    std::int32_t ValueRank = -1;
    // Written as the element count of an ArrayDimensions array without elements.
    std::int32_t ArrayDimensions = 0;
    QString Description;
};

// An ExtensionObject made from a descriptor "typeid\encoding\body"; the body
// is an Argument for type id 298. The value fields serve the built-in type ids
// the writer knows.
class TUA_ExtensionObject {
public:
    static constexpr std::uint32_t ArgumentEncodingId = 298;

    // Nothing for a descriptor without "\", a TypeId that is not a NodeId text
    // or an Argument body that cannot be made.
    static std::unique_ptr<TUA_ExtensionObject> Create(const QString& descriptor);

    TUA_NodeId TypeId;
    std::uint8_t Encoding = 0;
    std::unique_ptr<TUA_ArgumentBinary> Argument;
    std::int64_t IntValue = 0;
    double RealValue = 0;
    TUA_NodeId NodeValue;
    // Types 12 and 15; for 20 "ns:name", for 21 "locale:text".
    QString TextValue;
};

}  // namespace norva
