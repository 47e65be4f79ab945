/*
 * Drives the event journal window by button clicks and direct handler calls, over an archive in a
 * temporary root and with scripted replacements for the access gate, file chooser and popup. The
 * fixture's factory keeps plain pointers to the two managers it makes, so a test can store events
 * or switch on auto-configuration. Events enter through StoreEvent, are loaded when the window
 * stack shows the journal, and come out as table rows, a memory list, an exported file or an
 * opened context. Both clocks are fixed, which makes dates, times and export names exact.
 */
#include "forms/journal_form.h"

#include "core/aliase.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/archive_manager.h"
#include "forms/window_stack.h"
#include "operator/service_forms_fakes.h"
#include "support/null_shleyf_lookup.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace norva {
namespace {

using namespace std::chrono_literals;

// Single-digit day, month, hour, minute and second expose padding: the table must show
// "05.01.2024" and "09:07:03", while the export name uses "5-1-24_09-07-03".
const QDateTime kMoment(QDate(2024, 1, 5), QTime(9, 7, 3));

class TFakeLoopManager : public TManager, public test::TNullShleyfLookup {
public:
    TFakeLoopManager() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    bool AutoConfig() const override { return autoConfig; }
    bool autoConfig = false;
};

// Ownership of each manager goes to the caller. The pointers kept here are valid only as long as
// the manager lives, and slots other than these two get no manager.
class TJournalFactory : public IManagerFactory {
public:
    explicit TJournalFactory(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot == TSlot::Archive) {
            auto made = std::make_unique<TArchiveManager>(global_, 5ms);
            archive = made.get();
            return made;
        }
        if (slot == TSlot::Shleyf) {
            auto made = std::make_unique<TFakeLoopManager>();
            loops = made.get();
            return made;
        }
        return nullptr;
    }
    TArchiveManager* archive = nullptr;
    TFakeLoopManager* loops = nullptr;

private:
    TGlobal& global_;
};

class JournalTest : public ::testing::Test {
protected:
    JournalTest()
    {
        global.EventContext = std::make_unique<TAliase>();
        // This constructor has to create the managers at once, because the next line already
        // dereferences factory.archive.
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
        factory.archive->SetClock([] { return kMoment; });
        operators.accessGate = &gate;
        operators.fileChooser = &chooser;
        global.InfoPopup = &popup;
        screen.resize(1920, 1200);
        screen.show();
        stack.Add(&main);
        stack.Show(&main);
        journal.SetOpenDetails([this](const QString& aliasd) { opened << aliasd; });
    }
    // Shutdown runs in the destructor body, while the factory, popup, journal and runner are all
    // still alive. Only afterwards are the members destroyed, in reverse order of declaration.
    ~JournalTest() override { global.Shutdown(); }

    // Stores one event and waits until the archive has nothing pending, so that a following Open()
    // finds the record. A blank aliasd is passed as a null context. A timeout fails the test but
    // returns only from this helper, so the test body goes on.
    void Store(const QString& text, const QString& aliasd)
    {
        TAliase list;
        list.SetDelimitedText(aliasd);
        factory.archive->StoreEvent(text, aliasd.isEmpty() ? nullptr : &list);
        ASSERT_TRUE(test::WaitUntil([this] { return factory.archive->PendingCount() == 0; }));
    }
    void Open() { stack.Show(&journal); }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    QString LogText() const { return global.LogSink.EarlyLog().join(u'\n'); }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    // Declaration order matters from here on: global holds a pointer to the runner declared above
    // it, and the factory and journal hold references to global and must be destroyed before it.
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    TJournalFactory factory{global};
    test::TScriptedGate gate;
    test::TScriptedChooser chooser;
    TOperatorServices operators;
    test::TRecordingPopup popup;
    QWidget screen;
    TWindowStack stack{&screen};
    QWidget main;
    TJournalForm journal{global, operators, stack, [] { return kMoment; }};
    QStringList opened;
};

TEST_F(JournalTest, AnEmptyArchiveShowsOnlyTheTitlesAndOpensNothing)
{
    Open();
    EXPECT_EQ(journal.MsgSG->rowCount(), 0);
    // The current row is counted from 1, so 0 means there is no record. Every way of opening or
    // moving must then do nothing.
    EXPECT_EQ(journal.CurrentRow(), 0);
    Click(journal.enterArchiveBtn);
    journal.MsgSGDblClick();
    Click(journal.SpeedButtonUp);
    Click(journal.SpeedButtonDown);
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(JournalTest, RowsNewestFirstScrollWithinTheRecordsAndOpenTheirContext)
{
    Store("Пожар ИП-1", "zonenum=1;adr=1;");
    Store("Без контекста", "");
    Store("Неисправность", "zonenum=2;");
    Open();
    ASSERT_EQ(journal.MsgSG->rowCount(), 3);
    // The last event stored is in row 0. Columns 1, 2 and 3 hold the date, the time and the text.
    EXPECT_EQ(journal.MsgSG->item(0, 3)->text(), "Неисправность");
    EXPECT_EQ(journal.MsgSG->item(0, 1)->text(), "05.01.2024");
    EXPECT_EQ(journal.MsgSG->item(0, 2)->text(), "09:07:03");
    EXPECT_EQ(journal.CurrentRow(), 1);
    Click(journal.SpeedButtonUp);
    EXPECT_EQ(journal.CurrentRow(), 1) << "never above the first record";
    // From record 1 this opens "zonenum=2". One step down is the record without context, two more
    // steps end on record 3, and the double click there opens the first event's context.
    Click(journal.enterArchiveBtn);
    Click(journal.SpeedButtonDown);
    Click(journal.enterArchiveBtn);  // blank aliasd: nothing
    Click(journal.SpeedButtonDown);
    Click(journal.SpeedButtonDown);
    EXPECT_EQ(journal.CurrentRow(), 3) << "never past the last record";
    journal.MsgSGDblClick();
    // Contexts come back without the trailing semicolon they were stored with: "zonenum=1;adr=1;"
    // opens as "zonenum=1;adr=1".
    EXPECT_EQ(opened, (QStringList{"zonenum=2", "zonenum=1;adr=1"}));
    // The archive grows while the journal is away: the next showing reloads.
    Click(journal.SpeedButtonExit);
    EXPECT_FALSE(stack.IsShowing(&journal));
    Store("Ещё", "");
    Open();
    EXPECT_EQ(journal.MsgSG->rowCount(), 4);
}

TEST_F(JournalTest, InAutoConfigurationTheMemoryListIsShownAndExported)
{
    factory.loops->autoConfig = true;
    // Stored directly and without waiting: in this mode the list must show both events straight
    // away.
    factory.archive->StoreEvent("первое", nullptr);
    factory.archive->StoreEvent("второе", nullptr);
    journal.MSGLB->show();
    Open();
    ASSERT_EQ(journal.MSGLB->count(), 2);
    EXPECT_EQ(journal.MSGLB->item(0)->text(), "второе");
    journal.MSGLB->setCurrentRow(0);
    Click(journal.SpeedButtonUp);
    EXPECT_EQ(journal.MSGLB->currentRow(), 0);
    Click(journal.SpeedButtonDown);
    // Unlike CurrentRow(), the list's own row counts from 0, so with two items the second step
    // down has to stop at 1.
    Click(journal.SpeedButtonDown);
    EXPECT_EQ(journal.MSGLB->currentRow(), 1);
    chooser.path = root.Under("/media/usb/list.txt");
    QDir().mkpath(root.Under("/media/usb"));
    Click(journal.SaveArchiveBtn);
    ASSERT_EQ(chooser.choices.size(), 1);
    // The memory list is exported as plain text, hence .txt here and .csv for the table.
    EXPECT_EQ(chooser.choices[0].fileName, "archive_5-1-24_09-07-03.txt");
    QFile file(chooser.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), "второе\nпервое\n");
}

TEST_F(JournalTest, TheExportIsQuotedCsvInUtf8WithLfEnds)
{
    Store("Пожар, зона 1", "zonenum=1;");
    Store("Датчик \"ИП-2\"", "");
    Store("Строка\nвторая", "txt=a,b;");
    Open();
    QDir().mkpath(root.Under("/media/usb"));
    chooser.path = root.Under("/media/usb/out.csv");
    Click(journal.SaveArchiveBtn);
    ASSERT_EQ(chooser.choices.size(), 1);
    EXPECT_EQ(chooser.choices[0].rootKind, 1);
    EXPECT_EQ(chooser.choices[0].mask, "*.*");
    EXPECT_EQ(chooser.choices[0].title, "Сохранить архив");
    EXPECT_EQ(chooser.choices[0].fileName, "archive_5-1-24_09-07-03.csv");
    QFile file(chooser.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared as raw bytes, so a byte order mark or CR LF would fail. A field is quoted only when
    // it holds a comma, a quote or a line break, and inner quotes are doubled: "zonenum=1" stays
    // bare but "txt=a,b" is quoted. The record without context ends in a bare comma.
    const QByteArray golden = "id,Дата,Время,Событие,aliasd\n"
                              "3,05.01.2024,09:07:03,\"Строка\nвторая\",\"txt=a,b\"\n"
                              "2,05.01.2024,09:07:03,\"Датчик \"\"ИП-2\"\"\",\n"
                              "1,05.01.2024,09:07:03,\"Пожар, зона 1\",zonenum=1\n";
    EXPECT_EQ(file.readAll(), golden);
    EXPECT_TRUE(popup.shown.isEmpty());
    EXPECT_FALSE(journal.SavePending());
}

TEST_F(JournalTest, TheNameKeepsItsDashesUnderAnyLocale)
{
    // The default locale belongs to the whole process, so it is remembered here and put back at
    // the end. EXPECT does not leave the function, so a mismatch still reaches the restore.
    const QLocale before;
    for (const auto& locale : {QLocale(QLocale::Finnish), QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::Russian)}) {
        QLocale::setDefault(locale);
        EXPECT_EQ(TJournalForm::ExportName(kMoment, false), "archive_5-1-24_09-07-03.csv");
    }
    QLocale::setDefault(before);
}

TEST_F(JournalTest, AnExportThatCannotBeWrittenSaysSo)
{
    Store("Пожар", "");
    Open();
    // This directory is never created, so the file cannot be opened for writing. The failure must
    // show in both the popup and the log.
    chooser.path = root.Under("/media/missing/out.csv");
    Click(journal.SaveArchiveBtn);
    EXPECT_EQ(popup.shown, QStringList{"Ошибка сохранения"});
    EXPECT_TRUE(LogText().contains("архив не сохранён"));
}

TEST_F(JournalTest, ACancelledExportSaysSoUnlessTheScreenWasTakenBack)
{
    Open();
    chooser.chosen = false;
    Click(journal.SaveArchiveBtn);
    EXPECT_EQ(popup.shown, QStringList{"Сохранение отменино"});
    EXPECT_FALSE(journal.SavePending());

    // Taken back by the main window while the chooser waits.
    popup.shown.clear();
    // With hold set the chooser gives no answer until Cancel(), which keeps the export pending
    // across the calls in between.
    chooser.hold = true;
    Click(journal.SaveArchiveBtn);
    EXPECT_TRUE(journal.SavePending());
    stack.Hide(&journal);  // as the main window does before cancelling the chooser
    chooser.Cancel();
    EXPECT_TRUE(popup.shown.isEmpty());

    // The journal shown again while an export waits counts as taken back too.
    Open();
    Click(journal.SaveArchiveBtn);
    stack.Hide(&journal);
    Open();
    // The journal is visible again when the cancel arrives, so visibility alone cannot tell that
    // it was taken away. The interruption has to be remembered from the moment of hiding.
    EXPECT_TRUE(journal.SaveInterrupted());
    chooser.Cancel();
    EXPECT_TRUE(popup.shown.isEmpty());
}

TEST_F(JournalTest, OnlyLevelThreeClearsTheArchive)
{
    Open();
    // The check for an empty archive comes before the question for access, so the gate is not
    // asked.
    journal.SBtnDelAllEvetnsClick();
    EXPECT_EQ(popup.shown, QStringList{"Записи отсутствуют!"});
    EXPECT_EQ(gate.asked, 0);
    // Level 3 comes last because it empties the table. Level 4 is refused as well, so the level
    // must equal 3 and not merely reach it. The journal was opened empty and stays open, so a
    // refused pass also shows that the new record reached the table without another showing.
    for (int level : {2, 4, IAccessGate::kCancelled, 3}) {
        SCOPED_TRACE(level);
        Store("Пожар", "");
        gate.level = level;
        journal.SBtnDelAllEvetnsClick();
        const bool cleared = level == 3;
        EXPECT_EQ(journal.MsgSG->rowCount() == 0, cleared);
        EXPECT_EQ(journal.messageTMR.Enabled(), cleared);
    }
    // The timer runs only after a successful clearing, and one tick, given by hand here, must stop
    // it. The single popup counted below is the one from the empty archive at the start.
    journal.messageTMR.Tick();
    EXPECT_FALSE(journal.messageTMR.Enabled());
    EXPECT_EQ(popup.shown.size(), 1) << "a refusal shows nothing";
}

TEST_F(JournalTest, TheErrorsButtonNamesTheTableNotShown)
{
    Store("Пожар", "");
    Open();
    EXPECT_FALSE(journal.SBtnErrors->isVisibleTo(&journal));
    // The button is hidden, so its handler is called directly. Its caption names the table the
    // next press would bring: "События" while errors are shown, "Ошибки" after switching back.
    journal.SBtnErrorsClick();
    EXPECT_EQ(journal.SBtnErrors->text(), "События");
    journal.SBtnErrorsClick();
    EXPECT_EQ(journal.SBtnErrors->text(), "Ошибки");
    EXPECT_EQ(journal.MsgSG->rowCount(), 1);
}

}  // namespace
}  // namespace norva
