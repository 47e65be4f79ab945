/*
 * Drives a real dispatcher with fake managers and checks which slots it fills and in what order,
 * how a message finds its slot, and how managers are stopped. The factory notes what the
 * dispatcher asks for while it is being constructed; the tests then send by name or by index and
 * read the messages back from the manager in the slot. The Modbus fake plays another part: its
 * Busy flag holds up sends to other managers.
 */
#include "core/aliase.h"
#include "core/integration_services.h"
#include "core/log.h"
#include "core/manager_dispatcher.h"
#include "core/placeholder_manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>

namespace norva {
namespace {

// A manager that records what it receives.
class TDispatchManager : public TManager {
public:
    // The slot is recorded on construction, so the vector shows the order of creation. Both
    // vectors belong to the caller and must outlive the manager.
    TDispatchManager(int slot, std::vector<int>* created, std::vector<int>* shutdowns)
        : TManager(nullptr, nullptr), slot(slot), shutdowns_(shutdowns)
    {
        created->push_back(slot);
    }
    // Keeps code and text as one string, such as "42:x=1", and returns a value that a test can set
    // to false to see a refusal travel back.
    bool HandleMessage(int code, const QString& text) override
    {
        received << QStringLiteral("%1:%2").arg(code).arg(text);
        return answer;
    }
    void Shutdown() override { shutdowns_->push_back(slot); }

    int slot;
    bool answer = true;
    QStringList received;

private:
    std::vector<int>* shutdowns_;
};

class TModbusFake : public IModBusServerManager {
public:
    TModbusFake() : IModBusServerManager(nullptr, nullptr) {}
    int messages = 0;
    // Counts the call and answers true, so a false result from a send to this slot must come from
    // the dispatcher and not from the handler.
    bool HandleMessage(int, const QString&) override { return ++messages, true; }
};

class TRecordingFactory : public IManagerFactory {
public:
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        // This has to be looked up during creation: once the dispatcher is complete the NewCan
        // slot is filled either way, and the order would no longer show.
        if (slot == TSlot::Shleyf)
            loopSawNewCan = registry.GetManager(TSlot::NewCan) != nullptr;
        // This fake has no pointers to the vectors, so its creation is noted here and its shutdown
        // is not noted at all.
        if (slot == TSlot::ModBus) {
            created.push_back(SlotIndex(slot));
            return std::make_unique<TModbusFake>();
        }
        // A null result leaves the slot without a manager, and nothing is added to either vector.
        // The default of -1 matches no slot asked for.
        if (SlotIndex(slot) == emptySlot)
            return nullptr;
        return std::make_unique<TDispatchManager>(SlotIndex(slot), &created, &shutdowns);
    }
    std::vector<int> created;
    std::vector<int> shutdowns;
    bool loopSawNewCan = false;
    int emptySlot = -1;
};

class ManagerDispatcherTest : public ::testing::Test {
protected:
    // Gives null for an empty slot and also for the Modbus fake, which is of another type, so
    // callers that use the result directly must name a recording slot.
    TDispatchManager* At(int slot) { return dynamic_cast<TDispatchManager*>(registry.GetManager(slot)); }

    // Declared before the registry so that it is built first and destroyed last, as the managers
    // write into its vectors.
    TRecordingFactory factory;
    TManagerDispatcher registry{factory, nullptr};
};

TEST_F(ManagerDispatcherTest, CreatesManagersInOrderThenTheLoopManager)
{
    // The order does not follow the slot numbers: 19 comes first, and 5 waits until all the others
    // exist. Slots 0 and 6 get no manager.
    const std::vector<int> expected{19, 14, 2, 18, 1, 3, 4, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 20, 21, 5};
    EXPECT_EQ(factory.created, expected);
    EXPECT_TRUE(factory.loopSawNewCan);
}

TEST_F(ManagerDispatcherTest, NamesReachTheirSlotsWithoutRegardToCase)
{
    struct Case {
        const char* name;
        int slot;
    };
    const Case cases[] = {
        {"COre_manager", 1},      {"core_MANAGER", 1},   {"Led_manager", 2},      {"Archive_manager", 3},
        {"Sound_manager", 4},     {"Shleyf_manager", 5}, {"Msg_manager", 7},      {"zone_manager", 8},
        {"New_Can_manager", 9},   {"Rele_manager", 10},  {"Automatic_manager", 11}, {"Ten_Can_manager", 12},
        {"Old_Can_manager", 13},  {"Rs_manager", 14},    {"Template_manager", 15}, {"Gsm_manager", 16},
        {"Ccontrol_manager", 17}, {"opcua_server_manager", 18}, {"Tcp_manager", 19}, {"Udp_manager", 20},
        {"ModBusTcp_manager", 20},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(registry.SendByName(c.name, 42, "x=1")) << c.name;
        // takeLast also removes the message, so the second name for slots 1 and 20 cannot pass on
        // what the first one left behind.
        EXPECT_EQ(At(c.slot)->received.takeLast(), "42:x=1") << c.name;
    }
}

TEST_F(ManagerDispatcherTest, NameTableKeepsItsOrder)
{
    const QStringList& names = registry.NameTable();
    // There are 20 names for 19 slots, because Udp_manager and ModBusTcp_manager both lead to 20.
    // The assertion also guards the index 18 below.
    ASSERT_EQ(names.size(), 20);
    EXPECT_EQ(names.front(), "Led_manager=2");
    EXPECT_EQ(names[18], "ModBusTcp_manager=20");
    EXPECT_EQ(names.back(), "Ccontrol_manager=17");
}

TEST_F(ManagerDispatcherTest, UnknownNamesAndEmptySlotsAnswerFalse)
{
    EXPECT_FALSE(registry.SendByName("Nobody_manager", 1, ""));
    EXPECT_FALSE(registry.SendByName("", 1, ""));
    for (int slot : {0, 6, 22, 100, 101, -1, 1000})
        EXPECT_FALSE(registry.SendByIndex(slot, 1, "")) << slot;
    EXPECT_EQ(registry.GetManager(101), nullptr);
    EXPECT_EQ(registry.GetManager(-1), nullptr);
    EXPECT_EQ(registry.GetManager(6), nullptr);
}

TEST_F(ManagerDispatcherTest, HandlerAnswerIsPassedBack)
{
    At(4)->answer = false;
    EXPECT_FALSE(registry.SendByIndex(TSlot::Sound, 1, ""));
    EXPECT_FALSE(registry.SendByName("Sound_manager", 1, ""));
    // Both messages arrived, so the two false answers came from the handler and not from a failed
    // lookup.
    EXPECT_EQ(At(4)->received.size(), 2);
}

TEST_F(ManagerDispatcherTest, SlotOfTheModbusServerTakesNoMessages)
{
    auto* modbus = registry.Get<TModbusFake>(TSlot::ModBus);
    ASSERT_NE(modbus, nullptr);
    EXPECT_FALSE(registry.SendByIndex(TSlot::ModBus, 1, "a=1"));
    EXPECT_EQ(modbus->messages, 0);
}

TEST_F(ManagerDispatcherTest, SendWaitsWhileModbusIsBusy)
{
    auto* modbus = registry.Get<TModbusFake>(TSlot::ModBus);
    modbus->Busy = true;
    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        // The pause lets the send below meet a raised flag. cleared is set before Busy drops, so a
        // send that waited for the flag finds it true.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cleared = true;
        modbus->Busy = false;
    });
    EXPECT_TRUE(registry.SendByIndex(TSlot::Sound, 7, ""));
    // Delivered only after the flag cleared.
    EXPECT_TRUE(cleared.load());
    // The thread uses locals by reference and must be joined before they go; an ASSERT above this
    // line could return early and destroy a joinable thread, which ends the process.
    clearer.join();
    EXPECT_EQ(At(4)->received, QStringList({"7:"}));
}

TEST(ManagerDispatcherModbus, StuckBusyFlagGivesUpWaitingOnceAndDelivers)
{
    TRecordingFactory factory;
    TLog log;
    TManagerDispatcher registry(factory, &log);
    // A short limit keeps the test quick, since the flag below is not cleared until the limit has
    // been used up.
    registry.SetModbusWaitLimit(std::chrono::milliseconds(20));
    auto* modbus = registry.Get<TModbusFake>(TSlot::ModBus);
    modbus->Busy = true;
    EXPECT_TRUE(registry.SendByName("Sound_manager", 1, ""));
    // A flag that stays stuck is not waited for again: one alarm passes many sends.
    EXPECT_TRUE(registry.SendByIndex(TSlot::Sound, 2, ""));
    EXPECT_EQ(registry.Get<TDispatchManager>(TSlot::Sound)->received.size(), 2);
    ASSERT_EQ(log.EarlyLog().size(), 1);
    EXPECT_TRUE(log.EarlyLog().front().contains("Modbus"));

    // Once seen clear, the flag is waited for again and a new stuck episode is logged.
    modbus->Busy = false;
    EXPECT_TRUE(registry.SendByIndex(TSlot::Sound, 3, ""));
    modbus->Busy = true;
    EXPECT_TRUE(registry.SendByIndex(TSlot::Sound, 4, ""));
    // Two lines for four sends: one for each stuck episode, with the third send marking the
    // boundary between them.
    EXPECT_EQ(log.EarlyLog().size(), 2);
}

TEST(ManagerDispatcherShutdown, StopsManagersNewestFirstOnce)
{
    // Lives outside the inner block so that its records can be read after the dispatcher is
    // destroyed. Two calls and the destruction together must still stop each manager once.
    TRecordingFactory factory;
    {
        TManagerDispatcher registry(factory, nullptr);
        registry.ShutdownAll();
        registry.ShutdownAll();
    }
    ASSERT_EQ(factory.shutdowns.size(), 19u);  // every recording manager; the Modbus fake has no record
    // The reverse of creation: 5 was made last and stops first, 19 was made first and stops last.
    EXPECT_EQ(factory.shutdowns.front(), 5);
    EXPECT_EQ(factory.shutdowns.back(), 19);
}

TEST(ManagerDispatcherFactory, NullManagerLeavesSlotEmptyAndIsLogged)
{
    TRecordingFactory factory;
    // Must be set before the dispatcher is built, because its constructor asks for the managers.
    factory.emptySlot = 12;
    TLog log;
    TManagerDispatcher registry(factory, &log);
    EXPECT_EQ(registry.GetManager(TSlot::TenCan), nullptr);
    EXPECT_FALSE(registry.SendByName("Ten_Can_manager", 1, ""));
    EXPECT_EQ(log.EarlyLog().size(), 1);
}

TEST(PlaceholderManager, MergesAndLogsOnlyWithDebugOn)
{
    TAliase context;
    TLog log;
    TPlaceholderFactory factory(&context, &log);
    TManagerDispatcher registry(factory, &log);
    EXPECT_TRUE(registry.SendByName("Led_manager", 3, "led=5"));
    EXPECT_EQ(context.GetValue(u"led"), "5");
    // With debug off the message is merged into the shared context without a trace in the log, so
    // the single line counted further down belongs to the second send.
    EXPECT_TRUE(log.EarlyLog().isEmpty());
    registry.GetManager(TSlot::Led)->SetDebug(true);
    registry.SendByName("Led_manager", 3, "led=6");
    ASSERT_EQ(log.EarlyLog().size(), 1);
    EXPECT_TRUE(log.EarlyLog().front().contains("led=6"));
    EXPECT_NE(registry.Get<IModBusServerManager>(TSlot::ModBus), nullptr);
}

}  // namespace
}  // namespace norva
