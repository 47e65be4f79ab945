#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace norva {

// A GUID as 16 bytes in the order of the OPC UA Binary encoding: Data1, Data2
// and Data3 little-endian, then eight bytes (the fourth text group is the
// little-endian value of bytes 8 and 9).
struct UA_Guid {
    std::array<std::uint8_t, 16> bytes{};

    std::uint32_t Data1() const;
    std::uint16_t Data2() const;
    std::uint16_t Data3() const;
    std::uint16_t Data4() const;

    bool operator==(const UA_Guid&) const = default;
};

// "{01234567-89AB-CDEF-0123-456789ABCDEF}", upper-case.
QString GuidToText(const UA_Guid& guid);
bool GuidEquals(const UA_Guid& a, const UA_Guid& b);
void GuidClear(UA_Guid& guid);

// An OPC UA NodeId: a value that compares and hashes by namespace, kind and
// identifier, so the address space keys its nodes by it rather than by text.
class TUA_NodeId {
public:
    enum Kind : std::int32_t { Numeric = 0, String = 1, Guid = 2, Opaque = 3 };

    // The null NodeId: numeric 0 in namespace 0.
    TUA_NodeId() = default;

    static TUA_NodeId CreateNumeric(std::uint32_t id, std::uint16_t ns = 0);
    // The identifier as it goes on the wire (UTF-8 for a String, raw bytes for a ByteString).
    static TUA_NodeId CreateString(const QByteArray& text, std::uint16_t ns = 0);
    static TUA_NodeId CreateGuid(const UA_Guid& guid, std::uint16_t ns = 0);
    static TUA_NodeId CreateOpaque(const QByteArray& bytes, std::uint16_t ns = 0);
    // From the text form of NodeIdToText; nothing for a namespace part that is
    // not an integer, an empty text or a numeric identifier beyond 2147483647.
    static std::optional<TUA_NodeId> CreateFromText(const QString& text);

    void SetNumeric(std::uint32_t id);
    void SetString(const QByteArray& text);
    void SetOpaque(const QByteArray& bytes);
    void SetGuid(const UA_Guid& guid);

    bool IsNull() const { return kind_ == Numeric && numeric_ == 0; }

    std::uint16_t Namespace() const { return ns_; }
    Kind IdKind() const { return kind_; }
    std::uint32_t NumericId() const { return numeric_; }
    const QByteArray& TextId() const { return text_; }
    const UA_Guid& GuidId() const { return guid_; }

    bool operator==(const TUA_NodeId&) const = default;

private:
    std::uint16_t ns_ = 0;
    Kind kind_ = Numeric;
    std::uint32_t numeric_ = 0;
    QByteArray text_;
    UA_Guid guid_;
};

size_t qHash(const TUA_NodeId& id, size_t seed = 0) noexcept;

// "85", "2:5566", "\name\", "{GUID}", "\41FF\" (ByteString in hexadecimal).
QString NodeIdToText(const TUA_NodeId& node);
// The number of a numeric NodeId, 0 for the other kinds.
std::uint32_t NodeIdNumeric(const TUA_NodeId& node);

}  // namespace norva
