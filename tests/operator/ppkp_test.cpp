/*
 * Checks how panels are read from the PPKP and params tables, and how ApplyNetworkConfig turns a
 * panel's host name and two addresses into a hosts file, a frr.conf and an ordered list of sudo
 * commands. The inline worker passes each command to TRestartWatch, which passes it on to the
 * recording runner, so a test compares the recorded calls. System paths lie under a temporary
 * root, and with the inline worker the callback has run by the time ApplyNetworkConfig returns.
 */
#include "operator/ppkp.h"
#include "operator/ppkp_controller.h"

#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "operator/update_po_fakes.h"
#include "support/file_tree.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <QFile>

#include <gtest/gtest.h>

namespace norva {
namespace {

QString Routing(const QStringList& networkLines, const QString& host)
{
    QStringList lines = {"log syslog informational", "frr version 7.5.1", "frr defaults traditional",
                         "hostname " + host, "no ipv6 forwarding", "service integrated-vtysh-config", "!",
                         "interface wlan0", "\tip ospf passive", "!", "interface eth0",
                         "\tip ospf dead-interval 10", "\tip ospf hello-interval 5", "!", "interface eth1",
                         "\tip ospf dead-interval 10", "\tip ospf hello-interval 5", "!", "router ospf"};
    lines << networkLines << "!" << "line vty" << "!";
    return lines.join(u'\n') + u'\n';
}

QList<QStringList> Interface(const QString& name, const QString& address)
{
    return {{"sudo", "nmcli", "c", "delete", name},
            {"sudo", "nmcli", "connection", "add", "type", "ethernet", "autoconnect", "yes", "con-name", name,
             "ipv4.method", "manual", "ifname", name, "ipv4.address", address + "/24"},
            {"sudo", "nmcli", "c", "up", name}};
}

using test::ReadAll;

// Reads the settings file when the routing daemon is restarted.
class TRestartWatch : public ICommandRunner {
public:
    TRestartWatch(test::TRecordingRunner& inner, QString ini) : inner_(inner), ini_(std::move(ini)) {}
    TCommandResult Run(const QStringList& argv, int timeoutMs) override
    {
        // The file is read before the call goes on, so iniAtRestart shows what was on disk when
        // the restart was asked for, not what was written later.
        if (argv.join(u' ') == u"sudo service frr restart")
            iniAtRestart = ReadAll(ini_);
        return inner_.Run(argv, timeoutMs);
    }
    QByteArray iniAtRestart;

private:
    test::TRecordingRunner& inner_;
    QString ini_;
};

struct PpkpTest : ::testing::Test {
    PpkpTest()
    {
        temp.WriteFile(temp.Under("/etc/hosts"), "127.0.0.1 localhost\n127.0.1.1 oldname\n::1 ip6-localhost\n");
    }
    std::unique_ptr<TfastWithCacheDB> Database(const QStringList& statements)
    {
        const QString path = temp.Root() + QStringLiteral("/db%1.vantor").arg(++databases);
        test::CreateEmptyFile(path);
        auto db = std::make_unique<TfastWithCacheDB>(path, &global.LogSink);
        for (const QString& sql : statements)
            EXPECT_TRUE(db->ExecSQL(sql)) << sql.toStdString();
        return db;
    }
    QList<QStringList> Apply(const Tppkp& panel)
    {
        runner.calls.clear();
        // Empty until the callback runs, so a callback that did not come fails the check just as a
        // false does.
        std::optional<bool> ran;
        panel.ApplyNetworkConfig(global, &worker, [&](bool r, const QStringList&) { ran = r; });
        EXPECT_TRUE(ran.value_or(false));
        return runner.calls;
    }

    // The order matters: watch refers to runner, and worker to watch, so each must come after what
    // it uses.
    test::TTempRoot temp;
    test::TRecordingRunner runner;
    TRestartWatch watch{runner, temp.Under("/norva/norva.ini")};
    TGlobal global{temp.Options(&runner)};
    test::TInlineWorker worker{watch};
    int databases = 0;
};

TEST_F(PpkpTest, PanelsAreReadByPositionWithTheirAddressesWhenThereAreAny)
{
    // The column names say nothing; places one, three, four and five give Key, Title, PanelId and
    // HostName. The params rows are matched by ppkpid to PanelId and by pkey to the address.
    auto db = Database({"CREATE TABLE PPKP (a TEXT, b TEXT, c TEXT, d TEXT, e TEXT)",
                        "INSERT INTO PPKP VALUES ('k1', 'proj', 'Склад', '1', 'ppkp1')",
                        "INSERT INTO PPKP VALUES ('k2', 'proj', 'Офис', '2', 'ppkp2')",
                        "CREATE TABLE params (id INTEGER, ppkpid INTEGER, pkey TEXT, value TEXT)",
                        "INSERT INTO params VALUES (1, 1, 'ipv4a', '10.0.0.1'), (2, 1, 'ipv4b', '10.0.1.1')",
                        "INSERT INTO params VALUES (3, 2, 'ipv4b', '10.0.1.2')"});
    tPpkpController list;
    ASSERT_TRUE(list.LoadPanels(*db));
    ASSERT_EQ(list.Items.size(), 2U);
    const Tppkp& first = *list.Items[0];
    EXPECT_EQ(QStringList({first.Key, first.Title, first.PanelId, first.HostName, first.Ipv4a, first.Ipv4b}),
              QStringList({"k1", "Склад", "1", "ppkp1", "10.0.0.1", "10.0.1.1"}));
    EXPECT_EQ(list.Items[1]->Ipv4a, QString());  // its params row is missing
    EXPECT_EQ(list.Items[1]->Ipv4b, QStringLiteral("10.0.1.2"));
    // A second load appends.
    ASSERT_TRUE(list.LoadPanels(*db));
    EXPECT_EQ(list.Items.size(), 4U);

    // Without a params table the panels still load, with both addresses empty; without PPKP the
    // load fails.
    auto noParams = Database({"CREATE TABLE PPKP (a, b, c, d, e)", "INSERT INTO PPKP VALUES (1, 2, 'T', 7, 'h')"});
    tPpkpController bare;
    ASSERT_TRUE(bare.LoadPanels(*noParams));
    ASSERT_EQ(bare.Items.size(), 1U);
    EXPECT_TRUE(bare.Items[0]->Ipv4a.isEmpty() && bare.Items[0]->Ipv4b.isEmpty());

    auto noPanels = Database({"CREATE TABLE other (x)"});
    tPpkpController none;
    EXPECT_FALSE(none.LoadPanels(*noPanels));
    EXPECT_TRUE(none.Items.empty());
}

TEST_F(PpkpTest, IdentityGivesTheRoutingTextAndTheCommandsInOrder)
{
    const QString hosts = temp.AppDir() + "hosts";
    const QStringList hostCommands[] = {{"sudo", "cp", hosts, temp.Under("/etc/hosts")},
                                        {"sudo", "nmcli", "g", "hostname", "ppkp2"}};
    const QStringList copyFrr = {"sudo", "cp", "-f", temp.AppDir() + "frr.conf", temp.Under("/etc/frr/")};
    const QStringList restart = {"sudo", "service", "frr", "restart"};
    const QString net = "           network ";
    struct Case {
        const char* what;
        QString host, a, b;
        QStringList networkLines;
        QList<QStringList> interfaces;
        bool hostUsed;
    };
    const Case cases[] = {
        {"the example", "ppkp2", "10.1.5.12", "", {net + "10.1.5.0/24 area 0.0.0.1"}, Interface("eth0", "10.1.5.12"), true},
        {"both", "ppkp2", "10.1.5.12", "192.168.10.77",
         {net + "10.1.5.0/24 area 0.0.0.1", net + "192.168.10.0/24 area 0.0.0.1"},
         Interface("eth0", "10.1.5.12") + Interface("eth1", "192.168.10.77"), true},
        {"second only", "ppkp2", " ", "10.2.0.9", {net + "10.2.0.0/24 area 0.0.0.1"}, Interface("eth1", "10.2.0.9"), true},
        {"padded", " ppkp2\t", " 10.1.5.12 ", "", {net + "10.1.5.0/24 area 0.0.0.1"}, Interface("eth0", "10.1.5.12"), true},
        {"nothing", "", "", "", {}, {}, false},
        {"option", "-x", "256.1.1.1", "1.2.3", {}, {}, false},
        {"empty label", "a..b", "1.2.3.4.5", "a.b.c.d", {}, {}, false},
        {"cyrillic", "хост", "1.2.3.-4", "", {}, {}, false},
        {"blank inside", "a b", "", "", {}, {}, false},
        {"hyphen end", "ppkp-", "", "", {}, {}, false},
        {"long label", QString(64, u'a'), "", "", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tppkp panel("k", "Офис", "2", c.host);
        panel.Ipv4a = c.a;
        panel.Ipv4b = c.b;
        QList<QStringList> expected;
        if (c.hostUsed)
            expected << hostCommands[0] << hostCommands[1];
        // The copy and the restart are expected even when the host name and both addresses are
        // rejected; frr.conf then has no network lines.
        expected << c.interfaces << copyFrr << restart;
        EXPECT_EQ(Apply(panel), expected);
        EXPECT_EQ(QString::fromUtf8(ReadAll(temp.AppDir() + "frr.conf")),
                  Routing(c.networkLines, c.hostUsed ? QStringLiteral("ppkp2") : QString()));
        EXPECT_TRUE(watch.iniAtRestart.contains("[CurrentPPKPID]\nid=2")) << watch.iniAtRestart.toStdString();
    }
    EXPECT_TRUE(Tppkp::ValidHostName(QString(63, u'a') + ".b-2.C3"));
    EXPECT_TRUE(Tppkp::ValidIpv4("0.255.10.9"));
}

TEST_F(PpkpTest, TwoAppliesLeaveOneHostsLineAndNoHostsFileSkipsTheHostName)
{
    Tppkp panel("k", "Офис", "2", "ppkp2");
    Apply(panel);
    Apply(panel);
    EXPECT_EQ(ReadAll(temp.AppDir() + "hosts"), "127.0.0.1 localhost\n127.0.1.1 ppkp2\n::1 ip6-localhost\n");
    EXPECT_EQ(Tppkp::HostsWithName("127.0.0.1 localhost", "p"), "127.0.0.1 localhost\n127.0.1.1 p\n");
    // The panel's own /etc/hosts is only read, never written by the program.
    EXPECT_EQ(ReadAll(temp.Under("/etc/hosts")), "127.0.0.1 localhost\n127.0.1.1 oldname\n::1 ip6-localhost\n");

    QFile::remove(temp.Under("/etc/hosts"));
    // The earlier applies left this copy behind; it must go too, or the check that no hosts file
    // is written could not pass.
    QFile::remove(temp.AppDir() + "hosts");
    const auto calls = Apply(panel);
    for (const QStringList& call : calls)
        EXPECT_FALSE(call.contains("hostname") || call.contains(temp.Under("/etc/hosts"))) << call.join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(temp.AppDir() + "hosts"));
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(PpkpTest, WithoutACommandWorkerNothingRuns)
{
    std::optional<bool> ran;
    Tppkp("k", "T", "2", "ppkp2").ApplyNetworkConfig(global, nullptr, [&](bool r, const QStringList&) { ran = r; });
    // The callback still comes, with false; testing that it came has to precede reading the value.
    ASSERT_TRUE(ran);
    EXPECT_FALSE(*ran);
    EXPECT_TRUE(runner.calls.isEmpty());
}

}  // namespace
}  // namespace norva
