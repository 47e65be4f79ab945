// The configuration install in one process with the windows as the program
// builds them, the program's managers on the demo installation and the real
// command worker: every step of the install made to fail through the file
// seam, bad archives through the screen, a good one to the program's end, and
// the service screens that must ask for the password at every opening.

#include "core/aliase.h"
#include "core/config_archive.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "forms/block_list_form.h"
#include "install/config_install.h"
#include "forms/disabling_devices_form.h"
#include "forms/get_new_value_form.h"
#include "forms/logger.h"
#include "forms/opendlg_form.h"
#include "forms/ups_form.h"
#include "forms/update_po.h"
#include "forms/zyv_btn_controller.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"
#include "recorded_program.h"
#include "tiles/zyv_speed_button.h"
#include "tiles/zyv_speed_button_ex.h"
#include "support/file_tree.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <map>
#include <mutex>

namespace norva {
namespace {

using test::Click;

using test::Files;
using test::ReadAll;

// The real steps, each one made to fail at its n-th call when the test says;
// an operation's name alone counts every call, "@gui" or "@worker" after it
// only the calls on that thread.
class TFaultySeam : public TInstallSeam {
public:
    using TInstallSeam::TInstallSeam;

    // Calls are counted from 1 since the last Reset(), and an operation holds one fault at a time,
    // so a second FailAt() for the same key replaces the first. FailAt("syncfolder@gui", 2) lets
    // the first folder sync on the GUI thread through and fails the second.
    void FailAt(const QString& op, int call)
    {
        // The install takes its steps on a worker thread as well as on the GUI thread, so the maps
        // are touched only under the mutex.
        std::lock_guard lock(mutex_);
        faults_[op] = call;
    }
    // Clears the armed faults along with the counters, so it has to come before the FailAt() calls
    // of a new case, not after them.
    void Reset()
    {
        std::lock_guard lock(mutex_);
        faults_.clear();
        calls_.clear();
        guiHeavy = 0;
    }
    // An operation that was never reached reads as 0, because the lookup inserts a zero entry;
    // that insertion is also why the method is not const.
    int Calls(const QString& op)
    {
        std::lock_guard lock(mutex_);
        return calls_[op];
    }
    // Reads, writes, copies and checks made on the GUI thread.
    int guiHeavy = 0;

    // The pattern of the overrides below: Hit() counts the call first, and an injected failure
    // short-circuits the real step, so a step made to fail touches nothing on disk.
    bool ReadFile(const QString& p, std::int64_t l, QByteArray* d, QString* w) override
    {
        return !Hit("read", w, true) && TInstallSeam::ReadFile(p, l, d, w);
    }
    bool WriteFile(const QString& p, const QByteArray& d, QString* w) override
    {
        return !Hit("write", w, true) && TInstallSeam::WriteFile(p, d, w);
    }
    bool CopyFile(const QString& f, const QString& t, QString* w) override
    {
        // "copy>oldConfs": only the copies into the backup folder.
        const bool kept = t.contains(QStringLiteral("/oldConfs/")) && Hit("copy>oldConfs", w, true);
        // A copy into the backup folder counts under "copy>oldConfs" and then under "copy" too,
        // unless the first one fails and ends the expression. Made on the GUI thread, it would add
        // two to guiHeavy, which is harmless where the expected value is zero.
        return !kept && !Hit("copy", w, true) && TInstallSeam::CopyFile(f, t, w);
    }
    // Syncs are not marked heavy, so they may run on the GUI thread without adding to guiHeavy;
    // the fault table even aims at them there with "syncfolder@gui".
    bool SyncFile(const QString& p, QString* w) override { return !Hit("syncfile", w) && TInstallSeam::SyncFile(p, w); }
    bool SyncFolder(const QString& p, QString* w) override
    {
        return !Hit("syncfolder", w) && TInstallSeam::SyncFolder(p, w);
    }
    bool MakeFolder(const QString& p, QString* w) override
    {
        return !Hit("mkdir", w) && TInstallSeam::MakeFolder(p, w);
    }
    // One counter serves every rename of an install. In the fault table call 1 is the intent file,
    // and once the exchange is refused, call 2 moves workingConf away and call 3 puts the new tree
    // in its place.
    bool RenameAt(int fd, const QString& f, int td, const QString& t, QString* w) override
    {
        return !Hit("rename", w) && TInstallSeam::RenameAt(fd, f, td, t, w);
    }
    bool ExchangeAt(int fd, const QString& a, const QString& b, bool* unsupported, QString* w) override
    {
        *unsupported = false;
        // "noexchange": the file system refuses it, so the install takes its two renames.
        if (Hit("noexchange", w)) {
            *unsupported = true;
            return false;
        }
        // An "exchange" fault leaves *unsupported false, so the caller sees a real failure and not
        // a file system that lacks the operation; only the latter leads to the two renames.
        return !Hit("exchange", w) && TInstallSeam::ExchangeAt(fd, a, b, unsupported, w);
    }
    bool CheckDatabase(const QString& p, QString* w) override
    {
        return !Hit("checkdb", w, true) && TInstallSeam::CheckDatabase(p, w);
    }
    bool CloseDatabase(QString* w) override { return !Hit("close", w) && TInstallSeam::CloseDatabase(w); }
    // "clear" is hit only for its count, which lets a test assert that no clear was ever tried.
    // The step has no reason to report, so Hit() gets a throwaway string.
    bool ClearInstallation() override
    {
        QString unused;
        Hit("clear", &unused);
        // "loading": a load of the installation is still building when the clear comes.
        if (Hit("loading", &unused)) {
            // Starts a fresh load in steps, so that it is still under way when the real clear runs
            // below. The order matters: stepping has to be switched on before the Load message, or
            // the load could be finished by then.
            auto* loops = global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf);
            loops->HandleMessage(Code(TShleyfCode::Clear), {});
            loops->SetLoadInSteps(true);
            loops->HandleMessage(Code(TShleyfCode::Load), {});
            // Recorded before the real clear, so the test can tell that the clear really met a
            // load in progress.
            buildingAtClear = loops->Building();
        }
        // No refusal is faked here: the real clear runs against the half-built loops, and its own
        // answer is what the install gets.
        return TInstallSeam::ClearInstallation();
    }
    // As with every fault, only the n-th call fails. With {"open", 1} the first opening is refused
    // and a retry, being call 2, reaches the real one; the "once" rows of the table depend on
    // that.
    bool OpenDatabase(QString* w) override { return !Hit("open", w) && TInstallSeam::OpenDatabase(w); }
    bool LoadInstallation(QString* w) override { return !Hit("load", w) && TInstallSeam::LoadInstallation(w); }
    bool buildingAtClear = false;

private:
    // Counts the call under two keys, the bare name and the name with its thread, and says whether
    // either count has reached its armed number. After one folder sync on the worker and two on
    // the GUI thread, "syncfolder" stands at 3, "syncfolder@worker" at 1 and "syncfolder@gui" at
    // 2, so a fault at ("syncfolder@gui", 2) fires on that third call.
    bool Hit(const QString& op, QString* why, bool heavy = false)
    {
        // The thread that owns the application object is taken as the GUI thread; every other
        // thread counts as "@worker".
        const bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
        // Held for the bookkeeping only. The real step starts after Hit() has returned, so long
        // file work never blocks the other thread's counters.
        std::lock_guard lock(mutex_);
        if (heavy && gui)
            ++guiHeavy;
        bool fail = false;
        for (const QString& key : {op, op + (gui ? QStringLiteral("@gui") : QStringLiteral("@worker"))}) {
            // Incremented before the comparison and for both keys even when the first already
            // matched, so the counts stay right whichever key carries the fault.
            const int n = ++calls_[key];
            const auto fault = faults_.find(key);
            // Equality, not "at least": the fault fires once and later calls pass, which leaves
            // the install's way back free to succeed.
            fail = fail || (fault != faults_.end() && fault->second == n);
        }
        // The reason is written only on a failure, so on success the real step alone decides what
        // the caller's string holds.
        if (fail)
            *why = QStringLiteral("отказ для проверки: ") + op;
        return fail;
    }
    // Guards both maps, and guiHeavy wherever the seam itself changes it.
    std::mutex mutex_;
    std::map<QString, int> faults_;
    std::map<QString, int> calls_;
};

// Prepares a demo installation and a set of archives on a pretend USB folder, starts the program
// over them, and then puts the faulty seam and a fixed clock into the install window. Each test
// gets its own set-up, and can compare the working folder with the bytes kept in demo and good.
class ConfigInstallE2eTest : public test::TRecordedProgramTest {
protected:
    void SetUp() override
    {
        // Taken before anything is written, so a run that cannot get the lock stops without having
        // touched the installation.
        ASSERT_TRUE(lock.TakeRunLock()) << "another end-to-end run holds the lock";
        root.InstallDemoConfig();
        root.WriteFile(root.Under("/etc/hosts"), "127.0.0.1 localhost\n127.0.1.1 ppkp1\n");
        // Read before the program starts, so it holds the database exactly as installed; the tests
        // compare the working file and the kept copy with it.
        demo = ReadAll(Working());
        // What the archives replace beside the database.
        root.WriteFile(root.AppDir() + "workingConf/floors/plan.png", "old png");
        // No archive contains this file, so after a good install it must be gone from workingConf
        // and be found in the kept folder instead.
        root.WriteFile(root.AppDir() + "workingConf/data1", "the old installation's state");
        const QString goodDb = root.Under("/media/usb/good.vantor");
        root.WriteFile(goodDb, demo);
        {
            // A copy of the demo database with one title changed: valid, yet different in its
            // bytes, so an installed database can be told from the old one. It is closed, and its
            // scope left, before the file is read back below.
            TfastWithCacheDB db(goodDb);
            ASSERT_TRUE(db.ExecSQL("UPDATE PPKP SET title = 'ППКП 2 (новый)' WHERE ppkp_id = 2"));
            db.Close();
        }
        good = ReadAll(goodDb);
        const auto archive = [&](const QString& name, const QList<TConfigArchiveItem>& items) {
            root.WriteFile(root.Under("/media/usb/") + name, TConfigArchive::Write(items));
        };
        // Covers three cases in one archive: the database is replaced, a file in an existing
        // folder is replaced, and a folder that was not there is added.
        archive("panel.vantor", {{"/", "data.vantor", good}, {"/floors/", "plan.png", "new png"},
                                 {"/sounds/", "new.wav", "wav"}});
        archive("twice.vantor", {{"/", "data.vantor", good}, {"/floors/", "plan.png", "a"},
                                 {"/floors/", "plan.png", "b"}});
        // The entry "floors" at the root collides with the folder of that name, which exists
        // because plan.png was written into it above.
        archive("folder.vantor", {{"/", "data.vantor", good}, {"/", "floors", "a file where a folder is"}});
        // Three ways of lacking a usable database: other files only, no entries at all, and an
        // entry with the right name whose content is plain text.
        archive("nodb.vantor", {{"/floors/", "plan.png", "new png"}});
        archive("empty.vantor", {});
        archive("notdb.vantor", {{"/", "data.vantor", "text, not a database"}});

        // A fatal failure inside a called function ends only that function; the wrapper makes
        // SetUp stop too, before the windows are used.
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        form = static_cast<TupdatePO*>(windows->updatePO);
        chooser = static_cast<TopendlgForm*>(windows->opendlgForm);
        // Shared between the fixture and the window, so a test can arm faults and read counters on
        // the very object the install works through.
        seam = std::make_shared<TFaultySeam>(global);
        form->SetInstallSeam(seam);
        // The names of the kept copies carry the day and time, so a clock that stands still lets
        // the tests spell them out in full.
        form->SetClock([] { return QDateTime(QDate(2026, 12, 17), QTime(15, 0, 0)); });
    }
    QString Working() const { return root.AppDir() + "workingConf/data.vantor"; }
    QString Media(const QString& name) const { return root.Under("/media/usb/") + name; }
    // Sums over all loops and skips an index for which the manager returns no loop.
    int DeviceCount() const
    {
        int count = 0;
        for (int i = 0; i < loops->ShleyfCount(); ++i)
            if (const TNewShleyf* loop = loops->GetShleyf(i))
                count += loop->DeviceCount();
        return count;
    }
    // Hidden folders are listed as well, so a staging folder cannot escape the check by its name.
    QStringList StagingLeft() const
    {
        return QDir(root.AppDir()).entryList({"workingConf.incoming-*"}, QDir::Dirs | QDir::Hidden);
    }
    QStringList LogLines() const { return windows->Logger->Lines(); }
    // Finds the text anywhere in a line, not only at its beginning.
    bool Logged(const QString& start) const
    {
        for (const QString& line : LogLines())
            if (line.contains(start))
                return true;
        return false;
    }
    void Password() { test::EnterPassword(*windows, QStringLiteral("2222")); }
    // The service panel's "Устновить новую конфигурацию", the file named in the chooser.
    void InstallArchiveThroughTheScreen(const QString& file)
    {
        // Here the file is chosen first and the password asked afterwards, unlike
        // InstallNewConfBtn(), which asks before the chooser opens. The method returns without
        // waiting for the install, so the caller has to wait for its end.
        windows->Stack->Show(form);
        Click(form->NewConfBtnn());
        ASSERT_TRUE(windows->Stack->IsActive(chooser));
        chooser->SelectFolder(root.Under("/media/usb"));
        QTest::keyClicks(chooser->NameEdit(), file);
        Click(chooser->EnterButton());
        Password();
    }

    // Both windows belong to the program; the fixture only borrows them after StartProgram().
    TupdatePO* form = nullptr;
    TopendlgForm* chooser = nullptr;
    std::shared_ptr<TFaultySeam> seam;
    QByteArray demo;
    QByteArray good;
};

// All rows run in one program, one after another, so each failed install must also leave a state
// from which the next can start. The notes split the rows: a refusal during the check reports a
// bad configuration file, a failure in any later step a failed replacement.
TEST_F(ConfigInstallE2eTest, EveryFailingStepLeavesTheRunningInstallationAsItWas)
{
    const int loopCount = loops->ShleyfCount();
    const int deviceCount = DeviceCount();
    // With no loops or devices at the start, the comparisons after each row would hold even for an
    // installation that was lost.
    ASSERT_GT(loopCount, 0);
    ASSERT_GT(deviceCount, 0);
    const auto before = Files(root.AppDir() + "workingConf");
    const QString bad = QStringLiteral("Ошибка файла конфигурации");
    const QString failed = QStringLiteral("Не удачная попытка замены файла");
    const struct {
        const char* point;
        const char* source;  // an archive, or "tmpdb" for "Применить" with the good database
        // With two faults the first opens a path and the second breaks it further on. {"exchange",
        // 1} with {"open", 1} makes the folder exchange fail, and then the first attempt to open
        // the old database again.
        QList<std::pair<QString, int>> faults;
        QString note;
        bool reloaded;  // the loops were cleared and loaded again
    } rows[] = {
        {"check: archive unreadable", "panel.vantor", {{"read", 1}}, bad, false},
        {"check: database refused", "panel.vantor", {{"checkdb", 1}}, bad, false},
        {"check: one name twice", "twice.vantor", {}, bad, false},
        {"check: an entry where a folder is", "folder.vantor", {}, bad, false},
        {"check: no database", "nodb.vantor", {}, bad, false},
        {"check: empty archive", "empty.vantor", {}, bad, false},
        {"check: database entry not a database", "notdb.vantor", {}, bad, false},
        {"check: tmpdb refused", "tmpdb", {{"checkdb", 1}}, bad, false},
        {"stage: second entry", "panel.vantor", {{"write", 2}}, failed, false},
        {"stage: database copy", "tmpdb", {{"copy", 1}}, failed, false},
        {"fsync: staged file", "panel.vantor", {{"syncfile", 2}}, failed, false},
        {"fsync: staging folder", "panel.vantor", {{"syncfolder", 1}}, failed, false},
        {"stage: a file the archive leaves alone", "panel.vantor", {{"copy", 1}}, failed, false},
        {"backup: the archive", "panel.vantor", {{"copy>oldConfs", 1}}, failed, false},
        {"close", "panel.vantor", {{"close", 1}}, failed, false},
        {"close, tmpdb", "tmpdb", {{"close", 1}}, failed, false},
        {"clear refused: a load is building", "panel.vantor", {{"loading", 1}}, failed, false},
        {"clear refused: a load is building, tmpdb", "tmpdb", {{"loading", 1}}, failed, false},
        {"exchange of the folders", "panel.vantor", {{"exchange", 1}}, failed, true},
        {"exchange of the folders, tmpdb", "tmpdb", {{"exchange", 1}}, failed, true},
        {"the intent file's rename", "panel.vantor", {{"rename", 1}}, failed, true},
        {"fsync: the intent file", "panel.vantor", {{"syncfolder@gui", 1}}, failed, true},
        {"no exchange: workingConf to oldConfs", "panel.vantor", {{"noexchange", 1}, {"rename", 2}}, failed, true},
        {"no exchange: the new tree into place", "panel.vantor", {{"noexchange", 1}, {"rename", 3}}, failed, true},
        {"fsync: the parent after the exchange", "panel.vantor", {{"syncfolder@gui", 2}}, failed, true},
        {"reopen: the new database", "panel.vantor", {{"open", 1}}, failed, true},
        {"reopen: the old database, once", "tmpdb", {{"exchange", 1}, {"open", 1}}, failed, true},
        {"reload: the old installation, once", "panel.vantor", {{"exchange", 1}, {"load", 1}}, failed, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.point);
        // Counters go back to zero for every row, so the call numbers in the table hold whatever
        // the rows before did.
        seam->Reset();
        for (const auto& [op, call] : row.faults)
            seam->FailAt(op, call);
        // The popups and the log are emptied so that the checks below see only what this row
        // produced.
        popup.shown.clear();
        windows->Logger->ClearBtnClick();
        const QString source = QString::fromLatin1(row.source);
        if (source == u"tmpdb") {
            // This way in takes the database from the temporary path and gives no callback, so the
            // end is seen from Installing() turning false.
            root.WriteFile(form->TmpConfigPath(), good);
            form->ApplyNewCFGClick();
            ASSERT_TRUE(test::WaitUntil([&] { return !form->Installing(); }));
        } else {
            bool ended = false;
            // Starts as true, so the check below passes only if the callback really reported a
            // failure.
            bool installed = true;
            form->ArchiveAndApplyConfig(Media(source), [&](bool ok) {
                ended = true;
                installed = ok;
            });
            ASSERT_TRUE(test::WaitUntil([&] { return ended; }));
            EXPECT_FALSE(installed);
        }
        // Compared as a whole list: a second message, or none, fails as well as a wrong one.
        EXPECT_EQ(popup.shown, QStringList{row.note});
        EXPECT_TRUE(Logged(QStringLiteral("Установка конфигурации не удалась"))) << LogLines().join('\n').toStdString();
        EXPECT_TRUE(Logged(QStringLiteral("работает прежняя конфигурация"))) << LogLines().join('\n').toStdString();
        // A load counts even when it was made to fail, so this tells whether the install got past
        // the clear and had to bring the old installation back.
        EXPECT_EQ(seam->Calls("load") > 0, row.reloaded);
        if (seam->Calls("loading") > 0) {
            EXPECT_TRUE(seam->buildingAtClear);
        }
        auto now = Files(root.AppDir() + "workingConf");
        // The test itself puts this file there in the "tmpdb" rows, so it is left out on both
        // sides.
        now.remove(form->TmpConfigPath());
        auto expected = before;
        expected.remove(form->TmpConfigPath());
        // The names are compared on their own first, because a mismatch then shows which paths
        // differ; the comparison of whole trees yields only true or false.
        EXPECT_EQ(now.keys(), expected.keys());
        EXPECT_TRUE(now == expected);
        EXPECT_TRUE(StagingLeft().isEmpty()) << StagingLeft().join(' ').toStdString();
        EXPECT_EQ(QDir(root.AppDir() + "oldConfs").entryList(QDir::Files), QStringList{})
            << "a failed install keeps no copy of its archive";
        EXPECT_FALSE(QFileInfo::exists(root.AppDir() + "workingConf/sounds"));
        // The reload may go on after the install has reported its end, so the loops are waited for
        // before the devices are counted.
        EXPECT_TRUE(test::WaitUntil([&] { return loops->Loaded() && loops->ShleyfCount() == loopCount; }));
        EXPECT_EQ(DeviceCount(), deviceCount);
        EXPECT_TRUE(global.ConfigDB->TableExists(QStringLiteral("PPKP")));
        // Only a successful install ends the program; after a failure it has to go on running.
        EXPECT_EQ(exit.calls, 0);
    }
}

TEST_F(ConfigInstallE2eTest, BadArchivesThroughTheScreenChangeNothingAndAGoodOneEndsTheProgram)
{
    const int loopCount = loops->ShleyfCount();
    const auto before = Files(root.AppDir() + "workingConf");
    for (const QString file : {"twice.vantor", "folder.vantor"}) {
        SCOPED_TRACE(file.toStdString());
        popup.shown.clear();
        ASSERT_NO_FATAL_FAILURE(InstallArchiveThroughTheScreen(file));
        // Both conditions are needed: the note alone does not show that the install has ended, and
        // the next archive must not meet one still running.
        ASSERT_TRUE(test::WaitUntil([&] { return !popup.shown.isEmpty() && !form->Installing(); }));
        EXPECT_EQ(popup.shown, QStringList{"Ошибка файла конфигурации"});
        EXPECT_EQ(ReadAll(Working()), demo);
        EXPECT_TRUE(Files(root.AppDir() + "workingConf") == before);
        EXPECT_EQ(loops->ShleyfCount(), loopCount);
        // The seam is not reset in this test, so zero covers both bad archives: they were refused
        // before the running installation was touched.
        EXPECT_EQ(seam->Calls("clear"), 0);
        EXPECT_EQ(exit.calls, 0);
    }

    popup.shown.clear();
    ASSERT_NO_FATAL_FAILURE(InstallArchiveThroughTheScreen("panel.vantor"));
    // On success the request to exit is the signal to wait for; the checks after it look at the
    // finished result.
    ASSERT_TRUE(test::WaitUntil([&] { return exit.calls > 0; }));
    EXPECT_EQ(exit.calls, 1);
    EXPECT_EQ(popup.shown, QStringList{"Сделано"});
    EXPECT_EQ(ReadAll(Working()), good);
    EXPECT_EQ(ReadAll(root.AppDir() + "workingConf/floors/plan.png"), "new png");
    EXPECT_EQ(ReadAll(root.AppDir() + "workingConf/sounds/new.wav"), "wav");
    EXPECT_FALSE(QFile::exists(root.AppDir() + "workingConf/data1"));
    // What was replaced is kept: the database, the archive and the other files.
    const QString kept = root.AppDir() + "oldConfs/";
    EXPECT_EQ(ReadAll(kept + "workingConf_17-12-26_15-00-00/data.vantor"), demo);
    // The archive's copy keeps its full name, then gets the time stamp and the extension once
    // more.
    EXPECT_EQ(ReadAll(kept + "panel.vantor_17-12-26_15-00-00.vantor"), ReadAll(Media("panel.vantor")));
    EXPECT_EQ(ReadAll(kept + "workingConf_17-12-26_15-00-00/floors/plan.png"), "old png");
    EXPECT_EQ(ReadAll(kept + "workingConf_17-12-26_15-00-00/data1"), "the old installation's state");
    // Polled rather than checked once, as the request to exit does not say that the staging folder
    // is already gone.
    EXPECT_TRUE(test::WaitUntil([&] { return StagingLeft().isEmpty(); }));
    // The program ends with the loops forgotten and the new database open.
    EXPECT_EQ(loops->ShleyfCount(), 0);
    EXPECT_TRUE(global.ConfigDB->TableExists(QStringLiteral("PPKP")));
}

TEST_F(ConfigInstallE2eTest, TheFilesAreStagedAndHashedOffTheGuiThread)
{
    // Sixty megabytes, enough to make staging and hashing take noticeable time. One byte in every
    // 4096 is set to its block number, which wraps at 256: block 2 gets 2, block 256 gets 0 again.
    QByteArray big(60 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); i += 4096)
        big[i] = char(i / 4096);
    root.WriteFile(Media("big.vantor"),
                   TConfigArchive::Write({{"/", "data.vantor", good}, {"/floors/", "big.bin", big}}));
    bool ended = false;
    form->ArchiveAndApplyConfig(Media("big.vantor"), [&](bool) { ended = true; });
    EXPECT_FALSE(ended);  // the GUI thread went on at once
    // Allows a full minute, since this much data has to be written, synced and checked.
    ASSERT_TRUE(test::WaitUntil([&] { return ended; }, std::chrono::seconds(60)));
    EXPECT_EQ(popup.shown, QStringList{"Сделано"});
    // Shows that the writes did pass through the seam on the worker; without it, a zero in
    // guiHeavy could simply mean that nothing was counted.
    EXPECT_GT(seam->Calls("write@worker"), 0);
    EXPECT_EQ(seam->guiHeavy, 0);
    EXPECT_EQ(QFileInfo(root.AppDir() + "workingConf/floors/big.bin").size(), big.size());
}

// The screens that ask for a password, left in three ways and opened again.
TEST_F(ConfigInstallE2eTest, EveryOpeningAsksAgainAndNothingSurvivesTheLeaving)
{
    auto* sms = windows->upsform;
    auto* blocking = windows->BlockListForm;
    auto* disabling = windows->DisablingDevicesForm;
    auto* stack = windows->Stack;
    // Does nothing unless the password window is in front, so it can be called whether or not the
    // reopened screen has asked.
    const auto cancelPassword = [&] {
        if (stack->IsActive(windows->PasswordForm))
            Click(windows->PasswordForm->CancelButton());
    };
    const auto newAlarm = [&] {
        // A device switched off: its message tile takes the operator to the main screen.
        TAliase* context = global.EventContext.get();
        // The context is shared by the whole program, so values left from an earlier event are
        // dropped before the new ones are set.
        context->Clear();
        context->SetValue(QStringLiteral("plumecontroller"), QStringLiteral("1"));
        context->SetValue(QStringLiteral("subid"), QStringLiteral("1"));
        context->SetValue(QStringLiteral("deviceadress"), QStringLiteral("1"));
        global.Core->AddEvent(QStringLiteral("26"));
        return test::WaitUntil([&] { return stack->IsActive(windows->mainForm); });
    };

    struct TScreen {
        const char* entry;
        QWidget* window;
        std::function<void()> engage;        // up to the state a password gives
        std::function<void()> exit;          // its own way out
        std::function<void()> expectAsked;   // opened again: the gate asks before anything acts
    };
    // Builds the entry for either of the two device lists. The list pointer is captured by value
    // because the parameter is gone once this function returns, while the lambdas run later.
    const auto listScreen = [&](TDeviceListForm* list) {
        return TScreen{
            nullptr, list,
            [&, list] {
                Click(list->DoBlockBtn);
                Password();
                ASSERT_TRUE(list->ChooseActionPanel->isVisible());
            },
            [list] { Click(list->ExitBtn); },
            [&, list] {
                EXPECT_FALSE(list->ChooseActionPanel->isVisible());
                // Called directly because the button sits in the panel that has just been found
                // hidden; even so, the action must not get as far as its value window.
                list->doBlockZoneBtnClick();  // the chooser's action without its password
                EXPECT_FALSE(stack->IsActive(windows->GetNewValueForm));
                Click(list->DoBlockBtn);
                EXPECT_TRUE(stack->IsActive(windows->PasswordForm));
            }};
    };
    TScreen screens[] = {
        {"Установка sms уведомлений", sms, [&] { Password(); ASSERT_TRUE(stack->IsActive(sms)); },
         [&] { Click(sms->SpeedButton1); },
         [&] { EXPECT_TRUE(stack->IsActive(windows->PasswordForm)); }},
        listScreen(blocking),
        listScreen(disabling),
        {"Замена ПО", form,
         [&] {
             // Goes on until a panel is chosen and the apply button shows, so that leaving the
             // screen has a file, a list and a selection to forget.
             Click(form->InstallNewConfBtn());
             Password();
             chooser->SelectFolder(root.Under("/media/usb"));
             QTest::keyClicks(chooser->NameEdit(), QStringLiteral("good.vantor"));
             Click(chooser->EnterButton());
             // The buttons need not be there when the click returns, so they are polled for before
             // one is pressed.
             ASSERT_TRUE(test::WaitUntil([&] { return !form->PanelChooser()->Buttons().isEmpty(); }));
             Click(form->PanelChooser()->Buttons()[1]);
             ASSERT_FALSE(form->ApplyNewCFG()->isHidden());
         },
         [&] { Click(form->BackButton()); },
         [&] {
             // List, selection and apply button must all be back at their initial state, and the
             // next action has to lead to the password window.
             EXPECT_TRUE(form->PanelChooser()->Buttons().isEmpty());
             EXPECT_EQ(form->PanelChooser()->Selected, nullptr);
             EXPECT_TRUE(form->ApplyNewCFG()->isHidden());
             Click(form->ApplyNewCFG1());
             EXPECT_TRUE(stack->IsActive(windows->PasswordForm));
         }},
    };
    // listScreen() leaves the entry empty, and the loop below builds a string from it, so both
    // must be filled in first. The indices follow the order in screens: 1 is the blocked devices,
    // 2 the disabled ones.
    screens[1].entry = "Блокированные устройства";
    screens[2].entry = "Отключенные устройтва";

    const struct {
        const char* way;
        std::function<void(TScreen&)> leave;
    } ways[] = {
        {"a new alarm", [&](TScreen&) { ASSERT_TRUE(newAlarm()); }},
        {"its own exit", [&](TScreen& s) { s.exit(); }},
        {"another window", [&](TScreen&) { stack->Show(windows->JournalForm); }},
    };
    // Four screens times three ways of leaving make twelve rounds: open, engage, leave, open
    // again, and expect the password.
    for (TScreen& screen : screens) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(screen.entry) + ", left by " + way.way);
            // Read anew for each round, so a change is pinned to the screen and the way of leaving
            // that caused it.
            const QByteArray ini = ReadAll(root.Under("/norva/norva.ini"));
            ASSERT_NO_FATAL_FAILURE(test::OpenMenuEntry(*windows, QString::fromUtf8(screen.entry)));
            ASSERT_NO_FATAL_FAILURE(screen.engage());
            ASSERT_NO_FATAL_FAILURE(way.leave(screen));
            // Makes sure the screen was really left; otherwise the second opening would prove
            // nothing.
            ASSERT_FALSE(stack->IsActive(screen.window));
            ASSERT_NO_FATAL_FAILURE(test::OpenMenuEntry(*windows, QString::fromUtf8(screen.entry)));
            screen.expectAsked();
            cancelPassword();
            EXPECT_EQ(ReadAll(root.Under("/norva/norva.ini")), ini);  // no panel's identity was applied
            EXPECT_FALSE(form->Installing());
            // Both windows are hidden whichever way was taken, so the next round does not begin
            // with a leftover of this one.
            stack->Hide(windows->JournalForm);
            stack->Hide(screen.window);
            windows->mainForm->setActive222();
            // The next alarm's tile must be a new one.
            if (auto* messages = global.ManagerDispatcher->Get<IMsgManager>(TSlot::Msg))
                for (int type = 0; type <= 7; ++type)
                    messages->RemoveByType(type);
        }
    }
}

}  // namespace
}  // namespace norva
