/*
 * Builds a panel runtime from a temporary root, the demo configuration with extra SQL rows,
 * recording managers and the real zone and automatic managers, and gives tests short calls to
 * drive it. The constructor wires the runtime but makes no loops or zones; LoadInstallation adds
 * them and ClearInstallation takes them away again. Messages go in through the dispatcher by slot,
 * and outgoing frames gather in the recording CAN's line list. TakeLines empties that list, so a
 * check sees just what was sent since the last take. The log is never emptied here and grows over
 * the whole test.
 */
#include "model/zone_fixture.h"
#include "support/kept.h"

#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/manager_dispatcher.h"
#include "model/a_device.h"
#include "model/automatic_manager.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "model/zone.h"
#include "model/zone_manager.h"

#include <QFile>

#include <algorithm>

namespace norva::test {

namespace {

// A file that cannot be opened gives an empty list, which the constructor runs as no statements at
// all, so a wrong fixtures path shows up later as missing zones or rules.
QStringList FixtureStatements()
{
    QFile file(QStringLiteral(NORVA_FIXTURES_DIR "/zone_rules.sql"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // Comment lines go before the split, so a semicolon inside one cannot cut a statement in
        // two. A semicolon inside a quoted SQL value would still split, so the fixture must not
        // hold one.
        if (!line.trimmed().startsWith(QStringLiteral("--")))
            lines << line;
    }
    QStringList statements;
    for (const QString& statement : lines.join(u'\n').split(u';')) {
        if (!statement.trimmed().isEmpty())
            statements << statement;
    }
    return statements;
}

// Rows of the table below in this field order: {9, 2, 4, 111, 1} is device 9 on loop 2 at address
// 4, of type 111, in zone 1.
struct TDemoDevice {
    int id;
    int loop;
    int address;
    int type;
    int zone;
};

// The demo's devices table for panel 1, and a second МАУП of zone 1 on loop 2.
constexpr TDemoDevice kDemoDevices[] = {
    {1, 1, 1, 1, 1}, {2, 1, 2, 1, 1}, {3, 1, 3, 2, 1}, {4, 1, 4, 111, 1},
    {5, 2, 1, 1, 2}, {6, 2, 2, 1, 2}, {7, 2, 3, 2, 2}, {9, 2, 4, 111, 1},
};

}  // namespace

TNewShleyf* TLoopList::GetShleyf(int index) const
{
    return index >= 0 && index < ShleyfCount() ? loops[std::size_t(index)].get() : nullptr;
}

TNewShleyf* TLoopList::FindShleyfByNumber(int number) const
{
    for (const auto& loop : loops) {
        if (loop->LoopNumber == number)
            return loop.get();
    }
    return nullptr;
}

// The returned pointer hands the manager to the caller, while the raw pointer left in the factory
// lets the fixture reach the same object later.
std::unique_ptr<TManager> TZoneFactory::CreateManager(TSlot slot, TManagerDispatcher&)
{
    switch (slot) {
    case TSlot::NewCan:
        return test::MakeKept(&can);
    case TSlot::Udp:
        return test::MakeKept(&udp);
    case TSlot::Msg:
        return test::MakeKept(&msg);
    case TSlot::Led:
        return test::MakeKept(&led);
    case TSlot::Shleyf:
        return test::MakeKept(&loops);
    case TSlot::Zone:
        return test::MakeKept(&zones, global_);
    case TSlot::Automatic:
        return test::MakeKept(&automatic, global_);
    default:
        return nullptr;
    }
}

// The factory fills its pointers while managers are created, so zones and automatic can be copied
// from it only after the dispatcher exists.
ZoneTest::ZoneTest() : global(root.Options(&runner)), factory(global)
{
    root.InstallDemoConfig();
    global.CurrentPPKPID = QStringLiteral("1");
    global.ConfigDB =
        std::make_unique<TfastWithCacheDB>(root.AppDir() + QStringLiteral("workingConf/data.vantor"), &global.LogSink);
    // EXPECT and not ASSERT, because the ASSERT macros return from the function and cannot be used
    // in a constructor.
    for (const QString& sql : FixtureStatements())
        EXPECT_TRUE(global.ConfigDB->ExecSQL(sql)) << qPrintable(sql);
    global.EventContext = std::make_unique<TAliase>();
    global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
    global.Core = std::make_unique<TCore>(global);
    env = std::make_unique<TModelEnv>(global);
    zones = factory.zones;
    automatic = factory.automatic;
    core = global.Core.get();
}

// Members are destroyed in reverse order, so env would go before the managers held through global.
// Clearing here removes the loops built on env while it still exists.
ZoneTest::~ZoneTest() { ClearInstallation(); }

void ZoneTest::ClearInstallation()
{
    // The zones' device lists point at devices that belong to the loops, so the loops go last.
    zones->ClearZones();
    automatic->ClearFifi();
    factory.loops->loops.clear();
}

void ZoneTest::LoadInstallation()
{
    for (int number = 1; number <= 2; ++number) {
        TNewShleyf::TIdentity id;
        id.databaseId = QString::number(number);
        id.serialNumber = QStringLiteral("None");
        id.systemId = 1;
        id.channel = static_cast<std::uint8_t>(number - 1);
        id.loopNumber = number;
        id.type = 1;
        auto loop = std::make_unique<TNewShleyf>(*env, id);
        loop->SetFramePrefix(QStringLiteral("e"));
        loop->Enabled = true;
        for (const TDemoDevice& d : kDemoDevices) {
            if (d.loop == number)
                loop->AddDevice(QString::number(d.id), 1, d.address, number - 1, d.type, d.zone);
        }
        factory.loops->loops.push_back(std::move(loop));
    }
    // The zones collect their devices from the loops, so the loops must stand first. The last call
    // drops any frames that loading sent, so tests begin with an empty list.
    zones->LoadZones();
    automatic->LoadFifiDevices();
    automatic->LoadScenarios();
    TakeLines();
}

TNewShleyf* ZoneTest::Loop(int number) const { return factory.loops->FindShleyfByNumber(number); }

TADevice* ZoneTest::Device(int loop, int address) const
{
    TNewShleyf* found = Loop(loop);
    return found ? found->FindDevice(address) : nullptr;
}

TSubChannel* ZoneTest::Output(int loop, int address, int subType) const
{
    TADevice* device = Device(loop, address);
    return device ? device->FindSubChannel(subType) : nullptr;
}

Tzone* ZoneTest::Zone(const QString& number) const { return zones->FindZone(number); }

// Really sends the command and keeps the first line it produced, or an empty string if it sent
// nothing. Lines waiting from before are set aside and put back, so a test can call this without
// losing frames it has yet to check.
QString ZoneTest::Frame(TSubChannel* sub, const QString& command)
{
    const QStringList before = TakeLines();
    sub->SendCommand(command);
    const QStringList sent = TakeLines();
    factory.can->lines = before;
    return sent.value(0);
}

void ZoneTest::ZoneMsg(TZoneCode code, const QString& text)
{
    global.ManagerDispatcher->SendByIndex(TSlot::Zone, Code(code), text);
}

// Unlike ZoneMsg, this finishes the walk before it returns, so the frames of the whole walk are
// already in the list.
void ZoneTest::AutomaticMsg(TAutomaticCode code, const QString& text)
{
    global.ManagerDispatcher->SendByIndex(TSlot::Automatic, Code(code), text);
    FinishWalks();
}

void ZoneTest::FinishWalks()
{
    while (automatic->Walking())
        automatic->WalkTimerObject().Tick();
}

// Each simulated second is one countdown tick, followed by all the walk steps that tick set off. A
// test that has to look at a walk halfway must call TickCountdowns itself.
void ZoneTest::Tick(int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        zones->TickCountdowns();
        FinishWalks();
    }
}

QStringList ZoneTest::TakeLines()
{
    QStringList lines = factory.can->lines;
    factory.can->lines.clear();
    return lines;
}

QStringList ZoneTest::LogLines() const { return global.LogSink.EarlyLog(); }

bool ZoneTest::Logged(const QString& part) const { return LogCount(part) > 0; }

int ZoneTest::LogCount(const QString& part) const
{
    const QStringList lines = LogLines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); }));
}

}  // namespace norva::test
