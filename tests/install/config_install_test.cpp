// The configuration install's files across a power cut: the process ended at
// every moment of an install, a fresh start-up's recovery on the same folders;
// a panel with no configuration; backups that never overwrite each other; a
// clear the loop manager refuses; links placed after the check.

#include "install/config_install.h"

#include "core/config_archive.h"
#include "install/config_swap.h"
#include "install/startup_recovery.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "support/file_tree.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace norva {
namespace {

using test::ReadAll;

using test::Tree;

// The seam with the program's real file steps and no program around it.
class TBareSeam : public TInstallSeam {
public:
    using TInstallSeam::TInstallSeam;
    bool CloseDatabase(QString*) override { return true; }
    bool ClearInstallation() override { return clears; }
    bool OpenDatabase(QString*) override { return true; }
    bool LoadInstallation(QString*) override
    {
        ++loads;
        return true;
    }
    void Reached(TInstallStep step) override
    {
        if (onStep)
            onStep(step);
    }
    bool ExchangeAt(int folder, const QString& a, const QString& b, bool* unsupported, QString* why) override
    {
        // Reported as unsupported, the exchange is replaced by two renames, workingConf to
        // oldConfs and then the new tree into place. The exchangeFails case below reports a real
        // error instead, which makes Commit fail.
        if (noExchange) {
            *unsupported = true;
            *why = QStringLiteral("не поддерживается");
            return false;
        }
        if (exchangeFails) {
            *unsupported = false;
            *why = QStringLiteral("отказ для проверки: ошибка ввода-вывода");
            return false;
        }
        return TInstallSeam::ExchangeAt(folder, a, b, unsupported, why);
    }
    bool RenameAt(int from, const QString& a, int to, const QString& b, QString* why) override
    {
        // Renames are counted from 1, and a failed one takes its number too, so {3, 4} fails the
        // third and the fourth call. The real rename is not tried.
        if (failRenames.contains(renames + 1)) {
            ++renames;
            *why = QStringLiteral("отказ для проверки: ввод-вывод");
            return false;
        }
        const bool renamed = TInstallSeam::RenameAt(from, a, to, b, why);
        // Counted after the real call, so onRename(2) runs with the second rename already done,
        // and a cut there falls between the second and the third.
        ++renames;
        if (onRename)
            onRename(renames);
        return renamed;
    }

    bool RemoveAt(int folder, const QString& name, QString* why) override
    {
        if (onRemove)
            onRemove(folder, name);
        return TInstallSeam::RemoveAt(folder, name, why);
    }

    bool clears = true;
    bool noExchange = false;
    bool exchangeFails = false;
    std::function<void(int, const QString&)> onRemove;
    int loads = 0;
    int renames = 0;
    QList<int> failRenames;  // these renames fail (the first is the intent file's)
    std::function<void(TInstallStep)> onStep;
    std::function<void(int)> onRename;
};

// Each test gets a demo configuration with a few extra files as the old tree, and panel.vantor, an
// archive whose database and plan differ from it. Trees are compared as maps from relative path to
// bytes, so one missing, added or changed file shows.
class ConfigInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        temp.InstallDemoConfig();
        demo = ReadAll(Working() + "/data.vantor");
        temp.WriteFile(Working() + "/floors/plan.png", "old png");
        temp.WriteFile(Working() + "/data1", "the old installation's state");
        temp.WriteFile(Working() + "/notes.txt", "left alone by the archive");
        // The new database is the old one with a single title changed: still a database the
        // install accepts, yet different in its bytes.
        QFile::copy(Working() + "/data.vantor", temp.Root() + "/second.db");
        {
            TfastWithCacheDB db(temp.Root() + "/second.db");
            ASSERT_TRUE(db.ExecSQL("UPDATE PPKP SET title = 'второй' WHERE ppkp_id = 1"));
            db.Close();
        }
        second = ReadAll(temp.Root() + "/second.db");
        // Were both databases the same, a test could not tell an installed database from an
        // untouched one.
        ASSERT_NE(second, demo);
        WriteArchive("panel.vantor", {{"/", "data.vantor", second}, {"/floors/", "plan.png", "new png"},
                                      {"/sounds/", "new.wav", "wav"}});
        // The SQLite driver is loaded before any child process is forked.
        QString why;
        ASSERT_TRUE(seam.CheckDatabase(Working() + "/data.vantor", &why)) << why.toStdString();
    }
    QString Working() const { return temp.AppDir() + "workingConf"; }
    QString Kept() const { return temp.AppDir() + "oldConfs"; }
    QString Media(const QString& name) const { return temp.Root() + "/media/" + name; }
    void WriteArchive(const QString& name, const QList<TConfigArchiveItem>& items)
    {
        temp.WriteFile(Media(name), TConfigArchive::Write(items));
    }
    // The fixed moment gives backups names known beforehand: 17 December 2026 at 15:00:00 puts
    // 17-12-26_15-00-00 in them. A test passes another time to tell backups apart, or keeps this
    // one to make the names collide.
    TInstallRequest Request(const QString& archive, QTime time = QTime(15, 0, 0)) const
    {
        TInstallRequest request;
        request.kind = TInstallRequest::TKind::Archive;
        request.source = Media(archive);
        request.workingFolder = Working();
        request.workingDb = Working() + "/data.vantor";
        request.keptFolder = Kept();
        request.moment = QDateTime(QDate(2026, 12, 17), time);
        return request;
    }
    // What the archive makes of the old tree: its files, the untouched ones kept, data1 gone.
    QMap<QString, QByteArray> Expected(QMap<QString, QByteArray> old) const
    {
        old.remove("data1");
        old.insert("data.vantor", second);
        old.insert("floors/plan.png", "new png");
        // A folder is a key ending in a slash with an empty value. Just sounds/ is added, since
        // the old tree is expected to bring floors/ itself.
        old.insert("sounds/", {});
        old.insert("sounds/new.wav", "wav");
        return old;
    }
    QStringList Leftovers() const
    {
        // The dot in the pattern leaves workingConf itself out and catches its staging folders,
        // such as workingConf.incoming-Ab12Cd. Hidden and system entries are listed too, so that
        // those count as leftovers as well.
        return QDir(temp.AppDir()).entryList({"workingConf.*"}, QDir::AllEntries | QDir::Hidden | QDir::System);
    }
    // Returns the recovery's report, empty when there was nothing to do. It gets the path alone,
    // so it must work from what is on disk, as after a restart.
    QString Recover() { return RecoverConfigSwap(Working()); }

    // Order matters: global is built from temp and runner, and seam from global, so each must be
    // declared after what it uses and is destroyed before it.
    test::TTempRoot temp;
    test::TRecordingRunner runner;
    TGlobal global{temp.Options(&runner)};
    TBareSeam seam{global};
    QByteArray demo;
    QByteArray second;
};

struct TCut {
    const char* name;
    std::optional<TInstallStep> step;  // the process ends as it passes this moment
    // Renames count from 1, so the default 0 matches none.
    int afterRename = 0;               // or after this rename (the first is the intent file's)
    bool noExchange = false;           // the file system refuses the exchange
    bool newTree = false;              // what a restart must find
    bool firstInstall = false;         // no workingConf before
};

TEST_F(ConfigInstallTest, APowerCutAtAnyMomentLeavesTheOldTreeOrTheNewOneWhole)
{
    // After the step come afterRename, noExchange, newTree and firstInstall. Once workingConf has
    // been replaced or moved away, recovery goes forward; before that it goes back. A first
    // install has no tree to go back to, so it goes forward as soon as the intent file exists.
    const TCut cuts[] = {
        {"after the stage", TInstallStep::Staged},
        {"after the files' flush", TInstallStep::FilesSynced},
        {"after the folders' flush", TInstallStep::FoldersSynced},
        {"after the intent file", TInstallStep::IntentWritten},
        {"before the exchange", TInstallStep::BeforeExchange},
        {"after the exchange", TInstallStep::AfterExchange, 0, false, true},
        {"after the parent's flush", TInstallStep::ParentSynced, 0, false, true},
        {"before the backup move", TInstallStep::BeforeBackupMove, 0, false, true},
        {"after the backup move", TInstallStep::BackupMoved, 0, false, true},
        {"no exchange: before the first rename", TInstallStep::BeforeExchange, 0, true, false},
        {"no exchange: between the two renames", std::nullopt, 2, true, true},
        {"no exchange: after both renames", TInstallStep::AfterExchange, 0, true, true},
        {"first install: after the stage", TInstallStep::Staged, 0, false, false, true},
        {"first install: after the intent file", TInstallStep::IntentWritten, 0, false, true, true},
        {"first install: after the rename", TInstallStep::AfterExchange, 0, false, true, true},
    };
    const QString intent = SwapIntentPath(Working());
    for (const TCut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        // Every cut starts from the same old tree.
        QDir(Working()).removeRecursively();
        QDir(Kept()).removeRecursively();
        for (const QString& left : Leftovers())
            QDir(temp.AppDir() + left).removeRecursively();
        // The intent is a plain file, which removeRecursively in the loop above leaves alone, so
        // it needs its own removal. Left behind, it would make the next Prepare refuse.
        QFile::remove(intent);
        temp.InstallDemoConfig();
        temp.WriteFile(Working() + "/floors/plan.png", "old png");
        temp.WriteFile(Working() + "/data1", "the old installation's state");
        temp.WriteFile(Working() + "/notes.txt", "left alone by the archive");
        if (cut.firstInstall)
            QDir(Working()).removeRecursively();
        const auto old = Tree(Working());
        // With no old tree there is nothing to merge. Expected needs floors/ handed in because it
        // adds just the plan inside that folder; data1 is dropped again at once.
        const auto expected = cut.firstInstall ? Expected({{"data1", {}}, {"floors/", {}}}) : Expected(old);

        seam.noExchange = cut.noExchange;
        seam.renames = 0;
        // _exit runs no destructors, so neither the install nor the fixture can tidy up in the
        // child, and the folders stay as the cut left them.
        seam.onStep = [&](TInstallStep step) {
            if (cut.step && step == *cut.step)
                _exit(0);
        };
        seam.onRename = [&](int n) {
            if (cut.afterRename == n)
                _exit(0);
        };
        // The child works on its own copy of the seam, hooks included, so its rename count and
        // other state do not reach the parent. What they share is the folders.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TConfigInstall install(seam, Request("panel.vantor"));
            // Exit code 0 belongs to the hooks alone. An install that completes without meeting
            // the cut gives 1, so a row whose moment no longer occurs fails instead of passing
            // unnoticed.
            _exit(!install.Prepare() ? 2 : !install.Commit() ? 3 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the cut was never reached (1), or the install failed (2, 3)";

        const QString line = Recover();
        EXPECT_FALSE(line.isEmpty());
        EXPECT_TRUE(line.contains(cut.newTree ? QStringLiteral("доведена до конца") : QStringLiteral("отменена")))
            << line.toStdString();
        const auto now = Tree(Working());
        EXPECT_TRUE(now == (cut.newTree ? expected : old)) << line.toStdString();
        EXPECT_EQ(Leftovers(), QStringList{}) << "no staging, no intent file";
        QString why;
        // A cancelled first install leaves no workingConf and so no database to check.
        if (cut.newTree || !cut.firstInstall) {
            EXPECT_TRUE(seam.CheckDatabase(Working() + "/data.vantor", &why)) << why.toStdString();
        }
        // After some cuts, such as the one right after the exchange, the old tree is not yet in
        // oldConfs, so recovery itself must have moved it there under the name of the install's
        // moment.
        if (cut.newTree && !cut.firstInstall) {
            // The old tree is whole in its backup.
            EXPECT_TRUE(Tree(Kept() + "/workingConf_17-12-26_15-00-00") == old);
        }
        // A second start finds nothing left to do.
        EXPECT_EQ(Recover(), QString());
    }
}

TEST_F(ConfigInstallTest, APanelWithoutConfigurationTakesAGoodOneAndCreatesNothingForABadOne)
{
    QDir(Working()).removeRecursively();
    WriteArchive("nodb.vantor", {{"/floors/", "plan.png", "png"}});
    WriteArchive("notdb.vantor", {{"/", "data.vantor", "text"}});
    {
        // Spoils the copy on disk; second still holds the bytes read in SetUp, so panel.vantor
        // stays good.
        TfastWithCacheDB db(temp.Root() + "/second.db");
        ASSERT_TRUE(db.ExecSQL("DROP TABLE zones"));
        db.Close();
    }
    WriteArchive("nozones.vantor", {{"/", "data.vantor", ReadAll(temp.Root() + "/second.db")}});
    const struct {
        const char* archive;
        bool installs;
    } rows[] = {{"nodb.vantor", false}, {"notdb.vantor", false}, {"nozones.vantor", false}, {"panel.vantor", true}};
    // The good archive comes last: the three bad ones must meet a panel that still has no
    // workingConf.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.archive);
        const QStringList before = QDir(temp.AppDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        TConfigInstall install(seam, Request(QString::fromLatin1(row.archive)));
        const bool done = install.Prepare() && install.Commit();
        EXPECT_EQ(done, row.installs) << install.Why().toStdString();
        if (!row.installs) {
            EXPECT_TRUE(install.Refused());
            // The listing was taken before the install was constructed, so a folder made by one of
            // its steps would show.
            EXPECT_EQ(QDir(temp.AppDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
            continue;
        }
        EXPECT_TRUE(Tree(Working()) == (QMap<QString, QByteArray>{{"data.vantor", second},
                                                                  {"floors/", {}},
                                                                  {"floors/plan.png", "new png"},
                                                                  {"sounds/", {}},
                                                                  {"sounds/new.wav", "wav"}}));
        // Just the archive's copy is kept. With no earlier tree there is no workingConf_ folder
        // beside it.
        EXPECT_EQ(QDir(Kept()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{"panel.vantor_17-12-26_15-00-00.vantor"});
        EXPECT_TRUE(install.Notes().join(' ').contains(QStringLiteral("прежней конфигурации нет")));
        EXPECT_EQ(Leftovers(), QStringList{});
    }
    // The first missing table of the load's list is named.
    TConfigInstall install(seam, Request("nozones.vantor"));
    EXPECT_FALSE(install.Prepare());
    EXPECT_TRUE(install.Why().endsWith(QStringLiteral("нет таблицы zones"))) << install.Why().toStdString();
}

TEST_F(ConfigInstallTest, ARenameFailingAtRunTimeLeavesTheNextStartAWholeTreeAndTheOldOneKept)
{
    // Rename 1 puts the intent file in place. After an exchange, rename 2 moves the old tree to
    // oldConfs; without one, rename 2 moves workingConf there, rename 3 brings in the new tree and
    // rename 4 takes the old one back when 3 has failed. The second row still counts as installed,
    // as the new tree is in place by then and just the backup move failed.
    const struct {
        const char* name;
        bool noExchange;
        QList<int> fail;
        bool installed;  // Commit's answer
    } rows[] = {
        {"the intent file", false, {1}, false},
        {"the old tree to oldConfs after the exchange", false, {2}, true},
        {"no exchange: workingConf to oldConfs", true, {2}, false},
        {"no exchange: the new tree into place, and the way back", true, {3, 4}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Working()).removeRecursively();
        QDir(Kept()).removeRecursively();
        temp.InstallDemoConfig();
        temp.WriteFile(Working() + "/floors/plan.png", "old png");
        const auto old = Tree(Working());
        seam.noExchange = row.noExchange;
        seam.renames = 0;
        seam.failRenames = row.fail;
        {
            TConfigInstall install(seam, Request("panel.vantor"));
            ASSERT_TRUE(install.Prepare()) << install.Why().toStdString();
            EXPECT_EQ(install.Commit(), row.installed) << install.Why().toStdString();
        }
        // Cleared so that a refusal of the next install can come from the intent file and not from
        // a rename made to fail.
        seam.failRenames.clear();
        if (QFileInfo::exists(SwapIntentPath(Working()))) {
            // Until a start has dealt with it, no other install begins.
            TConfigInstall next(seam, Request("panel.vantor", QTime(16, 0, 0)));
            EXPECT_FALSE(next.Prepare());
            EXPECT_TRUE(next.Why().contains(QStringLiteral("не завершена"))) << next.Why().toStdString();
        }
        const QString line = Recover();
        const auto now = Tree(Working());
        // Which of the two trees survives is left open; a mixture of them, or an empty folder,
        // fails.
        EXPECT_TRUE(now == old || now == Expected(old)) << line.toStdString();
        if (now != old) {
            EXPECT_TRUE(Tree(Kept() + "/workingConf_17-12-26_15-00-00") == old) << line.toStdString();
        }
        EXPECT_EQ(Leftovers(), QStringList{}) << line.toStdString();
        EXPECT_EQ(Recover(), QString());
    }
}

TEST_F(ConfigInstallTest, BackupsNeverOverwriteEachOther)
{
    // Archives named like the working database, installed twice in one second.
    WriteArchive("data.vantor", {{"/", "data.vantor", second}, {"/floors/", "plan.png", "new png"}});
    QDir().mkpath(temp.Root() + "/media/other");
    temp.WriteFile(temp.Root() + "/media/other/data.vantor",
                   TConfigArchive::Write({{"/", "data.vantor", demo}, {"/floors/", "plan.png", "third png"}}));
    const auto first = Tree(Working());
    const QByteArray archiveOne = ReadAll(Media("data.vantor"));
    const QByteArray archiveTwo = ReadAll(temp.Root() + "/media/other/data.vantor");

    TConfigInstall one(seam, Request("data.vantor"));
    ASSERT_TRUE(one.Prepare() && one.Commit()) << one.Why().toStdString();
    const auto between = Tree(Working());
    TInstallRequest request = Request("data.vantor");
    request.source = temp.Root() + "/media/other/data.vantor";
    // The names the second install would use are already taken: same moment, same archive name. It
    // must get names with _2 added, for the tree and for the archive copy alike.
    TConfigInstall two(seam, request);
    ASSERT_TRUE(two.Prepare() && two.Commit()) << two.Why().toStdString();

    const auto kept = Tree(Kept());
    // Every earlier file, the working database among them, is in oldConfs byte for byte.
    for (const auto& [tree, folder] : {std::pair{first, QString("workingConf_17-12-26_15-00-00/")},
                                       std::pair{between, QString("workingConf_17-12-26_15-00-00_2/")}}) {
        // The walk goes from the earlier tree to the backup. The default <missing> keeps an absent
        // entry apart from an empty file or a folder, whose value is empty bytes.
        for (auto it = tree.begin(); it != tree.end(); ++it)
            EXPECT_EQ(kept.value(folder + it.key(), "<missing>"), it.value()) << (folder + it.key()).toStdString();
    }
    EXPECT_EQ(kept.value("data.vantor_17-12-26_15-00-00.vantor"), archiveOne);
    EXPECT_EQ(kept.value("data.vantor_17-12-26_15-00-00_2.vantor"), archiveTwo);
    EXPECT_EQ(one.TreeBackup(), Kept() + "/workingConf_17-12-26_15-00-00");
    EXPECT_EQ(two.TreeBackup(), Kept() + "/workingConf_17-12-26_15-00-00_2");
}

TEST_F(ConfigInstallTest, ARefusedClearTouchesNoFile)
{
    const auto before = Tree(Working());
    seam.clears = false;
    TConfigInstall install(seam, Request("panel.vantor"));
    ASSERT_TRUE(install.Prepare());
    EXPECT_FALSE(install.Commit());
    EXPECT_EQ(install.Step(), QStringLiteral("очистка"));
    EXPECT_TRUE(Tree(Working()) == before);
    EXPECT_EQ(seam.loads, 0) << "nothing was cleared, nothing is loaded again";
    // Not even the intent file was put in place, which would have been the first rename.
    EXPECT_EQ(seam.renames, 0);
    EXPECT_EQ(Leftovers(), QStringList{});
    EXPECT_TRUE(install.Restored().isEmpty());
    EXPECT_EQ(QDir(Kept()).entryList(QDir::Files), QStringList{}) << "no copy of an archive that was not installed";
}

TEST_F(ConfigInstallTest, InstallsPastTheLimitKeepTheNewestBackups)
{
    // Neither name has the form of a backup, so the pruning must leave both alone and not count
    // them towards the limit.
    temp.WriteFile(Kept() + "/notes.txt", "the engineer's own");
    QDir().mkpath(Kept() + "/mine");
    QList<QMap<QString, QByteArray>> replaced;
    for (int minute = 0; minute < 5; ++minute) {
        SCOPED_TRACE(minute);
        TInstallRequest request = Request(minute % 2 ? "panel.vantor" : "data.vantor", QTime(15, minute, 0));
        // data.vantor is written once, on the first pass, and used on minutes 0, 2 and 4;
        // panel.vantor serves 1 and 3, so the limit is seen to cover copies of differently named
        // archives together.
        if (minute == 0)
            WriteArchive("data.vantor", {{"/", "data.vantor", demo}, {"/floors/", "plan.png", "other png"}});
        request.keepBackups = 3;
        replaced << Tree(Working());
        TConfigInstall install(seam, request);
        ASSERT_TRUE(install.Prepare() && install.Commit()) << install.Why().toStdString();
        const QString notes = install.Notes().join(' ');
        // Minutes 0, 1 and 2 fill the three places; minute 3 brings the fourth backup and so the
        // first removal.
        EXPECT_EQ(notes.contains(QStringLiteral("удалены старые")), minute >= 3) << notes.toStdString();
    }
    QStringList expected{"mine", "notes.txt"};
    for (int minute = 2; minute < 5; ++minute) {
        const QString at = QStringLiteral("17-12-26_15-%1-00").arg(minute, 2, 10, QChar(u'0'));
        // A kept install leaves two entries, its archive's copy and the tree it replaced. Minute 2
        // gives data.vantor_17-12-26_15-02-00.vantor and workingConf_17-12-26_15-02-00.
        expected << (minute % 2 ? "panel.vantor_" : "data.vantor_") + at + ".vantor" << "workingConf_" + at;
    }
    expected.sort();
    EXPECT_EQ(QDir(Kept()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), expected);
    for (int minute = 2; minute < 5; ++minute) {
        EXPECT_TRUE(Tree(Kept() + QStringLiteral("/workingConf_17-12-26_15-%1-00").arg(minute, 2, 10, QChar(u'0'))) ==
                    replaced[minute]);
    }
}

// With one backup kept, an install that fails after the point where older
// backups used to be pruned, or is cut during the pruning, leaves oldConfs a
// whole backup of the configuration it replaced, under a valid name, and
// nothing half removed under such a name.
TEST_F(ConfigInstallTest, AFailureOrACutAfterPruningWouldHaveRunKeepsTheBackups)
{
    const struct {
        const char* name;
        bool exchangeFails;
        QList<int> failRenames;  // of the second install
        bool cutWhilePruning;
    } rows[] = {
        {"the exchange fails with EIO", true, {}, false},
        {"the old tree's move to oldConfs fails", false, {2}, false},
        {"a cut during the pruning", false, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Kept()).removeRecursively();
        for (const QString& left : Leftovers())
            QDir(temp.AppDir() + left).removeRecursively();
        QFile::remove(SwapIntentPath(Working()));
        // Faults of the previous row are switched off first, since the first install has to
        // succeed and leave the one backup under test.
        seam.exchangeFails = false;
        seam.failRenames.clear();
        seam.onRemove = nullptr;
        TInstallRequest first = Request("panel.vantor", QTime(15, 0, 0));
        first.keepBackups = 1;
        const auto original = Tree(Working());
        {
            TConfigInstall install(seam, first);
            ASSERT_TRUE(install.Prepare() && install.Commit()) << install.Why().toStdString();
        }
        const QString firstBackup = Kept() + "/workingConf_17-12-26_15-00-00";
        ASSERT_TRUE(Tree(firstBackup) == original);
        const auto installed = Tree(Working());

        TInstallRequest second = Request("panel.vantor", QTime(15, 1, 0));
        second.keepBackups = 1;
        seam.exchangeFails = row.exchangeFails;
        // The first install has moved the counter on; from zero again, the 2 in failRenames is the
        // second install's move of the old tree.
        seam.renames = 0;
        seam.failRenames = row.failRenames;
        if (row.cutWhilePruning) {
            seam.onRemove = [&](int folder, const QString& name) {
                // A backup is renamed to end in .pruned before its removal starts. Other removals
                // pass, so the cut falls inside the pruning.
                if (!name.endsWith(".pruned"))
                    return;
                // Half removed when the cut comes.
                ::unlinkat(folder, QFile::encodeName(name + "/data.vantor").constData(), 0);
                _exit(0);
            };
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                TConfigInstall install(seam, second);
                _exit(!install.Prepare() ? 2 : !install.Commit() ? 3 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the cut was never reached (1), or the install failed (2, 3)";
            seam.onRemove = nullptr;
            const QString line = Recover();
            EXPECT_TRUE(line.contains("workingConf_17-12-26_15-00-00.pruned")) << line.toStdString();
            // Pruning starts after the new backup is in place, so the tree just replaced is whole
            // even though the cut came during a removal.
            EXPECT_TRUE(Tree(Kept() + "/workingConf_17-12-26_15-01-00") == installed);
            EXPECT_FALSE(QFileInfo::exists(firstBackup));
        } else {
            TConfigInstall install(seam, second);
            ASSERT_TRUE(install.Prepare());
            // Commit stands first so that it runs in both rows. When the exchange fails it must
            // return false; when the backup move fails either answer is accepted.
            EXPECT_FALSE(install.Commit() && row.failRenames.isEmpty());
            Recover();
            EXPECT_TRUE(Tree(firstBackup) == original) << "the only backup of the first configuration";
        }
        for (const QString& name : QDir(Kept()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            EXPECT_FALSE(name.endsWith(".pruned")) << name.toStdString();
        EXPECT_EQ(Recover(), QString());
        // Back to the tree every row starts from.
        QDir(Working()).removeRecursively();
        QDir().mkpath(Working());
        // Rebuilds the tree from the map taken at the start of the row, with keys ending in a
        // slash made as folders so that empty ones return too.
        for (auto it = original.begin(); it != original.end(); ++it) {
            if (it.key().endsWith('/'))
                QDir().mkpath(Working() + "/" + it.key());
            else
                temp.WriteFile(Working() + "/" + it.key(), it.value());
        }
    }
}

// Intent files naming a staging or backup folder longer than a name can be
// are set aside at the first start, and the next install goes through.
TEST_F(ConfigInstallTest, AnIntentWithANameTooLongIsSetAsideAndTheNextInstallIsDone)
{
    // 300 characters is past the 255 bytes that common file systems allow for one name.
    const QString tooLong(300, u'x');
    const QString id = QString::number(FolderIdOf(Working()).inode);
    // One text has the form of a first install, without backup and old; the other has the form of
    // a replacement. Adding the digit 1 makes new differ from old: 12 would become 121.
    const QString texts[] = {
        "staging=workingConf.incoming-" + tooLong + "\nnew=" + id + "\n",
        "staging=workingConf.incoming-Ab12Cd\nbackup=oldConfs/" + tooLong + "\nold=" + id + "\nnew=" + id + "1\n",
    };
    int minute = 0;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(40).toStdString());
        temp.WriteFile(SwapIntentPath(Working()), text.toUtf8());
        const QString line = Recover();
        EXPECT_TRUE(line.contains(QStringLiteral("отклонён"))) << line.toStdString();
        EXPECT_FALSE(QFileInfo::exists(SwapIntentPath(Working())));
        TConfigInstall install(seam, Request("panel.vantor", QTime(15, minute++, 0)));
        ASSERT_TRUE(install.Prepare() && install.Commit()) << install.Why().toStdString();
        EXPECT_EQ(ReadAll(Working() + "/data.vantor"), second);
    }
}

TEST_F(ConfigInstallTest, ALinkPlacedBetweenCheckAndCommitIsRefusedAndNothingMovesOutside)
{
    const QString outside = temp.Root() + "/outside";
    const struct {
        const char* name;
        std::function<void()> place;
    } rows[] = {
        {"workingConf itself",
         [&] {
             QDir().rename(Working(), temp.AppDir() + "real");
             QFile::link(outside, Working());
         }},
        {"a folder of the archive in workingConf",
         [&] {
             QDir(Working() + "/floors").removeRecursively();
             QFile::link(outside, Working() + "/floors");
         }},
        {"oldConfs",
         [&] {
             QDir(Kept()).removeRecursively();
             QFile::link(outside, Kept());
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A link from an earlier row must go first: QFile::remove deletes the link itself, while
        // removeRecursively on its path would empty the folder it points to. On a real folder
        // QFile::remove fails and the next line does the work.
        QFile::remove(Working());
        QDir(Working()).removeRecursively();
        QDir(temp.AppDir() + "real").removeRecursively();
        QFile::remove(Kept());
        QDir(Kept()).removeRecursively();
        QDir(outside).removeRecursively();
        temp.WriteFile(outside + "/mine.txt", "outside");
        temp.InstallDemoConfig();
        temp.WriteFile(Working() + "/floors/plan.png", "old png");
        TConfigInstall install(seam, Request("panel.vantor"));
        ASSERT_TRUE(install.Prepare()) << install.Why().toStdString();
        // Prepare has already accepted the folders, so Commit has to notice the link by itself.
        row.place();
        // Taken after the link is placed, so the comparisons below show what Commit did and not
        // what place did.
        const auto working = Tree(Working());
        const auto aside = Tree(temp.AppDir() + "real");
        seam.renames = 0;
        EXPECT_FALSE(install.Commit());
        EXPECT_TRUE(install.Why().contains(QStringLiteral("ссылка"))) << install.Why().toStdString();
        EXPECT_EQ(seam.renames, 0);
        EXPECT_TRUE(Tree(outside) == (QMap<QString, QByteArray>{{"mine.txt", "outside"}}));
        EXPECT_TRUE(Tree(Working()) == working);
        EXPECT_TRUE(Tree(temp.AppDir() + "real") == aside);
        EXPECT_EQ(Leftovers(), QStringList{});
    }
}

}  // namespace
}  // namespace norva
