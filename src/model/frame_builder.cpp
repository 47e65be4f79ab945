/*
 * Checks the parts of a loop-controller frame and renders them as text, stopping at the first bad
 * value so that no partial frame is returned.
 */
#include "model/frame_builder.h"

#include "core/can_line.h"

namespace norva {

namespace {

bool IsByte(int value) { return value >= 0 && value <= 255; }

QString Hex(quint32 value, int digits) { return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper(); }

}  // namespace

TFrameText BuildFrame(const QString& prefix, int command, int b, int c, int d, const QList<int>& data)
{
    // Three 8-bit fields and a 5-bit d make up the 29 bits, hence 31 as the limit for d.
    if (!IsByte(command) || !IsByte(b) || !IsByte(c) || d < 0 || d > 31)
        return {{}, QStringLiteral("адрес кадра вне диапазона (%1, %2, %3, %4)").arg(command).arg(b).arg(c).arg(d)};
    if (data.size() > kCanMaxData)
        return {{}, QStringLiteral("в кадре %1 байт данных, допустимо не более %2").arg(data.size()).arg(kCanMaxData)};
    for (int value : data) {
        if (!IsByte(value))
            return {{}, QStringLiteral("значение %1 вне 0..255").arg(value)};
    }
    QString text = prefix + Hex(PackCanId(quint8(command), quint8(b), quint8(c), quint8(d)), 8) +
                   QString::number(data.size());
    // Padding to two digits keeps the bytes apart: 10 and 255 give 0AFF.
    for (int value : data)
        text += Hex(quint32(value), 2);
    return {text, {}};
}

}  // namespace norva
