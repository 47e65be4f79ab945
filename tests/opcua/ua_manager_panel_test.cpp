// The demo installation loaded by the real loop and zone managers with the
// OPC UA manager in its slot: the panel's nodes, their bound registers and the
// command bridge; and the build switch that leaves all of it out.

#include "ua_demo_panel.h"
#include "ua_server_wire.h"
#include "ua_services_fixture.h"

#include "core/global.h"
#include "core/log.h"
#include "opcua/opcua_manager.h"
#include "opcua/ua_connection.h"
#include "opcua/ua_endpoint.h"
#include "opcua/ua_service_ids.h"
#include "opcua/ua_services.h"
#include "opcua/ua_tcp_server.h"
#include "opcua/ua_xml_node.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/register.h"
#include "model/shleyf_manager.h"
#include "support/qt_print.h"
#include "ua_socket_client.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace norva::test {
namespace {

const QChar kString = QChar(12);

class UaManagerPanelTest : public ::testing::Test {
protected:
    void Load(bool opcUaDisabled, std::chrono::milliseconds uaTick = std::chrono::seconds(1))
    {
        root.InstallDemoConfig();
        global = std::make_unique<TGlobal>(root.Options(&runner));
        global->OpcUaDisabled = opcUaDisabled;
        factory = std::make_unique<TUaDemoPanelFactory>(*global);
        factory->uaTick = uaTick;
        factory->uaClock = uaClock;
        StartDemoPanel(*global, root, *factory);
        ASSERT_TRUE(factory->loops->HandleMessage(Code(TShleyfCode::Load), QString()));
        factory->can->lines.clear();
    }
    ~UaManagerPanelTest() override
    {
        if (global)
            global->ManagerDispatcher.reset();
    }
    TUA_EndPoint* EndPoint() const { return factory->ua->Server()->EndPoints.front().get(); }
    tUA_XML_NODE* Node(int id) const { return EndPoint()->FindNode(std::uint32_t(id)); }
    static QString Attr(tUA_XML_NODE* node, const char* name) { return node->GetAttr(QString::fromLatin1(name)); }
    // The child of `parent` with that browse name.
    static tUA_XML_NODE* Child(tUA_XML_NODE* parent, const QString& name)
    {
        return parent ? parent->FindChildByAttr(QStringLiteral("BrowseName"), name) : nullptr;
    }
    TNewShleyf* Loop(int index) const { return factory->loops->GetShleyf(index); }

    UA_Clock uaClock;
    TTempRoot root;
    TRecordingRunner runner;
    std::unique_ptr<TGlobal> global;
    std::unique_ptr<TUaDemoPanelFactory> factory;
};

TEST_F(UaManagerPanelTest, TheInstallationHangsUnderTheTwoFolders)
{
    Load(false);
    ASSERT_TRUE(factory->ua->Initialised());
    EXPECT_TRUE(factory->ua->Hosted());
    tUA_XML_NODE* loops = Node(60000);
    ASSERT_NE(loops, nullptr);
    EXPECT_EQ(Attr(loops, "BrowseName"), QStringLiteral("Шлейфы"));
    EXPECT_EQ(Attr(Node(60001), "BrowseName"), QStringLiteral("Зоны"));
    EXPECT_EQ(loops->Parent(), Node(85));

    TNewShleyf* second = Loop(1);
    tUA_XML_NODE* loopNode = Node(second->OpcUaNodeId);
    ASSERT_NE(loopNode, nullptr);
    EXPECT_EQ(loopNode->Parent(), loops);
    EXPECT_EQ(Attr(loopNode, "BrowseName"), QStringLiteral("Адресный шлейф 2"));
    EXPECT_EQ(Attr(loopNode, "NodeClass"), QStringLiteral("8"));

    TADevice* device = Loop(0)->FindDevice(4);
    tUA_XML_NODE* deviceNode = Node(device->OpcUaNodeId);
    ASSERT_NE(deviceNode, nullptr);
    EXPECT_EQ(Attr(deviceNode, "BrowseName"), QStringLiteral("4 Модуль пуска АУП"));
    EXPECT_EQ(Attr(deviceNode->Parent(), "BrowseName"), QStringLiteral("Список устройств "));
    for (const char* folder : {"Kоманды", "Сработки", "Ошибки", "Регистры данных", "Подканалы "})
        EXPECT_NE(Child(deviceNode, QString::fromUtf8(folder)), nullptr) << folder;

    tUA_XML_NODE* reset = Child(Child(deviceNode, QStringLiteral("Kоманды")), QStringLiteral("Сброс"));
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(Attr(reset, "NodeClass"), QStringLiteral("4"));
    EXPECT_EQ(Attr(reset, "CallProcParam"), QStringLiteral("reset"));
    EXPECT_EQ(Attr(reset, "CallRegProcAddr"), QString::number(device->OpcUaNodeId));
    tUA_XML_NODE* in = Child(reset, QStringLiteral("InputArguments"));
    tUA_XML_NODE* out = Child(reset, QStringLiteral("OutputArguments"));
    ASSERT_TRUE(in && out);
    ASSERT_EQ(in->Objects().size(), 1u);
    ASSERT_EQ(out->Objects().size(), 1u);
    EXPECT_EQ(in->Objects()[0]->Argument->Name, QStringLiteral("Argument1"));
    EXPECT_EQ(out->Objects()[0]->Argument->Name, QStringLiteral("Result"));

    // Zones: "Зона N" with its two empty folders.
    tUA_XML_NODE* zone = Child(Node(60001), QStringLiteral("Зона 1"));
    ASSERT_NE(zone, nullptr);
    EXPECT_NE(Child(zone, QStringLiteral("Действия")), nullptr);
    EXPECT_NE(Child(zone, QStringLiteral("Статусы")), nullptr);
}

TEST_F(UaManagerPanelTest, BoundValuesReadAndWriteTheirRegisters)
{
    Load(false);
    TADevice* device = Loop(0)->FindDevice(4);
    TRegister* temp = device->DataRegisters().FindByName(QStringLiteral("temp"));
    ASSERT_NE(temp, nullptr);
    temp->SetValue(21);
    tUA_XML_NODE* node = Node(temp->OpcUaNodeId);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(Attr(node, "Value"), QStringLiteral("21"));  // the value held before the request completes
    EXPECT_EQ(factory->can->lines.size(), 1);             // one read request to the device

    TRegister* alarm = device->AlarmRegisters().FindByName(QStringLiteral("fifistart"));
    tUA_XML_NODE* alarmNode = Node(alarm->OpcUaNodeId);
    alarmNode->SetAttr(QStringLiteral("Value"), QStringLiteral("12"));
    EXPECT_EQ(alarm->GetValue(), 12);
    EXPECT_TRUE(alarm->Active());
    alarmNode->SetAttr(QStringLiteral("Value"), QStringLiteral("abc"));
    EXPECT_EQ(alarm->GetValue(), 12);
}

// The Value nodes bound to an object's registers (configured values are not bound).
std::vector<std::uint32_t> BoundNodes(TminimalBaseObject* object)
{
    std::vector<std::uint32_t> nodes;
    for (const TRegisterList* list : {&object->DataRegisters(), &object->AlarmRegisters(), &object->ErrorRegisters()}) {
        for (int i = 0; i < list->Count(); ++i) {
            if (!list->Get(i)->FromConfiguration)
                nodes.push_back(std::uint32_t(list->Get(i)->OpcUaNodeId));
        }
    }
    return nodes;
}

// Reads the nodes ten at a time; the number of values answered.
int ReadAll(ua_wire::TSocketClient& client, std::uint32_t session, const std::vector<std::uint32_t>& nodes)
{
    int answered = 0;
    for (size_t at = 0; at < nodes.size(); at += 10) {
        const std::vector<std::uint32_t> part(nodes.begin() + qsizetype(at),
                                               nodes.begin() + qsizetype(std::min(at + 10, nodes.size())));
        answered += client.Request(631, session, ua_wire::ReadValues(part)).typeId == 634u ? int(part.size()) : 0;
    }
    return answered;
}

// The status of the one value a Read answered (its DataValue's mask, then the status when it has one).
std::uint32_t StatusOfOne(const ua_wire::TFrame& frame)
{
    if (frame.body.size() < 5 || frame.body[4] != 0x02 || frame.body.size() < 9)
        return 0;
    std::uint32_t status = 0;
    for (int i = 0; i < 4; ++i)
        status |= std::uint32_t(std::uint8_t(frame.body[5 + i])) << (8 * i);
    return status;
}

TEST_F(UaManagerPanelTest, AClientReadsAcrossAReplacedDeviceAClearAndALoad)
{
    Load(false, std::chrono::hours(1));  // ticked here by hand
    TUaRequestBudget& budget = factory->ua->Services()->Budget();
    ua_wire::TSocketClient client(QStringLiteral("127.0.0.1"), factory->ua->Port());
    ASSERT_TRUE(client.Session(1));

    // More registers than one tick asks for, device 4's last: those wait for the next tick.
    std::vector<std::uint32_t> first, device4;
    for (int l = 0; l < factory->loops->ShleyfCount(); ++l) {
        for (TminimalBaseObject* o : std::vector<TminimalBaseObject*>{Loop(l)}) {
            const std::vector<std::uint32_t> nodes = BoundNodes(o);
            first.insert(first.end(), nodes.begin(), nodes.end());
        }
        for (int i = 0; i < Loop(l)->DeviceCount(); ++i) {
            TADevice* d = Loop(l)->DeviceAt(i);
            const std::vector<std::uint32_t> nodes = BoundNodes(d);
            std::vector<std::uint32_t>& into = l == 0 && d->Address == 4 ? device4 : first;
            into.insert(into.end(), nodes.begin(), nodes.end());
        }
    }
    first.resize(std::min<size_t>(first.size(), TUaRequestBudget::PerTick));
    ASSERT_EQ(first.size(), size_t(TUaRequestBudget::PerTick));
    ASSERT_FALSE(device4.empty());
    EXPECT_EQ(ReadAll(client, 1, first), int(first.size()));
    EXPECT_EQ(ReadAll(client, 1, device4), int(device4.size()));
    ASSERT_EQ(budget.Waiting(), int(device4.size()));

    // The device at address 4 is replaced: its node goes, with its registers' nodes.
    TADevice* old = Loop(0)->FindDevice(4);
    const std::uint32_t oldNode = std::uint32_t(old->OpcUaNodeId);
    TADevice* fresh = Loop(0)->AddDevice(old->DatabaseId, old->SystemId, 4, old->Channel, old->Type(), old->Zone);
    EXPECT_EQ(Node(int(oldNode)), nullptr);
    EXPECT_EQ(Node(int(device4.front())), nullptr);
    EXPECT_EQ(StatusOfOne(client.Request(631, 1, ua_wire::ReadOne(device4.front()))), 0x80340000u);
    factory->ua->OnTimer();  // the freed registers that waited are dropped, not asked
    EXPECT_EQ(budget.Waiting(), 0);
    const std::vector<std::uint32_t> freshNodes = BoundNodes(fresh);
    ASSERT_FALSE(freshNodes.empty());
    EXPECT_NE(Node(int(freshNodes.front())), nullptr);
    EXPECT_EQ(StatusOfOne(client.Request(631, 1, ua_wire::ReadOne(freshNodes.front()))), 0u);

    // Code 16 while registers wait: loops, devices and zones go, then the server; code 99 builds it anew.
    EXPECT_EQ(ReadAll(client, 1, first), int(first.size()));
    EXPECT_EQ(ReadAll(client, 1, freshNodes), int(freshNodes.size()));
    factory->loops->HandleMessage(Code(TShleyfCode::Clear), QString());
    EXPECT_FALSE(factory->ua->Initialised());
    EXPECT_TRUE(client.Closed());
    factory->ua->OnTimer();
    ASSERT_TRUE(factory->loops->HandleMessage(Code(TShleyfCode::Load), QString()));
    ua_wire::TSocketClient again(QStringLiteral("127.0.0.1"), factory->ua->Port());
    ASSERT_TRUE(again.Session(2));
    const std::vector<std::uint32_t> reloaded = BoundNodes(Loop(0)->FindDevice(4));
    EXPECT_EQ(ReadAll(again, 2, reloaded), int(reloaded.size()));
    EXPECT_EQ(StatusOfOne(again.Request(631, 2, ua_wire::ReadOne(reloaded.front()))), 0u);
    factory->ua->OnTimer();
    EXPECT_EQ(Child(Node(60001), QStringLiteral("Зона 1")) != nullptr, true);
}

TEST_F(UaManagerPanelTest, TheBridgeRunsACommandOfTheObjectItNames)
{
    Load(false);
    TADevice* first = Loop(0)->FindDevice(1);
    TADevice* module = Loop(0)->FindDevice(4);
    const auto call = [&](QStringList args) {
        for (QString& a : args)
            a.prepend(kString);
        QStringList outputs{QStringLiteral("stale")};
        factory->ua->CallCommandMethod(args, &outputs);
        return outputs;
    };
    const QString handle = QString::number(module->OpcUaNodeId);
    EXPECT_EQ(call({QStringLiteral("CallRegProcAddr"), handle, QStringLiteral("reset")}),
              QStringList{QString(kString) + u'1'});
    ASSERT_EQ(factory->can->lines.size(), 1);
    const QString moduleFrame = factory->can->lines.takeFirst();

    EXPECT_EQ(call({QStringLiteral("CallRegProcAddr"), QString::number(first->OpcUaNodeId), QStringLiteral("reset")})
                  .size(),
              1);
    ASSERT_EQ(factory->can->lines.size(), 1);
    // The other object's frame: loop 1, device 1, reset.
    EXPECT_EQ(factory->can->lines.takeFirst(), QStringLiteral("e10002020101"));
    EXPECT_NE(moduleFrame, QStringLiteral("e10002020101"));

    QStringList twelve{QStringLiteral("CallRegProcAddr"), handle, QStringLiteral("block")};
    while (twelve.size() < 12)
        twelve << QStringLiteral("x");
    EXPECT_EQ(call(twelve).size(), 1);
    factory->can->lines.clear();

    const QList<QStringList> refused = {
        {QStringLiteral("CallRegProcAddr"), QStringLiteral("12345"), QStringLiteral("reset")},
        {QStringLiteral("CallRegProcAddr"), QStringLiteral("abc"), QStringLiteral("reset")},
        {QStringLiteral("CallRegProcAddr"), handle, QStringLiteral("explode")},
        {QStringLiteral("Other"), handle, QStringLiteral("reset")},
        {QStringLiteral("CallRegProcAddr"), handle},
    };
    for (const QStringList& args : refused) {
        EXPECT_TRUE(call(args).isEmpty()) << args.join(u',').toStdString();
    }
    // An Int32 in place of a String leaves its position empty.
    QStringList typed{QString(kString) + QStringLiteral("CallRegProcAddr"), QChar(6) + handle,
                      QString(kString) + QStringLiteral("reset")};
    QStringList outputs;
    factory->ua->CallCommandMethod(typed, &outputs);
    EXPECT_TRUE(outputs.isEmpty());
    EXPECT_TRUE(factory->can->lines.isEmpty());
}

// A command is a line for the co-processor: past the send queue's share for
// remote commands the call is refused whole, with a status the client can
// retry on, and nothing is sent.
TEST_F(UaManagerPanelTest, TheBridgeRefusesACommandWhileTheSendQueueShareIsTaken)
{
    Load(false);
    const QString handle = QString::number(Loop(0)->FindDevice(4)->OpcUaNodeId);
    const QStringList args{QString(kString) + QStringLiteral("CallRegProcAddr"), QString(kString) + handle,
                           QString(kString) + QStringLiteral("reset")};
    TRemoteSendShare& share = global->RemoteSend;
    // A call from no session is charged to OPC UA as one client.
    const QString client = QStringLiteral("OPC UA");
    ASSERT_TRUE(share.Reserve(client, share.Share()));
    QStringList outputs;
    EXPECT_EQ(factory->ua->CallCommandMethod(args, &outputs), UA_BadResourceUnavailable);
    EXPECT_TRUE(outputs.isEmpty());
    EXPECT_TRUE(factory->can->lines.isEmpty());
    EXPECT_EQ(share.TakeRefused(), 1);

    share.Release(client, 1);
    EXPECT_EQ(factory->ua->CallCommandMethod(args, &outputs), UA_STATUSCODE_GOOD);
    EXPECT_EQ(outputs, QStringList{QString(kString) + u'1'});
    EXPECT_EQ(factory->can->lines.size(), 1);
    // The line went to the send queue stand-in, not the share: its room is back.
    EXPECT_EQ(share.Held(), share.Share() - 1);
    share.Release(client, share.Share() - 1);
}

// Every service of the server's table and every method of Call, through the
// one entry a connection's messages take: whatever it does runs as its
// session's, what it queues to the co-processor is charged to the session,
// and past the session's part of the send queue a command is refused and
// nothing is sent. A service added to the table without a sample here fails.
TEST_F(UaManagerPanelTest, EveryServiceAndMethodIsTheSessionsAndRefusedPastItsPart)
{
    // Who each read of the clock ran for: a request's client, or "own". The
    // manager outlives the test's body.
    const auto clockOrigins = std::make_shared<QStringList>();
    uaClock = [clockOrigins] {
        const TRemoteRequest* request = TRemoteRequest::Current();
        *clockOrigins << (request ? request->Client() : QStringLiteral("own"));
        return QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    };
    Load(false);
    const auto lineOrigins = std::make_shared<QStringList>();
    factory->can->onLine = [lineOrigins](const QString&) {
        const TRemoteRequest* request = TRemoteRequest::Current();
        *lineOrigins << (request ? request->Client() : QStringLiteral("own"));
    };
    TRemoteSendShare& share = global->RemoteSend;
    const QString handle = QString::number(Loop(0)->FindDevice(4)->OpcUaNodeId);
    const auto callBody = [&](std::uint32_t method) {
        ua_test::TBody b;
        b.I32(1).Node(60000).Node(method).I32(3);
        for (const QString& a : {QStringLiteral("CallRegProcAddr"), handle, QStringLiteral("reset")})
            b.Variant(a, 12);
        return b.Bytes();
    };
    struct TSample {
        QByteArray body;
        bool queues;
    };
    const std::vector<TUA_CallMethod>& methods = EndPoint()->Methods;
    ASSERT_FALSE(methods.empty());
    const std::map<QString, TSample> samples{
        // Each asks something of its own; most are cut short, which is
        // answered inside the request as well.
        {"OpenSecureChannel", {{}, false}},
        {"FindServers", {{}, false}},
        {"GetEndpoints", {{}, false}},
        {"CreateSession", {ua_wire::CreateSessionBody(), false}},
        {"ActivateSession", {ua_wire::ActivateAnonymous(), false}},
        {"CloseSession", {QByteArray(1, '\1'), false}},
        {"Browse", {{}, false}},
        {"BrowseNext", {{}, false}},
        {"TranslateBrowsePathsToNodeIds", {{}, false}},
        {"Read", {ua_wire::ReadOne(std::uint32_t(Loop(0)->FindDevice(4)->OpcUaNodeId)), false}},
        {"Write", {{}, false}},
        {"Call", {callBody(NodeIdNumeric(methods.front().MethodId)), true}},
        {"CreateMonitoredItems", {{}, false}},
        {"ModifyMonitoredItems", {{}, false}},
        {"SetMonitoringMode", {{}, false}},
        {"DeleteMonitoredItems", {{}, false}},
        {"CreateSubscription", {{}, false}},
        {"ModifySubscription", {{}, false}},
        {"SetPublishingMode", {{}, false}},
        {"Publish", {{}, false}},
        {"DeleteSubscriptions", {{}, false}},
    };
    struct TKind {
        QString name;
        std::uint32_t type;
        TSample sample;
    };
    std::vector<TKind> kinds;
    for (const UA_ServiceEncoding& service : UA_ServiceEncodings) {
        const auto sample = samples.find(QLatin1String(service.Name));
        ASSERT_NE(sample, samples.end()) << service.Name << ": no request of this service in the test";
        kinds.push_back({QLatin1String(service.Name), service.Request, sample->second});
    }
    for (const TUA_CallMethod& method : methods) {
        const std::uint32_t id = NodeIdNumeric(method.MethodId);
        kinds.push_back({QStringLiteral("Call of method %1").arg(id), UA_CallRequest, {callBody(id), true}});
    }

    int port = 50000;
    for (const TKind& kind : kinds) {
        for (const bool full : {false, true}) {
            SCOPED_TRACE(kind.name.toStdString() + (full ? ", part taken" : ""));
            TUA_Connection c(factory->ua->Hub(), QStringLiteral("127.0.0.1:%1").arg(++port), QStringLiteral("127.0.0.1"));
            ASSERT_EQ(ua_wire::Split(c.Receive(ua_wire::Hello())).at(0).type, "ACKF");
            ASSERT_EQ(ua_wire::Split(c.Receive(ua_wire::Open(0))).size(), 1u);
            const auto send = [&](std::uint32_t type, std::uint32_t token, const QByteArray& body) {
                const auto frames = ua_wire::Split(c.Receive(ua_wire::Msg(c.Channel().ChannelId, type, token, body)));
                return frames.empty() ? ua_wire::TFrame() : frames.back();
            };
            ASSERT_EQ(send(461, 0, ua_wire::CreateSessionBody()).typeId, 464u);
            ASSERT_NE(c.Session(), nullptr);
            const std::uint32_t token = c.Session()->SessionId;
            ASSERT_EQ(send(467, token, ua_wire::ActivateAnonymous()).typeId, 470u);
            const QString client = QStringLiteral("OPC UA сеанс %1").arg(token);
            if (full) {
                ASSERT_TRUE(share.Reserve(client, share.Share()));
            }
            factory->can->lines.clear();
            lineOrigins->clear();
            clockOrigins->clear();
            const ua_wire::TFrame answer = send(kind.type, token, kind.sample.body);
            EXPECT_NE(answer.typeId, 0u);
            // The connection reads the clock around the request as well.
            EXPECT_TRUE(clockOrigins->contains(client)) << clockOrigins->join(u'|').toStdString();
            for (const QString& origin : *clockOrigins) {
                if (origin != QStringLiteral("own")) {
                    EXPECT_EQ(origin, client);
                }
            }
            for (const QString& origin : *lineOrigins)
                EXPECT_EQ(origin, client);
            if (kind.sample.queues) {
                EXPECT_EQ(factory->can->lines.isEmpty(), full) << factory->can->lines.join(u'|').toStdString();
                if (full) {
                    // The one item's status: refused, for the client to try again.
                    ua_test::TAnswer a(answer.body);
                    EXPECT_EQ(a.I32(), 1);
                    EXPECT_EQ(a.U32(), std::uint32_t(UA_BadResourceUnavailable));
                }
            }
            if (full)
                share.Release(client, share.Share());
            factory->can->lines.clear();
            // Sessions are few: this one makes room for the next.
            if (c.Session())
                send(473, c.Session()->SessionId, QByteArray(1, '\1'));
        }
    }
    // The stand-in keeps no line: every reservation is back.
    EXPECT_EQ(share.Held(), 0);
}

TEST_F(UaManagerPanelTest, SwitchedOffNothingListensAndNoNodeIsMade)
{
    Load(true);
    EXPECT_FALSE(factory->ua->Initialised());
    EXPECT_EQ(factory->ua->Server(), nullptr);
    EXPECT_EQ(factory->ua->PanelNodes().Created(), 0);
    factory->ua->HandleMessage(Code(TOpcUaCode::Host), QString());
    EXPECT_FALSE(factory->ua->Hosted());
    factory->ua->HandleMessage(Code(TOpcUaCode::DisHost), QString());
    EXPECT_FALSE(factory->ua->Hosted());
    EXPECT_EQ(Loop(0)->OpcUaNode, nullptr);
    EXPECT_EQ(Loop(0)->FindDevice(4)->OpcUaNode, nullptr);
}

}  // namespace
}  // namespace norva::test
