// Configuration installation in one process: the windows as the program
// builds them, the program's managers on the demo installation, files on a
// removable medium under the temporary root, commands recorded, touches
// through QTest. The service menu does not exist yet, so the screen is shown
// the way the menu will show it.

#include "core/config_archive.h"
#include "core/fast_with_cache_db.h"
#include "forms/opendlg_form.h"
#include "forms/update_po.h"
#include "forms/zyv_btn_controller.h"
#include "recorded_program.h"
#include "tiles/zyv_speed_button_ex.h"
#include "support/file_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

namespace norva {
namespace {

using test::ReadAll;

// Every file under the root but the archive and the logs, with its content.
QMap<QString, QByteArray> Files(const QString& root)
{
    // The filter returns true for a path to leave out. It uses contains for the archive, so a name
    // that continues after archive3.db, such as archive3.db-journal, is left out too.
    return test::Files(root, [](const QString& path) {
        return path.contains(QStringLiteral("archive3.db")) || path.endsWith(QStringLiteral(".log"));
    });
}

using test::Click;

// SetUp prepares every file before the program starts. The tests then compare against demo, the
// running configuration's bytes as installed, and goodBytes, those of its replacement.
class UpdatePoE2eTest : public test::TRecordedProgramTest {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a run without the lock
        // goes no further.
        ASSERT_TRUE(lock.TakeRunLock()) << "another end-to-end run holds the lock";
        root.InstallDemoConfig();
        root.WriteFile(root.Under("/etc/hosts"), "127.0.0.1 localhost\n127.0.1.1 ppkp1\n");
        demo = ReadAll(Working());
        // A good configuration that differs from the running one.
        const QString good = root.Under("/media/usb/good.vantor");
        root.WriteFile(good, demo);
        {
            TfastWithCacheDB db(good);
            ASSERT_TRUE(db.ExecSQL("UPDATE PPKP SET title = 'ППКП 2 (новый)' WHERE ppkp_id = 2"));
            db.Close();
        }
        // Read only after the database is closed, so the bytes include the new title. They must
        // differ from demo, or an installation that replaced nothing would pass.
        goodBytes = ReadAll(good);
        QByteArray broken = demo;
        // Overwrites offsets 4106 to 7095, 2990 bytes, and leaves the start and the length as they
        // were, so the damage shows only further in. The demo file must have at least 7096 bytes.
        for (int i = 4096 + 10; i < 4096 + 3000; ++i)
            broken[i] = char(0xA5);
        root.WriteFile(root.Under("/media/usb/broken.vantor"), broken);
        // The ordinary entry comes first on purpose: an installer that unpacked entry by entry
        // would have replaced data.vantor before it met the second path.
        root.WriteFile(root.Under("/media/usb/evil.vantor"),
                       TConfigArchive::Write({{"/", "data.vantor", "replaced"}, {"/../", "escaped", "x"}}));

        ASSERT_NO_FATAL_FAILURE(StartProgram());
        form = static_cast<TupdatePO*>(windows->updatePO);
        chooser = static_cast<TopendlgForm*>(windows->opendlgForm);
        ASSERT_EQ(windows->Services.fileChooser, chooser);
        // As "Меню", "Замена ПО" will open it.
        windows->Stack->Show(form);
        ASSERT_TRUE(windows->Stack->IsActive(form));
    }
    // AppDir() has to end with a slash, since the parts are joined without one.
    QString Working() const { return root.AppDir() + "workingConf/data.vantor"; }
    QString Tmpdb() const { return root.AppDir() + "workingConf/tmpdb"; }
    void Password() { test::EnterPassword(*windows, QStringLiteral("2222")); }
    // Taps the folder in the tree and the file in the list, then "Ввод".
    void ChooseOnStick(const QString& file)
    {
        ASSERT_TRUE(windows->Stack->IsActive(chooser));
        ASSERT_TRUE(test::TapEntry(chooser->Tree(), QStringLiteral("usb")));
        ASSERT_EQ(chooser->SelectedFolder(), root.Under("/media/usb"));
        ASSERT_TRUE(test::TapEntry(chooser->List(), file));
        ASSERT_EQ(chooser->NameEdit()->text(), file);
        Click(chooser->EnterButton());
    }
    // Stays empty until the form offers panels to choose from, so the tests also use it to tell
    // whether a configuration was accepted.
    QStringList Captions() const
    {
        QStringList captions;
        for (auto* b : form->PanelChooser()->Buttons())
            captions << b->text();
        return captions;
    }

    TupdatePO* form = nullptr;
    TopendlgForm* chooser = nullptr;
    QByteArray demo;
    QByteArray goodBytes;
};

TEST_F(UpdatePoE2eTest, ABrokenConfigurationIsRefusedAndChangesNothing)
{
    const QByteArray tmpBefore = ReadAll(Tmpdb());
    Click(form->InstallNewConfBtn());
    // Here the password comes before the file chooser; with NewConfBtnn it comes after the file is
    // chosen.
    Password();
    ChooseOnStick(QStringLiteral("broken.vantor"));
    ASSERT_TRUE(test::WaitUntil([&] { return !popup.shown.isEmpty(); }));
    EXPECT_EQ(popup.shown, QStringList{"Ошибка файла конфигурации"});
    EXPECT_TRUE(Captions().isEmpty());
    EXPECT_EQ(ReadAll(Working()), demo);
    EXPECT_EQ(ReadAll(Tmpdb()), tmpBefore);
    EXPECT_TRUE(windows->Stack->IsActive(form));
}

TEST_F(UpdatePoE2eTest, TheSecondPanelsIdentityAndItsConfigurationReplaceTheRunningOne)
{
    QList<QStringList> callsAtExit;
    // Copies the commands at the moment of exit. The final list alone could not show whether a
    // command ran after it.
    exit.onExit = [&] { callsAtExit = runner.calls; };
    // Drops what was recorded during start, so the list below holds the installation's commands
    // alone.
    runner.calls.clear();
    Click(form->InstallNewConfBtn());
    Password();
    ChooseOnStick(QStringLiteral("good.vantor"));
    ASSERT_TRUE(test::WaitUntil([&] { return !Captions().isEmpty(); }));
    ASSERT_EQ(Captions(), (QStringList{"1", "2"}));
    // Index 1 is the button "2"; the assertion on the captions guarantees that it exists.
    Click(form->PanelChooser()->Buttons()[1]);
    Click(form->ApplyNewCFG());
    ASSERT_TRUE(test::WaitUntil([&] { return exit.calls > 0; }));
    EXPECT_EQ(exit.calls, 1);

    const QString app = root.AppDir();
    // The comparison is order-sensitive. Each connection is deleted before it is added, because
    // NetworkManager accepts a second profile under the same name, and is brought up last.
    const QList<QStringList> identity = {
        {"sudo", "cp", app + "hosts", root.Under("/etc/hosts")},
        {"sudo", "nmcli", "g", "hostname", "ppkp2"},
        {"sudo", "nmcli", "c", "delete", "eth0"},
        {"sudo", "nmcli", "connection", "add", "type", "ethernet", "autoconnect", "yes", "con-name", "eth0",
         "ipv4.method", "manual", "ifname", "eth0", "ipv4.address", "127.0.0.12/24"},
        {"sudo", "nmcli", "c", "up", "eth0"},
        {"sudo", "nmcli", "c", "delete", "eth1"},
        {"sudo", "nmcli", "connection", "add", "type", "ethernet", "autoconnect", "yes", "con-name", "eth1",
         "ipv4.method", "manual", "ifname", "eth1", "ipv4.address", "127.0.1.12/24"},
        {"sudo", "nmcli", "c", "up", "eth1"},
        {"sudo", "cp", "-f", app + "frr.conf", root.Under("/etc/frr/")},
        {"sudo", "service", "frr", "restart"},
    };
    EXPECT_EQ(runner.calls, identity);
    EXPECT_EQ(callsAtExit, identity);  // the exit came after the last command
    EXPECT_EQ(ReadAll(app + "frr.conf"), ReadAll(NORVA_FIXTURES_DIR "/update_po_frr_ppkp2.conf"));
    // Only the panel's own name changes, from ppkp1 to ppkp2; the localhost line must survive.
    EXPECT_EQ(ReadAll(app + "hosts"), "127.0.0.1 localhost\n127.0.1.1 ppkp2\n");
    EXPECT_TRUE(ReadAll(root.Under("/norva/norva.ini")).contains("[CurrentPPKPID]\nid=2"));
    // The old tree went whole to oldConfs, the old database in it.
    const QStringList kept = QDir(app + "oldConfs").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Guards kept[0] below, and fails if the replacement left more than one copy.
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept[0].startsWith("workingConf_"));
    EXPECT_EQ(ReadAll(app + "oldConfs/" + kept[0] + "/data.vantor"), demo);
    EXPECT_EQ(ReadAll(Working()), goodBytes);
}

TEST_F(UpdatePoE2eTest, AnArchiveWithAnEscapingEntryIsRefusedWhole)
{
    const int loopsBefore = loops->ShleyfCount();
    // With no loops loaded, the comparison at the end would be 0 with 0 and prove nothing.
    ASSERT_GT(loopsBefore, 0);
    // Taken before the first tap, so anything written while choosing the file or entering the
    // password counts as a change.
    const auto before = Files(root.Root());
    Click(form->NewConfBtnn());
    ASSERT_TRUE(windows->Stack->IsActive(chooser));
    chooser->SelectFolder(root.Under("/media/usb"));
    // The name is typed here instead of tapped in the list, which covers the chooser's other way
    // of naming a file.
    QTest::keyClicks(chooser->NameEdit(), QStringLiteral("evil.vantor"));
    Click(chooser->EnterButton());
    Password();
    // Waits for the installation to end as well as for the message: files compared while it still
    // ran could miss a later write.
    ASSERT_TRUE(test::WaitUntil([&] { return !popup.shown.isEmpty() && !form->Installing(); }));
    EXPECT_EQ(popup.shown, QStringList{"Ошибка файла конфигурации"});
    EXPECT_EQ(Files(root.Root()), before);
    EXPECT_EQ(loops->ShleyfCount(), loopsBefore);
    EXPECT_EQ(exit.calls, 0);
    // Joined to workingConf, "/../" and "escaped" lead one level up, to this path.
    EXPECT_FALSE(QFile::exists(root.AppDir() + "escaped"));
}

}  // namespace
}  // namespace norva
