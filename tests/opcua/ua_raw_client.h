#pragma once

// A blocking client socket on loopback for tests and benchmarks that play an
// outside client from a thread of their own (the panel's GUI thread being
// another process, or busy serving): OPC UA frames and Modbus answers.

#include "opcua/ua_server_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace norva::ua_wire {

// A blocking TCP client on loopback; sends and receives give up after 10 s.
class TRawSocket {
public:
    explicit TRawSocket(quint16 port, int receiveBuffer = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // A bound for a busy machine's slowest answer, not a timing.
        timeval limit{30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TRawSocket() { close(fd_); }
    TRawSocket(const TRawSocket&) = delete;
    TRawSocket& operator=(const TRawSocket&) = delete;

    bool Connected() const { return connected_; }
    bool Send(const QByteArray& bytes)
    {
        return send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // The next whole OPC UA frames, until `count` have come; fewer when the server closed.
    std::vector<TFrame> Frames(size_t count)
    {
        while (Split(pending_).size() < count) {
            char chunk[4096];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            pending_.append(chunk, qsizetype(n));
        }
        std::vector<TFrame> frames = Split(pending_);
        qsizetype used = 0;
        for (const TFrame& f : frames)
            used += f.wireSize;
        pending_.remove(0, used);  // a frame begun stays for the next call
        return frames;
    }
    // One Modbus answer, by its MBAP length; empty when the server closed.
    QByteArray ModBusAnswer()
    {
        QByteArray out;
        while (out.size() < 7 || out.size() < 6 + ((quint8(out[4]) << 8) | quint8(out[5]))) {
            char byte = 0;
            if (recv(fd_, &byte, 1, 0) != 1)
                return {};
            out.append(byte);
        }
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    QByteArray pending_;
};

// Hello, OpenSecureChannel, CreateSession and ActivateSession: the session id, 0 when refused.
inline std::uint32_t Session(TRawSocket& s, std::uint32_t* channelOut = nullptr, const QByteArray& hello = Hello())
{
    if (!s.Send(hello + Open(0)))
        return 0;
    const std::vector<TFrame> open = s.Frames(2);
    if (open.size() < 2 || open[1].type != "OPNF")
        return 0;
    const std::uint32_t channel = open[1].channelId;
    if (channelOut)
        *channelOut = channel;
    if (!s.Send(Msg(channel, 461, 0, CreateSessionBody())))
        return 0;
    const std::vector<TFrame> created = s.Frames(1);
    if (created.empty() || created[0].typeId != 464 || created[0].body.size() < 4)
        return 0;
    // The session id's NodeId: two-byte or four-byte form.
    const QByteArray& b = created[0].body;
    const std::uint32_t id = b[0] == 0 ? quint8(b[1]) : quint8(b[2]) | (quint8(b[3]) << 8);
    if (!s.Send(Msg(channel, 467, id, ActivateAnonymous(), 3)))
        return 0;
    const std::vector<TFrame> activated = s.Frames(1);
    return !activated.empty() && activated[0].typeId == 470 ? id : 0;
}

}  // namespace norva::ua_wire
