#pragma once

#include <QList>
#include <QString>

namespace norva {

// A loop-controller frame as the co-processor reads it: prefix, the 29-bit
// identifier in 8 upper-case hex digits, the number of data bytes in decimal,
// then two upper-case hex digits per byte. No line end; the serial link adds it.
struct TFrameText {
    QString text;
    QString error;  // why no frame was made; empty when `text` holds one
    bool Ok() const { return error.isEmpty(); }
};

// Every identifier field and data byte must lie in 0..255 (the channel in
// 0..31) and at most 8 bytes fit; anything else is refused, never written.
TFrameText BuildFrame(const QString& prefix, int command, int b, int c, int d, const QList<int>& data);

}  // namespace norva
