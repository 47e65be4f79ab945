/*
 * Builds the upper-case hex fields of an SMS for the modem. BuildSmsPdu checks the destination
 * first and then joins fixed octets, address, length and text, while the SMS centre's field comes
 * separately from EncodePduPhone. The functions share no state, and a refusal travels back as the
 * error text of the result.
 */
#include "devices/sms_text.h"

#include <algorithm>

namespace norva {
namespace {

bool IsAsciiDigits(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; });
}

QString Hex2(uint value)
{
    // The mask keeps the low octet, so WideToUcs2Hex may pass a whole UTF-16 unit: 0x0416 gives
    // "16".
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

// Semi-octets: the characters of each pair written second first.
QString SwapPairs(QStringView text)
{
    QString swapped;
    swapped.reserve(text.size());
    // An odd last character would be dropped, so callers pad to an even length first: "1979"
    // becomes "9197".
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        swapped += text[i + 1];
        swapped += text[i];
    }
    return swapped;
}

TSmsPduResult Refused(QString error)
{
    return TSmsPduResult{QString(), std::move(error)};
}

}  // namespace

QString WideToUcs2Hex(QStringView text)
{
    QString hex;
    hex.reserve(text.size() * 4);
    for (QChar c : text) {
        hex += Hex2(c.unicode() >> 8);
        hex += Hex2(c.unicode());
    }
    return hex;
}

TSmsPduResult EncodePduPhone11(QStringView destination)
{
    if (destination.size() != 12 || destination.front() != u'+' ||
        !IsAsciiDigits(destination.mid(1))) {
        return Refused(QStringLiteral("Номер телефона должен быть в виде +XXXXXXXXXXX (11 цифр): ")
                       + destination.toString());
    }
    // "19" swaps into the type octet 91 (international); "F" fills the last octet.
    QString digits = QStringLiteral("19");
    digits += destination.mid(1);
    digits += u'F';
    return TSmsPduResult{QStringLiteral("0B") + SwapPairs(digits), QString()};
}

TSmsPduResult EncodePduPhone(QStringView centre)
{
    if (centre.isEmpty())
        return TSmsPduResult{QStringLiteral("00"), QString()};
    if (!IsAsciiDigits(centre)) {
        return Refused(QStringLiteral("Номер SMS-центра должен состоять только из цифр: ")
                       + centre.toString());
    }
    QString digits = QStringLiteral("19");
    digits += centre;
    // SwapPairs needs whole pairs, so an odd number gets a filler.
    if (centre.size() % 2 != 0)
        digits += u'F';
    // The length counts octets with the type octet included: 11 digits make 2 + 11 + 1 = 14
    // characters, hence "07". The destination's "0B" counts digits instead.
    return TSmsPduResult{Hex2(uint(digits.size() / 2)) + SwapPairs(digits), QString()};
}

TSmsPduResult BuildSmsPdu(QStringView destination, QStringView message)
{
    TSmsPduResult address = EncodePduPhone11(destination);
    if (!address.ok())
        return address;
    const QString userData = WideToUcs2Hex(message);
    // User data length: two octets per UTF-16 unit; fits its one octet up to
    // kMaxUcs2Units, and the GSM manager sends nothing longer.
    return TSmsPduResult{QStringLiteral("0100") + address.pdu + QStringLiteral("0008") +
                             Hex2(uint(userData.size() / 2)) + userData,
                         QString()};
}

int TpduOctets(QStringView tpdu)
{
    // Two hex digits make one octet. The centre's field is not part of this length.
    return int(tpdu.size() / 2);
}

}  // namespace norva
