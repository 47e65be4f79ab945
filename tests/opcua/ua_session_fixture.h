/*
 * Runs a client conversation by plain function calls: request bytes go into Receive, and the bytes
 * it returns are split into frames. The constructor fills one hub with the server, services,
 * users, log and clock, and Connect makes each connection from it. A channel must be open before
 * Request is used, since Request takes the channel id from the connection; Session performs the
 * steps in that order.
 */
#pragma once

// A server connection without sockets, for the session and discovery tests.

#include "core/forms_services.h"
#include "opcua/ua_connection.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_tcp_server.h"
#include "ua_server_wire.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <memory>

namespace norva::ua_test {

// The lookups find nobody, so a login can succeed only through CheckUserPassword.
class TFakeUsers : public IPasswordManager {
public:
    bool FindById(std::int32_t, tPassWord*) const override { return false; }
    bool UsersWithLevel(std::int32_t, QList<tPassWord>*) const override { return false; }
    bool GetUsers(QList<tPassWord>*) const override { return false; }
    bool CheckUserPassword(const QString& name, const QString& password, tPassWord* user) const override
    {
        // Counted before the comparison, so refused attempts count too. The counter is mutable
        // because the interface method is const.
        ++checks;
        if (name != QStringLiteral("Дежурный") || password != QStringLiteral("s3cret-Pw"))
            return false;
        user->name = name;
        return true;
    }
    mutable int checks = 0;
};

// One server with its standard address space and the services, and the
// connections a test opens on it.
class TSessionFixture : public ::testing::Test {
protected:
    // The services need the endpoint, so it is made first. The hub and its callbacks point into
    // this fixture and are valid only while it lives.
    TSessionFixture()
    {
        server.ApplicationName = QStringLiteral(" Norva-A 3.10");
        endpoint = server.AddEndPoint(QStringLiteral("opc.tcp://127.0.0.1:4840"));
        endpoint->BuildStandardAddressSpace(true);
        endpoint->Policies << UA_PolicyNoneUri;
        services = std::make_unique<TUaServices>(endpoint, clock, [this](const QString& l) { log << l; });
        hub.Server = &server;
        hub.Services = services.get();
        hub.Users = [this]() -> IPasswordManager* { return &users; };
        hub.Log = [this](const QString& l) { log << l; };
        hub.Clock = clock;
    }

    std::unique_ptr<TUA_Connection> Connect(const QString& local = QStringLiteral("127.0.0.1"), int port = 50312)
    {
        return std::make_unique<TUA_Connection>(hub, QStringLiteral("127.0.0.1:%1").arg(port), local);
    }

    // Hello and an OpenSecureChannel; the channel's id.
    std::uint32_t OpenChannel(TUA_Connection& c)
    {
        EXPECT_EQ(ua_wire::Split(c.Receive(ua_wire::Hello())).at(0).type, "ACKF");
        const auto opn = ua_wire::Split(c.Receive(ua_wire::Open(0)));
        EXPECT_EQ(opn.size(), 1u);
        // EXPECT does not stop the function, so an empty answer must be caught here; 0 then stands
        // for no channel.
        return opn.empty() ? 0 : opn[0].channelId;
    }

    ua_wire::TFrame Request(TUA_Connection& c, std::uint32_t type, std::uint32_t token, const QByteArray& body = {})
    {
        const auto frames = ua_wire::Split(c.Receive(ua_wire::Msg(c.Channel().ChannelId, type, token, body)));
        // When several frames come back the last one counts; no answer gives a default frame,
        // whose type fails the caller's check.
        return frames.empty() ? ua_wire::TFrame() : frames.back();
    }

    // A channel, a session and, when asked, its activation; the session id.
    std::uint32_t Session(TUA_Connection& c, bool activate)
    {
        OpenChannel(c);
        // The token is 0 because no session exists yet.
        const ua_wire::TFrame created = Request(c, 461, 0, ua_wire::CreateSessionBody());
        EXPECT_EQ(created.typeId, 464u);
        // Taken from the connection, not from the answer. Activation below sends the same id as
        // its token.
        const std::uint32_t id = c.Session() ? c.Session()->SessionId : 0;
        if (activate) {
            EXPECT_EQ(Request(c, 467, id, ua_wire::ActivateAnonymous()).typeId, 470u);
        }
        return id;
    }

    // A fixed moment makes every time derived from this clock repeatable.
    UA_Clock clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()); };
    TUA_TCP_Server server;
    TUA_EndPoint* endpoint = nullptr;
    std::unique_ptr<TUaServices> services;
    TFakeUsers users;
    TUA_ConnectionHub hub;
    QStringList log;
};

}  // namespace norva::ua_test
