// The program's model behind the Modbus server: the demo installation loaded
// by the real loop manager, with the real zone and control-line managers,
// read through the register map and commanded through the adapter.

#include "model/demo_panel.h"

#include "core/command_lines.h"
#include "core/global.h"
#include "modbus/modbus_map.h"
#include "modbus/modbus_model_adapter.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/register.h"
#include "model/register_list.h"
#include "model/sub_channel.h"
#include "model/shleyf_manager.h"
#include "model/zone.h"
#include "model/zone_manager.h"
#include "support/null_main_form.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <map>
#include <vector>
#include <memory>

namespace norva::test {
namespace {

// Each test gets its own panel built over a temporary root. The members are declared in order of
// dependence: root and runner first, then global, then the factory and adapter that are built on
// it. C++ destroys them in reverse, so the adapter goes first and the root last; keep that order
// when adding a member.
class ModBusModelAdapterTest : public ::testing::Test {
protected:
    ModBusModelAdapterTest()
    {
        // The configuration and the settings file are put in place before TGlobal is built and
        // StartDemoPanel runs, so both find a complete installation under the root.
        root.InstallDemoConfig();
        // The demo's settings switch loops 1 and 2 on.
        EXPECT_TRUE(QDir().mkpath(root.Under(QStringLiteral("/norva"))));
        const QString ini = root.Under(QStringLiteral("/norva/norva.ini"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(NORVA_FIXTURES_DIR "/demo_norva.ini"), ini));
        // QFile::copy carries the source file's permissions over, and a fixture may be read-only.
        // This makes the copy writable by its owner whatever the fixture's mode was.
        QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
        global = std::make_unique<TGlobal>(root.Options(&runner));
        factory = std::make_unique<TDemoPanelFactory>(*global);
        StartDemoPanel(*global, root, *factory);
        adapter = std::make_unique<TModBusModelAdapter>(*global);
    }
    // The dispatcher belongs to global, which outlives the factory. Resetting it in the destructor
    // body drops it while the factory and adapter still exist, before any member is destroyed.
    ~ModBusModelAdapterTest() override { global->ManagerDispatcher.reset(); }

    // Sends the loop manager its Load message and then empties the recorded lines, so a test
    // counts only what its own commands queue. The ASSERTs return from this helper alone: a failed
    // load is reported, but the calling test still runs on.
    void Load()
    {
        ASSERT_TRUE(factory->loops->HandleMessage(Code(TShleyfCode::Load), QString()));
        ASSERT_TRUE(adapter->Loaded());
        factory->can->lines.clear();
    }
    // Builds a new register map over the adapter for each read, so a read shows the model as it is
    // now and nothing is carried over from an earlier one.
    std::uint16_t Read(int reg) const { return TModBusRegisterMap(*adapter).Read(reg); }
    // Loops are indexed from 0 while device addresses are used as they stand: Device(1, 3) is
    // address 3 on loop 2. Device goes through the loop without a check, so the loop has to exist,
    // which means after Load.
    TNewShleyf* Loop(int index) const { return factory->loops->GetShleyf(index); }
    TADevice* Device(int loop, int address) const { return Loop(loop)->FindDevice(address); }
    Tzone* Zone(const char* number) const { return factory->zones->FindZone(QString::fromLatin1(number)); }

    TTempRoot root;
    TRecordingRunner runner;
    std::unique_ptr<TGlobal> global;
    std::unique_ptr<TDemoPanelFactory> factory;
    std::unique_ptr<TModBusModelAdapter> adapter;
};

// The fixture starts the panel but sends no Load message, so this is the state between start-up
// and loading. The adapter has to answer false for a loop and a zone rather than give out values.
TEST_F(ModBusModelAdapterTest, NothingIsLoadedBeforeTheLoopManagersLoad)
{
    EXPECT_FALSE(adapter->Loaded());
    TModBusLoopValues loop;
    EXPECT_FALSE(adapter->Loop(0, &loop));
    std::uint16_t status = 0;
    EXPECT_FALSE(adapter->Zone(QStringLiteral("1"), &status));
}

TEST_F(ModBusModelAdapterTest, TheMapReadsTheDemoInstallation)
{
    Load();
    ASSERT_EQ(factory->loops->ShleyfCount(), 2);
    const struct {
        // Literals pin down the demo's own shape; calls into the model check that the map passes
        // its words on unchanged. Loops take four registers each from 10, so loop 2 starts at 14
        // and loop 3 would start at 18. Devices sit at 1000 per loop, plus 200 per kind of value,
        // plus the address: 1404 is loop 1, third kind, address 4.
        int reg;
        std::function<std::uint16_t()> expected;
    } cases[] = {
        // Loop 1 (index 0): four devices; loop 2: three; no third loop.
        {10, [&] { return Loop(0)->StatusWord(); }},
        {11, [] { return std::uint16_t(4); }},
        {12, [&] { return std::uint16_t(Loop(0)->DevCntOut()); }},
        {13, [&] { return std::uint16_t(Loop(0)->DevCntIn()); }},
        {14, [&] { return Loop(1)->StatusWord(); }},
        {15, [] { return std::uint16_t(3); }},
        {18, [] { return kModBusNothing; }},
        {23, [] { return kModBusNothing; }},
        // Devices by loop and address: status, type, type status, control module.
        {1001, [&] { return Device(0, 1)->StatusWord(); }},
        {1004, [&] { return Device(0, 4)->StatusWord(); }},
        {1005, [] { return kModBusNothing; }},
        {1201, [] { return std::uint16_t(1); }},
        {1203, [] { return std::uint16_t(2); }},
        {1204, [] { return std::uint16_t(111); }},
        {1404, [&] { return Device(0, 4)->TypeStatusWord(); }},
        {1604, [&] { return Device(0, 4)->ControlModuleStatusWord(); }},
        {2003, [&] { return Device(1, 3)->StatusWord(); }},
        {2203, [] { return std::uint16_t(2); }},
        {2204, [] { return kModBusNothing; }},
        {3201, [] { return kModBusNothing; }},
        // Both zones normal with their automation boards not yet switched; none past them.
        {12001, [] { return std::uint16_t(0x0101); }},
        {12002, [] { return std::uint16_t(0x0101); }},
        {12003, [] { return kModBusNothing; }},
        // Three control lines of cl_cfg; no UDP link watcher in this runtime.
        {2, [&] { return std::uint16_t(factory->lines->GetControl(0)->StateNumber()); }},
        {4, [&] { return std::uint16_t(factory->lines->GetControl(2)->StateNumber()); }},
        {5, [] { return std::uint16_t(0); }},
        {6, [] { return std::uint16_t(0); }},
        // The main window's initial inputs: door 1, mains and reserve 0.
        {1, [] { return std::uint16_t(0); }},
        {7, [] { return std::uint16_t(1); }},
        {9, [] { return std::uint16_t(0); }},
    };
    // The expectations run only in the loop below, so this count is checked before GetControl(2)
    // is called.
    ASSERT_EQ(factory->lines->ControlCount(), 3);
    for (const auto& c : cases)
        EXPECT_EQ(Read(c.reg), c.expected()) << "register " << c.reg;
}

// Each command is checked twice: the named object changes, and its neighbour with the same address
// or the same kind does not.
TEST_F(ModBusModelAdapterTest, ACommandReachesOnlyTheObjectItNames)
{
    Load();
    ASSERT_TRUE(Loop(0)->Enabled);
    ASSERT_TRUE(Loop(1)->Enabled);

    adapter->LoopCommand(1, TModBusLoopOp::Off);
    EXPECT_FALSE(Loop(1)->Enabled);
    EXPECT_TRUE(Loop(0)->Enabled);
    EXPECT_EQ(factory->can->lines.size(), 3) << factory->can->lines.join(u'|').toStdString();
    // Emptied again so that the check after the device command can't pass on the three lines left
    // by switching the loop off.
    factory->can->lines.clear();

    // Loop 2's address 3 is disabled; loop 1's address 3 is not.
    adapter->DeviceCommand(1, 3, TModBusDeviceOp::Disable);
    EXPECT_TRUE(Device(1, 3)->Disabled);
    EXPECT_FALSE(Device(0, 3)->Disabled);
    EXPECT_FALSE(factory->can->lines.isEmpty());
    adapter->DeviceCommand(1, 3, TModBusDeviceOp::Enable);
    EXPECT_FALSE(Device(1, 3)->Disabled);

    adapter->ZoneCommand(QStringLiteral("2"), TModBusZoneOp::Disable);
    EXPECT_TRUE(Zone("2")->Disabled());
    EXPECT_FALSE(Zone("1")->Disabled());
    adapter->ZoneCommand(QStringLiteral("2"), TModBusZoneOp::Enable);
    EXPECT_FALSE(Zone("2")->Disabled());

    adapter->ZoneCommand(QStringLiteral("1"), TModBusZoneOp::AutomationOff);
    EXPECT_FALSE(Zone("1")->Automation());
}

// The table every protocol charges by, against the lines each command really
// queues on the demo installation. A kind added to the table without a run
// here fails.
TEST_F(ModBusModelAdapterTest, EachCommandQueuesWhatTheTableOfCommandLinesSays)
{
    Load();
    ASSERT_TRUE(Loop(1)->Enabled);
    // Address 4 on loop 1 is the device with sub-channels, so it serves the register and
    // sub-channel runs. It must be present and not disabled at the start, or those runs would
    // measure something else.
    TADevice* module = Device(0, 4);
    ASSERT_NE(module, nullptr);
    ASSERT_FALSE(module->Disabled);
    // Each runs its command on every object of the kind it may reach and
    // answers the lines each run queued.
    const auto count = [&](const std::function<void()>& command) {
        // Clearing first makes the size the cost of this one command. Only the lines are reset:
        // whatever the command did to the model stays for the next run.
        factory->can->lines.clear();
        command();
        return int(factory->can->lines.size());
    };
    // Collects the loop, the module and the module's sub-channels, then runs either their command
    // registers or their data registers, with one count for each register.
    const auto everyRegister = [&](bool commands) {
        std::vector<int> lines;
        std::vector<TminimalBaseObject*> objects{Loop(0), module};
        for (TSubChannel* sub : module->SubChannels())
            objects.push_back(sub);
        for (TminimalBaseObject* object : objects) {
            TRegisterList& list = commands ? object->CommandRegisters() : object->DataRegisters();
            for (int i = 0; i < list.Count(); ++i) {
                TRegister* reg = list.Get(i);
                lines.push_back(count([&] { commands ? reg->Execute() : reg->Request(); }));
            }
        }
        return lines;
    };
    // No demo device's type takes "on" or "off": the module is given both, as
    // a type that did would have them.
    int code = 90;
    for (const char* name : {"on", "off"}) {
        auto reg = std::make_unique<TRegister>();
        reg->name = QLatin1String(name);
        // The increment comes first, so the two added registers get codes 91 and 92. The list
        // takes ownership of the register, while Owner is a plain pointer back to the module.
        reg->RegCode = ++code;
        reg->Owner = module;
        module->CommandRegisters().Add(std::move(reg));
    }
    // Every device of the two loops whose type takes the command.
    const auto everyDevice = [&](const QString& name, TModBusDeviceOp op) {
        // Addresses without a device, disabled or blocked devices and types lacking the command
        // are passed over, since a count from them would not show the command's cost.
        std::vector<int> lines;
        for (int loop = 0; loop < 2; ++loop) {
            for (int address = 1; address <= 255; ++address) {
                TADevice* device = Device(loop, address);
                if (device && !device->Disabled && !device->Blocked && device->CommandRegisters().FindByName(name))
                    lines.push_back(count([&] { adapter->DeviceCommand(loop, address, op); }));
            }
        }
        return lines;
    };
    // The lambdas look at the model when they are called, not here, so the register run also
    // covers the "on" and "off" registers added above. They are called in the order of
    // kCommandLines, and model state carries over from one to the next.
    const std::map<TCommandKind, std::function<std::vector<int>()>> runs{
        {TCommandKind::LoopOff, [&] { return std::vector{count([&] { adapter->LoopCommand(1, TModBusLoopOp::Off); })}; }},
        {TCommandKind::LoopOn,
         [&] {
             // Switched off outside the count, so the "on" that follows is a real change whatever
             // an earlier run left, and only its own lines are counted.
             adapter->LoopCommand(1, TModBusLoopOp::Off);
             return std::vector{count([&] { adapter->LoopCommand(1, TModBusLoopOp::On); })};
         }},
        {TCommandKind::LoopReset,
         [&] { return std::vector{count([&] { adapter->LoopCommand(0, TModBusLoopOp::Reset); })}; }},
        {TCommandKind::DeviceOn, [&] { return everyDevice(QStringLiteral("on"), TModBusDeviceOp::On); }},
        {TCommandKind::DeviceOff, [&] { return everyDevice(QStringLiteral("off"), TModBusDeviceOp::Off); }},
        {TCommandKind::DeviceReset, [&] { return everyDevice(QStringLiteral("reset"), TModBusDeviceOp::ResetAndNotify); }},
        {TCommandKind::DeviceDisable,
         [&] { return std::vector{count([&] { adapter->DeviceCommand(0, 3, TModBusDeviceOp::Disable); })}; }},
        {TCommandKind::DeviceEnable,
         [&] { return std::vector{count([&] { adapter->DeviceCommand(0, 3, TModBusDeviceOp::Enable); })}; }},
        {TCommandKind::SubChannelCommand,
         [&] { return std::vector{count([&] { adapter->SubChannelCommand(0, 4, 140, QStringLiteral("on")); })}; }},
        {TCommandKind::RegisterCommand, [&] { return everyRegister(true); }},
        {TCommandKind::RegisterRead, [&] { return everyRegister(false); }},
        {TCommandKind::ZoneCommand,
         [&] {
             // Disable comes before Enable, so the run ends with an Enable for zone 1.
             std::vector<int> lines;
             for (const TModBusZoneOp op : {TModBusZoneOp::AutomationOn, TModBusZoneOp::AutomationOff,
                                            TModBusZoneOp::ResetAndNotify, TModBusZoneOp::Disable,
                                            TModBusZoneOp::Enable})
                 lines.push_back(count([&] { adapter->ZoneCommand(QStringLiteral("1"), op); }));
             return lines;
         }},
    };
    for (const TCommandLines& entry : kCommandLines) {
        SCOPED_TRACE(entry.name);
        const auto run = runs.find(entry.kind);
        ASSERT_NE(run, runs.end()) << "no run of this command in the test";
        const std::vector<int> lines = run->second();
        // With no counts the loop below would pass without checking anything, for example if no
        // device took the command.
        ASSERT_FALSE(lines.empty());
        for (const int n : lines) {
            // A zone's lines are its devices'; the table charges a usual zone.
            if (entry.kind == TCommandKind::ZoneCommand) {
                EXPECT_LE(n, entry.lines);
            } else {
                EXPECT_EQ(n, entry.lines);
            }
        }
    }
}

TEST_F(ModBusModelAdapterTest, CommandsToMissingObjectsSendNothing)
{
    Load();
    // Covers a loop index past the end, a negative one, an address with no device, and a far loop
    // index. Zone numbers are matched as text, so "01" must not find zone "1".
    const std::function<void()> commands[] = {
        [&] { adapter->LoopCommand(2, TModBusLoopOp::Off); },
        [&] { adapter->LoopCommand(-1, TModBusLoopOp::Reset); },
        [&] { adapter->DeviceCommand(0, 5, TModBusDeviceOp::Disable); },
        [&] { adapter->DeviceCommand(10, 1, TModBusDeviceOp::On); },
        // Loop 1's smoke detector has no sub-channel 140; its МАУП has.
        [&] { adapter->SubChannelCommand(0, 1, 140, QStringLiteral("on")); },
        [&] { adapter->ZoneCommand(QStringLiteral("3"), TModBusZoneOp::Disable); },
        [&] { adapter->ZoneCommand(QStringLiteral("01"), TModBusZoneOp::Disable); },
    };
    for (const auto& command : commands)
        command();
    EXPECT_TRUE(factory->can->lines.isEmpty()) << factory->can->lines.join(u'|').toStdString();
    // Zone 1 is the one "01" would hit if the number were compared as an integer.
    EXPECT_FALSE(Zone("1")->Disabled());

    // The counterpart: the same sub-channel command to address 4 queues one line, so the silence
    // above comes from the missing objects and not from a path that never sends.
    adapter->SubChannelCommand(0, 4, 140, QStringLiteral("on"));
    EXPECT_EQ(factory->can->lines.size(), 1) << factory->can->lines.join(u'|').toStdString();
}

// Load is not called here: these registers answer without the loops being loaded.
TEST_F(ModBusModelAdapterTest, FrontPanelStatesComeFromTheMainWindow)
{
    // No main window yet: the inputs' initial states, door closed and both supplies off.
    EXPECT_EQ(Read(1), 0);
    EXPECT_EQ(Read(7), 1);
    EXPECT_EQ(Read(8), 1);
    struct TStates : TNullMainForm {
        int DoorState() const override { return 0; }
        int MainsState() const override { return 1; }
        int ReserveState() const override { return 1; }
    } states;
    // Set after the first reads and seen by the same adapter, so the window is looked up at each
    // read. With door 0 and both supplies 1, register 1 goes from 0 to 1, and registers 7 and 8 go
    // from 1 to 0.
    global->MainForm = &states;
    EXPECT_EQ(Read(1), 1);
    EXPECT_EQ(Read(7), 0);
    EXPECT_EQ(Read(8), 0);
    EXPECT_EQ(Read(9), 1);
    // The states object is local to this test while global lives on into the fixture's destructor,
    // so the pointer is taken back before it dangles.
    global->MainForm = nullptr;
}

}  // namespace
}  // namespace norva::test
