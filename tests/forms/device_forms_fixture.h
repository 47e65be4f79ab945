/*
 * Lets a test drive the service forms against a working back end and inspect what comes out. The
 * fixture's constructor lays out the files and the serial port, then Start() has the global object
 * build its managers through TFactory, loads the loops and plugs in the scripted operator
 * services. The factory mixes real managers with recorders and keeps a raw pointer to each of
 * these except the serial one, which is how tests and the lookup helpers reach them. Those
 * pointers are null until the managers are built, so a test calls Start() before Device() or
 * Zone().
 */
#pragma once

// The demo installation loaded by the real loop and zone managers and event
// engine, with the serial link on a pseudo-terminal; what the service screens
// change is seen in the objects, in the frames the objects queue and in the
// events the engine hands to the template slot with their context.

#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "devices/rs_manager.h"
#include "forms/window_stack.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"
#include "model/zone.h"
#include "model/zone_manager.h"
#include "operator/service_forms_fakes.h"
#include "support/pty.h"
#include "support/recording_runner.h"
#include "support/screen/screen_kit.h"
#include "support/temp_root.h"

#include <QFile>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace norva::test::panel_forms {

using namespace std::chrono_literals;

// The keypad answering the scripted numbers in order; cancelled once they run out.
class TEntry : public INumberEntry {
public:
    // Calls done before returning, so the form's continuation runs inside its own request. With
    // numbers {5, 12}, the first two requests get 5 and 12, with the texts "5" and "12"; a third
    // gets the answer as default-built.
    void AskNumber(const TNumberRequest& request, std::function<void(const TNumberAnswer&)> done) override
    {
        requests << request;
        TNumberAnswer answer;
        if (!numbers.isEmpty()) {
            answer.accepted = true;
            answer.intValue = numbers.takeFirst();
            answer.text = QString::number(answer.intValue);
        }
        done(answer);
    }
    // No request is ever left pending, because AskNumber answers within the call.
    bool IsWaiting() const override { return false; }
    QList<int> numbers;
    QList<TNumberRequest> requests;
};

// Slot 9: the frames the objects queue.
class TFrames : public TManager {
public:
    TFrames() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int code, const QString& text) override
    {
        // Other codes are accepted but leave no line; trimming spares tests the line ending when
        // they compare frames.
        if (code == 1)
            lines << text.trimmed();
        return true;
    }
    QStringList lines;
};

// Slot 15: every event's action with the context it was raised in.
struct TRaised {
    QString eventId;
    QString zone;
    QString loop;
    QString address;
    // Compares all four fields, so a test can match a whole list of raised events at once.
    bool operator==(const TRaised&) const = default;
};

class TEvents : public TManager {
public:
    explicit TEvents(TGlobal& global) : TManager(global.EventContext.get(), &global.LogSink) {}
    bool HandleMessage(int code, const QString& text) override
    {
        // Has to come first: the Param() calls below are given only a key and read what was parsed
        // here.
        ParseParams(text);
        Q_UNUSED(code);
        raised << TRaised{Param(u"event_id"), Param(u"zonenum"), Param(u"plumecontroller"), Param(u"subid")};
        return true;
    }
    // Keeps the order of raising and any repeats.
    QStringList Ids() const
    {
        QStringList ids;
        for (const TRaised& r : raised)
            ids << r.eventId;
        return ids;
    }
    QList<TRaised> raised;
};

// Slot 7: which event classes were taken off the screen.
class TMessages : public TManager, public IMsgManager {
public:
    TMessages() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    QString GetSoundText() const override { return {}; }
    bool RemoveByZone(const QString&) override { return false; }
    bool RemoveByLoop(const QString&) override { return false; }
    bool RemoveByDevice(const QString&, const QString&) override { return false; }
    // Unlike the other removals, which report that nothing was removed, this one reports success.
    bool RemoveByType(std::int32_t eventType) override
    {
        removedTypes << eventType;
        return true;
    }
    void ResendAll(const QString&) override {}
    QList<int> removedTypes;
};

class TFactory : public IGlobalFactory {
public:
    explicit TFactory(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override;
    TShleyfManager* loops = nullptr;
    TZoneManager* zones = nullptr;
    TFrames* frames = nullptr;
    TEvents* events = nullptr;
    TMessages* messages = nullptr;
    TManagerDispatcher* registry = nullptr;
    // Set by a test that needs the modem manager before Start().
    std::function<std::unique_ptr<TManager>(TManagerDispatcher&)> makeGsm;

private:
    TGlobal& global_;
};

// The caller owns the manager returned; the raw pointer is taken before ownership moves out and is
// valid only while that manager lives.
inline std::unique_ptr<TManager> TFactory::CreateManager(TSlot slot, TManagerDispatcher& registry)
{
    switch (slot) {
    case TSlot::Rs:
        return std::make_unique<TRsManager>(global_, 10ms);
    case TSlot::Shleyf: {
        auto made = std::make_unique<TShleyfManager>(global_);
        loops = made.get();
        return made;
    }
    case TSlot::Zone: {
        auto made = std::make_unique<TZoneManager>(global_);
        zones = made.get();
        return made;
    }
    case TSlot::NewCan: {
        auto made = std::make_unique<TFrames>();
        frames = made.get();
        return made;
    }
    case TSlot::Template: {
        auto made = std::make_unique<TEvents>(global_);
        events = made.get();
        return made;
    }
    case TSlot::Msg: {
        auto made = std::make_unique<TMessages>();
        messages = made.get();
        return made;
    }
    case TSlot::Gsm:
        // An empty makeGsm leaves the slot without a manager, as for slots not listed here.
        return makeGsm ? makeGsm(registry) : nullptr;
    default:
        return nullptr;
    }
}

class TServiceFormsTest : public TScreenTest {
protected:
    TServiceFormsTest()
    {
        root.InstallDemoConfig();
        // QFile::copy refuses to overwrite, so an existing file must go first.
        QFile::remove(root.Under("/norva/norva.ini"));
        QFile::copy(QStringLiteral(NORVA_FIXTURES_DIR "/demo_norva.ini"), root.Under("/norva/norva.ini"));
        // The copy takes on the fixture's permissions, which may be read-only; this makes it
        // writable.
        QFile::setPermissions(root.Under("/norva/norva.ini"), QFile::ReadOwner | QFile::WriteOwner);
        port = std::make_unique<TCoprocessorPty>(root.Under("/dev/ttyUSB0"));
        screen.setFixedSize(1920, 1200);
        screen.show();
    }
    // Runs before any member is destroyed, so the managers shut down while the factory, runner and
    // port still exist and nothing in global points to the popup.
    ~TServiceFormsTest() override
    {
        global.InfoPopup = nullptr;
        operators = {};
        global.Shutdown();
    }
    // Builds the back end and loads the demo installation.
    void Start()
    {
        // Checked here because a constructor cannot use ASSERT macros. A failed ASSERT leaves only
        // Start(), not the test that called it.
        ASSERT_TRUE(port->Ok());
        global.StartUp(factory);
        ASSERT_NE(factory.loops, nullptr);
        // Must precede the Load message, which is handled in the next call.
        factory.loops->SetLoadInSteps(false);
        ASSERT_TRUE(factory.loops->HandleMessage(Code(TShleyfCode::Load), {}));
        // Attached after loading, so popup records nothing from start-up.
        global.InfoPopup = &popup;
        operators.accessGate = &gate;
        operators.numberEntry = &entry;
        // Drops what start-up and loading recorded, so a test sees only the results of its own
        // actions.
        factory.frames->lines.clear();
        factory.events->raised.clear();
    }
    // Gives null for an unknown loop number.
    TADevice* Device(int loopNumber, int address) const
    {
        TNewShleyf* loop = factory.loops->FindShleyfByNumber(loopNumber);
        return loop ? loop->FindDevice(address) : nullptr;
    }
    Tzone* Zone(const QString& number) const { return factory.zones->FindZone(number); }

    // Order matters: global is built from root and runner, and factory refers to global, so each
    // must be declared after what it uses and is destroyed before it.
    TTempRoot root;
    TRecordingRunner runner;
    std::unique_ptr<TCoprocessorPty> port;
    TGlobal global{root.Options(&runner)};
    TFactory factory{global};
    TScriptedGate gate;
    TEntry entry;
    TOperatorServices operators;
    TRecordingPopup popup;
    QWidget screen;
    TWindowStack stack{&screen};
};

}  // namespace norva::test::panel_forms
