// Start-up recovery of the configuration swap: every rename, flush and removal
// it makes failing or cut short, then a plain start; intent files that name
// anything but the installer's own folders; what a cut leaves in oldConfs.

#include "install/backup_retention.h"
#include "install/config_swap.h"
#include "install/startup_recovery.h"

#include "support/file_tree.h"
#include "support/temp_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norva {
namespace {

using test::ReadAll;
using test::Tree;
using TTree = QMap<QString, QByteArray>;

// The real steps, numbered as they come: one fails with EIO, or the process
// ends just before it.
class TStepSeam : public TSwapSeam {
public:
    // Each override asks Step first, and && stops there on a refusal, so a failed step leaves the
    // disk as it was and the caller sees only the false result and the text in why.
    bool RenameAt(int from, const QString& a, int to, const QString& b, QString* why) override
    {
        return Step(why) && TSwapSeam::RenameAt(from, a, to, b, why);
    }
    bool SyncFolder(const QString& path, QString* why) override
    {
        return Step(why) && TSwapSeam::SyncFolder(path, why);
    }
    bool RemoveAt(int folder, const QString& name, QString* why) override
    {
        return Step(why) && TSwapSeam::RemoveAt(folder, name, why);
    }

    // Counts the renames, flushes and removals together, so a step number means the position in
    // the whole run and not among calls of one kind.
    int calls = 0;
    // Numbers start at 1 because the count goes up before the comparison; the default 0 therefore
    // matches no call, and a seam with both fields at 0 only counts.
    int failAt = 0;
    int cutAt = 0;

private:
    // Returns true when the real call may go ahead. With failAt = 2 the first call passes, the
    // second fails and the third passes again: the fault hits one call, so whatever recovery does
    // in answer to it can still succeed.
    bool Step(QString* why)
    {
        ++calls;
        // _exit runs no destructors or exit handlers, so the process stops with the disk exactly
        // as the earlier steps left it. Status 0 is what the parent takes as proof that the cut
        // was reached.
        if (calls == cutAt)
            _exit(0);
        if (calls != failAt)
            return true;
        // errno is set along with the text, as after a real failed system call, for a caller that
        // looks at either.
        errno = EIO;
        *why = QStringLiteral("отказ для проверки: ввод-вывод");
        return false;
    }
};

// A key ending in a slash is a folder and has an empty value. The two trees differ in the content
// of data.vantor and in their subfolders, so a mixture of them equals neither and a plain
// comparison finds it.
const TTree kOld{{"data.vantor", "old db"}, {"floors/", {}}, {"floors/plan.png", "old png"}};
const TTree kNew{{"data.vantor", "new db"}, {"sounds/", {}}, {"sounds/new.wav", "wav"}};

class ConfigSwapTest : public ::testing::Test {
public:
    // Public, as are the other helpers, because the lambdas in the state table are not members of
    // the fixture and reach it through a reference. The path must end in a slash, since names are
    // appended to it directly; Outside() has none, so its users add one.
    QString App() const { return temp.AppDir(); }
    QString Working() const { return App() + "workingConf"; }
    QString Kept() const { return App() + "oldConfs"; }
    QString Intent() const { return SwapIntentPath(Working()); }
    QString Outside() const { return temp.Root() + "/outside"; }
    static QString Staging() { return QStringLiteral("workingConf.incoming-Ab12Cd"); }
    static QString Backup() { return QStringLiteral("workingConf_17-12-26_15-00-00"); }

    // Adds the tree to whatever the folder already holds; clearing it is up to the caller. The map
    // is sorted, so "floors/" comes before "floors/plan.png" and a folder exists before its files
    // are written.
    void Plant(const QString& folder, const TTree& tree) const
    {
        QDir().mkpath(folder);
        for (auto it = tree.begin(); it != tree.end(); ++it)
            if (it.key().endsWith(u'/'))
                QDir().mkpath(folder + u'/' + it.key());
            else
                temp.WriteFile(folder + u'/' + it.key(), it.value());
    }
    // The inode alone, as decimal text, the form most intents here use. A rename within one file
    // system keeps the inode, so the number follows a tree from name to name. Call it after
    // planting, when the folder exists.
    static QString Ino(const QString& path) { return QString::number(FolderIdOf(path).inode); }
    void WriteIntent(const QString& text) const { temp.WriteFile(Intent(), text.toUtf8()); }
    // Entries of the app folder whose names start so.
    QStringList Named(const QString& start) const
    {
        // The start is taken literally up to the star: "workingConf." finds the staging folder and
        // the intent files but neither workingConf itself nor a backup named
        // workingConf_17-12-26_15-00-00. QDir::System is there so that links with a missing target
        // are listed too.
        return QDir(App()).entryList({start + u'*'}, QDir::AllEntries | QDir::Hidden | QDir::System);
    }
    // The app folder and the folder beside it, whole; the intent file apart.
    TTree Everything() const
    {
        TTree all;
        const TTree app = Tree(App());
        // The prefix also covers the name a rejected intent is moved to, so setting the file aside
        // does not count as a change when two snapshots are compared.
        for (auto it = app.begin(); it != app.end(); ++it)
            if (!it.key().startsWith(QStringLiteral("workingConf.install")))
                all.insert("app/" + it.key(), it.value());
        const TTree outside = Tree(Outside());
        for (auto it = outside.begin(); it != outside.end(); ++it)
            all.insert("outside/" + it.key(), it.value());
        return all;
    }

    test::TTempRoot temp;
};

// The states an install can leave behind, built from the two trees.
struct TState {
    const char* name;
    // Decides which tree must survive: with true the old one has to be found whole after any run,
    // with false there is only the new one to lose.
    bool hadOld;
    std::function<void(ConfigSwapTest&)> build;
};

class RecoveryTest : public ConfigSwapTest {
protected:
    void Build(const TState& state)
    {
        // A former run may have moved trees or left files under other names, so the whole app
        // folder is emptied, not just the names a state plants. The inodes in the intent are then
        // read from freshly made folders.
        for (const QString& name : QDir(App()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            if (QFileInfo(App() + name).isDir())
                QDir(App() + name).removeRecursively();
            else
                QFile::remove(App() + name);
        QDir().mkpath(Kept());
        state.build(*this);
    }
    // Where the old tree is after a run: "working", "backup", "staging" or "" (gone).
    QString OldAt() const
    {
        // Whole trees are compared, so a copy that lost one file counts as gone, not as found.
        if (Tree(Working()) == kOld)
            return "working";
        if (Tree(Kept() + u'/' + Backup()) == kOld)
            return "backup";
        if (Tree(App() + Staging()) == kOld)
            return "staging";
        return {};
    }
    // Nothing that is the only copy is gone; without an intent file the swap is whole.
    void ExpectSound(const TState& state, const char* when) const
    {
        SCOPED_TRACE(when);
        const TTree working = Tree(Working());
        const QString old = OldAt();
        if (state.hadOld)
            EXPECT_FALSE(old.isEmpty()) << "the old tree is lost";
        else
            EXPECT_TRUE(working == kNew || Tree(App() + Staging()) == kNew) << "the new tree is lost";
        // While the intent file exists, an empty or unfinished working folder is allowed, since
        // the next start can still act on it. Once it is gone nothing describes the swap any more,
        // so the old tree may no longer sit in the staging folder.
        if (!QFileInfo::exists(Intent())) {
            EXPECT_TRUE(working == kOld || working == kNew) << "no intent file, and no whole tree in place";
            if (state.hadOld) {
                EXPECT_TRUE(old == u"working" || old == u"backup") << old.toStdString();
            }
        }
    }
    // The next start, with nothing failing: one whole tree in place, the old one kept, nothing left over.
    void ExpectNextStartWhole(const TState& state)
    {
        SCOPED_TRACE("the next start");
        const QString line = RecoverConfigSwap(Working());
        const TTree working = Tree(Working());
        // With an old tree, either outcome is accepted, finishing the swap or undoing it, because
        // the step that was hit decides which one is possible. A first install has nothing to go
        // back to, so only the new tree will do.
        EXPECT_TRUE(state.hadOld ? working == kOld || working == kNew : working == kNew) << line.toStdString();
        if (state.hadOld) {
            // If the new tree is the one in place, the old one must be whole under its backup
            // name.
            EXPECT_TRUE(working == kOld || Tree(Kept() + u'/' + Backup()) == kOld) << line.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(Intent())) << line.toStdString();
        // The dot in the prefix makes this cover the staging folder, the intent file and a
        // set-aside intent at once, while workingConf itself does not match.
        EXPECT_EQ(Named("workingConf."), QStringList{}) << line.toStdString();
        // A further start finds nothing to do and returns an empty line, which shows that the
        // start before it really finished.
        EXPECT_EQ(RecoverConfigSwap(Working()), QString());
    }
};

// AFailedStepKeepsTheIntentAndSaysWhereTheTreesAre picks entries by index, [1] for after the
// exchange and [3] for between the two renames, so add new states at the end or change those
// indexes too.
const TState kStates[] = {
    {"before the exchange", true,
     [](ConfigSwapTest& t) {
         // Trees are planted before the intent is written, because its old and new lines hold the
         // inodes of the folders just made.
         t.Plant(t.Working(), kOld);
         t.Plant(t.App() + t.Staging(), kNew);
         t.WriteIntent("staging=" + t.Staging() + "\nbackup=oldConfs/" + t.Backup() + "\nold=" + t.Ino(t.Working()) +
                       "\nnew=" + t.Ino(t.App() + t.Staging()) + "\n");
     }},
    {"after the exchange", true,
     [](ConfigSwapTest& t) {
         // The folder names are those of the state before, with the trees swapped. Only the
         // identities tell the two apart: old now belongs to the staging folder and new to
         // workingConf.
         t.Plant(t.Working(), kNew);
         t.Plant(t.App() + t.Staging(), kOld);
         t.WriteIntent("staging=" + t.Staging() + "\nbackup=oldConfs/" + t.Backup() + "\nold=" +
                       t.Ino(t.App() + t.Staging()) + "\nnew=" + t.Ino(t.Working()) + "\n");
     }},
    {"after the move to oldConfs", true,
     [](ConfigSwapTest& t) {
         t.Plant(t.Working(), kNew);
         t.Plant(t.Kept() + u'/' + t.Backup(), kOld);
         t.WriteIntent("staging=" + t.Staging() + "\nbackup=oldConfs/" + t.Backup() + "\nold=" +
                       t.Ino(t.Kept() + u'/' + t.Backup()) + "\nnew=" + t.Ino(t.Working()) + "\n");
     }},
    {"between the two renames", true,
     [](ConfigSwapTest& t) {
         // No workingConf exists here at all; the panel has its two trees only under the staging
         // and backup names.
         t.Plant(t.App() + t.Staging(), kNew);
         t.Plant(t.Kept() + u'/' + t.Backup(), kOld);
         t.WriteIntent("staging=" + t.Staging() + "\nbackup=oldConfs/" + t.Backup() + "\nold=" +
                       t.Ino(t.Kept() + u'/' + t.Backup()) + "\nnew=" + t.Ino(t.App() + t.Staging()) + "\n");
     }},
    {"old identities of device and inode", true,
     [](ConfigSwapTest& t) {
         // The backup is given as a whole path here and the identities as device:inode. The path
         // still lies in oldConfs, so the run must accept the file although the device numbers do
         // not match.
         t.Plant(t.Working(), kNew);
         t.Plant(t.App() + t.Staging(), kOld);
         // Another device number than the one the folders have now.
         t.WriteIntent("staging=" + t.Staging() + "\nbackup=" + t.App() + "oldConfs/" + t.Backup() + "\nold=99999:" +
                       t.Ino(t.App() + t.Staging()) + "\nnew=12345:" + t.Ino(t.Working()) + "\n");
     }},
    {"the old tree back from oldConfs, the new one gone", true,
     [](ConfigSwapTest& t) {
         // Neither workingConf nor the staging folder exists, and the new identity belongs to no
         // planted folder. As the new tree is nowhere, the check of the next start can pass only
         // with the old tree back in workingConf.
         t.Plant(t.Kept() + u'/' + t.Backup(), kOld);
         t.WriteIntent("staging=" + t.Staging() + "\nbackup=oldConfs/" + t.Backup() + "\nold=" +
                       t.Ino(t.Kept() + u'/' + t.Backup()) + "\nnew=4242\n");
     }},
    {"first install, before the rename", false,
     [](ConfigSwapTest& t) {
         // A first install has no backup or old line in its intent, as there is no earlier tree to
         // keep.
         t.Plant(t.App() + t.Staging(), kNew);
         t.WriteIntent("staging=" + t.Staging() + "\nnew=" + t.Ino(t.App() + t.Staging()) + "\n");
     }},
    {"first install, after the rename", false,
     [](ConfigSwapTest& t) {
         t.Plant(t.Working(), kNew);
         t.WriteIntent("staging=" + t.Staging() + "\nnew=" + t.Ino(t.Working()) + "\n");
     }},
    {"a staging folder and no intent file", true,
     [](ConfigSwapTest& t) {
         t.Plant(t.Working(), kOld);
         t.Plant(t.App() + t.Staging(), {{"half", "written"}});
     }},
};

TEST_F(RecoveryTest, EveryStepFailingOrCutLeavesAWholeTreeForTheNextStart)
{
    // A state whose plain run takes three steps is built seven times: once to count, three times
    // with a failed step and three times with a cut.
    for (const TState& state : kStates) {
        SCOPED_TRACE(state.name);
        // A run with nothing failing numbers the steps the others fail or cut.
        Build(state);
        TStepSeam counting;
        const QString line = RecoverConfigSwap(Working(), counting);
        // All of these states are ones an installer can leave, so none of their intents may be
        // rejected.
        EXPECT_FALSE(line.contains(QStringLiteral("отклонён"))) << line.toStdString();
        ExpectSound(state, "nothing failing");
        ExpectNextStartWhole(state);
        // With no steps counted the loop below would not run, and the test would pass without
        // trying a single fault.
        ASSERT_GT(counting.calls, 0);

        for (int step = 1; step <= counting.calls; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            Build(state);
            TStepSeam failing;
            failing.failAt = step;
            const QString failed = RecoverConfigSwap(Working(), failing);
            ExpectSound(state, "the step failed");
            ExpectNextStartWhole(state);

            Build(state);
            // The cut ends its process, so it runs in a child while the parent lives on to look at
            // the disk. The steps before the cut are the same as in the counting run, which is why
            // the number is sure to come up.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                TStepSeam cut;
                cut.cutAt = step;
                RecoverConfigSwap(Working(), cut);
                // Reached only if recovery returned without meeting the step; the status differs
                // from the cut's 0, so the parent can tell. _exit again keeps the child from
                // running the rest of the test or the fixture's teardown.
                _exit(1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // The exit status means something only after a normal exit, so a child killed by a
            // signal is caught here first.
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the cut was never reached";
            ExpectSound(state, "cut before the step");
            ExpectNextStartWhole(state);
        }
    }
}

TEST_F(RecoveryTest, AFailedStepKeepsTheIntentAndSaysWhereTheTreesAre)
{
    // The move of the old tree to oldConfs fails: it stays in the staging folder, the intent with it.
    Build(kStates[1]);
    TStepSeam failing;
    failing.failAt = 1;
    const QString line = RecoverConfigSwap(Working(), failing);
    EXPECT_TRUE(line.contains(QStringLiteral("прежняя не перенесена"))) << line.toStdString();
    EXPECT_TRUE(line.contains(Staging() + QStringLiteral(": прежняя"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("файл намерения оставлен"))) << line.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Intent()));
    EXPECT_TRUE(Tree(App() + Staging()) == kOld);
    const QString next = RecoverConfigSwap(Working());
    // The new tree was already in workingConf, so the next start has just the move to oldConfs
    // left and reports the swap as completed, not cancelled.
    EXPECT_TRUE(next.contains(QStringLiteral("доведена до конца"))) << next.toStdString();
    EXPECT_FALSE(next.contains(QStringLiteral("отменена"))) << next.toStdString();
    EXPECT_TRUE(Tree(Kept() + u'/' + Backup()) == kOld);

    // The staged tree cannot be put into place: the old one comes back from oldConfs.
    Build(kStates[3]);
    TStepSeam refused;
    // Only the first rename is refused. The later one that brings the old tree back has another
    // number and goes through.
    refused.failAt = 1;
    const QString back = RecoverConfigSwap(Working(), refused);
    EXPECT_TRUE(back.contains(QStringLiteral("прежняя папка возвращена"))) << back.toStdString();
    EXPECT_TRUE(Tree(Working()) == kOld);
}

// Intent files written by someone else: each names something the installer never writes.
TEST_F(ConfigSwapTest, ACraftedIntentIsSetAsideAndNothingOutsideIsTouched)
{
    // Asks for the inodes when called, so a row must plant its folders before it uses this.
    const auto ids = [this](const QString& old, const QString& now) {
        return "old=" + Ino(old) + "\nnew=" + Ino(now) + "\n";
    };
    const QString staging = App() + Staging();
    const struct {
        const char* name;
        // An empty answer means that the row made the intent file itself and the loop must not
        // write one.
        std::function<QString()> build;  // plants the folders, answers the intent's text
    } rows[] = {
        {"backup outside, a whole path",
         [&] {
             // Same layout and matching identities as after a real exchange, so the backup path is
             // the only thing wrong and has to be enough for a rejection.
             Plant(Working(), kNew);
             Plant(staging, {{"authorized_keys", "ssh-ed25519 attacker"}});
             return "staging=" + Staging() + "\nbackup=" + Outside() + "/root/.ssh\n" + ids(staging, Working());
         }},
        {"backup out of oldConfs by ..",
         [&] {
             // The path starts with oldConfs/ as a proper one does, but the first .. returns to
             // the app folder and the second leaves it. Looking at the start of the text would not
             // catch this.
             Plant(Working(), kNew);
             Plant(staging, kOld);
             return "staging=" + Staging() + "\nbackup=oldConfs/../../outside/taken\n" + ids(staging, Working());
         }},
        {"staging out of the app folder by ..",
         [&] {
             // Begins with a proper staging name, and the identity is that of the folder the path
             // ends at, so again only the path can give it away.
             Plant(Working(), kOld);
             return "staging=" + Staging() + "/../../outside/mine\nnew=" + Ino(Outside() + "/mine") + "\n";
         }},
        {"staging a link to an outside folder",
         [&] {
             Plant(Working(), kOld);
             // QFile::link takes the target first and the link's name second. The name is one the
             // installer could use; what is wrong is that a link stands there.
             QFile::link(Outside() + "/mine", staging);
             return "staging=" + Staging() + "\nnew=" + Ino(staging) + "\n";
         }},
        {"staging a file of attacker text, backup an outside file",
         [&] {
             Plant(Working(), kNew);
             temp.WriteFile(staging, "attacker text");
             return "staging=" + Staging() + "\nbackup=" + Outside() + "/victim.txt\n" + ids(staging, Working());
         }},
        {"a backup name that is a file",
         [&] {
             Plant(Working(), kNew);
             // The backup path is well formed and the old identity is read from that very path,
             // but a plain file stands where a folder is expected.
             temp.WriteFile(Kept() + u'/' + Backup(), "a file");
             return "staging=" + Staging() + "\nbackup=oldConfs/" + Backup() + "\n" +
                    ids(Kept() + u'/' + Backup(), Working());
         }},
        {"oldConfs a link to an outside folder",
         [&] {
             // The loop has just made oldConfs as a real folder, and a link cannot be created over
             // an existing name.
             QDir(Kept()).removeRecursively();
             QFile::link(Outside() + "/mine", Kept());
             Plant(Working(), kNew);
             Plant(staging, kOld);
             return "staging=" + Staging() + "\nbackup=oldConfs/taken\n" + ids(staging, Working());
         }},
        {"workingConf a link to an outside folder",
         [&] {
             // Reads like a first install before its rename, except that the name to be filled is
             // already a link leading out of the app folder.
             QFile::link(Outside() + "/mine", Working());
             Plant(staging, kNew);
             return "staging=" + Staging() + "\nnew=" + Ino(staging) + "\n";
         }},
        {"a foreign identity",
         [&] {
             // Names and folders are all in order here; the identities belong to two outside
             // folders, so neither planted tree is the one the intent speaks of.
             Plant(Working(), kOld);
             Plant(staging, kNew);
             return "staging=" + Staging() + "\nbackup=oldConfs/" + Backup() + "\n" + ids(Outside() + "/mine", Outside());
         }},
        {"the intent file a link to an outside file",
         [&] {
             Plant(Working(), kOld);
             // Returning no text keeps the loop from writing to the intent's path, where this link
             // already stands.
             QFile::link(Outside() + "/victim.txt", Intent());
             return QString();
         }},
        {"not an intent file",
         [&] {
             Plant(Working(), kOld);
             Plant(staging, kNew);
             // The second line would be valid alone; one bad line must spoil the whole file.
             return QStringLiteral("rm -rf /\nstaging=") + Staging() + "\n";
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& name : QDir(App()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QFileInfo info(App() + name);
            // isDir follows links, so a link to a folder has to be told apart: QFile::remove takes
            // away the link itself, whereas a recursive removal would empty the folder it points
            // to.
            if (info.isDir() && !info.isSymLink())
                QDir(App() + name).removeRecursively();
            else
                QFile::remove(App() + name);
        }
        // Comes after the app folder is cleared. With their targets gone, links left by the row
        // before would be dangling, and the listing above, which lacks QDir::System, would skip
        // them.
        QDir(Outside()).removeRecursively();
        QDir().mkpath(Kept());
        Plant(Outside() + "/mine", {{"own.txt", "outside"}});
        temp.WriteFile(Outside() + "/victim.txt", "the outside file");
        const QString text = row.build();
        if (!text.isEmpty())
            WriteIntent(text);
        // Taken after the row has planted everything, so any difference later is the work of
        // recovery.
        const TTree before = Everything();
        // A link is not read, as that would give the bytes of the outside file; the empty result
        // skips the comparison of contents below.
        const QByteArray intentBytes = QFileInfo(Intent()).isSymLink() ? QByteArray() : ReadAll(Intent());

        const QString line = RecoverConfigSwap(Working());
        EXPECT_TRUE(line.contains(QStringLiteral("отклонён"))) << line.toStdString();
        // The opening words of the report appear once, so a rejection still gives one report and
        // not several joined together.
        EXPECT_EQ(line.count(QStringLiteral("Конфигурация при запуске")), 1);
        EXPECT_TRUE(Everything() == before) << line.toStdString();
        // exists looks at a link's target and isSymLink at the link, so both are needed to show
        // that nothing is left under that name.
        EXPECT_FALSE(QFileInfo::exists(Intent()) || QFileInfo(Intent()).isSymLink());
        const QStringList aside = Named("workingConf.install.rejected-");
        // Asserted, not just expected, because the next lines take the first element.
        ASSERT_EQ(aside.size(), 1) << line.toStdString();
        if (!intentBytes.isEmpty()) {
            EXPECT_EQ(ReadAll(App() + aside.first()), intentBytes);
        }
        // With the rejected file beside it, a later start still removes no staging folder.
        EXPECT_TRUE(Everything() == before);
        const QString again = RecoverConfigSwap(Working());
        EXPECT_TRUE(Everything() == before) << again.toStdString();
    }
}

// A staging folder holding the only copy of the old tree, beside an intent
// that is set aside: every later start keeps it and says what it holds, also
// once a person removed the set-aside file.
TEST_F(ConfigSwapTest, AStagingFolderASetAsideIntentLeftIsKeptAndSaysWhatItHolds)
{
    const QString staging = App() + Staging();
    Plant(Working(), kNew);
    Plant(staging, kOld);
    // Its backup name taken by something else: the intent is set aside, not obeyed.
    temp.WriteFile(Kept() + u'/' + Backup(), "a file");
    // Apart from the taken backup name this is a proper intent for the state after the exchange,
    // with matching identities.
    WriteIntent("staging=" + Staging() + "\nbackup=oldConfs/" + Backup() + "\nold=" + Ino(staging) +
                "\nnew=" + Ino(Working()) + "\n");
    const QString first = RecoverConfigSwap(Working());
    EXPECT_TRUE(first.contains(QStringLiteral("отклонён"))) << first.toStdString();
    for (const QString& name : Named("workingConf.install.rejected-"))
        ASSERT_TRUE(QFile::remove(App() + name));
    // Two starts in a row must say the same: reporting the folder once may not use up the
    // knowledge of what it holds.
    for (int start = 0; start < 2; ++start) {
        const QString line = RecoverConfigSwap(Working());
        EXPECT_TRUE(line.contains(Staging() + QStringLiteral(" (в ней: прежняя конфигурация (единственная копия))")))
            << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("установка отменена"))) << line.toStdString();
        EXPECT_TRUE(Tree(staging) == kOld);
    }
    // Once a person has dealt with it, nothing more is said.
    QDir(staging).removeRecursively();
    EXPECT_EQ(RecoverConfigSwap(Working()), QString());
    // The prefix is wider than the intent's own name, so no file beginning with
    // workingConf.install may outlive the staging folder.
    EXPECT_EQ(Named("workingConf.install"), QStringList{});
}

// A flush of the folder that fails after the set-aside rename: the file is
// aside, and the line says so.
TEST_F(ConfigSwapTest, AFailedFlushAfterTheSetAsideSaysTheFileIsAside)
{
    Plant(Working(), kOld);
    WriteIntent("not an intent file\n");
    TStepSeam seam;
    seam.failAt = 2;  // the rename, then the flush
    const QString line = RecoverConfigSwap(Working(), seam);
    EXPECT_TRUE(line.contains(QStringLiteral("отложен как"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("папка не сброшена на диск"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("не отложен"))) << line.toStdString();
    // The rename came before the failed flush and is not undone, so the file is found under its
    // new name.
    EXPECT_EQ(Named("workingConf.install.rejected-").size(), 1);
}

TEST_F(ConfigSwapTest, AStartRemovesWhatACutLeftInOldConfsAndNothingElse)
{
    Plant(Working(), kOld);
    Plant(App() + Staging(), {{"half", "written"}});
    Plant(Outside(), {{"file", "outside"}});
    const QString copy = QStringLiteral("panel.vantor_17-12-26_15-00-00.vantor");
    // An unfinished copy is a plain file whose name ends in the .incoming- part. The entries after
    // it each miss one point: a finished name, the mark in the middle, a folder, a link.
    temp.WriteFile(Kept() + u'/' + copy + ".incoming-Xy34Zw", QByteArray(4096, 'a'));
    temp.WriteFile(Kept() + u'/' + copy, "a whole copy");
    temp.WriteFile(Kept() + "/x.incoming-y.vantor", "an archive named so");
    QDir().mkpath(Kept() + "/folder.incoming-Ab12Cd");
    QFile::link(Outside() + "/file", Kept() + "/link.incoming-Ab12Cd");
    const TTree outside = Tree(Outside());

    const QString line = RecoverConfigSwap(Working());
    EXPECT_TRUE(line.contains(QStringLiteral("убраны неполные копии"))) << line.toStdString();
    // The half-written staging folder has no intent beside it, so it is dropped and the report
    // says that the old configuration is the one running.
    EXPECT_TRUE(line.contains(QStringLiteral("работает прежняя"))) << line.toStdString();
    // QDir sorts by name unless told otherwise, so the expected list is alphabetical. Of the five
    // entries planted in oldConfs four stay, and only the unfinished copy is gone.
    EXPECT_EQ(QDir(Kept()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              (QStringList{"folder.incoming-Ab12Cd", "link.incoming-Ab12Cd", copy, "x.incoming-y.vantor"}));
    // Shows that the file behind the link in oldConfs was not touched either.
    EXPECT_TRUE(Tree(Outside()) == outside);
    EXPECT_TRUE(Tree(Working()) == kOld);
    EXPECT_EQ(Named("workingConf."), QStringList{});
}

TEST_F(ConfigSwapTest, APanelWithoutConfigurationIsNotToldItsOldOneRuns)
{
    // The same leftover as in the test before but with no workingConf, so the report must not
    // claim that an old configuration is in use.
    Plant(App() + Staging(), {{"half", "written"}});
    const QString line = RecoverConfigSwap(Working());
    EXPECT_TRUE(line.contains(QStringLiteral("конфигурации нет"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("прежняя"))) << line.toStdString();
}

}  // namespace
}  // namespace norva
