#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace norva {

// Pieces of the modem's reply lines that the GSM manager acts on. Pure
// functions over one line (with its first line feed already removed).

// UCS2 hexadecimal text, four digits per UTF-16 unit, high byte first; every
// group must start with "0" and a shorter rest is ignored. Nothing when a group
// does not qualify; an empty text when there is no complete group.
std::optional<QString> DecodeUcs2Hex(QStringView hex);

// The SMS centre number of a "+CSCA: " reply: the digits of the quoted number
// without its "+". Nothing for any other line or when the quote holds more
// than a "+" and digits.
std::optional<QString> CentreNumberOfReply(QStringView line);

// The quoted text of a USSD answer "+CUSD: 0, "...", <coding>".
std::optional<QString> UssdTextOfReply(QStringView line);

// The amount of the operator's balance answer, a USSD text that starts with
// "V" in a fixed layout: the amount follows the first twelve characters of the
// text and 56 characters of wording close the line. Nothing for any other line.
std::optional<QString> BalanceOfReply(QStringView line);

}  // namespace norva
