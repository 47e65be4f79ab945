/*
 * Turns a text dump of captured frames into a list of OPC UA messages. LoadPacketDump reads the
 * file line by line and has TTCP_Message split each frame into headers and payload. The payload
 * then decides whether the frame is dropped, joined to the last message or starts a new one, so
 * the order of the lines matters.
 */
#include "opcua/tcp_debug.h"

#include <QFile>
#include <QTextStream>

namespace norva {
namespace {

const QString kLineStart = QStringLiteral("|0   |");

bool StartsMessage(const QByteArray& payload)
{
    static const char* const kinds[] = {"HEL", "ACK", "OPN", "CLO", "MSG", "ERR"};
    for (const char* kind : kinds) {
        if (payload.startsWith(kind))
            return true;
    }
    return false;
}

}  // namespace

TTCP_Message::TTCP_Message(const QString& line)
{
    if (!line.startsWith(kLineStart))
        return;
    QByteArray bytes;
    QString digits;
    // The prefix ends with a bar, so the loop starts at the first digit of the first cell. A byte
    // is added at the bar that closes its cell; digits after the last bar are dropped.
    for (qsizetype i = kLineStart.size(); i < line.size(); ++i) {
        if (line[i] != u'|') {
            digits += line[i];
            continue;
        }
        bool ok = false;
        const uint v = digits.toUInt(&ok, 16);
        // A cell that is not a hex number still adds a zero byte, so the header offsets after it
        // do not shift.
        bytes.append(char(ok ? v : 0));
        digits.clear();
    }
    if (bytes.size() <= HeaderSize)
        return;
    for (int i = 0; i < HeaderSize; ++i)
        headers_[size_t(i)] = std::uint8_t(bytes[i]);
    payload_ = bytes.mid(HeaderSize);
    valid_ = true;
}

std::uint16_t SwapWord(std::uint16_t value) { return std::uint16_t((value >> 8) | (value << 8)); }

// The bytes are joined low first, then swapped: 12 E8 gives 0xE812 and after the swap 0x12E8, port
// 4840.
std::uint16_t TTCP_Message::SourcePort() const { return SwapWord(std::uint16_t(headers_[34] | headers_[35] << 8)); }
std::uint16_t TTCP_Message::DestinationPort() const { return SwapWord(std::uint16_t(headers_[36] | headers_[37] << 8)); }

QString TTCP_Message::ToText() const
{
    QString text = IpProtocol() == 6 ? QStringLiteral("TCP ") : QStringLiteral("--- ");
    text += QString::number(SourcePort()) + QStringLiteral("->") + QString::number(DestinationPort()) + QStringLiteral(" = ");
    for (char c : payload_) {
        const auto b = std::uint8_t(c);
        text += b >= 33 && b <= 125 ? QChar(b) : QChar(u'.');
    }
    return text;
}

std::optional<int> LoadPacketDump(const QString& fileName, QList<TTCP_Message>& messages)
{
    messages.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    QTextStream in(&file);
    QByteArray previous;
    bool havePrevious = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.startsWith(kLineStart))
            continue;
        TTCP_Message message(line);
        // Covers lines that are not valid as well, since their payload stays empty.
        if (message.Payload().isEmpty())
            continue;
        const QByteArray payload = message.Payload();
        if (havePrevious && payload == previous)
            continue;
        if (!StartsMessage(payload)) {
            if (!messages.isEmpty())
                messages.last().AppendPayload(payload);
        } else {
            messages.append(message);
        }
        previous = payload;
        havePrevious = true;
    }
    return int(messages.size());
}

}  // namespace norva
