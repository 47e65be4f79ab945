#pragma once

// Reading OPC UA TCP messages out of a text dump of captured Ethernet frames
// (the k12text form: one "|0   |xx|xx|...|" line per frame), so a recorded
// conversation can be fed to the codec away from the panel.

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace norva {

// One captured frame: the Ethernet, IPv4 and TCP headers taken as 14, 20 and
// 20 bytes as captured (network byte order), and the bytes after them.
class TTCP_Message {
public:
    static constexpr int HeaderSize = 54;

    // From one dump line; a line of another kind or of 54 bytes or fewer is not valid.
    explicit TTCP_Message(const QString& line);

    bool Valid() const { return valid_; }
    const std::array<std::uint8_t, HeaderSize>& Headers() const { return headers_; }
    const QByteArray& Payload() const { return payload_; }
    void AppendPayload(const QByteArray& more) { payload_ += more; }

    std::uint8_t IpProtocol() const { return headers_[23]; }
    std::uint16_t SourcePort() const;
    std::uint16_t DestinationPort() const;

    // "TCP 4840->51000 = ACKF." - printable bytes as themselves, the rest as ".".
    QString ToText() const;

private:
    bool valid_ = false;
    std::array<std::uint8_t, HeaderSize> headers_{};
    QByteArray payload_;
};

std::uint16_t SwapWord(std::uint16_t value);

// Fills `messages` (emptied first) with the OPC UA messages of a dump file: a
// retransmitted segment is dropped, a segment that does not start a message
// continues the last one. The number of messages, or nothing when the file
// cannot be read.
std::optional<int> LoadPacketDump(const QString& fileName, QList<TTCP_Message>& messages);

}  // namespace norva
