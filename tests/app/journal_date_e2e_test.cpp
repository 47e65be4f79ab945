// The journal and the date dialog in one process: the windows as the program
// builds them, the program's managers on the demo installation, its
// co-processor port a pseudo-terminal, commands recorded, touches through QTest.

#include "coproc_pty.h"
#include "core/core.h"
#include "demo_run.h"
#include "devices/archive_manager.h"
#include "forms/engineering_page.h"
#include "forms/journal_form.h"
#include "forms/opendlg_form.h"
#include "forms/set_date_time_form.h"
#include "forms/show_msg.h"
#include "recorded_program.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace norva {
namespace {

using namespace std::chrono_literals;

// A fixed time makes the journal cells and the exported file repeatable. Its one-digit day, month,
// hour, minute and second also show the zero padding: 05.01.2024 and 09:07:03.
const QDateTime kArchiveClock(QDate(2024, 1, 5), QTime(9, 7, 3));

using test::Click;

class JournalDateE2eTest : public test::TRecordedProgramTest {
protected:
    // The order matters: the lock comes first, the directories and the port link must exist before
    // the program starts, and the clocks can be set only once the managers exist.
    void SetUp() override
    {
        ASSERT_TRUE(lock.TakeRunLock()) << "another end-to-end run holds the lock";
        root.InstallDemoConfig();
        ASSERT_TRUE(QDir().mkpath(root.Under("/dev")));
        ASSERT_TRUE(QDir().mkpath(root.Under("/media/usb")));
        ASSERT_TRUE(pty.Open());
        // The link puts the pseudo-terminal where the program looks for its co-processor port
        // under the test root, so what the test writes to pty arrives as panel traffic.
        ASSERT_TRUE(QFile::link(pty.SlaveName(), root.Under("/dev/ttyUSB0")));
        TWindowsOptions options;
        // Shortens the panel test's tick, so the test that waits for its end does not take long.
        options.panelTestTick = 10ms;
        ASSERT_NO_FATAL_FAILURE(StartProgram(options));
        global.ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive)->SetClock([] { return kArchiveClock; });
        global.Core->SetClock([] { return kArchiveClock; });
        menu = static_cast<TMenuForm*>(windows->MenuForm);
    }
    void OpenEntry(const QString& entry) { test::OpenMenuEntry(*windows, entry); }
    // Kept for a person to look at.
    void Keep(const QString& name)
    {
        QDir().mkpath(QStringLiteral(NORVA_BINARY_DIR "/screens"));
        // Nothing compares the picture; only a failure to save it fails the test.
        EXPECT_TRUE(windows->Screen->grab().save(QStringLiteral(NORVA_BINARY_DIR "/screens/") + name + ".png"));
    }
    void Password(const QString& digits) { test::EnterPassword(*windows, digits); }

    test::TPty pty;
    TMenuForm* menu = nullptr;
};

// Follows one fire from the port through the archive to the journal, its details and the exported
// file.
TEST_F(JournalDateE2eTest, TheFireOfIp1InTheJournalItsDetailsAndItsExport)
{
    const QString fire = test::DemoFireLine();
    ASSERT_FALSE(fire.isEmpty());
    // The carriage return ends the frame.
    ASSERT_TRUE(pty.Write(fire.toUtf8() + '\r'));
    auto* archive = global.ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive);
    TTextGrid rows;
    // Row 0 of this grid is the heading, so more than one row means an event has arrived. An empty
    // pending queue means that no archive write is outstanding when the journal is opened.
    ASSERT_TRUE(test::WaitUntil([&] {
        archive->FillJournalGrid("event_msg", &rows);
        return rows.RowCount() > 1 && archive->PendingCount() == 0;
    }));
    windows->Stack->Show(windows->mainForm);

    OpenEntry("Журнал Событий");
    auto* journal = static_cast<TJournalForm*>(windows->JournalForm);
    ASSERT_TRUE(windows->Stack->IsActive(journal));
    ASSERT_GE(journal->MsgSG->rowCount(), 1);
    // Unlike the text grid above, the form's table has no heading among its rows, so row 0 is
    // already an event.
    EXPECT_EQ(journal->MsgSG->item(0, 1)->text(), "05.01.2024");
    EXPECT_EQ(journal->MsgSG->item(0, 2)->text(), "09:07:03");
    EXPECT_TRUE(journal->MsgSG->item(0, 3)->text().contains("ИП-1")) << journal->MsgSG->item(0, 3)->text().toStdString();

    Keep("journal_e2e_list");
    Click(journal->enterArchiveBtn);
    auto* details = static_cast<TshowMSG*>(windows->showMSG);
    ASSERT_TRUE(windows->Stack->IsActive(details));
    EXPECT_TRUE(details->JournalMode());
    windows->Stack->Hide(details);
    ASSERT_TRUE(windows->Stack->IsActive(journal));

    Click(journal->SaveArchiveBtn);
    auto* chooser = static_cast<TopendlgForm*>(windows->opendlgForm);
    ASSERT_TRUE(windows->Stack->IsActive(chooser));
    // The proposed name is read before the folder is tapped and put back afterwards, so the test
    // knows which file to look for whatever the tap does to the edit.
    const QString name = chooser->NameEdit()->text();
    EXPECT_TRUE(name.startsWith("archive_") && name.endsWith(".csv")) << name.toStdString();
    ASSERT_TRUE(test::TapEntry(chooser->Tree(), QStringLiteral("usb")));
    chooser->NameEdit()->setText(name);
    Click(chooser->EnterButton());
    QFile saved(root.Under("/media/usb/") + name);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << saved.fileName().toStdString();
    QFile golden(QStringLiteral(NORVA_FIXTURES_DIR "/journal_export_ip1.csv"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QByteArray got = saved.readAll();
    // Compared byte for byte, so encoding, separators and line ends count too. The contents are
    // kept in a variable so that a mismatch can print them.
    EXPECT_EQ(got, golden.readAll()) << got.toStdString();
    EXPECT_TRUE(popup.shown.isEmpty()) << popup.shown.join("|").toStdString();
}

TEST_F(JournalDateE2eTest, TheDateDialogRunsTheTwoCommandsOnlyForLevelThree)
{
    OpenEntry("Установка даты и времени");
    auto* form = static_cast<TSetDateAndTimeForm*>(windows->SetDateAndTimeForm);
    ASSERT_TRUE(windows->Stack->IsActive(form));
    // Starts from 14:05 on 7 March 2024 and presses the buttons: the hour goes up to 15, the
    // minute down to 4, the day up to 8 and the month up to 4. This gives the "4/8/2024 15:4"
    // expected below, month first and without padding.
    const auto setByUpDowns = [&] {
        form->hhEDT->setText("14");
        form->mmEDT->setText("05");
        form->ddEDT->setText("07");
        form->mmmEDT->setText("03");
        form->yyEDt->setText("2024");
        Click(form->UpDown1->UpButton);
        Click(form->UpDown2->DownButton);
        Click(form->UpDown4->UpButton);
        Click(form->UpDown3->UpButton);
    };
    setByUpDowns();
    // Drops whatever was recorded before, so that only the dialog's own commands are compared.
    runner.calls.clear();

    Click(form->EnterBtn);
    Password("2222");
    // A password of too low a level brings the message, closes the dialog and runs nothing.
    EXPECT_EQ(popup.shown, QStringList{"не достаточно прав"});
    EXPECT_FALSE(windows->Stack->IsShowing(form));
    EXPECT_TRUE(runner.calls.isEmpty());

    // Emptied so that the wait below ends on the new message and not on the earlier refusal.
    popup.shown.clear();
    windows->Stack->Show(form);
    setByUpDowns();
    Click(form->EnterBtn);
    Password("3333");
    ASSERT_TRUE(test::WaitUntil([&] { return !popup.shown.isEmpty(); }));
    // The order is part of the check: hwclock --systohc copies the system time to the hardware
    // clock, so date must have set it first.
    const QList<QStringList> expected{{"sudo", "date", "-s", "4/8/2024 15:4"},
                                      {"sudo", "hwclock", "--utc", "--systohc"}};
    EXPECT_EQ(runner.calls, expected);
    EXPECT_EQ(popup.shown, QStringList{"Установленно"});
    EXPECT_TRUE(windows->Stack->IsShowing(form));
    Keep("date_e2e_set");
}

TEST_F(JournalDateE2eTest, TheComposersListsFollowTheInstallationsLoopsDevicesAndRules)
{
    TEngineeringPage* page = windows->mainForm->EngineeringPage;
    ASSERT_NE(page, nullptr);
    const auto items = [](QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    };
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the
    // helper emits it itself.
    const auto choose = [](QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    };
    page->FillSubIdCB();
    const QStringList loopsListed = items(page->SubIdCB);
    // Two loops and the cancel entry.
    ASSERT_EQ(loopsListed.size(), 3) << loopsListed.join("|").toStdString();
    EXPECT_EQ(loopsListed.last(), "-Отмена-");
    choose(page->SubIdCB, 0);
    EXPECT_EQ(page->SubIdEdt->text(), "00");
    EXPECT_EQ(items(page->testEventCB),
              (QStringList{"Шлейф: включён (подтверждение)", "Шлейф: выключен (подтверждение)", "Шлейф: КЗ на входе",
                           "Шлейф: КЗ на входе устранено", "-Отмена-"}));

    page->auCHK->setChecked(true);  // devices now
    const QStringList devices = items(page->SubIdCB);
    // Seven devices and the cancel entry.
    ASSERT_EQ(devices.size(), 8) << devices.join("|").toStdString();
    choose(page->SubIdCB, 0);
    // The entry's hex parts, back in the decimal the composer reads.
    const QStringList parts = devices[0].section(u' ', 0, 0).split(u'.');
    // The text before the first space is three hex numbers joined by dots. The first goes to the
    // system id and the third to the sub id, both in decimal: a part "0a" would appear as 10.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(page->SysIdEdt->text(), QString::number(parts[0].toInt(nullptr, 16)));
    EXPECT_EQ(page->SubIdEdt->text(), QString::number(parts[2].toInt(nullptr, 16)));
    const QStringList rules = items(page->testEventCB);
    const int fire = rules.indexOf("ИП дымовой: пожар");
    // indexOf gives -1 when the rule is missing, and the index is used for a choice further down.
    ASSERT_GE(fire, 0) << rules.join("|").toStdString();
    // The rules must have followed the switch from loops to devices, so a loop's rule may no
    // longer be offered.
    EXPECT_FALSE(rules.contains("Шлейф: КЗ на входе"));
    choose(page->testEventCB, fire);
    EXPECT_EQ(page->CodeEdt->text(), "4");
    EXPECT_EQ(page->dataEdt[0]->text(), "00");
    EXPECT_EQ(page->dataEdt[1]->text(), "01");
    EXPECT_EQ(page->dataEdt[2]->text(), "02");
    EXPECT_EQ(page->dataEdt[3]->text(), "DD") << "a rule column left empty keeps the edit";
}

TEST_F(JournalDateE2eTest, TheMenusTestClosesTheMenuAndArchivesItsStartThenItsEnd)
{
    auto* archive = global.ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive);
    // The grid lists the newest event first under a heading in row 0, so the rows are walked
    // backwards down to 1. Column 3 holds the event's text.
    const auto texts = [&] {
        TTextGrid rows;
        archive->FillJournalGrid("event_msg", &rows);
        QStringList out;  // oldest first
        for (int r = rows.RowCount() - 1; r >= 1; --r)
            out << rows.Row(r).value(3);
        return out;
    };
    windows->Stack->Show(windows->mainForm);
    OpenEntry("Тест");
    EXPECT_FALSE(windows->Stack->IsShowing(menu));
    // Waits for the end message and for an empty write queue, so the list read next is complete.
    ASSERT_TRUE(test::WaitUntil([&] { return texts().contains("Тест ППКП окончен") && archive->PendingCount() == 0; }))
        << texts().join("|").toStdString();
    const QStringList archived = texts();
    EXPECT_EQ(archived.count("Тест ППКП начат"), 1) << archived.join("|").toStdString();
    EXPECT_EQ(archived.count("Тест ППКП окончен"), 1);
    // With the oldest first, a smaller index means archived earlier.
    EXPECT_LT(archived.indexOf("Тест ППКП начат"), archived.indexOf("Тест ППКП окончен"));
    EXPECT_FALSE(windows->mainForm->testTmr.Enabled());
}

}  // namespace
}  // namespace norva
