/*
 * Makes OPC UA node identifiers and GUIDs, parses identifiers from text, writes them as text and
 * hashes them for use as keys. A GUID stays in its wire byte order throughout, and the helpers at
 * the top convert between that order and the text groups. The Create functions start from a null
 * id, and the setters clear the fields that the new kind does not use. Equality compares all
 * fields while the hash takes the ones in use, so the two agree because of that clearing.
 */
#include "opcua/ua_node_id.h"

#include "opcua/ua_types.h"

#include <QHash>

namespace norva {
namespace {

std::uint16_t Le16(const std::array<std::uint8_t, 16>& b, int at)
{
    return std::uint16_t(b[at] | (b[at + 1] << 8));
}

QString Hex(std::uint64_t value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

// A hexadecimal group of a GUID text; 0 when it is not hexadecimal.
std::uint32_t HexGroup(QStringView text)
{
    bool ok = false;
    const std::uint32_t v = text.toUInt(&ok, 16);
    return ok ? v : 0;
}

// Tests the length and the punctuation, not the digits: 32 digits, four hyphens and two braces
// make 38. A group that is not hexadecimal passes here and becomes 0 in HexGroup.
bool IsGuidText(QStringView t)
{
    return t.size() == 38 && t.front() == u'{' && t.back() == u'}' && t[9] == u'-' && t[14] == u'-' && t[19] == u'-'
           && t[24] == u'-';
}

UA_Guid GuidFromText(QStringView t)
{
    UA_Guid g;
    const std::uint32_t d1 = HexGroup(t.mid(1, 8));
    const std::uint32_t d2 = HexGroup(t.mid(10, 4));
    const std::uint32_t d3 = HexGroup(t.mid(15, 4));
    const std::uint32_t d4 = HexGroup(t.mid(20, 4));
    // Lowest byte first: the group "01234567" is stored as 67 45 23 01. The next three groups are
    // swapped the same way.
    for (int i = 0; i < 4; ++i)
        g.bytes[i] = std::uint8_t(d1 >> (8 * i));
    g.bytes[4] = std::uint8_t(d2);
    g.bytes[5] = std::uint8_t(d2 >> 8);
    g.bytes[6] = std::uint8_t(d3);
    g.bytes[7] = std::uint8_t(d3 >> 8);
    g.bytes[8] = std::uint8_t(d4);
    g.bytes[9] = std::uint8_t(d4 >> 8);
    // The last group is stored in text order, two digits to a byte, starting at offset 25 behind
    // the fourth hyphen.
    for (int i = 0; i < 6; ++i)
        g.bytes[10 + i] = std::uint8_t(HexGroup(t.mid(25 + 2 * i, 2)));
    return g;
}

// Two digits make a byte, and a pair that is not hexadecimal becomes 0. With an odd count the last
// digit is a byte of its own: "41F" gives 41 0F.
QByteArray BytesFromHex(QStringView t)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < t.size(); i += 2)
        bytes.append(char(HexGroup(t.mid(i, 2))));
    return bytes;
}

// True for an empty text too; CreateFromText then refuses it, because toInt fails on it.
bool AllDigits(QStringView t)
{
    for (QChar c : t) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

}  // namespace

std::uint32_t UA_Guid::Data1() const
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
           | std::uint32_t(bytes[3]) << 24;
}
std::uint16_t UA_Guid::Data2() const { return Le16(bytes, 4); }
std::uint16_t UA_Guid::Data3() const { return Le16(bytes, 6); }
std::uint16_t UA_Guid::Data4() const { return Le16(bytes, 8); }

QString GuidToText(const UA_Guid& g)
{
    QString tail;
    for (int i = 10; i < 16; ++i)
        tail += Hex(g.bytes[i], 2);
    return u'{' + Hex(g.Data1(), 8) + u'-' + Hex(g.Data2(), 4) + u'-' + Hex(g.Data3(), 4) + u'-' + Hex(g.Data4(), 4)
           + u'-' + tail + u'}';
}

bool GuidEquals(const UA_Guid& a, const UA_Guid& b) { return a == b; }
void GuidClear(UA_Guid& guid) { guid.bytes.fill(0); }

TUA_NodeId TUA_NodeId::CreateNumeric(std::uint32_t id, std::uint16_t ns)
{
    TUA_NodeId n;
    n.ns_ = ns;
    n.numeric_ = id;
    return n;
}

TUA_NodeId TUA_NodeId::CreateString(const QByteArray& text, std::uint16_t ns)
{
    TUA_NodeId n;
    n.ns_ = ns;
    n.SetString(text);
    return n;
}

TUA_NodeId TUA_NodeId::CreateGuid(const UA_Guid& guid, std::uint16_t ns)
{
    TUA_NodeId n;
    n.ns_ = ns;
    n.SetGuid(guid);
    return n;
}

TUA_NodeId TUA_NodeId::CreateOpaque(const QByteArray& bytes, std::uint16_t ns)
{
    TUA_NodeId n;
    n.ns_ = ns;
    n.SetOpaque(bytes);
    return n;
}

std::optional<TUA_NodeId> TUA_NodeId::CreateFromText(const QString& text)
{
    std::uint16_t ns = 0;
    QStringView id = text;
    const qsizetype colon = text.indexOf(u':');
    // A colon at the very end separates nothing, so "abc:" stays whole and becomes a String
    // identifier.
    if (colon >= 0 && colon + 1 < text.size()) {
        const std::optional<int> n = UA_StrToInt(QStringView(text).left(colon));
        if (!n)
            return std::nullopt;
        ns = std::uint16_t(*n);
        id = QStringView(text).mid(colon + 1);
    }
    // The order of the tests decides the kind: braces, then backslashes, then digits, and what is
    // left is a String.
    if (IsGuidText(id))
        return CreateGuid(GuidFromText(id), ns);
    if (id.size() > 2 && id.front() == u'\\' && id.back() == u'\\')
        return CreateOpaque(BytesFromHex(id.mid(1, id.size() - 2)), ns);
    if (AllDigits(id)) {
        bool ok = false;
        // The signed conversion sets the upper bound of 2147483647, though the id itself holds 32
        // unsigned bits.
        const int v = id.toInt(&ok);
        if (!ok)
            return std::nullopt;
        return CreateNumeric(std::uint32_t(v), ns);
    }
    return CreateString(id.toUtf8(), ns);
}

// The unused fields must be emptied: the defaulted operator== compares them as well, and a
// leftover text would make two equal numeric ids differ. The namespace is kept.
void TUA_NodeId::SetNumeric(std::uint32_t id)
{
    kind_ = Numeric;
    numeric_ = id;
    text_.clear();
    guid_ = {};
}

void TUA_NodeId::SetString(const QByteArray& text)
{
    kind_ = String;
    numeric_ = 0;
    text_ = text;
    guid_ = {};
}

void TUA_NodeId::SetOpaque(const QByteArray& bytes)
{
    // SetString sets the kind to String, so the kind has to be overwritten after it.
    SetString(bytes);
    kind_ = Opaque;
}

void TUA_NodeId::SetGuid(const UA_Guid& guid)
{
    kind_ = Guid;
    numeric_ = 0;
    text_.clear();
    guid_ = guid;
}

size_t qHash(const TUA_NodeId& id, size_t seed) noexcept
{
    switch (id.IdKind()) {
    case TUA_NodeId::Numeric:
        return qHashMulti(seed, id.Namespace(), id.NumericId());
    case TUA_NodeId::Guid:
        return qHashMulti(seed, id.Namespace(), int(id.IdKind()),
                          QByteArrayView(reinterpret_cast<const char*>(id.GuidId().bytes.data()), 16));
    default:
        // String and Opaque ids both keep their bytes in the text field; hashing the kind tells
        // apart two that hold the same bytes.
        return qHashMulti(seed, id.Namespace(), int(id.IdKind()), id.TextId());
    }
}

QString NodeIdToText(const TUA_NodeId& node)
{
    QString text;
    if (node.Namespace() != 0)
        text = QString::number(node.Namespace()) + u':';
    switch (node.IdKind()) {
    case TUA_NodeId::Numeric:
        return text + QString::number(node.NumericId());
    case TUA_NodeId::String:
        return text + u'\\' + QString::fromUtf8(node.TextId()) + u'\\';
    case TUA_NodeId::Guid:
        return text + GuidToText(node.GuidId());
    case TUA_NodeId::Opaque:
        return text + u'\\' + QString::fromLatin1(node.TextId().toHex().toUpper()) + u'\\';
    }
    return text;
}

std::uint32_t NodeIdNumeric(const TUA_NodeId& node)
{
    return node.IdKind() == TUA_NodeId::Numeric ? node.NumericId() : 0;
}

}  // namespace norva
