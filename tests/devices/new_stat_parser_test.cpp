/*
 * Checks how TNewStatParser turns one status text of the form key!value into a call on the main
 * form or on the control-line manager. Both targets are fakes that append to one shared journal,
 * so a test feeds a text in and compares the journal, where an empty list means that nothing was
 * called. The fixture wires the fakes into a TGlobal, the main form directly and the control lines
 * through a manager dispatcher. SplitStatusText, which cuts key and value apart, is also tested on
 * its own.
 */
#include "devices/new_stat_parser.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/model_services.h"
#include "support/null_main_form.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

namespace norva {
namespace {

// Every input handler writes one entry, so a test sees which ones ran and how often.
class TStatFakeMainForm : public test::TNullMainForm {
public:
    explicit TStatFakeMainForm(QStringList* journal) : journal_(journal) {}

    void OnMainsInput(bool on) override { Note(QStringLiteral("Mains"), on); }
    void OnReserveInput(bool on) override { Note(QStringLiteral("Reserve"), on); }
    void OnAuxPowerInput(bool on) override { Note(QStringLiteral("AuxPower"), on); }
    void OnDoorInput(bool open) override { Note(QStringLiteral("Door"), open); }
    void OnEmergencyStartInput(bool on) override { Note(QStringLiteral("EmergencyStart"), on); }
    void OnEmergencyStopInput(bool on) override { Note(QStringLiteral("EmergencyStop"), on); }

private:
    void Note(QStringView input, bool on) { *journal_ << input.toString() + (on ? QStringLiteral("=true") : QStringLiteral("=false")); }
    QStringList* journal_;
};

// ParseStatus is journalled as well as SetLineState, so a parser that passed the raw text on
// instead of the line name and state would fail the comparison.
class TFakeControlLines : public TManager, public IExitControl {
public:
    explicit TFakeControlLines(QStringList* journal) : TManager(nullptr, nullptr), journal_(journal) {}
    bool HandleMessage(int, const QString&) override { return true; }
    void ParseStatus(const QString& text) override { *journal_ << QStringLiteral("ParseStatus ") + text; }
    void SetLineState(const QString& line, const QString& state) override
    {
        *journal_ << QStringLiteral("Line ") + line + u'=' + state;
    }

private:
    QStringList* journal_;
};

class TControlLinesFactory : public IManagerFactory {
public:
    explicit TControlLinesFactory(QStringList* journal) : journal_(journal) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        // The control lines are the only manager here and every other slot gets null, so an entry
        // starting with "Line" can have come from this fake alone.
        if (slot == TSlot::ExitControl)
            return std::make_unique<TFakeControlLines>(journal_);
        return nullptr;
    }

private:
    QStringList* journal_;
};

class NewStatParserTest : public ::testing::Test {
protected:
    NewStatParserTest()
    {
        global.MainForm = &mainForm;
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
    }

    // Declaration order matters: global takes its paths and runner from the members above it, and
    // both fakes take the journal's address. Members die in reverse order, so the dispatcher
    // inside global goes before the factory and the journal it was built on.
    test::TTempRoot root;
    test::TRecordingRunner runner;
    QStringList journal;
    TStatFakeMainForm mainForm{&journal};
    TControlLinesFactory factory{&journal};
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    TNewStatParser parser{global};
};

struct TStatusCase {
    const char* text;
    QStringList expected;
};

TEST_F(NewStatParserTest, ActsOnEachKeyOfTheTable)
{
    // Example: "B2!0!15" splits into key B2 and value 0, and an active-low 0 reports the door as
    // true. "P0!01" does nothing because the value is compared as text, not as a number.
    const TStatusCase cases[] = {
        // Inputs are active low; any other value, or no value at all, does nothing.
        {"P0!1", {"Mains=false"}},
        {"P0!0", {"Mains=true"}},
        {"P0!2", {}},
        {"P0!", {}},
        {"P0!01", {}},
        {"P0", {}},
        {"P1!0", {"Reserve=true"}},
        {"P1!1", {"Reserve=false"}},
        {"P2!0", {"AuxPower=true"}},
        {"B0!0", {"EmergencyStart=true"}},
        {"B1!1", {"EmergencyStop=false"}},
        {"B2!1", {"Door=false"}},
        // Only the part up to the second "!" is the value.
        {"B2!0!15", {"Door=true"}},
        {"B2!0!", {"Door=true"}},
        // Control lines take the value text unchanged, whatever it is.
        {"S0!1", {"Line 1=1"}},
        {"S1!Обрыв линии", {"Line 2=Обрыв линии"}},
        {"S2!", {"Line 3="}},
        {"S2!5!x", {"Line 3=5"}},
        // Keys are compared exactly: case, blanks and unknown keys count.
        {"p0!0", {}},
        {"s1!1", {}},
        {" P0!0", {}},
        {"P0 !0", {}},
        {"P3!0", {}},
        {"P5!0", {}},
        {"P6!1", {}},
        {"I!0", {}},
        {"G!1", {}},
        {"!0", {}},
        {"", {}},
        {"!", {}},
    };
    for (const TStatusCase& c : cases) {
        journal.clear();
        parser.ParseStatusLine(QString::fromUtf8(c.text));
        EXPECT_EQ(journal, c.expected) << "status text: " << c.text;
    }
}

TEST_F(NewStatParserTest, CallsTheHandlerForEveryLineChangedOrNot)
{
    // Two equal texts must give two calls: the parser keeps no last state to filter repeats by.
    parser.ParseStatusLine(QStringLiteral("P0!0"));
    parser.ParseStatusLine(QStringLiteral("P0!0"));
    parser.ParseStatusLine(QStringLiteral("S0!1"));
    parser.ParseStatusLine(QStringLiteral("S0!1"));
    EXPECT_EQ(journal, QStringList({"Mains=true", "Mains=true", "Line 1=1", "Line 1=1"}));
}

TEST_F(NewStatParserTest, LinesBeforeTheWindowsOrTheRegistryExistAreDropped)
{
    // P0 needs the main form and S1 the control lines, so the two texts cover both missing
    // targets; each must return without a crash or an entry.
    global.MainForm = nullptr;
    global.ManagerDispatcher.reset();
    parser.ParseStatusLine(QStringLiteral("P0!0"));
    parser.ParseStatusLine(QStringLiteral("S1!1"));
    EXPECT_TRUE(journal.isEmpty());
}

TEST(SplitStatusTextTest, KeyAndValueAroundTheFirstTwoMarks)
{
    struct TSplitCase {
        const char* text;
        bool found;
        const char* key;
        const char* value;
    };
    // A text without a mark gives no result at all, while "!" gives a result with empty key and
    // value. In the rows marked false the key and value columns are not looked at.
    const TSplitCase cases[] = {
        {"P0!1", true, "P0", "1"},   {"P0!1!2!3", true, "P0", "1"}, {"!", true, "", ""},
        {"P0!", true, "P0", ""},     {"!!x", true, "", ""},         {"P0", false, "", ""},
        {"", false, "", ""},
    };
    for (const TSplitCase& c : cases) {
        const auto split = SplitStatusText(QString::fromUtf8(c.text));
        ASSERT_EQ(split.has_value(), c.found) << c.text;
        if (split) {
            EXPECT_EQ(split->key, QString::fromUtf8(c.key)) << c.text;
            EXPECT_EQ(split->value, QString::fromUtf8(c.value)) << c.text;
        }
    }
}

}  // namespace
}  // namespace norva
