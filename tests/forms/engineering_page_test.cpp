/*
 * Drives the engineering page through its widgets and checks what leaves it: composed CAN lines,
 * manager commands, log entries, raised events and saved files. The tests first check the line
 * composer alone, then the page with an archive manager as the sole manager and recorders for the
 * exit, keypad, file chooser and popup. The last group puts the page on a loaded demo loop
 * manager, where events and control lines reach real model objects. In both fixtures the page is
 * the last member, so it is destroyed before the panels and services it was given.
 */
#include "forms/engineering_page.h"

#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "model/exit_control_manager.h"
#include "model/frame_builder.h"
#include "model/new_shleyf.h"
#include "model/shleyf_fixture.h"
#include "operator/service_forms_fakes.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace norva {
namespace {

// The four numbers after the prefix form one identifier: the first shifted left by 21 bits, the
// second by 13, the third by 5, the fourth unshifted. In the second case 255, 12, 10 and 1 give
// 1FE00000 + 18000 + 140 + 1 = 1FE18141. Length and data are appended as text, so blank data edits
// vanish and "0A" and "1" become "0A1".
TEST(ComposeCanLineTest, KindIdentifierLengthAndDataAsTyped)
{
    const struct {
        TFrameFields fields;
        QString line;
    } cases[] = {
        // The page's initial edits.
        {{"e", "04", "00", "01", "00", "7", {"04", "BB", "CC", "DD", "EE", "FF", "11", "01"}},
         "e00800020" "7" "04BBCCDDEEFF1101\r"},
        // Fields read as decimal, each masked to its bits; the length kept as typed.
        {{"e", "255", "12", "10", "1", "08", {"0A", "", "1", "", "", "", "", ""}}, "e1FE18141" "08" "0A1\r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposeCanLine(c.fields), c.line);
}

// Creates a manager for the archive slot and returns null for the others, so the page can be
// tested both with a manager that receives a command and with names that lead to none.
class TArchiveOnly : public IManagerFactory {
public:
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot != TSlot::Archive)
            return nullptr;
        auto made = std::make_unique<test::TRecordingManager>();
        // The raw pointer is taken before ownership passes to the caller. It stays null until the
        // slot is created and is valid only while the owner keeps the manager.
        archive = made.get();
        return made;
    }
    test::TRecordingManager* archive = nullptr;
};

// Counts the request instead of ending the process, which would take the test run with it.
class TRecordingExit : public IProgramExit {
public:
    void ExitProgram() override { ++calls; }
    int calls = 0;
};

// Answers inside AskNumber, before it returns, so a test can check the result right after the
// click handler. Nothing is ever left pending, hence IsWaiting is false. The answer has to be set
// before the prompt is triggered.
class TAnsweringEntry : public INumberEntry {
public:
    void AskNumber(const TNumberRequest& request, std::function<void(const TNumberAnswer&)> done) override
    {
        requests << request;
        done(answer);
    }
    bool IsWaiting() const override { return false; }
    TNumberAnswer answer;
    QList<TNumberRequest> requests;
};

// Members are built in declaration order and the constructor body runs last. The page is therefore
// constructed before ConfigDB, ManagerDispatcher and InfoPopup are set, and its constructor must
// not need them.
class EngineeringPageTest : public ::testing::Test {
protected:
    EngineeringPageTest()
    {
        // The demo configuration has to be in place before the database on the next line is opened
        // from it.
        root.InstallDemoConfig();
        global.ConfigDB = std::make_unique<TfastWithCacheDB>(root.AppDir() + "workingConf/data.vantor", &global.LogSink);
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
        global.InfoPopup = &popup;
        // An explicit hide survives the parent's show, so the panel stays hidden until the page
        // itself shows it.
        dpnl.hide();
        screen.resize(1920, 1200);
        page.resize(1920, 1000);
        screen.show();
    }
    QStringList Log() const { return global.LogSink.EarlyLog(); }
    void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // it is emitted by hand. An unknown text gives index -1 and clears the selection.
    void Choose(QComboBox* box, const QString& text)
    {
        box->setCurrentIndex(box->findText(text));
        emit box->activated(box->currentIndex());
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    TArchiveOnly factory;
    TRecordingExit exit;
    TAnsweringEntry entry;
    test::TScriptedChooser chooser;
    TOperatorServices operators{.numberEntry = &entry, .fileChooser = &chooser, .programExit = &exit};
    test::TRecordingPopup popup;
    // The parent must be declared before dpnl. Members are destroyed in reverse order, so dpnl
    // leaves its parent first; the other way round, the parent would try to delete a member
    // object. The heap-allocated mdpanel is deleted by screen.
    QWidget screen;
    QWidget* mdpanel = new QWidget(&screen);
    QWidget dpnl{mdpanel};
    TEngineeringPage page{global, operators, &dpnl, mdpanel};
};

// Only a single character is padded: "7" becomes "07", while an empty edit and "123" stay as they
// are.
TEST_F(EngineeringPageTest, AOneCharacterDataEditGetsALeadingZero)
{
    QLineEdit* edit = page.dataEdt[3];
    for (const auto& [typed, kept] : {std::pair{"7", "07"}, {"A", "0A"}, {"", ""}, {"123", "123"}}) {
        edit->setText(typed);
        // The padding depends on the Return key, as setText does not count as finished editing.
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(edit->text(), kept) << typed;
    }
    // No Return follows this text, so the edit still holds "5" when the line is composed, and the
    // fourth data item goes out as one digit: 04 BB CC 5 EE.
    edit->setText("5");
    Click(page.ToEdtBtn);
    EXPECT_EQ(page.MngParamsEdt->text(), "e00800020" "7" "04BBCC5EEFF1101\r") << "composed as typed";
}

TEST_F(EngineeringPageTest, AManagerCommandNeedsBothChoicesAndIsLogged)
{
    page.FillMngNameCB();
    // The last of the 12 entries is the cancel entry, which counts as no choice.
    ASSERT_EQ(page.MngNameCB->count(), 12);
    EXPECT_EQ(page.MngNameCB->itemText(11), "-Отмена-");
    // Three clicks that must send nothing: no manager chosen, a manager without an action, and the
    // cancel entry as the action.
    Click(page.MngCmdBtn);
    Choose(page.MngNameCB, "Archive_manager");
    ASSERT_EQ(page.managerActionCB->count(), 2);
    Click(page.MngCmdBtn);
    Choose(page.managerActionCB, "-Отмена-");
    Click(page.MngCmdBtn);
    EXPECT_TRUE(factory.archive->messages.isEmpty());
    EXPECT_TRUE(Log().contains("Инженерная страница: менеджер или действие не выбраны, ничего не отправлено"));

    Choose(page.managerActionCB, "Очистить архив");
    page.MngParamsEdt->setText("x=1;");
    Click(page.MngCmdBtn);
    // The recorder stores code and text joined by a colon. A list of exactly one entry also proves
    // that the earlier clicks delivered nothing.
    EXPECT_EQ(factory.archive->messages, QStringList{"3:x=1;"});
    EXPECT_TRUE(Log().contains("Инженерная страница: менеджеру Archive_manager код 3 текст «x=1;»"));
    // A name the registry does not hold is sent nowhere and says so.
    Choose(page.MngNameCB, "Led_manager");
    Choose(page.managerActionCB, "Зажечь");
    Click(page.MngCmdBtn);
    EXPECT_TRUE(Log().last().endsWith("— менеджер не найден"));
}

TEST_F(EngineeringPageTest, ComposedLineGoesToTheCanManagerByNameWithToCan)
{
    page.ToCanChkBox->setChecked(true);
    Click(page.sendToNewCoreBtn);
    // The factory creates no CAN manager, so the log is the evidence here. Only its beginning is
    // compared, as the entry goes on with the rest of the line.
    EXPECT_TRUE(Log().last().startsWith("Инженерная страница: менеджеру New_Can_manager код 1 текст «e00800020")) << Log().last().toStdString();
}

// With no loop manager the button must cope with an empty set: the box keeps its single entry and
// the edit its initial "01".
TEST_F(EngineeringPageTest, AllWithNoLoopsComposesNothing)
{
    Click(page.Button2);
    EXPECT_EQ(page.SubIdCB->count(), 1);
    EXPECT_EQ(page.SysIdEdt->text(), "01");
}

TEST_F(EngineeringPageTest, DieEndsTheProgramThroughTheExitHook)
{
    Click(page.dieButton);
    EXPECT_EQ(exit.calls, 1);
}

TEST_F(EngineeringPageTest, AutoRegistrationShowsTheListPanelAndTakesTheLoopFromTheKeypad)
{
    entry.answer.accepted = true;
    entry.answer.intValue = 7;
    page.arShnumEdtClick();
    ASSERT_EQ(entry.requests.size(), 1);
    EXPECT_EQ(entry.requests[0].minimum, 1);
    EXPECT_EQ(entry.requests[0].maximum, 100);
    EXPECT_EQ(page.arShnumEdt->text(), "7");
    // A default answer is not accepted, which is how this entry plays a cancel.
    entry.answer = {};
    page.arShnumEdtClick();
    EXPECT_EQ(page.arShnumEdt->text(), "7") << "a cancelled entry keeps the number";

    Click(page.Button3);
    // isVisibleTo asks about visibility relative to the parent, so the result does not depend on
    // whether the outer windows are shown.
    EXPECT_TRUE(dpnl.isVisibleTo(mdpanel));
    EXPECT_EQ(dpnl.pos(), QPoint(0, 0));
    page.Dlb->addItems({"строка 1", "строка 2"});
    // The first directory is created so that the save can succeed. "/media/none" further down is
    // not, so opening the file there fails and the popup appears.
    QDir().mkpath(root.Under("/media/usb"));
    chooser.path = root.Under("/media/usb/autoreg.txt");
    page.DPnlSaveClick();
    QFile saved(chooser.path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), "строка 1\nстрока 2\n");
    chooser.path = root.Under("/media/none/autoreg.txt");
    page.DPnlSaveClick();
    // The recorder was not cleared, so the single message also shows that the first save raised no
    // popup.
    EXPECT_EQ(popup.shown, QStringList{"Ошибка сохранения"});
    page.DPnlCloseClick();
    EXPECT_FALSE(dpnl.isVisibleTo(mdpanel));
}

TEST_F(EngineeringPageTest, ModbusPortGetReadsTheSettingAndSetNeedsANumber)
{
    // Written after the page was built, so the value can only come from a read at the click.
    root.WriteFile(root.Under("/norva/norva.ini"), "[ModbusTcp]\nPort=1602\n");
    Click(page.findChild<QPushButton*>("getMbPort"));
    EXPECT_EQ(page.ModbusPortEdt->text(), "1602");
    // The letter "o" in the middle makes this no number, and the port must be refused with the
    // typed text in the log.
    page.ModbusPortEdt->setText("15o2");
    Click(page.findChild<QPushButton*>("setMbPort"));
    EXPECT_TRUE(Log().last().contains("порт Modbus «15o2» не установлен"));
}

// The page on the demo's loaded loop manager, its event engine and its control lines.
class EngineeringOnDemoTest : public test::ShleyfTest {
protected:
    // The order matters: Start provides the global object, loading fills the loop manager, and
    // both recordings are then emptied so that a test sees only its own traffic. The page comes
    // last because it takes a reference to the started global object.
    void SetUp() override
    {
        Start();
        ASSERT_TRUE(Send(TShleyfCode::Load));
        TakeFrames();
        rs->lines.clear();
        page = std::make_unique<TEngineeringPage>(*global, operators, &dpnl, &mdpanel);
        mdpanel.resize(1920, 1200);
        mdpanel.show();
    }
    void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // The ASSERT ends only this helper on an unknown text; the caller continues with the previous
    // choice, and its later checks fail too.
    void Choose(QComboBox* box, const QString& text)
    {
        ASSERT_GE(box->findText(text), 0) << text.toStdString();
        box->setCurrentIndex(box->findText(text));
        emit box->activated(box->currentIndex());
    }
    // The line of each event "Всем" raised, from the context the engine gave it.
    QStringList RaisedLines() const
    {
        // Collects the entries of every raised context that carry a CAN line, in the order raised,
        // and drops the seven characters of "canMsg=".
        QStringList lines;
        for (const QStringList& ctx : events->contexts)
            for (const QString& entry : ctx)
                if (entry.startsWith("canMsg="))
                    lines << entry.mid(7);
        return lines;
    }

    TOperatorServices operators;
    QWidget mdpanel;
    QWidget dpnl{&mdpanel};
    std::unique_ptr<TEngineeringPage> page;
};

TEST_F(EngineeringOnDemoTest, AllSendsTheChosenLoopEventForEveryLoop)
{
    page->FillSubIdCB();
    // Two loops and the entry that stands for all of them, which is item 0.
    ASSERT_EQ(page->SubIdCB->count(), 3);
    Choose(page->SubIdCB, page->SubIdCB->itemText(0));
    Choose(page->testEventCB, "Шлейф: КЗ на входе");
    Click(page->Button2);
    EXPECT_EQ(events->events, (QStringList{"310", "310"}));
    // The chosen event changes the first identifier number from 4 to 5, and 5 shifted by 21 is
    // 00A00000. Adding 1 shifted by 5 gives 00A00020 for the first loop; the second differs by 1
    // in the lowest bits and ends in 21.
    EXPECT_EQ(RaisedLines(), (QStringList{"e00A00020" "7" "05BBCCDDEEFF1101\r", "e00A00021" "7" "05BBCCDDEEFF1101\r"}));
}

TEST_F(EngineeringOnDemoTest, AllWithDevicesSendsTheChosenEventToEveryDevice)
{
    page->auCHK->setChecked(true);
    ASSERT_EQ(page->SubIdCB->count(), 8);
    Choose(page->SubIdCB, page->SubIdCB->itemText(0));
    Choose(page->testEventCB, "ИП дымовой: пожар");
    Click(page->Button2);
    // Only the smoke detectors (addresses 1 and 2 of both loops) have the rule.
    EXPECT_EQ(events->events, (QStringList{"100", "100", "100", "100"}));
    // The address sits 13 bits up: address 1 adds 2000 and address 2 adds 4000 in hex, so 00800020
    // becomes 00802020 and 00804020. The last digit tells the loops apart. The event replaces the
    // first three data bytes and leaves the typed ones from DD onwards.
    EXPECT_EQ(RaisedLines(), (QStringList{"e00802020" "7" "000102DDEEFF1101\r", "e00804020" "7" "000102DDEEFF1101\r",
                                          "e00802021" "7" "000102DDEEFF1101\r", "e00804021" "7" "000102DDEEFF1101\r"}));
}

TEST_F(EngineeringOnDemoTest, AutoRegistrationTracesAndEnablesTheTypedLoop)
{
    TNewShleyf* loop2 = loops->FindShleyfByNumber(2);
    ASSERT_NE(loop2, nullptr);
    // Must be false at first, or the check after the last click would prove nothing.
    ASSERT_FALSE(loop2->Enabled);

    page->arShnumEdt->clear();
    Click(page->Button3);
    EXPECT_TRUE(dpnl.isVisibleTo(&mdpanel)) << "the panel shows even with no loop number";
    EXPECT_FALSE(loops->TraceOn());
    EXPECT_EQ(TakeFrames(), QStringList{});

    page->arShnumEdt->setText("9");
    Click(page->Button3);
    EXPECT_TRUE(Logged("Инженерная страница: шлейф 9 не найден"));
    EXPECT_EQ(TakeFrames(), QStringList{});

    page->arShnumEdt->setText("2");
    Click(page->Button3);
    EXPECT_TRUE(loops->TraceOn());
    EXPECT_TRUE(loop2->Enabled);
    // The arguments are prefix, code, address, system id, channel and data. TakeFrames hands over
    // what was sent since the previous call, so this one frame comes from the last click alone.
    EXPECT_EQ(TakeFrames(), QStringList{BuildFrame("e", 128, 0, 1, 1, {1}).text});
    EXPECT_EQ(dpnl.pos(), QPoint(0, 0));

    // Switched on by the test itself so that the reset made by closing the panel can be seen.
    loops->SetDebug(true);
    Click(dpnl.findChild<QPushButton*>("DPnlClose"));
    EXPECT_FALSE(dpnl.isVisibleTo(&mdpanel));
    EXPECT_FALSE(loops->Debug());
}

TEST_F(EngineeringOnDemoTest, ApplySendsTheControlLinesConfiguration)
{
    // Each setting is a group of buttons. To switch it off, the helper clicks the other button of
    // the group, since clicking a checked button in an exclusive group does not uncheck it.
    const auto press = [this](QPushButton* on, bool down) {
        QAbstractButton* target = on;
        if (!down)
            for (QAbstractButton* b : on->group()->buttons())
                if (b != on)
                    target = b;
        Click(static_cast<QPushButton*>(target));
    };
    // The expected text is "CS", the group number counted from 1, then the monitor and normal
    // states as 1 or 0: group 0 with monitor on and normal off gives CS110. Group 0 comes again at
    // the end to show that both settings can be switched off.
    const struct {
        int group;
        bool monitor, normal;
        const char* line;
    } cases[] = {
        {0, true, false, "CS110"}, {1, false, true, "CS201"}, {2, true, true, "CS311"}, {0, false, false, "CS100"},
    };
    for (const auto& c : cases) {
        press(page->monitorOn[c.group], c.monitor);
        press(page->normalOn[c.group], c.normal);
        Click(page->applyBtn[c.group]);
    }
    EXPECT_EQ(rs->lines, (QStringList{"CS110", "CS201", "CS311", "CS100"}));
    EXPECT_EQ(global->ManagerDispatcher->Get<TExitControlManager>(TSlot::ExitControl)->GetControl(2)->Value1, "1");
}

}  // namespace
}  // namespace norva
