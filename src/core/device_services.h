#pragma once

// What the core and other managers need of device-link managers that are
// reached through the registry. Until a manager exists its slot holds a
// placeholder that implements none of these, and callers skip the call.

#include <QString>

namespace norva {

// The UDP peer link (slot 20) as senders to peers and the upper level see it.
class IUdpSender {
public:
    virtual ~IUdpSender() = default;
    virtual void SendTo(const QString& address, const QString& text) = 0;
    virtual void BroadcastAddressed(const QString& address, const QString& text) = 0;
};

// The TCP link (slot 19): every line sent to the co-processor is mirrored to its clients.
class ITcpMirror {
public:
    virtual ~ITcpMirror() = default;
    virtual void SendToAllClients(const QString& text) = 0;
};

// The GSM manager (slot 16): modem replies arrive through the serial link.
class IGsmReplies {
public:
    virtual ~IGsmReplies() = default;
    virtual void ParseReply(const QString& text) = 0;
};

}  // namespace norva
