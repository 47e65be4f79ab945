#include "forms/engineering_page.h"

#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "service_forms_fakes.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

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

class TRecordingManager : public TManager {
public:
    TRecordingManager() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int code, const QString& text) override
    {
        messages << QStringLiteral("%1:%2").arg(code).arg(text);
        return true;
    }
    QStringList messages;
};

class TArchiveOnly : public IManagerFactory {
public:
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot != TSlot::Archive)
            return nullptr;
        auto made = std::make_unique<TRecordingManager>();
        archive = made.get();
        return made;
    }
    TRecordingManager* archive = nullptr;
};

class TRecordingExit : public IProgramExit {
public:
    void ExitProgram() override { ++calls; }
    int calls = 0;
};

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

class EngineeringPageTest : public ::testing::Test {
protected:
    EngineeringPageTest()
    {
        root.InstallDemoConfig();
        global.ConfigDB = std::make_unique<TfastWithCacheDB>(root.AppDir() + "workingConf/data.vantor", &global.LogSink);
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
        global.ProgramExit = &exit;
        global.NumberEntry = &entry;
        global.FileChooser = &chooser;
        global.InfoPopup = &popup;
        dpnl.hide();
        screen.resize(1920, 1200);
        page.resize(1920, 1000);
        screen.show();
    }
    QStringList Log() const { return global.LogSink.EarlyLog(); }
    void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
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
    test::TRecordingPopup popup;
    QWidget screen;
    QWidget* mdpanel = new QWidget(&screen);
    QWidget dpnl{mdpanel};
    TEngineeringPage page{global, &dpnl, mdpanel};
};

TEST_F(EngineeringPageTest, AOneCharacterDataEditGetsALeadingZero)
{
    QLineEdit* edit = page.dataEdt[3];
    for (const auto& [typed, kept] : {std::pair{"7", "07"}, {"A", "0A"}, {"", ""}, {"123", "123"}}) {
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(edit->text(), kept) << typed;
    }
    edit->setText("5");
    Click(page.ToEdtBtn);
    EXPECT_EQ(page.MngParamsEdt->text(), "e00800020" "7" "04BBCC5EEFF1101\r") << "composed as typed";
}

TEST_F(EngineeringPageTest, AManagerCommandNeedsBothChoicesAndIsLogged)
{
    page.FillMngNameCB();
    ASSERT_EQ(page.MngNameCB->count(), 12);
    EXPECT_EQ(page.MngNameCB->itemText(11), "-Отмена-");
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
    EXPECT_TRUE(Log().last().startsWith("Инженерная страница: менеджеру New_Can_manager код 1 текст «e00800020")) << Log().last().toStdString();
}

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
    entry.answer = {};
    page.arShnumEdtClick();
    EXPECT_EQ(page.arShnumEdt->text(), "7") << "a cancelled entry keeps the number";

    Click(page.Button3);
    EXPECT_TRUE(dpnl.isVisibleTo(mdpanel));
    EXPECT_EQ(dpnl.pos(), QPoint(0, 0));
    page.Dlb->addItems({"строка 1", "строка 2"});
    QDir().mkpath(root.Under("/media/usb"));
    chooser.path = root.Under("/media/usb/autoreg.txt");
    page.DPnlSaveClick();
    QFile saved(chooser.path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), "строка 1\nстрока 2\n");
    chooser.path = root.Under("/media/none/autoreg.txt");
    page.DPnlSaveClick();
    EXPECT_EQ(popup.shown, QStringList{"Ошибка сохранения"});
    page.DPnlCloseClick();
    EXPECT_FALSE(dpnl.isVisibleTo(mdpanel));
}

TEST_F(EngineeringPageTest, ModbusPortGetReadsTheSettingAndSetNeedsANumber)
{
    root.WriteFile(root.Under("/norva/norva.ini"), "[ModbusTcp]\nPort=1602\n");
    Click(page.findChild<QPushButton*>("getMbPort"));
    EXPECT_EQ(page.ModbusPortEdt->text(), "1602");
    page.ModbusPortEdt->setText("15o2");
    Click(page.findChild<QPushButton*>("setMbPort"));
    EXPECT_TRUE(Log().last().contains("порт Modbus «15o2» не установлен"));
}

}  // namespace
}  // namespace norva
