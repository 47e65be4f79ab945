#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

namespace norva {

// 29-bit extended CAN identifier of the loop controllers:
// code in bits 21..28, sub id (device address) in 13..20, system id in 5..12,
// loop channel in 0..4 (only bits 0 and 1 are meaningful when read back).
quint32 PackCanId(quint8 code, quint8 subId, quint8 sysId, quint8 channel);

quint8 ExtractCanCode(quint32 id);
quint8 ExtractCanSubId(quint32 id);
quint8 ExtractCanSysId(quint32 id);
quint8 ExtractCanShnum(quint32 id);

// The most data bytes one frame carries.
constexpr int kCanMaxData = 8;

// Reads one CAN text line of the co-processor: kind letter, 8 hex digits of
// identifier, one hex digit of length, then two hex digits per data byte.
// Leading blanks are skipped. True when the identifier and the length were
// read. At most kCanMaxData bytes are stored into `data`; reading stops at the
// first pair that is not hexadecimal, and the bytes not read keep the caller's
// values. The kind, identifier and length are stored as soon as each is read.
bool ParseCanLine(QStringView line, quint32* id, quint8* length, quint8 data[kCanMaxData],
                  QString* kind);

// Writes a CAN text line: the kind letter, the identifier as 8 upper-case hex
// digits, the byte count as one decimal digit and two upper-case hex digits per
// byte. No line end: the serial link appends it. A count outside 0..8 is
// clamped, so a faulty caller cannot announce more bytes than a frame holds.
QString FormatCanLine(QChar kind, quint32 id, const quint8* data, int count);
QString FormatCanLine(QChar kind, quint32 id, const QByteArray& data);

}  // namespace norva
