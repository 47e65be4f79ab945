#pragma once

#include <QString>

namespace norva {

// Hexadecimal texts of an SMS in the modem's PDU mode: every message UCS2,
// every address international, a destination of exactly 11 digits, no
// validity period and no user-data header.

// The most UTF-16 units one UCS2 message carries (140 octets of user data).
// Longer messages are built all the same; the GSM manager refuses them.
constexpr int kMaxUcs2Units = 70;

// A built hexadecimal field, or why it was refused (an operator text).
struct TSmsPduResult {
    QString pdu;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// 4 upper-case hex digits per UTF-16 unit, high byte first; a character outside
// the basic plane is written as its two surrogate units.
QString WideToUcs2Hex(QStringView text);

// Destination address field ("0B91" and 6 octets of semi-octets) of a number
// written "+" and 11 digits. Any other form is refused: the field always
// announces 11 digits and would address someone else.
TSmsPduResult EncodePduPhone11(QStringView destination);

// SMS centre address field of a number of digits without "+"; "00" for the
// empty number, which leaves the modem's stored centre in use. A number with
// anything but digits is refused.
TSmsPduResult EncodePduPhone(QStringView centre);

// SMS-SUBMIT TPDU of a UCS2 message to `destination` (refused as EncodePduPhone11 refuses).
TSmsPduResult BuildSmsPdu(QStringView destination, QStringView message);

// Length in octets of a TPDU, as "AT+CMGS=" expects it.
int TpduOctets(QStringView tpdu);

}  // namespace norva
