/*
 * Starts a real TGlobal with a real UDP manager and lets a test hand it request texts, then
 * compare what the peer socket received with what the fakes recorded. TUdpRig is also the manager
 * factory: StartUp calls back into CreateManager, so the options, the configuration and the
 * database rows have to be ready before it. The fakes write their actions into one calls list,
 * which keeps their order across managers. Some of them also note on whose behalf they ran, in a
 * separate list for the whole process.
 */
#pragma once

// A panel with the UDP peer link in slot 20 and fakes where the peer requests
// lead: the loop manager (5), the zone manager (8), the message manager (7)
// and a recorder for the actions of raised events (15). The peer list holds
// one address; a socket of the test listens there as the peer.

#include "core/aliase.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/model_services.h"
#include "core/placeholder_manager.h"
#include "devices/udp_manager.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include "core/remote_send_share.h"

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace norva::test {

// Whose work each action of the stand-ins below was: the remote client the
// panel charged it to, or "own".
inline QStringList& ActionOrigins()
{
    // One list for all rigs in the process, so a test that reads it has to clear it first.
    static QStringList origins;
    return origins;
}

inline void NoteOrigin()
{
    // Current() gives null when no remote request is being handled, and the action then counts as
    // the panel's own.
    const TRemoteRequest* request = TRemoteRequest::Current();
    ActionOrigins() << (request ? request->Client() : QStringLiteral("own"));
}

// A register whose Request leaves only a trace: the value stays as it was set, so a reply carries
// the number given to AddData.
class TFakeRegister : public IRegisterValue {
public:
    TFakeRegister(QString name, std::int32_t value, QStringList* calls) : name_(std::move(name)), value_(value), calls_(calls) {}
    void Request() override
    {
        NoteOrigin();
        *calls_ << name_ + QStringLiteral(" request");
    }
    std::int32_t GetValue() const override { return value_; }
    void SetValue(std::int32_t value) override { value_ = value; }

private:
    QString name_;
    std::int32_t value_;
    QStringList* calls_;
};

// Implements the register and command calls once for plain objects, devices and loops, which
// differ only in the interface passed as Base.
template <class Base>
class TFakeObject : public Base {
public:
    TFakeObject(QString name, QStringList* calls) : name(std::move(name)), calls(calls) {}
    IRegisterValue* PeerData(int code) override
    {
        // Looks up with find, as operator[] would insert an empty entry for an unknown code. A
        // missing register is reported as null.
        auto it = data.find(code);
        return it == data.end() ? nullptr : it->second.get();
    }
    bool HasPeerCommand(int code) const override { return commands.count(code) > 0; }
    // Does not check the code against commands. A caller that skips HasPeerCommand therefore
    // leaves an entry in the list and makes the comparison fail.
    void ExecutePeerCommand(int code) override
    {
        NoteOrigin();
        *calls << name + QStringLiteral(" exec %1").arg(code);
    }
    void AddData(int code, std::int32_t value)
    {
        // The register's label is built from the owner's name here, for example "dev5 reg2".
        // Adding the same code again replaces the earlier register.
        data[code] = std::make_unique<TFakeRegister>(name + QStringLiteral(" reg%1").arg(code), value, calls);
    }

    QString name;
    QStringList* calls;
    std::map<int, std::unique_ptr<TFakeRegister>> data;
    std::set<int> commands;
};

class TFakeDevice : public TFakeObject<IPeerDevice> {
public:
    using TFakeObject::TFakeObject;
    // Matches the number exactly, so a request with sub=257 finds entry 1 only if the caller has
    // already cut the number to its low eight bits.
    IPeerObject* PeerSubChannel(int subType) override
    {
        auto it = subs.find(subType);
        return it == subs.end() ? nullptr : it->second.get();
    }
    void PeerDisable() override
    {
        NoteOrigin();
        *calls << name + QStringLiteral(" disable");
    }
    void PeerEnable() override
    {
        NoteOrigin();
        *calls << name + QStringLiteral(" enable");
    }
    // Keyed by sub-channel type; the device owns its sub-channels.
    std::map<int, std::unique_ptr<TFakeObject<IPeerObject>>> subs;
};

class TFakeLoop : public TFakeObject<IPeerLoop> {
public:
    TFakeLoop(int number, QStringList* calls) : TFakeObject(QStringLiteral("loop%1").arg(number), calls), number(number) {}
    int PeerLoopNumber() const override { return number; }
    QString PeerDeviceColorList() const override { return colors; }
    QString PeerStatusText() const override { return status; }
    QString PeerStatusColorText() const override { return statusColor; }
    IPeerDevice* PeerDevice(int address) override
    {
        auto it = devices.find(address);
        return it == devices.end() ? nullptr : it->second.get();
    }
    int number;
    QString colors;
    QString status;
    QString statusColor;
    // Keyed by device address, so loop 1 with device 5 answers adr=5 and gives null for adr=6.
    std::map<int, std::unique_ptr<TFakeDevice>> devices;
};

class TFakePeerLoops : public TManager, public IPeerLoops {
public:
    TFakePeerLoops() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return false; }
    int PeerLoopCount() const override { return static_cast<int>(loops.size()); }
    // The index is a position from 0 to the count less one and not the loop's number, which
    // PeerLoopNumber reports. Outside that range the result is null.
    IPeerLoop* PeerLoop(int index) override
    {
        return index >= 0 && index < PeerLoopCount() ? loops[std::size_t(index)].get() : nullptr;
    }
    std::vector<std::unique_ptr<TFakeLoop>> loops;
};

class TFakePeerZones : public TManager, public IPeerZones {
public:
    explicit TFakePeerZones(QStringList* calls) : TManager(nullptr, nullptr), calls_(calls) {}
    bool HandleMessage(int, const QString&) override { return false; }
    void ResetZone(const QString& zone) override
    {
        NoteOrigin();
        *calls_ << QStringLiteral("zone reset ") + zone;
    }

private:
    QStringList* calls_;
};

// Records removals and resends as lines in calls. It notes no origin, so a request that leads only
// here leaves ActionOrigins empty.
class TFakeMsg : public TManager, public IMsgManager {
public:
    explicit TFakeMsg(QStringList* calls) : TManager(nullptr, nullptr), calls_(calls) {}
    bool HandleMessage(int, const QString&) override { return false; }
    QString GetSoundText() const override { return {}; }
    bool RemoveByZone(const QString& zone) override { return Note(QStringLiteral("msg remove zone ") + zone); }
    bool RemoveByLoop(const QString& loop) override { return Note(QStringLiteral("msg remove loop ") + loop); }
    bool RemoveByDevice(const QString& loop, const QString& address) override
    {
        return Note(QStringLiteral("msg remove device ") + loop + u'.' + address);
    }
    // Neither recorded nor reported as done, unlike the other removals.
    bool RemoveByType(std::int32_t) override { return false; }
    void ResendAll(const QString& target) override { Note(QStringLiteral("msg resend ") + target); }

private:
    // Reports success for whatever was asked, so a caller sees each removal as having found
    // something.
    bool Note(const QString& call)
    {
        *calls_ << call;
        return true;
    }
    QStringList* calls_;
};

// Notes every action an event sends here with the context values it was raised with.
class TEventRecorder : public TManager {
public:
    TEventRecorder(TGlobal& global, QStringList* calls, std::function<void()>* onEvent = nullptr)
        : TManager(global.EventContext.get(), &global.LogSink), global_(global), calls_(calls), onEvent_(onEvent)
    {
    }
    bool HandleMessage(int, const QString&) override
    {
        // The values are read from the shared event context while the action is being handled.
        // Keys the event was raised without are left out, which gives lines such as "event 60
        // zonenum=4 networkSender=ppkp2".
        const TAliase& c = *global_.EventContext;
        QString line = QStringLiteral("event ") + c.GetValue(u"event_id");
        for (const char* key : {"zonenum", "networkSender", "ethPort"}) {
            if (c.Contains(QString::fromLatin1(key)))
                line += u' ' + QString::fromLatin1(key) + u'=' + c.GetValue(QString::fromLatin1(key));
        }
        *calls_ << line;
        // There may be no hook at all, or a hook that the test has not filled in. The pointer lets
        // a test set the function after the recorder was created.
        if (onEvent_ && *onEvent_)
            (*onEvent_)();
        return true;
    }

private:
    TGlobal& global_;
    QStringList* calls_;
    std::function<void()>* onEvent_;
};

// Settings a test can change by name, as in {.queueLimit = 5}; the rest keep their defaults. They
// are copied into TUdpOptions or used to prepare the files before the panel starts.
struct TUdpRigOptions {
    QString peer = QStringLiteral("127.0.0.2");
    bool hostnameFile = true;
    std::size_t queueLimit = 1000;
    int receiveBuffer = TUdpOptions{}.receiveBuffer;
    int readBatch = 0;
    std::size_t zoneEventLimit = 1000;
    int budgetItems = TWorkBudget::kItems;
    // Further configured peers, beside `peer`.
    QStringList morePeers = {};
    std::function<bool(const QHostAddress&)> ownAddress = {};
    const IClock* clock = nullptr;
    std::function<void()> turnStarts = {};
    std::chrono::milliseconds queueInterval{500};
};

class TUdpRig : public IGlobalFactory {
public:
    explicit TUdpRig(TUdpRigOptions rigOptions = {}) : rigOptions_(rigOptions)
    {
        // Every port is the kernel's pick and held from then on: a port probed
        // and let go can be taken by a parallel test in between, and an address
        // shared with another process's socket sends our replies there.
        options.localPort = 0;
        options.peerPort = 0;
        // A constructor cannot use the ASSERT macros, because they return from the function.
        // ADD_FAILURE marks the test as failed and construction goes on.
        if (!peerSocket.bind(QHostAddress(rigOptions.peer), 0, QUdpSocket::DontShareAddress))
            ADD_FAILURE() << "peer socket: " << peerSocket.errorString().toStdString();
        // The panel sends its texts to this port, so the peer socket must be bound before the
        // manager is created.
        options.sendPort = peerSocket.localPort();
        options.linkWatcher = false;
        options.queueLimit = rigOptions.queueLimit;
        options.receiveBuffer = rigOptions.receiveBuffer;
        options.readBatch = rigOptions.readBatch;
        options.zoneEventLimit = rigOptions.zoneEventLimit;
        options.budgetItems = rigOptions.budgetItems;
        options.ownAddress = rigOptions.ownAddress;
        options.clock = rigOptions.clock;
        options.turnStarts = rigOptions.turnStarts;
        options.queueInterval = rigOptions.queueInterval;
        // Puts the demo configuration in place first; the block below then edits the database
        // inside it.
        root.InstallDemoConfig();
        if (rigOptions.hostnameFile)
            root.WriteFile(root.Under("/etc/hostname"), "ppkp1\nsecond line\n");
        {
            // The inner block closes this connection before TGlobal is created.
            TfastWithCacheDB db(root.AppDir() + "workingConf/data.vantor");
            // Clears the demo's parameters so that the peers come only from the rows inserted
            // below.
            db.ExecSQL("DELETE FROM params");
            db.ExecSQL("DELETE FROM params_ciu");
            db.ExecSQL("INSERT INTO params (ppkpid, pkey, value) VALUES (2, 'ipv4a', ?)", {rigOptions.peer});
            for (const QString& more : rigOptions.morePeers)
                db.ExecSQL("INSERT INTO params (ppkpid, pkey, value) VALUES (3, 'ipv4a', ?)", {more});
            // The link events get one action like the demo's event 60: it reaches the recorder.
            for (int id : {62, 63, 64, 65})
                db.ExecSQL("INSERT INTO events_action (event_id, manager_idx, action_code, params) VALUES (?, 15, 0, '')",
                           {id});
        }
        // Must be assigned before StartUp, because CreateManager dereferences global while StartUp
        // is running.
        global = std::make_unique<TGlobal>(root.Options(&runner));
        global->StartUp(*this);
        udp = global->ManagerDispatcher->Get<TUDPManager>(TSlot::Udp);
        // The listeners were asked for port 0. The real numbers are written back so that tests can
        // read from options where to send.
        options.localPort = udp->Listener(0).Port();
        options.peerPort = udp->Listener(1).Port();
    }

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        switch (slot) {
        case TSlot::Udp:
            return std::make_unique<TUDPManager>(*global, registry, options);
        case TSlot::Shleyf: {
            auto l = std::make_unique<TFakePeerLoops>();
            // Ownership goes to the caller with the return; this plain pointer stays behind so
            // that tests can add loops after the start.
            loops = l.get();
            return l;
        }
        case TSlot::Zone:
            return std::make_unique<TFakePeerZones>(&calls);
        case TSlot::Msg:
            return std::make_unique<TFakeMsg>(&calls);
        case TSlot::Template:
            return std::make_unique<TEventRecorder>(*global, &calls, &onEvent);
        // Slots without a fake get no manager.
        default:
            return nullptr;
        }
    }

    // The texts the peer received, waiting until the last one satisfies `last`.
    QStringList PeerReceivedUntil(const std::function<bool(const QString&)>& last)
    {
        // The condition also does the reading: each try empties the socket and then looks only at
        // the newest text. The result of the wait is not used, so after a timeout the caller gets
        // whatever has arrived and its comparison fails.
        WaitUntil([&] {
            while (peerSocket.hasPendingDatagrams())
                received << QString::fromUtf8(peerSocket.receiveDatagram().data());
            return !received.isEmpty() && last(received.back());
        });
        QStringList out = received;
        // Emptied so that the next call starts without the texts already handed out.
        received.clear();
        return out;
    }

    // Everything the panel sent in answer to `text`: a request "online" sent
    // after it marks the end.
    QStringList Answers(const QString& text)
    {
        // Goes straight to the handling of a waiting text, past the source test, the echo rule and
        // the queue that Receive applies.
        udp->HandleWaiting(text, rigOptions_.peer);
        udp->HandleWaiting(Envelope("request=online;"), rigOptions_.peer);
        QStringList out = PeerReceivedUntil([](const QString& t) { return t.endsWith(u"request_a=online;"); });
        // Takes off one reply, the one to the closing request. If the text itself was an online
        // request, its own answer stays in the list.
        out.removeLast();
        return out;
    }

    // Builds the text as a neighbour would send it, for example
    // "project=Демо-объект;adress=All;sender=ppkp2;request=online;". The payload comes last and is
    // not altered, so it may repeat an envelope field.
    QString Envelope(const QString& payload, const QString& sender = QStringLiteral("ppkp2"),
                     const QString& project = QStringLiteral("Демо-объект"),
                     const QString& adress = QStringLiteral("All")) const
    {
        return QStringLiteral("project=") + project + QStringLiteral(";adress=") + adress + QStringLiteral(";sender=") +
               sender + u';' + payload;
    }

    // The temporary root, the runner and the options stand before global, so they are still there
    // while global is being destroyed.
    TTempRoot root;
    TRecordingRunner runner;
    TUdpOptions options;
    std::unique_ptr<TGlobal> global;
    // Both plain pointers refer to managers created during StartUp and are not owned here.
    TUDPManager* udp = nullptr;
    TFakePeerLoops* loops = nullptr;
    QStringList calls;
    // Runs after each event the recorder noted.
    std::function<void()> onEvent;
    QUdpSocket peerSocket;
    // Texts read from the socket but not yet returned by PeerReceivedUntil.
    QStringList received;

private:
    TUdpRigOptions rigOptions_;
};

}  // namespace norva::test
