/*
 * Exercises the log window: its text memo, the panel of debug switches for managers, saving to a
 * dated file, and its looks. Lines reach the window from an attached TLog or by direct calls, and
 * wait in the window until it is shown or, if it is visible, until the event loop turns; Lines()
 * and LineCount() include those still waiting. A randomised test holds this batching against a
 * simple model that adds one line at a time. The switch tests go from the name table to ticked
 * rows and back to the managers when applied.
 */
#include "forms/logger.h"

#include "core/aliase.h"
#include "core/log.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "core/placeholder_manager.h"
#include "support/qt_print.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLayout>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <random>

// Readable failure messages; internal so other suites may print these their own way.
static void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
// Both overloads stay in the global namespace with QPoint and QRect, because GoogleTest finds
// PrintTo by argument-dependent lookup.
static void PrintTo(const QRect& r, std::ostream* os)
{
    *os << '(' << r.x() << ", " << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}

namespace norva {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Numbers start at 0, so the last of 501 lines with prefix "a" is "a500".
QStringList Numbered(const QString& prefix, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << prefix + QString::number(i);
    return lines;
}

class LoggerTest : public ::testing::Test {};

// ---- the memo ------------------------------------------------------------

TEST_F(LoggerTest, EarlyLinesMoveInOrderOnAttachAndLaterLinesFollow)
{
    TLog log;
    log.Log(QStringLiteral("один"));
    log.Log(QStringLiteral("два"));
    log.Log(QStringLiteral("три"));
    TLogger w(nullptr);
    EXPECT_TRUE(w.Lines().isEmpty());

    // Attaching hands the early lines over and empties the early log, so they exist in one place
    // only.
    log.AttachView(&w);
    EXPECT_THAT(w.Lines(), ElementsAre("один", "два", "три"));
    EXPECT_TRUE(log.EarlyLog().isEmpty());

    log.Log(QStringLiteral("четыре"));
    EXPECT_THAT(w.Lines(), ElementsAre("один", "два", "три", "четыре"));
}

// Early lines are named e0, e1 and so on, and later ones a0, a1 and so on, so the first line left
// tells where the memo was last emptied.
struct LimitCase {
    const char* name;
    int early;     // lines logged before the window is attached
    int appended;  // lines logged after
    int expectedCount;
    const char* expectedFirst;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LoggerLimitTest : public LoggerTest, public ::testing::WithParamInterface<LimitCase> {};

// The count is checked before a line is added: a memo holding more than 500 lines is emptied
// first, and the new line then starts it afresh. The memo can therefore reach 501 lines by
// logging.
TEST_P(LoggerLimitTest, MemoIsEmptiedOnlyWhenItAlreadyHoldsMoreThan500Lines)
{
    const LimitCase& c = GetParam();
    TLog log;
    const QStringList early = Numbered(QStringLiteral("e"), c.early);
    for (const QString& line : early)
        log.Log(line);
    TLogger w(nullptr);
    log.AttachView(&w);
    const QStringList appended = Numbered(QStringLiteral("a"), c.appended);
    for (const QString& line : appended)
        log.Log(line);

    const QStringList lines = w.Lines();
    ASSERT_EQ(lines.size(), c.expectedCount);
    EXPECT_EQ(w.LineCount(), c.expectedCount);
    EXPECT_EQ(lines.first(), QString::fromLatin1(c.expectedFirst));
    EXPECT_EQ(lines.last(), appended.isEmpty() ? early.last() : appended.last());
}

// In the 1003 case a0 to a500 fill the memo with 501 lines, a501 finds 501 and empties it, a501 to
// a1001 make 501 again, and a1002 empties it once more, leaving one line. Early lines are taken
// whole whatever their number, so 1000 of them stay until the next line is logged. With 500 early
// lines the limit is not yet exceeded and the next line makes 501.
INSTANTIATE_TEST_SUITE_P(
    Limit, LoggerLimitTest,
    ::testing::Values(LimitCase{"Line501IsKept", 0, 501, 501, "a0"},
                      LimitCase{"Line502StartsFreshMemo", 0, 502, 1, "a501"},
                      LimitCase{"SecondRoundAlsoCutsAt501", 0, 1003, 1, "a1002"},
                      LimitCase{"EarlyLinesAreNotCut", 1000, 0, 1000, "e0"},
                      LimitCase{"FirstLineAfterManyEarlyEmptiesMemo", 1000, 1, 1, "a0"},
                      LimitCase{"Early500PlusOneMakes501", 500, 1, 501, "e0"},
                      LimitCase{"Early501PlusOneEmpties", 501, 1, 1, "a0"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(LoggerTest, EmptyLinesCountAsLinesAndClearLeavesNoneBehind)
{
    TLogger w(nullptr);
    w.Log(QString());
    // One empty line and no lines at all look the same in the text widget, yet they must be
    // counted as 1 and 0.
    EXPECT_THAT(w.Lines(), ElementsAre(""));
    w.Log(QStringLiteral("x"));
    EXPECT_THAT(w.Lines(), ElementsAre("", "x"));

    w.ClearBtn->click();
    EXPECT_TRUE(w.Lines().isEmpty());
    EXPECT_EQ(w.LineCount(), 0);
    w.Log(QStringLiteral("y"));
    EXPECT_THAT(w.Lines(), ElementsAre("y"));

    // Taking an early log replaces what the memo holds, so an empty list removes "y", while a list
    // with one empty string leaves one empty line.
    w.TakeEarlyLog({});
    EXPECT_TRUE(w.Lines().isEmpty());
    w.TakeEarlyLog({QString()});
    w.Log(QStringLiteral("z"));
    EXPECT_THAT(w.Lines(), ElementsAre("", "z"));
}

TEST_F(LoggerTest, LineWithLineBreakShowsAsTheMemoSplitsIt)
{
    TLogger w(nullptr);
    w.Log(QStringLiteral("до"));
    // One call can add several lines, and each of them counts.
    w.Log(QStringLiteral("a\nb"));
    w.Log(QStringLiteral("после"));
    EXPECT_THAT(w.Lines(), ElementsAre("до", "a", "b", "после"));
}

// The memo as it was filled before lines were put in by the burst: one
// appendPlainText per line, with the same 500-line rule.
class OneByOneMemo {
public:
    void Append(const QString& line)
    {
        // The check stands before the insertion, so the line that finds the memo too long is the
        // first of the new content.
        if (Count() > TLogger::kMaxLines)
            Clear();
        // A document with a single empty line also reports isEmpty(), and appendPlainText would
        // then write into that line instead of starting a new one. The block is inserted by hand
        // so that "" followed by "x" gives two lines.
        if (!empty_ && edit.document()->isEmpty()) {
            QTextCursor cursor(edit.document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock();
            cursor.insertText(line);
        } else {
            edit.appendPlainText(line);
        }
        empty_ = false;
    }
    // Replaces the whole content without applying the line limit. A list with one empty string
    // sets no text but still counts as one line, which is why empty_ is cleared separately.
    void Take(const QStringList& lines)
    {
        Clear();
        if (lines.isEmpty())
            return;
        edit.setPlainText(lines.join(u'\n'));
        empty_ = false;
    }
    void Clear()
    {
        edit.clear();
        empty_ = true;
    }
    // A QTextDocument has at least one block even when cleared, so blockCount() alone would report
    // 1 for an empty memo.
    int Count() const { return empty_ ? 0 : edit.document()->blockCount(); }
    QStringList Lines() const
    {
        QStringList lines;
        for (QTextBlock b = edit.document()->begin(); !empty_ && b.isValid(); b = b.next())
            lines << b.text();
        return lines;
    }

    QPlainTextEdit edit;

private:
    // True while the memo has no lines, as opposed to one line without text.
    bool empty_ = true;
};

TEST_F(LoggerTest, LinesPutInByTheBurstEqualLinesPutInOneByOne)
{
    // Every way a text becomes more than one memo line, and the empty line.
    const QStringList texts = {QStringLiteral("строка"), QString(), QStringLiteral("a\nb"), QStringLiteral("c\r\nd"),
                               QStringLiteral("e\rf"), QStringLiteral("g\r\rh"), QStringLiteral("\n"),
                               QStringLiteral("i") + QChar(QChar::ParagraphSeparator) + QStringLiteral("j"),
                               QStringLiteral("k") + QChar(QChar::LineSeparator) + QStringLiteral("l"),
                               QStringLiteral("m\r"), QStringLiteral("\r\nn")};
    // Fixed seeds make the same sequence of steps come back on every run, so a failure can be
    // repeated.
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        TLogger w(nullptr);
        OneByOneMemo one;
        int step = 0;
        for (; step < 3000; ++step) {
            // Out of 1000 values, 3 clear the memo, 2 replace it with an early log, 10 toggle
            // visibility and turn the event loop, 10 only turn the loop, and the other 975 log a
            // line. Long runs of logging are needed to get past the 500-line limit between clears.
            const unsigned roll = random() % 1000;
            if (roll < 3) {
                w.ClearBtn->click();
                one.Clear();
            } else if (roll < 5) {
                QStringList early;
                // Up to 699 texts, and some of them split into several lines, so the early log
                // lands on both sides of the limit.
                for (unsigned n = random() % 700; n > 0; --n)
                    early << texts[random() % texts.size()];
                w.TakeEarlyLog(early);
                one.Take(early);
            } else if (roll < 25) {
                // Shown, hidden, or a turn of the event loop while shown.
                if (roll < 15)
                    w.setVisible(!w.isVisible());
                QCoreApplication::processEvents();
            } else {
                const QString& text = texts[random() % texts.size()];
                // The step number makes each logged text distinct, so a lost, repeated or swapped
                // line shows up. It also puts characters after a trailing break: "m\r" at step 12
                // becomes "m" and "12".
                w.Log(text + QString::number(step));
                one.Append(text + QString::number(step));
            }
            // Comparing only on every 37th step lets lines pile up in between, so the checks also
            // meet a window with lines still waiting.
            if (step % 37 == 0) {
                ASSERT_EQ(w.LineCount(), one.Count()) << step;
                ASSERT_EQ(w.Lines(), one.Lines()) << step;
            }
        }
        // The window may be hidden at this point. Showing it and turning the event loop moves all
        // waiting lines into the widget, and only then can the widget's own text be compared.
        w.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(w.PendingCount(), 0);
        EXPECT_EQ(w.LineCount(), one.Count());
        EXPECT_EQ(w.Lines(), one.Lines());
        EXPECT_EQ(w.loggerLb->toPlainText(), one.edit.toPlainText());
    }
}

TEST_F(LoggerTest, HiddenMemoTakesLinesWhenShownAndShownMemoOncePerTurn)
{
    TLogger w(nullptr);
    w.resize(800, 480);
    w.Log(QStringLiteral("один"));
    w.Log(QStringLiteral("два"));
    QCoreApplication::processEvents();
    // Nobody looks: the memo's text is left alone, the lines are kept.
    EXPECT_TRUE(w.loggerLb->toPlainText().isEmpty());
    EXPECT_THAT(w.Lines(), ElementsAre("один", "два"));

    w.show();
    // Showing the window fills the memo by itself, with no turn of the event loop in between.
    EXPECT_EQ(w.loggerLb->toPlainText(), QStringLiteral("один\nдва"));

    // Counts edits of the document. The 300 lines must cause none while they are being logged and
    // exactly one when the event loop turns.
    int changes = 0;
    QObject::connect(w.loggerLb->document(), &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
    const QStringList burst = Numbered(QStringLiteral("b"), 300);
    for (const QString& line : burst)
        w.Log(line);
    EXPECT_EQ(changes, 0);
    // The 2 lines already shown and the 300 waiting ones are counted together.
    EXPECT_EQ(w.LineCount(), 302);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    const QStringList lines = w.Lines();
    ASSERT_EQ(lines.size(), 302);
    EXPECT_EQ(lines.mid(2), burst);
    EXPECT_EQ(w.loggerLb->document()->blockCount(), 302);
    // The memo was at its end and follows the newest line, as before.
    QScrollBar* bar = w.loggerLb->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // A save takes the lines still waiting.
    w.Log(QStringLiteral("последняя"));
    // No event loop turn has happened since the call, so this line can only come from those still
    // waiting.
    EXPECT_EQ(w.Lines().last(), QStringLiteral("последняя"));
}

// ---- manager switches --------------------------------------------------

class LoggerManagersTest : public LoggerTest {
protected:
    TManager* Manager(int slot) const { return registry.GetManager(slot); }
    QStringList Rows() const
    {
        QStringList rows;
        for (int i = 0; i < w.mCG->count(); ++i)
            rows << w.mCG->item(i)->text();
        return rows;
    }
    // Gives null unless exactly one row has this name. Ticked() and Tick() dereference the result,
    // so they need a name that is in the list once.
    QListWidgetItem* Row(const QString& name) const
    {
        const auto found = w.mCG->findItems(name, Qt::MatchExactly);
        return found.size() == 1 ? found.first() : nullptr;
    }
    bool Ticked(const QString& name) const { return Row(name)->checkState() == Qt::Checked; }
    void Tick(const QString& name, bool on) { Row(name)->setCheckState(on ? Qt::Checked : Qt::Unchecked); }

    // Each member below uses the one before it: the factory points to the context, the dispatcher
    // is built from the factory, and the window points to the dispatcher. Destruction runs the
    // other way round.
    TAliase context;
    TPlaceholderFactory factory{&context, nullptr};
    TManagerDispatcher registry{factory, nullptr};
    TLogger w{&registry};
};

TEST_F(LoggerManagersTest, ListShowsEveryNameInTableOrderWithCurrentSwitches)
{
    Manager(3)->SetDebug(true);   // archive
    Manager(20)->SetDebug(true);  // UDP, listed under two names
    w.ClearBtn1->click();

    EXPECT_FALSE(w.ChooseManagersPnl->isHidden());
    // The rows follow the order of the dispatcher's name table, not the slot numbers: the archive
    // in slot 3 comes second, and slot 1 far down.
    EXPECT_THAT(Rows(),
                ElementsAre("Led_manager", "Archive_manager", "Sound_manager", "Zone_manager", "Msg_manager",
                            "New_Can_manager", "Rele_manager", "Automatic_manager", "Ten_Can_manager",
                            "Old_Can_manager", "Rs_manager", "Template_manager", "Gsm_manager",
                            "Shleyf_manager", "COre_manager", "OPCUA_SERVER_MANAGER", "Tcp_manager",
                            "Udp_manager", "ModBusTcp_manager", "Ccontrol_manager"));
    QStringList ticked;
    for (const QString& row : Rows()) {
        EXPECT_TRUE(Row(row)->flags() & Qt::ItemIsUserCheckable) << row.toStdString();
        if (Ticked(row))
            ticked << row;
    }
    // Two switches give three ticks, because the manager in slot 20 has two rows and both show its
    // state.
    EXPECT_THAT(ticked, ElementsAre("Archive_manager", "Udp_manager", "ModBusTcp_manager"));
}

TEST_F(LoggerManagersTest, ListIsRefilledWithSwitchesChangedElsewhere)
{
    w.ClearBtn1Click();
    EXPECT_FALSE(Ticked(QStringLiteral("Zone_manager")));
    Manager(8)->SetDebug(true);
    Manager(1)->SetDebug(true);
    w.ClearBtn1Click();
    // The count still equals the name table after the second opening, so the list is replaced and
    // not added to.
    EXPECT_EQ(w.mCG->count(), registry.NameTable().size());
    EXPECT_TRUE(Ticked(QStringLiteral("Zone_manager")));
    EXPECT_TRUE(Ticked(QStringLiteral("COre_manager")));
}

TEST_F(LoggerManagersTest, ApplySetsEverySwitchAndHidesList)
{
    Manager(1)->SetDebug(true);
    w.ClearBtn1Click();
    Tick(QStringLiteral("Zone_manager"), true);
    Tick(QStringLiteral("COre_manager"), false);
    w.AcceptBtn->click();

    // Applying writes every row, not just the ticked ones: slot 1 goes from on to off, slot 8 from
    // off to on, and the untouched slot 2 stays off.
    EXPECT_TRUE(w.ChooseManagersPnl->isHidden());
    EXPECT_TRUE(Manager(8)->Debug());
    EXPECT_FALSE(Manager(1)->Debug());
    EXPECT_FALSE(Manager(2)->Debug());
}

struct UdpRowsCase {
    bool udpRow;
    bool modbusRow;
};

void PrintTo(const UdpRowsCase& c, std::ostream* os)
{
    *os << "Udp_manager " << c.udpRow << ", ModBusTcp_manager " << c.modbusRow;
}

class LoggerUdpRowsTest : public LoggerManagersTest, public ::testing::WithParamInterface<UdpRowsCase> {};

TEST_P(LoggerUdpRowsTest, LaterOfTwoRowsForTheSameManagerDecides)
{
    const UdpRowsCase& c = GetParam();
    // The switch starts opposite to the expected result, so the test cannot pass unless applying
    // really writes it. Rows are applied from top to bottom and ModBusTcp_manager stands below
    // Udp_manager, so its tick is written last: with Udp ticked and ModBusTcp not, the switch ends
    // off.
    Manager(20)->SetDebug(!c.modbusRow);
    w.ClearBtn1Click();
    Tick(QStringLiteral("Udp_manager"), c.udpRow);
    Tick(QStringLiteral("ModBusTcp_manager"), c.modbusRow);
    w.AcceptBtnClick();
    EXPECT_EQ(Manager(20)->Debug(), c.modbusRow);
}

INSTANTIATE_TEST_SUITE_P(Udp, LoggerUdpRowsTest,
                         ::testing::Values(UdpRowsCase{true, false}, UdpRowsCase{false, true},
                                           UdpRowsCase{true, true}, UdpRowsCase{false, false}),
    [](const auto& info) { return std::string(info.param.udpRow ? "UdpRow" : "NoUdpRow") + (info.param.modbusRow ? "_ModbusRow" : "_NoModbusRow"); });

TEST_F(LoggerManagersTest, ExitWhileListShownAppliesNothingAndKeepsListForNextShow)
{
    w.show();
    w.ClearBtn1Click();
    Tick(QStringLiteral("Zone_manager"), true);
    w.ExitBtn->click();

    EXPECT_TRUE(w.isHidden());
    EXPECT_FALSE(Manager(8)->Debug());
    // isHidden() reads the panel's own flag, so it works although the window around it is hidden.
    // The flag stays clear, which is why the panel is back at the next show() without being opened
    // again.
    EXPECT_FALSE(w.ChooseManagersPnl->isHidden());
    w.show();
    EXPECT_TRUE(w.ChooseManagersPnl->isVisible());
}

TEST_F(LoggerTest, WithoutRegistryListStaysEmptyAndApplyDoesNothing)
{
    TLogger w(nullptr);
    // Without a dispatcher the panel still opens and closes, but there are no rows to fill or
    // apply.
    w.ClearBtn1Click();
    EXPECT_FALSE(w.ChooseManagersPnl->isHidden());
    EXPECT_EQ(w.mCG->count(), 0);
    w.AcceptBtnClick();
    EXPECT_TRUE(w.ChooseManagersPnl->isHidden());
}

// ---- saving --------------------------------------------------------------

class LoggerSaveTest : public LoggerTest {
protected:
    // A fixed date and a temporary directory make the target file known in advance:
    // 2024-03-05.log.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        w.SetSaveDir(dir.path());
        w.SetDateSource([] { return QDate(2024, 3, 5); });
    }
    // A file that cannot be opened gives a marker text, so a failed save is not mistaken for an
    // empty file.
    QByteArray Saved() const
    {
        QFile f(dir.filePath(QStringLiteral("2024-03-05.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    TLogger w{nullptr};
};

TEST_F(LoggerSaveTest, SecondSaveOfTheDayReplacesTheFirst)
{
    w.Log(QStringLiteral("первая"));
    w.Log(QStringLiteral("second"));
    ASSERT_TRUE(w.saveBtnClick());
    // The file is UTF-8, and every line, the last one included, ends with a line feed.
    EXPECT_EQ(Saved(), QStringLiteral("первая\nsecond\n").toUtf8());

    w.ClearBtnClick();
    w.Log(QStringLiteral("третья"));
    w.saveBtn->click();
    EXPECT_EQ(Saved(), QStringLiteral("третья\n").toUtf8());
    // Hidden files are listed too, so a temporary file left behind by saving would be noticed.
    EXPECT_THAT(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), ElementsAre("2024-03-05.log"));
    EXPECT_THAT(w.Lines(), ElementsAre("третья"));
}

TEST_F(LoggerTest, SaveGoesToCurrentDirectoryUnderIsoDate)
{
    TLogger w(nullptr);
    // Only the path is looked at and nothing is written. The window uses the real date here, so
    // the name is matched by its pattern.
    const QFileInfo target(w.SaveFilePath());
    EXPECT_EQ(target.absolutePath(), QDir::currentPath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}\\.log$")).match(target.fileName()).hasMatch())
        << target.fileName().toStdString();
}

// The prepare step sets up a reason for saving to fail. It is a plain function pointer, so the
// lambdas given for it cannot capture and receive the directory and window as arguments.
struct SaveFailureCase {
    const char* name;
    void (*prepare)(const QString& saveDir, TLogger& w);
};

void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.name; }

class LoggerSaveFailureTest : public LoggerSaveTest, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(LoggerSaveFailureTest, FailedSaveLogsOneLineAndKeepsTheMemo)
{
    GetParam().prepare(dir.path(), w);
    w.Log(QStringLiteral("a"));
    w.Log(QStringLiteral("b"));

    EXPECT_FALSE(w.saveBtnClick());
    const QStringList lines = w.Lines();
    // The report of the failure is logged into the same memo, as a third line after the two that
    // could not be saved.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], "b");
    // Only the start is fixed; the reason after the colon is left open because it can differ
    // between systems.
    EXPECT_THAT(lines[2].toStdString(),
                StartsWith(QStringLiteral("Не удалось сохранить журнал %1: ").arg(w.SaveFilePath()).toStdString()));
}

INSTANTIATE_TEST_SUITE_P(
    Save, LoggerSaveFailureTest,
    ::testing::Values(
        SaveFailureCase{"MissingDirectory",
                        [](const QString& saveDir, TLogger& w) {
                            // Neither of the two directories exists, so saving must not create the
                            // missing path.
                            w.SetSaveDir(saveDir + QStringLiteral("/missing/deeper"));
                        }},
        SaveFailureCase{"TargetIsADirectory",
                        [](const QString& saveDir, TLogger&) {
                            // A directory already holds the file's name, so the file cannot be put
                            // there even though its parent is writable.
                            QDir(saveDir).mkdir(QStringLiteral("2024-03-05.log"));
                        }}),
    [](const ::testing::TestParamInfo<SaveFailureCase>& info) { return std::string(info.param.name); });

// ---- what the operator sees -------------------------------------------

TEST_F(LoggerTest, CreatedHiddenAtTopLeftWithListHidden)
{
    TLogger w(nullptr);
    EXPECT_TRUE(w.isHidden());
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    EXPECT_TRUE(w.ChooseManagersPnl->isHidden());
    EXPECT_EQ(w.windowTitle(), "Logger");
    EXPECT_TRUE(w.loggerLb->isReadOnly());
}

TEST_F(LoggerTest, ButtonsAreFlatWithWhite48PixelCaptions)
{
    TLogger w(nullptr);
    const struct {
        QToolButton* button;
        const char* caption;
    } buttons[] = {{w.ClearBtn1, "Менеджеры"}, {w.AcceptBtn, "Применить"}, {w.saveBtn, "saveBtn"},
                   {w.ExitBtn, "Выход"}, {w.ClearBtn, "Очистить"}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.caption);
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.caption));
        EXPECT_TRUE(b.button->autoRaise());
        EXPECT_EQ(b.button->font().pixelSize(), 48);
        EXPECT_EQ(b.button->palette().color(QPalette::ButtonText), QColor(Qt::white));
    }
}

TEST_F(LoggerTest, LayoutPutsBarAtBottomAndListOverMemo)
{
    TLogger w(nullptr);
    w.resize(800, 480);
    w.show();
    w.ClearBtn1Click();
    // Applies the layout now, so the geometry is final before it is read.
    w.layout()->activate();

    // The bar takes the lowest 61 pixels and leaves 419 of 480. The memo and the panel both get
    // this rectangle, so the panel covers the memo exactly when shown.
    const QRect client(0, 0, 800, 480 - 61);
    EXPECT_EQ(w.BtnPnl->geometry(), QRect(0, 480 - 61, 800, 61));
    EXPECT_EQ(w.loggerLb->geometry(), client);
    EXPECT_EQ(w.ChooseManagersPnl->geometry(), client);
    EXPECT_EQ(w.loggerLb->frameShape(), QFrame::NoFrame);

    // "Очистить" and "saveBtn" at the left, "Выход" at the right, "Менеджеры" between.
    EXPECT_EQ(w.ClearBtn->x(), 0);
    // QRect::right() is x plus width minus 1, so the neighbour starts one pixel further on, and
    // the right edge of an 800-pixel window is 799.
    EXPECT_EQ(w.saveBtn->x(), w.ClearBtn->geometry().right() + 1);
    EXPECT_EQ(w.ClearBtn1->x(), w.saveBtn->geometry().right() + 1);
    EXPECT_EQ(w.ExitBtn->x(), w.ClearBtn1->geometry().right() + 1);
    EXPECT_EQ(w.ExitBtn->geometry().right(), 799);
    // The apply button sits under the list.
    EXPECT_GT(w.AcceptBtn->geometry().top(), w.mCG->geometry().top());
}

TEST_F(LoggerTest, GrabShowsFormColourAtFullSize)
{
    TLogger w(nullptr);
    w.resize(800, 480);
    w.Log(QStringLiteral("строка"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("logger.png"));
    // grab() renders the widget without it being shown, and the line logged before has to cause no
    // trouble there.
    const QPixmap shot = w.grab();
    ASSERT_FALSE(shot.isNull());
    // The size is compared in device-independent pixels, because on a scaled screen the pixmap
    // itself is larger.
    EXPECT_EQ(shot.deviceIndependentSize().width(), 800);
    EXPECT_EQ(shot.deviceIndependentSize().height(), 480);
    ASSERT_TRUE(shot.save(png));

    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    // Lower right of the memo: past the text, so the background shows.
    const QPoint memoCorner(image.width() - 2, (480 - 61 - 5) * image.height() / 480);
    // At scale 1 the point is (798, 414), five pixels above the top of the bar; the height is
    // scaled with the image, so at scale 2 it becomes 828.
    EXPECT_EQ(image.pixelColor(memoCorner).rgb(), QColor(1, 27, 64).rgb());
}

}  // namespace
}  // namespace norva
