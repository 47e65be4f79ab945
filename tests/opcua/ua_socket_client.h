#pragma once

// An OPC UA client on a loopback socket for tests that run the manager: what
// it sent, what came back, and the steps to an activated session.

#include "support/wait.h"
#include "ua_server_wire.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <vector>

namespace norva::ua_wire {

// A client socket and what the server sent it.
class TSocketClient {
public:
    TSocketClient(const QString& address, quint16 port)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress(address), port);
    }
    bool Connected() { return test::WaitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }); }
    bool Closed()
    {
        return test::WaitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }
    // Sends and waits for `frames` more whole frames.
    std::vector<TFrame> Exchange(const QByteArray& bytes, size_t frames = 1)
    {
        const size_t before = Split(received).size();
        socket.write(bytes);
        test::WaitUntil([&] { return Split(received).size() >= before + frames; });
        auto all = Split(received);
        return std::vector<TFrame>(all.begin() + qsizetype(std::min(before, all.size())), all.end());
    }
    TFrame Request(std::uint32_t type, std::uint32_t token, const QByteArray& body = {})
    {
        const auto f = Exchange(Msg(channel, type, token, body));
        return f.empty() ? TFrame() : f.back();
    }
    std::uint32_t Open()
    {
        Exchange(Hello());
        const auto f = Exchange(ua_wire::Open(0));
        channel = f.empty() ? 0 : f.back().channelId;
        return channel;
    }
    // A channel and an activated anonymous session, with the given id.
    bool Session(std::uint32_t id, double timeoutMs = 1200000)
    {
        return Open() != 0 && Request(461, 0, CreateSessionBody("session", timeoutMs)).typeId == 464u
               && Request(467, id, ActivateAnonymous()).typeId == 470u;
    }
    bool Live() const { return socket.state() == QAbstractSocket::ConnectedState; }

    QTcpSocket socket;
    QByteArray received;
    std::uint32_t channel = 0;
};

}  // namespace norva::ua_wire
