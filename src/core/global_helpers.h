#pragma once

#include <QString>

namespace norva {

// Spoken phrases of the clock announcements, written for the outside speech
// process: "+" stands before the stressed vowel; the blanks around the words
// are part of the phrases.

// Phrase of an hour given as two digits "00".."23"; empty for any other text.
QString HoursToSpeech(QStringView hour);
// Phrase of a minute 0..59; empty for any other value.
QString MinutesToSpeech(int minute);

// Bit helpers for status bytes and words; a bit number beyond the width
// changes nothing.
quint8 SetBit(quint8 bit, quint8 value);
quint16 SetBit16(quint8 bit, quint16 value);
quint8 ClearBit(quint8 bit, quint8 value);
// (value >> shift) & mask; 0 for shifts of 32 or more.
quint32 ExtractBits(quint32 value, quint8 shift, quint32 mask);

// 'true' or 'false' in single quotes: rule and settings conditions compare
// Booleans with text columns.
QString BoolToSqlText(bool value);

// Integer value of a text: decimal with an optional sign, or hexadecimal after
// a leading "$" (either letter case). Anything else, or a value outside the
// 32-bit signed range, gives 0.
int StrToIntLoose(QStringView text);
// True when StrToIntLoose reads the text as an integer.
bool IsInteger(QStringView text);

// Position (from 1) of the first character of `text` that is in `set`; 0 when none is.
int PosInCharSet(QStringView set, QStringView text);

// True when the file exists. `line` gets its first line without the line end,
// or the empty text when reading fails; it is left alone when the file is missing.
bool ReadFirstLine(const QString& path, QString* line);

}  // namespace norva
