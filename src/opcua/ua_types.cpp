/*
 * Turns texts into numbers, numbers into texts, and backslash-separated descriptors into Argument
 * and ExtensionObject values. ExtractField is the walker behind the Argument descriptor: called
 * with index 0 and a running 1-based position, it returns the next field and moves the position
 * past the delimiter. TUA_ExtensionObject::Create splits off the type id and the encoding itself
 * and hands the rest to TUA_ArgumentBinary::Create, whose failure makes the whole object fail.
 */
#include "opcua/ua_types.h"

#include "core/text_utils.h"

#include <QLocale>

namespace norva {

std::optional<int> UA_StrToInt(QStringView text)
{
    while (!text.isEmpty() && text.front() == u' ')
        text = text.mid(1);
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    bool hex = false;
    if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        hex = true;
        text = text.mid(2);
    } else if (text.startsWith(u'$')) {
        hex = true;
        text = text.mid(1);
    }
    // One sign is already consumed, so a text such as "--5" or "$-5" would otherwise hand a second
    // one to the core parser.
    if (text.isEmpty() || text.front() == u'-' || text.front() == u'+')
        return std::nullopt;
    // Core reads decimal with a sign and hexadecimal after "$"; the rest is ours.
    const QString core = (hex ? QStringLiteral("$") : negative ? QStringLiteral("-") : QString()) + text.toString();
    if (!IsInteger(core))
        return std::nullopt;
    const int v = StrToIntLoose(core);
    // The core text of a hexadecimal number carries no sign, so it is applied here: "-0x10" is
    // read as "$10", 16, and returned as -16.
    return hex && negative ? -v : v;
}

int StrToIntOrZero(QStringView text) { return UA_StrToInt(text).value_or(0); }

std::optional<double> UA_StrToFloat(QStringView text)
{
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return v;
}

QString UA_FloatToText(double value)
{
    QString text = QString::number(value, 'g', 15);
    const qsizetype e = text.indexOf(u'e');
    if (e < 0)
        return text;
    // "1e+20" -> "1E20", "1e-05" -> "1E-5".
    QString exponent = text.mid(e + 1);
    const bool negative = exponent.startsWith(u'-');
    // Qt puts a sign after the "e" in either direction, so one character goes in both cases; "-05"
    // becomes "05" and the loop leaves "5".
    exponent = exponent.mid(1);
    while (exponent.size() > 1 && exponent.front() == u'0')
        exponent.remove(0, 1);
    return text.left(e) + u'E' + (negative ? QStringLiteral("-") : QString()) + exponent;
}

int PosFrom(QStringView sub, QStringView text, int start)
{
    // A start below 1 would become a negative index, which Qt counts from the end of the text.
    if (start < 1 || sub.isEmpty())
        return -1;
    const qsizetype at = text.indexOf(sub, start - 1);
    return at < 0 ? -1 : int(at + 1);
}

QString ExtractField(QStringView text, int index, QStringView delimiter, int* position, bool collapse)
{
    int start = position ? *position : 1;
    const int length = int(text.size());
    // A position past the end gives an empty field and stays where it is, so a walk over missing
    // trailing fields keeps getting empty texts.
    if (start > length || delimiter.isEmpty())
        return {};
    if (start < 1)
        start = 1;
    const int dlen = int(delimiter.size());
    for (int count = 0;; ++count) {
        const int p = PosFrom(delimiter, text, start);
        if (p < 0) {
            if (position)
                *position = length + 1;
            return count == index ? text.mid(start - 1).toString() : QString();
        }
        if (count == index) {
            if (position)
                *position = p + dlen;
            return text.mid(start - 1, p - start).toString();
        }
        int next = p + dlen;
        if (collapse && dlen == 1) {
            // With collapse, field 1 of "a,,b" is "b": the first comma is at 2 and `next` runs on
            // to 4. Without it `next` is 3 and field 1 is empty.
            next = p;
            while (next < length && text[next - 1] == delimiter.front())
                ++next;
        }
        start = next;
    }
}

std::int64_t UA_DateTimeNow(const UA_Clock& clock)
{
    const QDateTime now = clock ? clock() : QDateTime::currentDateTimeUtc();
    // One millisecond is 10000 ticks of 100 ns; the offset then moves the origin from 1970 to
    // 1601.
    return now.toMSecsSinceEpoch() * 10000 + UA_DateTimeUnixEpoch;
}

std::unique_ptr<TUA_ArgumentBinary> TUA_ArgumentBinary::Create(const QString& descriptor)
{
    const QStringView sep = u"\\";
    // Shared by the ExtractField calls below, so their order is the field order of the descriptor.
    int pos = 1;
    auto arg = std::make_unique<TUA_ArgumentBinary>();
    arg->Name = ExtractField(descriptor, 0, sep, &pos);
    const QString typeText = ExtractField(descriptor, 0, sep, &pos);
    const std::optional<TUA_NodeId> type = TUA_NodeId::CreateFromText(typeText);
    if (!type)
        return nullptr;
    arg->DataType = *type;
    const QString def = ExtractField(descriptor, 0, sep, &pos);
    const int typeNumber = StrToIntOrZero(typeText);
    switch (typeNumber) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 19:
        arg->HasDefault = true;
        arg->DefaultInt = StrToIntOrZero(def);
        break;
    case 10:
    case 11: {
        const std::optional<double> v = UA_StrToFloat(def);
        // An empty default field fails here too, as it is no number.
        if (!v)
            return nullptr;
        arg->HasDefault = true;
        arg->DefaultReal = *v;
        break;
    }
    case 12:
        arg->HasDefault = true;
        arg->DefaultText = def;
        break;
    default:
        break;
    }
    arg->ValueRank = StrToIntOrZero(ExtractField(descriptor, 0, sep, &pos));
    arg->ArrayDimensions = StrToIntOrZero(ExtractField(descriptor, 0, sep, &pos));
    // The description is all that remains, so it may contain backslashes itself.
    if (pos <= descriptor.size())
        arg->Description = descriptor.mid(pos - 1);
    return arg;
}

std::unique_ptr<TUA_ExtensionObject> TUA_ExtensionObject::Create(const QString& descriptor)
{
    const qsizetype first = descriptor.indexOf(u'\\');
    if (first < 0)
        return nullptr;
    const QString typeText = descriptor.left(first);
    const std::optional<TUA_NodeId> type = TUA_NodeId::CreateFromText(typeText);
    if (!type)
        return nullptr;
    auto object = std::make_unique<TUA_ExtensionObject>();
    object->TypeId = *type;
    const qsizetype second = descriptor.indexOf(u'\\', first + 1);
    const QString encoding = second < 0 ? descriptor.mid(first + 1) : descriptor.mid(first + 1, second - first - 1);
    object->Encoding = std::uint8_t(StrToIntOrZero(encoding));
    if (StrToIntOrZero(typeText) == int(ArgumentEncodingId)) {
        object->Argument = TUA_ArgumentBinary::Create(second < 0 ? QString() : descriptor.mid(second + 1));
        if (!object->Argument)
            return nullptr;
    }
    return object;
}

}  // namespace norva
