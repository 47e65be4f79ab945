// The configuration screen on its own stack with fakes of the gate, the
// chooser, the worker and the exit hook; the archive manager is real.

#include "forms/update_po.h"

#include "core/config_archive.h"
#include "install/config_install.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/placeholder_manager.h"
#include "core/text_grid.h"
#include "devices/archive_manager.h"
#include "operator/update_po_fakes.h"
#include "operator/update_po_files.h"
#include "forms/window_stack.h"
#include "forms/zyv_btn_controller.h"
#include "support/file_tree.h"
#include "support/placeholder_managers.h"
#include "support/recording_runner.h"
#include "support/screen/screen_kit.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "tiles/zyv_speed_button_ex.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>

namespace norva {
namespace {

using test::ReadAll;

// A zip archive with one stored file.
QByteArray Zip(const QByteArray& name, const QByteArray& data)
{
    // Both helpers write the low byte first whatever the byte order of the machine, as the zip
    // format demands.
    const auto le16 = [](QByteArray& out, quint16 v) { char b[2]; qToLittleEndian(v, b); out.append(b, 2); };
    const auto le32 = [](QByteArray& out, quint32 v) { char b[4]; qToLittleEndian(v, b); out.append(b, 4); };
    const quint32 crc = crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
    QByteArray out;
    // The header in front of the data. The method field is 0, meaning stored, so the packed and
    // unpacked sizes are the same number and it is written twice.
    le32(out, 0x04034b50); le16(out, 10); le16(out, 0); le16(out, 0); le16(out, 0); le16(out, 0);
    le32(out, crc); le32(out, data.size()); le32(out, data.size()); le16(out, name.size()); le16(out, 0);
    out += name + data;
    // The offset of the directory is the length so far. For the name "norva" and the data "binary"
    // that is 30 + 5 + 6 = 41.
    const quint32 dir = out.size();
    // The directory entry repeats the checksum and sizes. Its last field is the offset of the
    // file's header, 0 because that header opens the archive.
    le32(out, 0x02014b50); le16(out, 20); le16(out, 10); le16(out, 0); le16(out, 0); le16(out, 0); le16(out, 0);
    le32(out, crc); le32(out, data.size()); le32(out, data.size()); le16(out, name.size()); le16(out, 0);
    le16(out, 0); le16(out, 0); le16(out, 0); le32(out, 0); le32(out, 0);
    out += name;
    // Taken before the end record is added, so it covers the directory alone: 46 + 5 = 51 bytes
    // for the name "norva".
    const quint32 dirSize = out.size() - dir;
    // The end record counts one entry on this disk and one in all, then gives the directory's size
    // and offset. Readers find the directory through it.
    le32(out, 0x06054b50); le16(out, 0); le16(out, 0); le16(out, 1); le16(out, 1); le32(out, dirSize);
    le32(out, dir); le16(out, 0);
    return out;
}

// Puts a real manager in the archive slot, so tests can read back the journal rows the form
// writes, and leaves the other slots to the placeholders.
class TUpdateArchiveOnly : public test::TPlaceholderManagers {
public:
    using TPlaceholderManagers::TPlaceholderManagers;
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Archive)
            return std::make_unique<TArchiveManager>(global_);
        return TPlaceholderManagers::CreateManager(slot, registry);
    }
};

// Builds a started program in a temporary root with the form already on screen. The form reaches
// the outside through operators, where the gate, choosers, worker and exit hook are replaced, so a
// test scripts the answers and reads the recorded calls.
class UpdatePoTest : public test::TScreenTest {
protected:
    UpdatePoTest() : UpdatePoTest(true) {}
    // Without a configuration: the panel's first commissioning.
    explicit UpdatePoTest(bool configured)
    {
        temp.InstallDemoConfig();
        // Read before the folder may be removed below, because the tests without a configuration
        // need these bytes too.
        demo = ReadAll(Working());
        // Has to happen before StartUp, so that the program really starts without a configuration
        // file.
        if (!configured)
            QDir(temp.AppDir() + "workingConf").removeRecursively();
        global.StartUp(factory);
        global.InfoPopup = &popup;
        operators.accessGate = &gate;
        operators.fileChooser = &chooser;
        operators.commandWorker = &worker;
        operators.programExit = &exit;
        temp.WriteFile(temp.Under("/etc/hosts"), "127.0.0.1 localhost\n");
        good = temp.Under("/media/usb/good.vantor");
        temp.WriteFile(good, demo);
        screen.resize(1920, 1200);
        stack.Add(&mainWindow);
        stack.Show(&mainWindow);
        form = new TupdatePO(global, operators, stack);
        // A fixed clock makes the dated names predictable. 5 January 2024, 09:07:03 becomes
        // 5-1-24_09-07-03: day and month without a leading zero, the time with them.
        form->SetClock([] { return QDateTime(QDate(2024, 1, 5), QTime(9, 7, 3)); });
        stack.Show(form);
        screen.show();
    }
    ~UpdatePoTest() override
    {
        // The form goes first, while the stack, the screen and the global state it was built on
        // still exist.
        delete form;
        global.Shutdown();
    }
    QString Working() const { return temp.AppDir() + "workingConf/data.vantor"; }
    QString Tmpdb() const { return temp.AppDir() + "workingConf/tmpdb"; }
    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }
    // The captions in the order of the buttons. An empty list means that no panel is offered for
    // choice.
    QStringList ButtonCaptions() const
    {
        QStringList captions;
        for (auto* b : form->PanelChooser()->Buttons())
            captions << b->text();
        return captions;
    }
    QStringList ArchiveTexts()
    {
        auto* archive = global.ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive);
        // Events are written in the background, so the journal is read only once nothing is
        // pending.
        EXPECT_TRUE(test::WaitUntil([&] { return archive->PendingCount() == 0; }));
        TTextGrid grid;
        archive->FillJournalGrid("event_msg", &grid);
        QStringList texts;
        // Reading starts at row 1, so a journal with one event gives a list of one text. Cell
        // takes the column first.
        for (int row = 1; row < grid.RowCount(); ++row)
            texts << grid.Cell(3, row);
        return texts;
    }
    // Goes from the button through the chooser to the answer. The file is checked before this
    // returns, so callers look at the outcome straight away. The gate has to grant access, or the
    // chooser would not open.
    void Install(const QString& path)
    {
        Click(form->InstallNewConfBtn());
        ASSERT_TRUE(chooser.IsWaiting());
        chooser.Answer(true, path);
    }

    // The order of the members matters, as later ones are built from earlier ones: temp and runner
    // feed global, global feeds factory, runner feeds worker and screen feeds stack.
    test::TTempRoot temp;
    test::TRecordingRunner runner;
    TGlobal global{temp.Options(&runner)};
    TUpdateArchiveOnly factory{global};
    test::TUpdateRecordingPopup popup;
    test::TUpdateScriptedGate gate;
    test::TUpdateScriptedChooser chooser;
    test::TInlineWorker worker{runner};
    test::TRecordingExit exit;
    TOperatorServices operators;
    QWidget screen;
    TWindowStack stack{&screen};
    QWidget mainWindow;
    TupdatePO* form = nullptr;
    QByteArray demo;
    QString good;
};

TEST_F(UpdatePoTest, CorruptConfigurationsChangeNothing)
{
    // A recognisable text in tmpdb shows whether a refused file has overwritten the copy that was
    // there.
    temp.WriteFile(Tmpdb(), "the last sound copy");
    QByteArray damaged = demo;
    // Spoils the 2990 bytes from 4106 to 7095 and leaves the first 4096 alone. The file still
    // begins like a sound database, so a look at its start is not enough to refuse it.
    for (int i = 4096 + 10; i < 4096 + 3000; ++i)
        damaged[i] = char(0xA5);
    const struct {
        const char* name;
        QByteArray content;
        // When false the file is not written, and the chooser answers with a path that does not
        // exist.
        bool create;
    } cases[] = {{"damaged.vantor", damaged, true},
                 {"text.vantor", "not a database at all, just text", true},
                 {"empty.vantor", "", true},
                 {"missing.vantor", "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        popup.shown.clear();
        const QString path = temp.Under("/media/usb/") + c.name;
        if (c.create)
            temp.WriteFile(path, c.content);
        Install(path);
        EXPECT_EQ(popup.shown, QStringList{"Ошибка файла конфигурации"});
        EXPECT_EQ(popup.durations, QList<int>{3});
        // The durations are kept apart from the texts, so they need their own clearing before the
        // next case.
        popup.durations.clear();
        EXPECT_TRUE(ButtonCaptions().isEmpty());
        EXPECT_FALSE(form->LeftPanel()->isHidden());
        EXPECT_EQ(ReadAll(Tmpdb()), "the last sound copy");
        EXPECT_EQ(ReadAll(Working()), demo);
    }
    // "Сменить ППКП" offers only a checked copy.
    popup.shown.clear();
    // At this point tmpdb holds plain text, so the form refuses it just as it refuses a file from
    // outside.
    Click(form->ApplyNewCFG1());
    EXPECT_EQ(popup.shown, QStringList{"Ошибка файла конфигурации"});
    EXPECT_TRUE(ButtonCaptions().isEmpty());
}

TEST_F(UpdatePoTest, AccessRefusedOrCancelledChoosesNothing)
{
    // Level 1 is too low and brings the access message, while level 2 further down is enough.
    gate.level = 1;
    Click(form->InstallNewConfBtn());
    EXPECT_EQ(popup.shown, QStringList{"Ошибка доступа"});
    gate.level = IAccessGate::kCancelled;
    Click(form->SaveOldCFGBtn());
    Click(form->InstallNewFirmwareBtn());
    // Still the one message from the first click: a cancelled access request is silent for both
    // buttons.
    EXPECT_EQ(popup.shown, QStringList{"Ошибка доступа"});
    EXPECT_TRUE(chooser.requests.isEmpty());
    EXPECT_FALSE(form->LeftPanel()->isHidden());

    gate.level = 2;
    Click(form->InstallNewConfBtn());
    EXPECT_TRUE(form->LeftPanel()->isHidden());
    // The left panel was hidden while the chooser was open, so a cancelled choice has to bring it
    // back.
    chooser.Answer(false, QString());
    EXPECT_FALSE(form->LeftPanel()->isHidden());
    EXPECT_EQ(chooser.requests.last().mask, QStringLiteral("*.vantor"));
    EXPECT_EQ(chooser.requests.last().title, QStringLiteral("Открыть конфигурацию"));
}

TEST_F(UpdatePoTest, AGoodConfigurationIsAppliedWithThePanelsIdentityAndEndsTheProgram)
{
    QList<QStringList> callsAtExit;
    // Keeps the commands run up to the moment of exit. Comparing them with the final list shows
    // that no command came after the exit hook.
    exit.onExit = [&] { callsAtExit = runner.calls; };
    Install(good);
    EXPECT_EQ(ButtonCaptions(), (QStringList{"1", "2"}));
    EXPECT_EQ(ReadAll(Tmpdb()), demo);
    // The button stays hidden until a panel is picked, because applying needs to know which
    // identity to take.
    EXPECT_TRUE(form->ApplyNewCFG()->isHidden());
    // A second install clears the old buttons first.
    Install(good);
    EXPECT_EQ(ButtonCaptions(), (QStringList{"1", "2"}));

    // The second button is panel 2, which is why ppkp2 and id=2 are expected below.
    Click(form->PanelChooser()->Buttons()[1]);
    EXPECT_FALSE(form->ApplyNewCFG()->isHidden());
    Click(form->ApplyNewCFG());
    ASSERT_EQ(exit.calls, 1);
    EXPECT_EQ(callsAtExit, runner.calls);
    EXPECT_EQ(runner.calls.last(), (QStringList{"sudo", "service", "frr", "restart"}));
    EXPECT_TRUE(runner.calls.contains(QStringList{"sudo", "nmcli", "g", "hostname", "ppkp2"}));
    EXPECT_EQ(ReadAll(Working()), demo);
    // The folder that was in use is kept whole under a dated name.
    EXPECT_EQ(ReadAll(temp.AppDir() + "oldConfs/workingConf_5-1-24_09-07-03/data.vantor"), demo);
    EXPECT_TRUE(ReadAll(temp.Under("/norva/norva.ini")).contains("id=2"));
}

// The steps of "Применить" after the check, with the folders' exchange failing.
class TRenameFails : public TInstallSeam {
public:
    using TInstallSeam::TInstallSeam;
    bool ExchangeAt(int folder, const QString& a, const QString& b, bool* unsupported, QString* why) override
    {
        // Only the call numbered failAt fails and the others go through to the real exchange. With
        // failAt at 1 the first attempt is refused and later ones work.
        if (++exchanges == failAt) {
            *unsupported = false;
            *why = QStringLiteral("отказ для проверки");
            return false;
        }
        return TInstallSeam::ExchangeAt(folder, a, b, unsupported, why);
    }
    int exchanges = 0;
    int failAt = 1;
};

// The recording runner with one command that ends with 1.
class TOneFailingRunner : public ICommandRunner {
public:
    // Only a reference is kept, so the inner runner has to outlive this one.
    explicit TOneFailingRunner(test::TRecordingRunner& inner) : inner_(inner) {}
    TCommandResult Run(const QStringList& argv, int timeoutMs) override
    {
        // The command goes to the recorder first, so the failing one also appears among the
        // recorded calls.
        TCommandResult result = inner_.Run(argv, timeoutMs);
        // Compares the complete argument list, so a command that differs in one argument still
        // succeeds.
        if (argv == failing)
            result.exitCode = 1;
        return result;
    }
    QStringList failing;

private:
    test::TRecordingRunner& inner_;
};

// "Применить" gives the node the panel's identity only once the copy passed
// its check and its backup exists; what happens after is logged with it.
TEST_F(UpdatePoTest, ApplyFailuresBeforeTheIdentityChangeNothingAndAfterItAreLogged)
{
    const QString ini = temp.Under("/norva/norva.ini");
    // Serves both as the proof that nothing was changed and as the text to restore before the last
    // part.
    const QByteArray iniBefore = ReadAll(ini);
    // The log is not cleared during the test, so the text searched for has to belong to one step
    // alone.
    const auto logged = [&](const QString& part) {
        for (const QString& line : global.LogSink.EarlyLog())
            if (line.contains(part))
                return true;
        return false;
    };
    // Stops just before "Применить" with panel 2 picked. Calls and messages are cleared at the
    // end, so later checks see only what applying did.
    const auto pickSecondPanel = [&] {
        Install(good);
        ASSERT_EQ(ButtonCaptions(), (QStringList{"1", "2"}));
        Click(form->PanelChooser()->Buttons()[1]);
        runner.calls.clear();
        popup.shown.clear();
    };
    const struct {
        const char* name;
        std::function<void()> spoil;
        QString note;
    } before[] = {
        {"the copy fails its check", [&] { temp.WriteFile(Tmpdb(), "no longer a database"); },
         QStringLiteral("Ошибка файла конфигурации")},
        {"the backup fails", [&] { temp.WriteFile(temp.AppDir() + "oldConfs", "a file where the folder is"); },
         QStringLiteral("Не удачная попытка замены файла")},
    };
    for (const auto& c : before) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(pickSecondPanel());
        c.spoil();
        Click(form->ApplyNewCFG());
        EXPECT_EQ(popup.shown, QStringList{c.note});
        // No command was run and the ini file is untouched, so the node still has its old
        // identity.
        EXPECT_TRUE(runner.calls.isEmpty());
        EXPECT_EQ(ReadAll(ini), iniBefore);
        EXPECT_EQ(ReadAll(Working()), demo);
        EXPECT_EQ(exit.calls, 0);
        // The form has to leave its installing state after a failure, or the next attempt could
        // not start.
        EXPECT_FALSE(form->Installing());
        // Clears the way for the backups that follow. After the first case there may be nothing to
        // remove, and the result is not looked at.
        QFile::remove(temp.AppDir() + "oldConfs");
    }

    // A swap that fails after the identity: the files come back, the log says what was applied.
    auto seam = std::make_shared<TRenameFails>(global);
    form->SetInstallSeam(seam);
    ASSERT_NO_FATAL_FAILURE(pickSecondPanel());
    Click(form->ApplyNewCFG());
    EXPECT_EQ(popup.shown, QStringList{"Не удачная попытка замены файла"});
    // This is the last of the identity commands, so all of them were run before the swap failed.
    EXPECT_EQ(runner.calls.last(), (QStringList{"sudo", "service", "frr", "restart"}));
    EXPECT_TRUE(ReadAll(ini).contains("[CurrentPPKPID]\nid=2"));
    EXPECT_TRUE(logged(QStringLiteral("уже применено: сетевые настройки ППКП 2, CurrentPPKPID 2")));
    EXPECT_EQ(ReadAll(Working()), demo);
    EXPECT_EQ(exit.calls, 0);
    // The database answers again, so a failed swap does not leave the program without its
    // configuration.
    EXPECT_TRUE(global.ConfigDB->TableExists(QStringLiteral("PPKP")));
    EXPECT_FALSE(form->Installing());
    form->SetInstallSeam(std::make_shared<TInstallSeam>(global));

    // A failing identity command is logged; the install goes on as the node is the new panel now.
    TOneFailingRunner failingRunner(runner);
    failingRunner.failing = QStringList{"sudo", "nmcli", "c", "up", "eth0"};
    test::TInlineWorker failingWorker(failingRunner);
    // The form takes the worker from operators when it needs one, so the swap works without making
    // the form anew.
    operators.commandWorker = &failingWorker;
    // Puts the old identity back, so the id=2 found below can only come from this attempt.
    temp.WriteFile(ini, iniBefore);
    ASSERT_NO_FATAL_FAILURE(pickSecondPanel());
    Click(form->ApplyNewCFG());
    EXPECT_TRUE(runner.calls.contains(QStringList{"sudo", "nmcli", "c", "up", "eth0"}));
    // The commands after the failed one were still run, up to the last.
    EXPECT_EQ(runner.calls.last(), (QStringList{"sudo", "service", "frr", "restart"}));
    EXPECT_TRUE(ReadAll(ini).contains("[CurrentPPKPID]\nid=2"));
    EXPECT_TRUE(logged(QStringLiteral("Смена ППКП 2: команды с ошибкой: sudo nmcli c up eth0")));
    EXPECT_EQ(exit.calls, 1);
    EXPECT_EQ(ReadAll(Working()), demo);  // tmpdb is the demo's copy
    operators.commandWorker = &worker;
}

// Passes false to the fixture, so the configuration folder is gone before the program starts.
class UpdatePoNoConfigurationTest : public UpdatePoTest {
protected:
    UpdatePoNoConfigurationTest() : UpdatePoTest(false) {}
};

// A panel that started without data.vantor takes its first configuration
// through either path; a bad one is refused and creates nothing.
TEST_F(UpdatePoNoConfigurationTest, TheFirstConfigurationInstallsAndABadOneCreatesNothing)
{
    ASSERT_FALSE(global.ConfigDB->HasFile());
    // The service panel asks through a dialog of its own, separate from the chooser in operators.
    test::TUpdateScriptedChooser openDialog;
    form->SetUpdateOpenDialog(&openDialog);
    // Hidden entries are listed too, so a forgotten temporary folder would show up in the
    // comparison. Only the top level is compared.
    const auto entries = [&] {
        return QDir(temp.AppDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList before = entries();
    const QString bad = temp.Under("/media/usb/bad.vantor");
    // The archive itself is well formed. What has to be refused is the text inside it that poses
    // as the database.
    temp.WriteFile(bad, TConfigArchive::Write({{"/", "data.vantor", "text, not a database"}}));
    Click(form->NewConfBtnn());
    openDialog.Answer(true, bad);
    EXPECT_EQ(popup.shown, QStringList{"Ошибка файла конфигурации"});
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(exit.calls, 0);
    // There was no configuration to keep running.
    const QStringList log = global.LogSink.EarlyLog();
    const auto refusal = std::find_if(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("Установка конфигурации не удалась"));
    });
    ASSERT_NE(refusal, log.end());
    // The wording depends on what is left running: with nothing installed before, the log must not
    // speak of a previous configuration.
    EXPECT_TRUE(refusal->contains(QStringLiteral("панель по-прежнему без конфигурации"))) << refusal->toStdString();
    EXPECT_FALSE(refusal->contains(QStringLiteral("прежняя конфигурация"))) << refusal->toStdString();

    popup.shown.clear();
    const QString archive = temp.Under("/media/usb/panel.vantor");
    temp.WriteFile(archive, TConfigArchive::Write({{"/", "data.vantor", demo}, {"/floors/", "plan.png", "png"}}));
    Click(form->NewConfBtnn());
    openDialog.Answer(true, archive);
    EXPECT_EQ(popup.shown, QStringList{"Сделано"});
    EXPECT_EQ(exit.calls, 1);
    EXPECT_EQ(ReadAll(Working()), demo);
    EXPECT_EQ(ReadAll(temp.AppDir() + "workingConf/floors/plan.png"), "png");
    // Nothing to back up but the archive itself.
    EXPECT_EQ(QDir(temp.AppDir() + "oldConfs").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"panel.vantor_5-1-24_09-07-03.vantor"});
    // The program has moved on to the installed file without a restart, and the query below shows
    // that it is open.
    EXPECT_EQ(global.ConfigDB->FileName(), Working());
    EXPECT_TRUE(global.ConfigDB->TableExists(QStringLiteral("PPKP")));
}

TEST_F(UpdatePoNoConfigurationTest, ApplyInstallsTheFirstConfigurationToo)
{
    Install(good);
    ASSERT_EQ(ButtonCaptions(), (QStringList{"1", "2"}));
    Click(form->PanelChooser()->Buttons()[0]);
    Click(form->ApplyNewCFG());
    EXPECT_EQ(exit.calls, 1);
    EXPECT_EQ(ReadAll(Working()), demo);
    // tmpdb still holds the configuration, so applying copies it and does not move it away.
    EXPECT_EQ(ReadAll(Tmpdb()), demo);
}

TEST_F(UpdatePoTest, SaveWritesTheRunningConfigurationUnderADatedName)
{
    QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));  // "." between hours and minutes
    // Differs from the working file, so the comparison after saving tells which of the two was
    // written.
    temp.WriteFile(Tmpdb(), "an installed copy");
    Click(form->SaveOldCFGBtn());
    // The default locale belongs to the whole process. It is put back before the first assertion
    // that could end the test early.
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(chooser.IsWaiting());
    EXPECT_EQ(chooser.requests.last().fileName, QStringLiteral("Config_5-1-24_09-07-03.vantor"));
    EXPECT_EQ(chooser.requests.last().mask, QStringLiteral("*.*"));
    chooser.Answer(true, temp.Under("/media/usb/saved.vantor"));
    EXPECT_EQ(ReadAll(temp.Under("/media/usb/saved.vantor")), demo);

    Click(form->SaveOldCFGBtn());
    chooser.Answer(true, temp.Under("/media/usb/"));  // no name: a folder
    Click(form->SaveOldCFGBtn());
    chooser.Answer(false, QString());
    Click(form->SaveOldCFGBtn());
    // An interrupted save is silent, even though the chooser still answers afterwards.
    form->Interrupt();
    chooser.Answer(false, QString());
    // Two messages for five clicks' worth of outcomes: the folder path and the plain cancel speak,
    // the successful save and the interrupted one do not.
    EXPECT_EQ(popup.shown, (QStringList{"Ошибка сохранения", "Сохранение отменино"}));
}

TEST_F(UpdatePoTest, AnUpdateMustBeAZipAndRestartsASecondAfterItsCopy)
{
    runner.calls.clear();
    const QString notZip = temp.Under("/media/usb/norva_update.zip");
    // Starts with the letters PK as a real archive does, so a test of the first two bytes alone
    // would let it through.
    temp.WriteFile(notZip, "PK but not really");
    Click(form->InstallNewFirmwareBtn());
    EXPECT_EQ(chooser.requests.last().mask, QStringLiteral("norva_update.zip"));
    chooser.Answer(true, notZip);
    // The check runs in the background, and the outcome may be read only when Checking turns
    // false.
    ASSERT_TRUE(test::WaitUntil([&] { return !form->Checking(); }));
    EXPECT_EQ(popup.shown, QStringList{"Не удачная попытка замены файла"});
    EXPECT_FALSE(QFile::exists(temp.AppDir() + "update/norva_update.zip"));
    EXPECT_FALSE(form->RestartTimer().Enabled());

    const QByteArray zip = Zip("norva", "binary");
    temp.WriteFile(notZip, zip);
    Click(form->InstallNewFirmwareBtn());
    chooser.Answer(true, notZip);
    ASSERT_TRUE(test::WaitUntil([&] { return !form->Checking(); }));
    EXPECT_EQ(ReadAll(temp.AppDir() + "update/norva_update.zip"), zip);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex());
    const QStringList rows = ArchiveTexts();
    // One row in all, so the refused file left no trace in the journal.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("Обновляем Приложение Норва Ver 3.01.01 alpha")) ||
                rows[0].startsWith(QStringLiteral("Обновляем Приложение Норва Текущая версия")))
        << rows[0].toStdString();
    EXPECT_TRUE(rows[0].contains(sha)) << rows[0].toStdString();
    // For this archive the size is 30 + 5 + 6 + 46 + 5 + 22 = 114 bytes.
    EXPECT_TRUE(rows[0].contains(QString::number(zip.size()) + " байт"));
    // The restart waits its second.
    EXPECT_TRUE(runner.calls.isEmpty());
    EXPECT_EQ(form->RestartTimer().Interval(), std::chrono::milliseconds(1000));
    ASSERT_TRUE(form->RestartTimer().Enabled());
    // Ticked by hand, so the test does not have to wait the second out. One tick gives one restart
    // and stops the timer.
    form->RestartTimer().Tick();
    EXPECT_EQ(runner.calls, (QList<QStringList>{{"sudo", "service", "norva", "restart"}}));
    EXPECT_FALSE(form->RestartTimer().Enabled());

    // A copy that fails restarts nothing.
    runner.calls.clear();
    // A plain file in place of the update folder lets the archive pass its check and makes only
    // the copying fail.
    QDir(temp.AppDir() + "update").removeRecursively();
    temp.WriteFile(temp.AppDir() + "update", "in the way");
    Click(form->InstallNewFirmwareBtn());
    chooser.Answer(true, notZip);
    ASSERT_TRUE(test::WaitUntil([&] { return !form->Checking(); }));
    // Cleared between the check and the tick, so the message below can only come from the tick.
    popup.shown.clear();
    form->RestartTimer().Tick();
    EXPECT_EQ(popup.shown, QStringList{"Не удачная попытка замены файла"});
    EXPECT_TRUE(runner.calls.isEmpty());

    // Cancelled: "Отмена", unless the main window took the screen back.
    popup.shown.clear();
    Click(form->InstallNewFirmwareBtn());
    chooser.Answer(false, QString());
    EXPECT_EQ(popup.shown, QStringList{"Отмена"});
}

TEST_F(UpdatePoTest, TheServicePanelAppliesAnArchiveOrRefusesItWhole)
{
    test::TUpdateScriptedChooser openDialog;
    form->SetUpdateOpenDialog(&openDialog);
    const QString bad = temp.Under("/media/usb/bad.vantor");
    // The second entry climbs one level above the configuration folder and would land in AppDir as
    // evil, the path looked at below.
    temp.WriteFile(bad, TConfigArchive::Write({{"/", "data.vantor", "new"}, {"/../", "evil", "x"}}));
    Click(form->NewConfBtnn());
    openDialog.Answer(true, bad);
    EXPECT_EQ(popup.shown, QStringList{"Ошибка файла конфигурации"});
    EXPECT_EQ(ReadAll(Working()), demo);
    EXPECT_FALSE(QFile::exists(temp.AppDir() + "evil"));
    // A refused archive leaves no backup folder and no journal row, so nothing suggests that an
    // installation was begun.
    EXPECT_FALSE(QDir(temp.AppDir() + "oldConfs").exists());
    EXPECT_EQ(exit.calls, 0);
    EXPECT_TRUE(ArchiveTexts().isEmpty());

    popup.shown.clear();
    const QString archive = temp.Under("/media/usb/panel.vantor");
    temp.WriteFile(archive, TConfigArchive::Write({{"/", "data.vantor", demo}, {"/floors/", "plan.png", "png"}}));
    Click(form->NewConfBtnn());
    EXPECT_EQ(openDialog.requests.last().title, QStringLiteral("Путь к новой конфигурации"));
    openDialog.Answer(true, archive);
    EXPECT_EQ(popup.shown, QStringList{"Сделано"});
    EXPECT_EQ(ReadAll(temp.AppDir() + "workingConf/floors/plan.png"), "png");
    // The archive is kept too, under its own full name with the date and the extension added after
    // it.
    EXPECT_EQ(ReadAll(temp.AppDir() + "oldConfs/panel.vantor_5-1-24_09-07-03.vantor"), ReadAll(archive));
    EXPECT_EQ(ArchiveTexts(), QStringList{"Конфигурация обновленна"});
    EXPECT_EQ(exit.calls, 1);

    // The main window taking the screen back cancels the open dialog silently.
    popup.shown.clear();
    // This button asks through the same dialog, so the one scripted here serves both.
    Click(form->LaunchUpdateBtn());
    ASSERT_TRUE(openDialog.IsWaiting());
    form->Interrupt();
    EXPECT_FALSE(openDialog.IsWaiting());
    EXPECT_TRUE(popup.shown.isEmpty());
}

TEST_F(UpdatePoTest, ActivationWritesTheVersionLineAndBackLeavesIdle)
{
    // The form is already showing after the fixture's constructor, so it is hidden first to make
    // the next Show a new activation.
    stack.Hide(form);
    stack.Show(form);
    EXPECT_TRUE(form->AppVerLbl()->text().startsWith(QStringLiteral("Текущая версия: ")));
    EXPECT_TRUE(form->AppVerLbl()->text().endsWith(QStringLiteral(" Проект Демо-объект PPKP_ID:1")))
        << form->AppVerLbl()->text().toStdString();
    EXPECT_EQ(form->UpdateConfStatusLbl()->text(), QStringLiteral("Нет доступных обновлений конфигурации"));
    Install(good);
    // Leaves with panel buttons still on offer. They have to be gone and the left panel back, so
    // that the next visit starts afresh.
    Click(form->BackButton());
    EXPECT_TRUE(ButtonCaptions().isEmpty());
    EXPECT_FALSE(form->LeftPanel()->isHidden());
    EXPECT_FALSE(stack.IsShowing(form));
}

}  // namespace
}  // namespace norva
