/*
 * Tests how front-panel inputs become events, from status lines or port bytes down to the calls
 * made on the back end. A line passes through the parser to the main form and on to the inputs,
 * while port bytes wait for a dispatch timer. Power changes go through the debounce and need
 * ticks, the door raises at once, and an emergency button asks first for an access level and then
 * for a zone. The fakes keep the callbacks, so a test decides when an answer comes.
 */
#include "operator/front_panel_inputs.h"

#include "core/aliase.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/gui_hand_over.h"
#include "core/global.h"
#include "core/placeholder_manager.h"
#include "devices/new_stat_parser.h"
#include "model/zone_manager.h"
#include "support/null_main_form.h"
#include "support/placeholder_managers.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QThread>

#include <map>
#include <memory>
#include <optional>

namespace norva {
namespace {

// The back end as the inputs reach it; every call lands in one ordered list.
class TScriptedBackEnd : public IFrontPanelBackEnd {
public:
    bool Busy() const override { return false; }
    void Raise(const QString& code) override
    {
        // Raise empties the context and RaiseWithContext sends what is there, so the recorded line
        // shows which of the two was used and with what values.
        context.Clear();
        RaiseWithContext(code);
    }
    void RaiseWithContext(const QString& code) override
    {
        QString line = QStringLiteral("raise %1").arg(code);
        if (context.Count())
            line += u' ' + context.DelimitedText();
        calls << line;
        raised << code;
    }
    TAliase& Context() override { return context; }
    // value() gives false for a section that no test has set.
    bool SettingBlocked(const QString& section) override { return blocked.value(section); }
    // The map is sorted by number, so the last key is the highest zone; -1 means that there are
    // none.
    int MaxZoneNumber() const override { return zones.empty() ? -1 : zones.rbegin()->first; }
    std::optional<QString> ZoneNickname(const QString& zoneNumber) const override
    {
        bool ok = false;
        const auto found = zones.find(zoneNumber.toInt(&ok));
        // Text that is no number and an unknown zone both give nullopt, while a zone without a
        // name gives an empty string. The inputs treat the two differently: the first is reported
        // as missing, the second gets a substitute name.
        if (!ok || found == zones.end())
            return std::nullopt;
        return found->second;
    }
    void RemoveZoneTiles(const QString& zoneNumber, int eventClass) override
    {
        calls << QStringLiteral("tiles %1/%2").arg(zoneNumber).arg(eventClass);
    }
    void SetCardTarget(std::uint8_t target) override { calls << QStringLiteral("card %1").arg(target); }
    bool AutoConfig() const override { return autoConfig; }

    TAliase context;
    QMap<QString, bool> blocked;
    std::map<int, QString> zones;
    bool autoConfig = false;
    QStringList calls;
    QStringList raised;
};

// The password dialog, answering when the test says.
class TScriptedGate : public IAccessGate {
public:
    void AskLevel(std::function<void(int)> done) override
    {
        ++asked;
        pending = std::move(done);
    }
    bool IsWaiting() const override { return bool(pending); }
    bool TakeCancelFlag() override { return false; }
    void Answer(int level)
    {
        // The callback is moved out and pending cleared before the call, so IsWaiting is already
        // false while it runs and a new question asked from inside it is not wiped out. Answering
        // when nothing was asked throws, because the function is empty.
        auto done = std::move(pending);
        pending = nullptr;
        done(level);
    }
    int asked = 0;
    std::function<void(int)> pending;
};

class TScriptedKeypad : public INumberEntry {
public:
    void AskNumber(const TNumberRequest& request, std::function<void(const TNumberAnswer&)> done) override
    {
        requests.push_back(request);
        pending = std::move(done);
    }
    // openElsewhere imitates a keypad opened by somebody else, for which no callback is held here.
    bool IsWaiting() const override { return bool(pending) || openElsewhere; }
    void Answer(bool accepted, int value = -1)
    {
        TNumberAnswer answer;
        answer.accepted = accepted;
        answer.intValue = value;
        auto done = std::move(pending);
        pending = nullptr;
        done(answer);
    }
    std::vector<TNumberRequest> requests;
    std::function<void(const TNumberAnswer&)> pending;
    bool openElsewhere = false;
};

class TRecordingPopup : public IInfoPopup {
public:
    void SetText(const QString& text) override { texts << text; }
    void SetDuration(int) override {}
    void ShowPopup() override {}
    QStringList texts;
};

// What the main window does with its inputs: hands them on.
class TForwardingMainForm : public test::TNullMainForm {
public:
    // Keeps only a reference, so the form must not be called once the inputs have been reset.
    explicit TForwardingMainForm(TFrontPanelInputs& inputs) : inputs_(inputs) {}
    void SetButtonsPort(std::uint8_t value) override { inputs_.SetButtonsPort(value); }
    void SetPowerPort(std::uint8_t value) override { inputs_.SetPowerPort(value); }
    void OnMainsInput(bool on) override { inputs_.OnMainsInput(on); }
    void OnReserveInput(bool on) override { inputs_.OnReserveInput(on); }
    void OnAuxPowerInput(bool on) override { inputs_.OnAuxPowerInput(on); }
    void OnDoorInput(bool open) override { inputs_.OnDoorInput(open); }
    void OnEmergencyStartInput(bool on) override { inputs_.OnEmergencyStartInput(on); }
    void OnEmergencyStopInput(bool on) override { inputs_.OnEmergencyStopInput(on); }
    int DoorState() const override { return inputs_.DoorState(); }
    int MainsState() const override { return inputs_.MainsState(); }
    int ReserveState() const override { return inputs_.ReserveState(); }

private:
    TFrontPanelInputs& inputs_;
};

class FrontPanelInputsTest : public ::testing::Test {
protected:
    FrontPanelInputsTest()
    {
        global.InfoPopup = &popup;
        // All members are built before this body runs, so the form already refers to existing
        // inputs.
        global.MainForm = &form;
    }
    // The form is declared after global and so destroyed before it; clearing the pointer keeps
    // global from holding a dead form.
    ~FrontPanelInputsTest() override { global.MainForm = nullptr; }

    // Status lines as the co-processor sends them, after the kind letter.
    void Line(const char* text) { parser.ParseStatusLine(QString::fromLatin1(text)); }
    // Runs one-second ticks; the raised events as "tick:code", ticks counted from 1.
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i) {
            // The number runs on across calls, so the timeline counts from the start of the test.
            ++tick;
            // One tick can raise several events, and each of them gets this tick's number.
            const qsizetype before = backEnd.raised.size();
            inputs->Tick();
            for (qsizetype r = before; r < backEnd.raised.size(); ++r)
                timeline << QStringLiteral("%1:%2").arg(tick).arg(backEnd.raised.at(r));
        }
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal global{root.Options(&runner)};
    TScriptedBackEnd backEnd;
    TScriptedGate gate;
    TScriptedKeypad keypad;
    TOperatorServices operators{.accessGate = &gate, .numberEntry = &keypad};
    TRecordingPopup popup;
    // Declared after global, operators and backEnd, which it is given, and before the form, which
    // refers to it. Changing the order of these members would use them before they are built.
    std::unique_ptr<TFrontPanelInputs> inputs = std::make_unique<TFrontPanelInputs>(global, operators, &backEnd);
    TForwardingMainForm form{*inputs};
    TNewStatParser parser{global};
    int tick = 0;
    QStringList timeline;
};

// ---- power inputs and the debounce ----

TEST_F(FrontPanelInputsTest, ARepeatedStatusLineRaisesItsPowerEventOnce)
{
    // The co-processor repeats "mains off" every second.
    for (int i = 0; i < 12; ++i) {
        Line("P0!1");
        Ticks(1);
    }
    // Twelve equal lines make one event, because only a change counts and the wait runs on from
    // the first line. A 1 in a power line means that the supply is off, so the state becomes 0.
    EXPECT_EQ(timeline, QStringList{QStringLiteral("7:17")});
    EXPECT_EQ(inputs->MainsState(), 0);
    // It comes back and stays: one "16", seven ticks on.
    for (int i = 0; i < 10; ++i) {
        Line("P0!0");
        Ticks(1);
    }
    // The return comes in after tick 12, and 12 + 7 is 19.
    EXPECT_EQ(timeline, (QStringList{QStringLiteral("7:17"), QStringLiteral("19:16")}));
}

TEST_F(FrontPanelInputsTest, EachPowerInputHasItsOwnCodes)
{
    Line("P1!0");  // reserve on
    Line("P2!1");  // auxiliary power off
    Line("P0!0");  // mains on
    // The codes wait in order of arrival. Each belongs to a different input, so none of them
    // cancels another.
    EXPECT_EQ(inputs->DelayManager().PendingCodes(), (QStringList{"18", "21", "16"}));
    EXPECT_EQ(inputs->ReserveState(), 1);
    EXPECT_EQ(inputs->AuxPowerState(), 0);
    EXPECT_EQ(inputs->MainsState(), 1);
}

TEST_F(FrontPanelInputsTest, ABlockedSupplyRaisesNothingButItsStateFollows)
{
    backEnd.blocked[QStringLiteral("M220_ok")] = true;
    backEnd.blocked[QStringLiteral("R220_ok")] = true;
    Line("P0!0");
    Line("P1!0");
    EXPECT_EQ(inputs->MainsState(), 1);
    EXPECT_EQ(inputs->ReserveState(), 1);
    // Read through the main form as well, to show that it hands out the same state.
    EXPECT_EQ(global.MainForm->MainsState(), 1);
    Ticks(10);
    EXPECT_TRUE(timeline.isEmpty());
    // The auxiliary input has no blocking switch.
    Line("P2!0");
    Ticks(7);
    // Ten silent ticks have passed already, so a delay of seven ends on 17.
    EXPECT_EQ(timeline, QStringList{QStringLiteral("17:20")});
}

TEST_F(FrontPanelInputsTest, AfterUnblockingOnlyAChangeFromTheLastReportedStateGoes)
{
    Line("P0!0");  // on, reported
    Ticks(7);
    backEnd.blocked[QStringLiteral("M220_ok")] = true;
    Line("P0!1");
    Line("P0!0");
    backEnd.blocked[QStringLiteral("M220_ok")] = false;
    // The last state reported before the block was "on", so this line is no change and 16 is not
    // raised again, even though the input went off and on in between.
    Line("P0!0");
    Ticks(10);
    EXPECT_EQ(timeline, QStringList{QStringLiteral("7:16")});
}

// ---- the expander bytes and their dispatch ----

TEST_F(FrontPanelInputsTest, TheFirstDispatchReportsEveryInputInOrder)
{
    EXPECT_EQ(inputs->DispatchTimer().Interval(), std::chrono::milliseconds(300));
    // Both supplies off, door open (input 0), the buttons at rest.
    inputs->SetPowerPort(0x00);
    // In 0xC0 the door bit 0x04 is clear, which means open, and the two top bits are set, which
    // means that neither button is pressed.
    inputs->SetButtonsPort(0xC0);
    ASSERT_TRUE(inputs->DispatchTimer().Enabled());
    // Ticked by hand, so the test need not wait out the 300 ms. One tick is one dispatch, after
    // which the timer is off until a byte changes.
    inputs->DispatchTimer().Tick();
    EXPECT_FALSE(inputs->DispatchTimer().Enabled());
    // Reserve before mains; the door at once.
    EXPECT_EQ(inputs->DelayManager().PendingCodes(), (QStringList{"19", "17"}));
    EXPECT_EQ(backEnd.raised, QStringList{QStringLiteral("32")});
    EXPECT_EQ(inputs->DoorState(), 0);
    EXPECT_EQ(gate.asked, 0);
}

TEST_F(FrontPanelInputsTest, TheFirstDispatchReportsSuppliesEvenAtTheirInitialState)
{
    // Bits equal to the initial states: later dispatches would skip them, the first does not.
    inputs->SetPowerPort(0x00);
    // 0xD4 adds the bits 0x04 and 0x10 to the buttons at rest. The door is closed, as it starts,
    // and raises nothing: unlike the supplies it acts only on a change, even in the first
    // dispatch.
    inputs->SetButtonsPort(0xD4);
    inputs->DispatchTimer().Tick();
    EXPECT_EQ(inputs->DelayManager().PendingCodes(), (QStringList{"19", "17"}));
    EXPECT_TRUE(backEnd.raised.isEmpty());
    EXPECT_EQ(inputs->FourthInputState(), 1);
}

TEST_F(FrontPanelInputsTest, LaterDispatchesCallOnlyTheHandlersOfChangedBits)
{
    inputs->SetPowerPort(0x00);
    inputs->SetButtonsPort(0xC4);
    // The first dispatch reports both supplies whatever their state, so it is used up here and
    // leaves 19 and 17 waiting.
    inputs->DispatchTimer().Tick();
    backEnd.raised.clear();
    // The mains comes back; the reserve bit is unchanged and not reported again.
    inputs->SetPowerPort(0x04);
    // Bit 0x04 of the power byte is the mains. Its return sends 16, which cancels the waiting 17
    // and leaves only 19.
    inputs->DispatchTimer().Tick();
    EXPECT_EQ(inputs->DelayManager().PendingCodes(), QStringList{"19"});
    // Only the door bit changes.
    inputs->SetButtonsPort(0xC0);
    inputs->DispatchTimer().Tick();
    EXPECT_EQ(backEnd.raised, QStringList{QStringLiteral("32")});
    EXPECT_EQ(inputs->DelayManager().PendingCodes(), QStringList{"19"});
}

TEST_F(FrontPanelInputsTest, ChangesWithinTheDispatchIntervalGoOutTogether)
{
    inputs->SetPowerPort(0x00);
    inputs->SetPowerPort(0x06);
    inputs->SetButtonsPort(0xC0);
    // In 0x06 the bits 0x02 and 0x04 say that reserve and mains are on, which gives 18 and 16. The
    // earlier 0x00 was replaced before the timer ticked, so it leaves no 19 or 17.
    inputs->DispatchTimer().Tick();
    // One dispatch, with the last bytes.
    EXPECT_EQ(inputs->DelayManager().PendingCodes(), (QStringList{"18", "16"}));
    EXPECT_EQ(backEnd.raised, QStringList{QStringLiteral("32")});
    // An unchanged byte does not start a dispatch.
    inputs->SetPowerPort(0x06);
    EXPECT_FALSE(inputs->DispatchTimer().Enabled());
}

TEST_F(FrontPanelInputsTest, BytesHandedOverFromAThreadAreDispatchedOnTheGuiThread)
{
    TGuiHandOver handOver;
    QThread* gui = QThread::currentThread();
    bool onGuiThread = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // Both bytes travel in one call, so the timer cannot tick between them and one dispatch
        // takes both.
        handOver.Run([&] {
            onGuiThread = QThread::currentThread() == gui;
            global.MainForm->SetPowerPort(0x00);
            global.MainForm->SetButtonsPort(0xC0);
        });
    }));
    worker->start();
    // Here the timer runs by itself, which needs the GUI thread's event loop, so the worker thread
    // is joined only after the bytes have been dispatched.
    ASSERT_TRUE(test::WaitUntil([&] { return !inputs->DelayManager().PendingCodes().isEmpty(); }));
    worker->wait();
    EXPECT_TRUE(onGuiThread);
    EXPECT_EQ(inputs->DelayManager().PendingCodes(), (QStringList{"19", "17"}));
    EXPECT_EQ(backEnd.raised, QStringList{QStringLiteral("32")});
}

// ---- the door ----

TEST_F(FrontPanelInputsTest, TheDoorRaisesOnceForEachChange)
{
    // The lists are cumulative: a step with the same list as the one before it must raise nothing.
    const struct {
        const char* line;
        QStringList raisedSoFar;
    } steps[] = {
        {"B2!0", {}},                // closed, as it starts
        {"B2!1", {"32"}},            // opened
        {"B2!1", {"32"}},            // repeated: nothing
        {"B2!0", {"32", "33"}},      // closed
        {"B2!0", {"32", "33"}},
        {"B2!x", {"32", "33"}},      // not a state
    };
    for (const auto& step : steps) {
        // Left in the context on purpose. If the door did not clear it, the recorded call would
        // read "raise 32 left=over".
        backEnd.context.SetValue(QStringLiteral("left"), QStringLiteral("over"));
        Line(step.line);
        EXPECT_EQ(backEnd.raised, step.raisedSoFar) << step.line;
    }
    // Raised with a cleared context, at once.
    EXPECT_EQ(backEnd.calls, (QStringList{"raise 32", "raise 33"}));
}

// ---- the emergency buttons ----

class EmergencyTest : public FrontPanelInputsTest {
protected:
    // Zone 1 has a name, zone 2 only blanks and zone 3 an empty text, which covers the substitute
    // names. The highest number, 3, ends the range in the prompt.
    EmergencyTest() { backEnd.zones = {{1, QStringLiteral("Склад")}, {2, QStringLiteral("  ")}, {3, QString()}}; }
    // The co-processor reports the button released, then pressed.
    void PressStart()
    {
        // The inputs start out as pressed, so a press without a release before it would be no
        // change. Releasing first also lets a test call this helper repeatedly.
        Line("B0!1");
        Line("B0!0");
    }
    void PressStop()
    {
        Line("B1!1");
        Line("B1!0");
    }
};

TEST_F(EmergencyTest, StartAsksLevelThenZoneWithItsExactPrompt)
{
    PressStart();
    // The card target is set as soon as the button is pressed, before any answer to the password
    // dialog.
    EXPECT_EQ(backEnd.calls, QStringList{QStringLiteral("card 0")});
    ASSERT_EQ(gate.asked, 1);
    EXPECT_TRUE(keypad.requests.empty());
    gate.Answer(2);
    ASSERT_EQ(keypad.requests.size(), 1U);
    // The prompt reads "Emergency START. Enter the zone number from 1 to 3"; its upper end and the
    // keypad's maximum both come from MaxZoneNumber.
    EXPECT_EQ(keypad.requests[0].prompt, QStringLiteral("Экстренный ПУСК. Введите номер зоны от 1 до 3"));
    EXPECT_EQ(keypad.requests[0].minimum, 1);
    EXPECT_EQ(keypad.requests[0].maximum, 3);
    EXPECT_FALSE(keypad.requests[0].floatMode);
    keypad.Answer(true, 1);
    // Start clears the zone's tiles of class 1, fills the context and only then raises, so the
    // event carries the zone's number, source and name.
    EXPECT_EQ(backEnd.calls, (QStringList{"card 0", "tiles 1/1", "raise 31 zonenum=1;zonesource=1;zone|nicknames=Склад"}));
}

TEST_F(EmergencyTest, StopRemovesAlarmTilesOnlyOnceTheZoneIsFound)
{
    PressStop();
    gate.Answer(3);
    ASSERT_EQ(keypad.requests.size(), 1U);
    EXPECT_EQ(keypad.requests[0].prompt,
              QStringLiteral("Экстренный Останов пуска. Введите номер зоны от 1 до 3"));
    keypad.Answer(true, 1);
    // Stop follows the same path with tile class 2 and event 24; level 3 passes just as level 2
    // does.
    EXPECT_EQ(backEnd.calls, (QStringList{"card 0", "tiles 1/2", "raise 24 zonenum=1;zonesource=1;zone|nicknames=Склад"}));
}

TEST_F(EmergencyTest, ZoneEventsAndNicknamesByModeAndZone)
{
    // Start raises 31 and stop 24, and with auto configuration on they become 55 and 56. A blank
    // or empty nickname is replaced by the word for zone and the number.
    const struct {
        bool start;
        bool autoConfig;
        int zone;
        const char* event;
        const char* name;
    } cases[] = {
        {true, false, 1, "31", "Склад"},
        {true, true, 1, "55", "Склад"},
        {false, false, 2, "24", "Зона 2"},  // a blank nickname
        {false, true, 3, "56", "Зона 3"},   // an empty one
    };
    for (const auto& c : cases) {
        backEnd.autoConfig = c.autoConfig;
        backEnd.raised.clear();
        c.start ? PressStart() : PressStop();
        gate.Answer(2);
        keypad.Answer(true, c.zone);
        EXPECT_EQ(backEnd.raised, QStringList{QString::fromLatin1(c.event)}) << c.event;
        // The context can still be read here because RaiseWithContext does not clear it. The next
        // case overwrites these values.
        EXPECT_EQ(backEnd.context.GetValue(u"zone|nicknames"), QString::fromUtf8(c.name)) << c.event;
        EXPECT_EQ(backEnd.context.GetValue(u"zonesource"), QString::number(c.zone)) << c.event;
    }
}

TEST_F(EmergencyTest, AMissingZoneIsToldAndRaisesNothing)
{
    PressStart();
    gate.Answer(2);
    keypad.Answer(true, 7);
    // Start removes the tiles before it looks the zone up, so the call appears even for zone 7,
    // which does not exist. Stop looks first, and so leaves nothing but the card target in its
    // list below.
    EXPECT_EQ(backEnd.calls, (QStringList{"card 0", "tiles 7/1"}));
    EXPECT_EQ(popup.texts, QStringList{QStringLiteral("Зона 7 не существует")});
    backEnd.calls.clear();
    PressStop();
    gate.Answer(2);
    keypad.Answer(true, 7);
    EXPECT_EQ(backEnd.calls, QStringList{QStringLiteral("card 0")});
    EXPECT_EQ(popup.texts.size(), 2);
}

TEST_F(EmergencyTest, BelowLevelTwoOrCancelledNothingFollows)
{
    // A refused level must leave the button ready to ask again: if a later press did not ask,
    // Answer would find no callback to call.
    for (const int level : {IAccessGate::kCancelled, 0, 1}) {
        PressStart();
        gate.Answer(level);
        EXPECT_TRUE(keypad.requests.empty()) << level;
    }
    PressStart();
    gate.Answer(2);
    // The level was high enough here, so it is the keypad's cancel alone that ends the action.
    keypad.Answer(false);
    EXPECT_TRUE(backEnd.raised.isEmpty());
    EXPECT_TRUE(popup.texts.isEmpty());
}

TEST_F(EmergencyTest, WithoutZonesThePromptEndsInMinusOne)
{
    // MaxZoneNumber now gives -1, which goes unchanged into the prompt and the keypad's maximum,
    // so the range reads 1 to -1.
    backEnd.zones.clear();
    PressStart();
    gate.Answer(2);
    ASSERT_EQ(keypad.requests.size(), 1U);
    EXPECT_EQ(keypad.requests[0].prompt, QStringLiteral("Экстренный ПУСК. Введите номер зоны от 1 до -1"));
    EXPECT_EQ(keypad.requests[0].maximum, -1);
}

TEST_F(EmergencyTest, OnlyAChangeToPressedActs)
{
    Line("B0!0");  // pressed as the inputs start: no change
    Line("B0!1");  // released
    Line("B0!1");
    EXPECT_EQ(gate.asked, 0);
    EXPECT_EQ(inputs->EmergencyStartState(), 0);
    Line("B0!0");
    EXPECT_EQ(gate.asked, 1);
    // State 1 means pressed, the reverse of the digit in the status line.
    EXPECT_EQ(inputs->EmergencyStartState(), 1);
}

TEST_F(EmergencyTest, APressWhileADialogIsOpenIsOnlyStored)
{
    // The keypad is open for someone else.
    keypad.openElsewhere = true;
    PressStart();
    EXPECT_EQ(inputs->EmergencyStartState(), 1);
    EXPECT_EQ(gate.asked, 0);
    // The open dialog is noticed before the back end is called at all: not even the card target is
    // set.
    EXPECT_TRUE(backEnd.calls.isEmpty());
    keypad.openElsewhere = false;

    // The password dialog waits for the first press: the second button finds it busy.
    PressStart();
    // PressStart releases the button first, so the press stored above does not swallow this one.
    ASSERT_EQ(gate.asked, 1);
    PressStop();
    EXPECT_EQ(gate.asked, 1);
    EXPECT_EQ(inputs->EmergencyStopState(), 1);
    gate.Answer(2);
    keypad.Answer(true, 1);
    // The stop press is not caught up on when the dialogs close. Only its state was kept, so the
    // start event stands alone.
    EXPECT_EQ(backEnd.raised, QStringList{QStringLiteral("31")});
}

TEST_F(EmergencyTest, AnAnswerAfterTheInputsAreGoneDoesNothing)
{
    PressStart();
    // The gate still holds the callback, which now has to notice by itself that the inputs are
    // gone. The form refers to freed inputs from here on, so no status line may follow.
    inputs.reset();
    gate.Answer(2);
    EXPECT_TRUE(keypad.requests.empty());
}

TEST_F(EmergencyTest, WithoutThePasswordDialogNothingPasses)
{
    operators.accessGate = nullptr;
    PressStart();
    // Without a gate the press goes no further: no zone is asked for and no event is raised.
    EXPECT_TRUE(keypad.requests.empty());
    EXPECT_TRUE(backEnd.raised.isEmpty());
}

// ---- the program's back end on the demo installation ----

class TZonesOnlyFactory : public test::TPlaceholderManagers {
public:
    using TPlaceholderManagers::TPlaceholderManagers;
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Zone) {
            // Only the zone slot gets a real manager. The registry owns it, and zones is a
            // borrowed pointer that is valid until the registry is reset.
            auto made = std::make_unique<TZoneManager>(global_);
            zones = made.get();
            return made;
        }
        return TPlaceholderManagers::CreateManager(slot, registry);
    }
    TZoneManager* zones = nullptr;
};

TEST(FrontPanelBackEndTest, ReachesTheZonesAndSettingsOfTheProgram)
{
    test::TTempRoot root;
    root.InstallDemoConfig();
    // Written before TGlobal is built, so the setting is there whenever it is read.
    root.WriteFile(root.Under(QStringLiteral("/norva/norva.ini")), "[M220_ok]\nblocked=1\n");
    test::TRecordingRunner runner;
    TGlobal global(root.Options(&runner));
    TGlobalFrontPanelBackEnd backEnd(global);
    // Nothing built yet: no zones, nothing busy, a raise only logged.
    EXPECT_EQ(backEnd.MaxZoneNumber(), -1);
    EXPECT_FALSE(backEnd.ZoneNickname(QStringLiteral("1")));
    EXPECT_FALSE(backEnd.Busy());
    EXPECT_FALSE(backEnd.AutoConfig());
    // Without an EventContext the back end still offers a context that can be filled, and Raise
    // empties it although nothing is there to handle the event.
    backEnd.Context().SetValue(QStringLiteral("zonenum"), QStringLiteral("1"));
    backEnd.Raise(QStringLiteral("31"));
    EXPECT_EQ(backEnd.Context().Count(), 0);

    // The database has to be in place before LoadZones, which fills the manager with the zones of
    // the demo configuration.
    global.ConfigDB = std::make_unique<TfastWithCacheDB>(root.AppDir() + QStringLiteral("workingConf/data.vantor"),
                                                         &global.LogSink);
    global.EventContext = std::make_unique<TAliase>();
    TZonesOnlyFactory factory(global);
    global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
    ASSERT_NE(factory.zones, nullptr);
    factory.zones->LoadZones();
    EXPECT_EQ(backEnd.MaxZoneNumber(), 2);
    EXPECT_EQ(backEnd.ZoneNickname(QStringLiteral("1")), QStringLiteral("Склад"));
    EXPECT_FALSE(backEnd.ZoneNickname(QStringLiteral("7")));
    // Once the program has its own context, the back end hands out that very object, so callers
    // must not keep the reference they got earlier.
    EXPECT_EQ(&backEnd.Context(), global.EventContext.get());
    EXPECT_TRUE(backEnd.SettingBlocked(QStringLiteral("M220_ok")));
    EXPECT_FALSE(backEnd.SettingBlocked(QStringLiteral("R220_ok")));
    // The factory goes before global does, so the registry built on it is dropped first;
    // factory.zones is dangling after this.
    global.ManagerDispatcher.reset();
}

}  // namespace
}  // namespace norva
