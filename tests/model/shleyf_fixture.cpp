/*
 * Builds a panel runtime on a copy of the demo configuration and joins the real loop manager and
 * event engine to recorders. The constructor prepares the files, database and contexts; Exec may
 * then change the tables, and Start builds the managers from them. After that, tests drive the
 * loop manager with Send and look at the frames, events, context and log. The plain manager
 * pointers are filled while the registry is built: they are null before Start and dangle once the
 * dispatcher is gone.
 */
#include "model/shleyf_fixture.h"

#include "core/aliase.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "model/exit_control_manager.h"
#include "model/frame_builder.h"
#include "model/new_shleyf.h"

#include <algorithm>

namespace norva::test {

QString Frame(int command, int address, int systemId, int channel, const QList<int>& data)
{
    return BuildFrame(QStringLiteral("e"), command, address, systemId, channel, data).text;
}

std::vector<TPlace> Places(const TShleyfManager& loops)
{
    std::vector<TPlace> out;
    for (int i = 0; i < loops.ShleyfCount(); ++i)
        out.push_back({loops.GetShleyf(i)->SystemId, loops.GetShleyf(i)->Channel, loops.GetShleyf(i)->LoopNumber});
    return out;
}

bool operator==(const TPlace& a, const TPlace& b)
{
    return a.systemId == b.systemId && a.channel == b.channel && a.number == b.number;
}

void PrintTo(const TPlace& p, std::ostream* os) { *os << p.systemId << '/' << p.channel << " #" << p.number; }

// The code is ignored, so whatever is routed here counts as an event. The entries are copied at
// once because the context is shared with the engine and the tests, and SetContext clears it.
bool TEventRecorder::HandleMessage(int, const QString& text)
{
    ParseParams(text);
    events << eventContext()->GetValue(u"event_id");
    contexts << eventContext()->Entries();
    return true;
}

// Hands ownership of a manager to the registry and leaves a typed pointer to it in the fixture.
// Slots not listed stay empty.
class TShleyfFactory : public IManagerFactory {
public:
    explicit TShleyfFactory(ShleyfTest& test, TGlobal& global) : test_(test), global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        switch (slot) {
        case TSlot::NewCan:
            return Keep(std::make_unique<TLineRecorder>(), &test_.can);
        case TSlot::Rs:
            return Keep(std::make_unique<TLineRecorder>(), &test_.rs);
        case TSlot::Template:
            // Takes the context pointer as it is now, so the context must exist before the
            // registry is built and must not be replaced later.
            return Keep(std::make_unique<TEventRecorder>(global_.EventContext.get()), &test_.events);
        case TSlot::Zone:
            return Keep(std::make_unique<TFakeZoneManager>(), &test_.zones);
        case TSlot::Automatic:
            return Keep(std::make_unique<TFakeFifi>(), &test_.fifi);
        case TSlot::ExitControl:
            return std::make_unique<TExitControlManager>(global_, registry);
        case TSlot::Shleyf:
            return Keep(std::make_unique<TShleyfManager>(global_), &test_.loops);
        default:
            return nullptr;
        }
    }

private:
    template <class T>
    std::unique_ptr<TManager> Keep(std::unique_ptr<T> made, T** into)
    {
        *into = made.get();
        // The pointer was noted above because this return moves it out of made, converting it to
        // the base type.
        return made;
    }
    ShleyfTest& test_;
    TGlobal& global_;
};

ShleyfTest::ShleyfTest()
{
    // Comes first: the options and the database path below are taken from this root.
    root.InstallDemoConfig();
    global = std::make_unique<TGlobal>(root.Options(&runner));
    global->ConfigDB = std::make_unique<TfastWithCacheDB>(root.AppDir() + QStringLiteral("workingConf/data.vantor"),
                                                          &global->LogSink);
    global->EventContext = std::make_unique<TAliase>();
    global->BaseCodes = std::make_unique<TAliase>();
    global->CurrentPPKPID = QStringLiteral("1");
    // The events the managers raise by number reach the recorder.
    for (const char* id : {"26", "46", "59", "51", "52", "53", "54"})
        Exec(QStringLiteral("INSERT INTO events_action (event_id, manager_idx, action_code, params) VALUES (%1, 15, 0, '')")
                 .arg(QLatin1String(id)));
}

// Members are destroyed after this body, factory before global. The dispatcher was built on the
// factory, so leaving it to go with global would let it outlive the factory.
ShleyfTest::~ShleyfTest()
{
    // The registry's managers reach the engine and the context while they go.
    global->ManagerDispatcher.reset();
}

// A failed statement marks the test as failed and prints the SQL, but the test goes on.
void ShleyfTest::Exec(const QString& sql) { EXPECT_TRUE(global->ConfigDB->ExecSQL(sql)) << sql.toStdString(); }

// The order matters: the dispatcher needs the factory, and loops is null until the registry has
// made its manager. Loading in steps is turned off so that a test can use the loaded objects as
// soon as Send returns.
void ShleyfTest::Start()
{
    factory = std::make_unique<TShleyfFactory>(*this, *global);
    global->ManagerDispatcher = std::make_unique<TManagerDispatcher>(*factory, &global->LogSink);
    global->Core = std::make_unique<TCore>(*global);
    LoadBaseCodes(*global);
    loops->SetLoadInSteps(false);
}

bool ShleyfTest::Send(TShleyfCode code, const QString& text) { return loops->HandleMessage(Code(code), text); }

// Clears first, so a name left out of values is really absent and not a leftover of an earlier
// event.
void ShleyfTest::SetContext(const QMap<QString, QString>& values)
{
    global->EventContext->Clear();
    for (auto it = values.begin(); it != values.end(); ++it)
        global->EventContext->SetValue(it.key(), it.value());
}

QString ShleyfTest::Ctx(const QString& name) const { return global->EventContext->GetValue(name); }

// Empties the recorder, so a call returns the lines sent since the previous one. It covers the
// NewCan slot; lines for the Rs slot stay in rs.
QStringList ShleyfTest::TakeFrames()
{
    QStringList lines = can->lines;
    can->lines.clear();
    return lines;
}

QString ShleyfTest::LogText() const { return global->LogSink.EarlyLog().join(u'\n'); }

bool ShleyfTest::Logged(const QString& part) const { return LogText().contains(part); }

// Counts lines, not occurrences: a line holding the part twice counts once.
int ShleyfTest::LogCount(const QString& part) const
{
    const QStringList lines = global->LogSink.EarlyLog();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); }));
}

}  // namespace norva::test
