#pragma once

// What the core and other managers need of device-link managers that are
// reached through the registry. Until a manager exists its slot holds a
// placeholder that implements none of these, and callers skip the call.

#include "core/manager_code.h"

#include <QString>

namespace norva {

// The archive's codes (slot 3, TArchiveManager); the core's senders need them too.
enum class TArchiveCode {
    AccessText = 1,  // from the password manager
    EventText = 2,   // an event's expanded log text, from the template manager
    Clear = 3,
};

// The speech output's codes (slot 4, TSoundManager); the core's senders need them too.
enum class TSoundCode {
    Break = 0,
    SpeakTemplate = 1,      // the context's "soundMsgTemplate"
    SpeakFirstMessage = 2,  // "reset" and the sound text of the first message tile
    SpeakText = 3,          // the text itself
    Reset = 99,
};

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
