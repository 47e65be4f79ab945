// The real norva program with its UDP peer link, TCP link and link watcher.
// Two panels run in two network namespaces joined by a veth pair (the ports
// are fixed, so two panels cannot share one loopback); where namespaces cannot
// be made, that test is skipped and one panel runs on loopback against the
// test as its peer. Traffic goes only to loopback or into those namespaces.

#include "archive_reader.h"
#include "core/can_line.h"
#include "demo_run.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace norva {
namespace {

using test::S;

constexpr int kPeerBoundMs = 60000;  // a wait bound for a slow sanitizer build on a loaded machine, not a timing requirement
const QString kProject = QStringLiteral("Демо-объект");

// Runs a command without a shell; true when it ended with 0.
bool Command(const QStringList& argv)
{
    QProcess p;
    p.start(argv.front(), argv.mid(1));
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A socket made inside a network namespace (empty: this process's own), bound
// to `address` (port `bindPort`) and, for TCP, connected to `to`:`port`. -1 on failure.
int SocketIn(const QString& ns, int type, const char* address, const char* to = nullptr, int port = 0, int bindPort = 0)
{
    int fd = -1;
    std::thread maker([&] {
        if (!ns.isEmpty()) {
            const int nsFd = ::open(QFile::encodeName("/var/run/netns/" + ns).constData(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0)
                return;
            ::close(nsFd);
        }
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(bindPort));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0 && to) {
            sockaddr_in t{};
            t.sin_family = AF_INET;
            t.sin_port = htons(std::uint16_t(port));
            ::inet_pton(AF_INET, to, &t.sin_addr);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) {
                ::close(fd);
                fd = -1;
            }
        }
    });
    maker.join();
    return fd;
}

// `text` whole from the datagram socket `fd` to `to`:2283.
bool SendTo(int fd, const char* to, const QString& text)
{
    sockaddr_in t{};
    t.sin_family = AF_INET;
    t.sin_port = htons(2283);
    ::inet_pton(AF_INET, to, &t.sin_addr);
    const QByteArray bytes = text.toUtf8();
    return ::sendto(fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&t), sizeof t) ==
           bytes.size();
}

bool SendDatagram(const QString& ns, const char* from, const char* to, const QString& text)
{
    const int fd = SocketIn(ns, SOCK_DGRAM, from);
    if (fd < 0)
        return false;
    const bool ok = SendTo(fd, to, text);
    ::close(fd);
    return ok;
}

QString Envelope(const QString& sender, const QString& payload)
{
    return QStringLiteral("project=") + kProject + QStringLiteral(";adress=All;sender=") + sender + u';' + payload;
}

// One panel: its root, program directory, namespace (or none) and process.
class TPanel {
public:
    TPanel(int id, QString ns, QStringList peers) : id_(id), ns_(std::move(ns)), peers_(std::move(peers)) {}
    ~TPanel()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool Prepare()
    {
        root_.InstallDemoConfig();
        const QString ini = root_.Under("/norva/norva.ini");
        QFile::remove(ini);
        root_.WriteFile(ini, QStringLiteral("[CurrentPPKPID]\nid=%1\n").arg(id_).toUtf8());
        root_.WriteFile(root_.Under("/etc/hostname"), QStringLiteral("ppkp%1\n").arg(id_).toUtf8());
        Carrier("eth0", "1\n");
        Carrier("eth1", "1\n");
        QDir().mkpath(root_.AppDir() + "rworkingConf");
        QDir().mkpath(root_.Under("/dev"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peer_e2e_config");
            db.setDatabaseName(ConfigDb());
            if (!db.open())
                return false;
            QSqlQuery q(db);
            bool ok = q.exec("DELETE FROM params") && q.exec("DELETE FROM params_ciu");
            // A fire also sends a frame to the co-processor, which the TCP link mirrors.
            ok = ok && q.prepare("INSERT INTO events_action (event_id, manager_idx, action_code, params) "
                                 "VALUES (100, 9, 1, ? || char(13))");
            q.addBindValue(FormatCanLine(u'e', PackCanId(4, 2, 1, 0), QByteArray::fromHex("00010201")));
            ok = ok && q.exec();
            for (const QString& peer : peers_) {
                ok = ok && q.prepare("INSERT INTO params (ppkpid, pkey, value) VALUES (1, 'ipv4a', ?)");
                q.addBindValue(peer);
                ok = ok && q.exec();
            }
            q.finish();
            db.close();
            if (!ok)
                return false;
        }
        QSqlDatabase::removeDatabase("peer_e2e_config");
        return true;
    }

    bool AttachCoProcessor()
    {
        pty_ = std::make_unique<test::TPty>();
        return pty_->Open() && QFile::link(pty_->SlaveName(), root_.Under("/dev/ttyUSB0"));
    }
    bool FeedCoProcessorLine(const QString& line) { return pty_ && pty_->Write(line.toLatin1() + '\r'); }

    bool Start()
    {
        QStringList argv{QStringLiteral(NORVA_EXECUTABLE), "--root", root_.Root(), "--app-dir", root_.AppDir(),
                         "-platform", "offscreen"};
        if (!ns_.isEmpty())
            argv = QStringList{"netns", "exec", ns_} + argv;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("NORVA_ROOT");
        env.remove("QT_MESSAGE_PATTERN");
        process_.setProcessEnvironment(env);
        process_.setReadChannel(QProcess::StandardError);
        process_.start(ns_.isEmpty() ? argv.takeFirst() : QStringLiteral("ip"), argv);
        return process_.waitForStarted(kPeerBoundMs) && WaitForLog(test::kMainLoopLine) &&
               WaitForLog(QStringLiteral("Конфигурация загружена"));
    }

    bool WaitUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer bound(kPeerBoundMs);
        while (!done()) {
            if (bound.hasExpired() || process_.state() == QProcess::NotRunning)
                return false;
            Collect();
        }
        return true;
    }
    bool WaitForLog(const QString& part) { return WaitUntil([&] { return Log().contains(part); }); }
    void Collect()
    {
        process_.waitForReadyRead(20);
        log_ += process_.readAllStandardError();
        if (pty_)
            pty_->ReadAvailable();
    }
    QString Log() const { return QString::fromUtf8(log_); }

    void Carrier(const char* port, const QByteArray& text)
    {
        root_.WriteFile(root_.Under(QStringLiteral("/sys/class/net/%1/carrier").arg(port)), text);
    }
    QString ConfigDb() const { return root_.AppDir() + "workingConf/data.vantor"; }
    QString Uploaded(const QString& name) const { return root_.AppDir() + "rworkingConf/" + name; }
    const QString& Ns() const { return ns_; }
    QString AppDir() const { return root_.AppDir(); }

private:
    int id_;
    QString ns_;
    QStringList peers_;
    test::TTempRoot root_;
    QProcess process_;
    QByteArray log_;
    std::unique_ptr<test::TPty> pty_;
};

// What the TCP link must show: mirrored co-processor lines, a text and a file
// taken, the configuration database fetched byte for byte.
void CheckTcpLink(TPanel& panel, const char* panelAddress)
{
    const int fd = SocketIn(panel.Ns(), SOCK_STREAM, panel.Ns().isEmpty() ? "127.0.0.1" : panelAddress, panelAddress, 5555);
    ASSERT_GE(fd, 0);
    QTcpSocket client;
    ASSERT_TRUE(client.setSocketDescriptor(fd));
    QByteArray got;
    auto read = [&] {
        client.waitForReadyRead(20);
        got += client.readAll();
    };
    ASSERT_TRUE(panel.WaitForLog("server Accepted connection from:"));

    ASSERT_TRUE(panel.FeedCoProcessorLine(test::DemoFireLine()));
    ASSERT_TRUE(panel.WaitUntil([&] {
        read();
        return got.contains("HDR3;");
    })) << got.toStdString();

    // The panel's wait does not run this test's event loop: every write is flushed.
    client.write("HDR1;11;hello panel");
    client.flush();
    ASSERT_TRUE(panel.WaitForLog(">> received Text : \"hello panel\""));
    client.write("HDR2;5;C:/tools/note.txt");
    client.flush();
    // The sender's pause after a file header, which ends the path (the frame has
    // no end mark): ten times a real sender's, so a loaded machine still sees it.
    QThread::msleep(200);
    client.write("12345");
    client.flush();
    ASSERT_TRUE(panel.WaitForLog(">> received File (5)"));
    QFile note(panel.Uploaded("note.txt"));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly));
    EXPECT_EQ(note.readAll().toStdString(), "12345");

    QFile dbFile(panel.ConfigDb());
    ASSERT_TRUE(dbFile.open(QIODevice::ReadOnly));
    const QByteArray db = dbFile.readAll();
    const QByteArray header = "HDR2;" + QByteArray::number(db.size()) + ';' + panel.ConfigDb().toUtf8();
    got.clear();
    client.write("HDR6;5;data1");
    client.flush();
    ASSERT_TRUE(panel.WaitUntil([&] {
        read();
        const qsizetype at = got.indexOf(header);
        return at >= 0 && got.size() >= at + header.size() + db.size();
    })) << got.left(200).toStdString();
    const qsizetype at = got.indexOf(header);
    EXPECT_TRUE(got.mid(at + header.size(), db.size()) == db) << "the database differs";
}

class PeerLinkE2eTest : public ::testing::Test {};

TEST_F(PeerLinkE2eTest, TwoPanelsInTwoNamespaces)
{
    if (::geteuid() != 0 || !Command({"ip", "netns", "list"})) {
        // The two panels need their own network namespaces; only root can make them.
        GTEST_SKIP() << "network namespaces cannot be made here (needs root and ip netns)";
    }
    const QString tag = QString::number(::getpid());
    const QString nsA = "norva_e2e_a_" + tag, nsB = "norva_e2e_b_" + tag;
    const QString vethA = "nva" + tag, vethB = "nvb" + tag;
    struct TCleanUp {
        QStringList names;
        ~TCleanUp()
        {
            for (const QString& n : names)
                Command({"ip", "netns", "del", n});
        }
    } cleanUp;
    if (!Command({"ip", "netns", "add", nsA}))
        GTEST_SKIP() << "network namespaces cannot be made here";
    cleanUp.names << nsA;
    ASSERT_TRUE(Command({"ip", "netns", "add", nsB}));
    cleanUp.names << nsB;
    // Documentation addresses, reachable only between the two namespaces.
    ASSERT_TRUE(Command({"ip", "link", "add", vethA, "netns", nsA, "type", "veth", "peer", "name", vethB, "netns", nsB}));
    ASSERT_TRUE(Command({"ip", "-n", nsA, "addr", "add", "192.0.2.1/24", "dev", vethA}));
    ASSERT_TRUE(Command({"ip", "-n", nsB, "addr", "add", "192.0.2.2/24", "dev", vethB}));
    ASSERT_TRUE(Command({"ip", "-n", nsB, "addr", "add", "192.0.2.9/24", "dev", vethB}));
    for (const auto& [ns, dev] : {std::pair{nsA, vethA}, std::pair{nsB, vethB}}) {
        ASSERT_TRUE(Command({"ip", "-n", ns, "link", "set", "lo", "up"}));
        ASSERT_TRUE(Command({"ip", "-n", ns, "link", "set", dev, "up"}));
    }

    TPanel one(1, nsA, {"192.0.2.2"});
    TPanel two(2, nsB, {"192.0.2.1"});
    ASSERT_TRUE(one.Prepare() && two.Prepare());
    ASSERT_TRUE(one.AttachCoProcessor());
    ASSERT_TRUE(one.Start()) << S(one.Log());
    ASSERT_TRUE(two.Start()) << S(two.Log());

    // A zone event from an address outside panel 2's peer list (192.0.2.9) changes nothing.
    ASSERT_TRUE(SendDatagram(nsB, "192.0.2.9", "192.0.2.2", Envelope("ppkp1", "request=zone_event;zonenum=7;event_id=60;")));

    // The TCP check feeds the fire of ИП-1; the fire of ИП-2, the second in
    // zone 1, escalates through the zone's rule, whose action tells the peers:
    // panel 2 raises the neighbour's fire.
    CheckTcpLink(one, "192.0.2.1");
    ASSERT_TRUE(one.FeedCoProcessorLine(FormatCanLine(u'e', PackCanId(4, 2, 1, 0), QByteArray::fromHex("00010201"))));
    // Panel 1 is read meanwhile: a full pipe would hold it up.
    ASSERT_TRUE(two.WaitUntil([&] {
        one.Collect();
        return two.Log().contains("ПОЖАР СОСЕД зона 1");
    })) << S(one.Log()) << "\n---\n" << S(two.Log());
    EXPECT_FALSE(two.Log().contains("ПОЖАР СОСЕД зона 7")) << S(two.Log());

    one.Carrier("eth0", "0\n");
    EXPECT_TRUE(one.WaitForLog("eth0'false'")) << S(one.Log());
}

// One panel on loopback, the test its peer at 127.0.0.2; a datagram from
// 127.0.0.3, outside the peer list, changes nothing.
TEST_F(PeerLinkE2eTest, OnePanelAgainstTestPeerOnLoopback)
{
    test::TNorvaRun lock;
    ASSERT_TRUE(lock.TakeRunLock()) << "another end-to-end run holds the lock";
    TPanel panel(1, QString(), {"127.0.0.2"});
    ASSERT_TRUE(panel.Prepare());
    ASSERT_TRUE(panel.AttachCoProcessor());
    ASSERT_TRUE(panel.Start()) << S(panel.Log());

    ASSERT_TRUE(SendDatagram({}, "127.0.0.3", "127.0.0.1", Envelope("ppkp2", "request=zone_event;zonenum=7;event_id=60;")));
    ASSERT_TRUE(SendDatagram({}, "127.0.0.2", "127.0.0.1", Envelope("ppkp2", "request=zone_event;zonenum=1;event_id=60;")));
    ASSERT_TRUE(panel.WaitForLog("ПОЖАР СОСЕД зона 1")) << S(panel.Log());
    EXPECT_FALSE(panel.Log().contains("ПОЖАР СОСЕД зона 7")) << S(panel.Log());

    CheckTcpLink(panel, "127.0.0.1");

    panel.Carrier("eth0", "0\n");
    EXPECT_TRUE(panel.WaitForLog("eth0'false'")) << S(panel.Log());
}

// A neighbour's burst of requests, then its fire. The peer port once stopped
// reading for good after such a burst, and the fire after it was lost.
constexpr int kBurst = 2000;
constexpr int kBurstRate = 500;

// "request=online" datagrams from `from` in namespace `ns` to `to`:2283, paced at kBurstRate.
struct TBurst {
    std::atomic<int> sent{0};
    std::atomic<bool> done{false};
    std::thread thread;
};

void SendBurst(const QString& ns, const char* from, const char* to, const QString& sender, TBurst* burst)
{
    const int fd = SocketIn(ns, SOCK_DGRAM, from);
    burst->thread = std::thread([fd, to, sender, burst] {
        sockaddr_in t{};
        t.sin_family = AF_INET;
        t.sin_port = htons(2283);
        ::inet_pton(AF_INET, to, &t.sin_addr);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBurst && fd >= 0; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / kBurstRate) * i);
            const QByteArray bytes = Envelope(sender, QStringLiteral("request=online;n=%1;").arg(i)).toUtf8();
            if (::sendto(fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&t), sizeof t) > 0)
                ++burst->sent;
        }
        if (fd >= 0)
            ::close(fd);
        burst->done = true;
    });
}

// The neighbour's fire in zone 2 (event 60) archived, and its upper-level text
// "ПОЖАР СОСЕД зона 2" in the log.
bool NeighbourFireArchived(const TPanel& panel)
{
    return panel.Log().contains(QStringLiteral("ПОЖАР СОСЕД зона 2")) &&
           !test::ArchiveRows(panel.AppDir(), QStringLiteral("SELECT event_text FROM event_msg WHERE event_text = ?"),
                              {QStringLiteral("Пожар в зоне 2 (ППКП ppkp2)")})
                .isEmpty();
}

// Panel 2's one detector (ИП-1, zone 2): its first fire tells the peers at once,
// before the zone's own action, which ends the event.
bool TellPeersOfEveryFire(const TPanel& panel)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peer_e2e_rule");
        db.setDatabaseName(panel.ConfigDb());
        ok = db.open() &&
             QSqlQuery(db).exec(
                 "INSERT INTO events_action (id, event_id, manager_idx, action_code, params) VALUES (0, 100, 8, 14, 'zonenum=2')");
    }
    QSqlDatabase::removeDatabase("peer_e2e_rule");
    return ok;
}

QString ArchiveText(const TPanel& panel)
{
    QStringList texts;
    for (const QStringList& row : test::ArchiveRows(panel.AppDir(), QStringLiteral("SELECT event_text FROM event_msg")))
        texts << row.join(u'|');
    return texts.join(u'\n');
}

// Two namespaces joined by a veth pair: 192.0.2.1 in the first, 192.0.2.2 in the second.
class TVethPair {
public:
    // Empty when it was made, else why not.
    QString Make()
    {
        if (::geteuid() != 0 || !Command({"ip", "netns", "list"}))
            return QStringLiteral("network namespaces cannot be made here (needs root and ip netns)");
        const QString tag = QString::number(::getpid()) + QStringLiteral("b");
        a = "norva_e2e_a_" + tag;
        b = "norva_e2e_b_" + tag;
        const QString vethA = "nva" + tag, vethB = "nvb" + tag;
        if (!Command({"ip", "netns", "add", a}))
            return QStringLiteral("network namespaces cannot be made here");
        made << a;
        if (!Command({"ip", "netns", "add", b}))
            return QStringLiteral("a second namespace cannot be made");
        made << b;
        bool ok = Command({"ip", "link", "add", vethA, "netns", a, "type", "veth", "peer", "name", vethB, "netns", b}) &&
                  Command({"ip", "-n", a, "addr", "add", "192.0.2.1/24", "dev", vethA}) &&
                  Command({"ip", "-n", b, "addr", "add", "192.0.2.2/24", "dev", vethB});
        for (const auto& [ns, dev] : {std::pair{a, vethA}, std::pair{b, vethB}})
            ok = ok && Command({"ip", "-n", ns, "link", "set", "lo", "up"}) && Command({"ip", "-n", ns, "link", "set", dev, "up"});
        return ok ? QString() : QStringLiteral("the veth pair cannot be set up");
    }
    ~TVethPair()
    {
        for (const QString& n : std::as_const(made))
            Command({"ip", "netns", "del", n});
    }
    QString a, b;

private:
    QStringList made;
};

// Waits for the burst to end while reading both panels; the number sent.
int AwaitBurst(TBurst& burst, TPanel& receiver, TPanel* other)
{
    receiver.WaitUntil([&] {
        if (other)
            other->Collect();
        return burst.done.load();
    });
    burst.thread.join();
    return burst.sent;
}

TEST_F(PeerLinkE2eTest, ANeighboursFireAfterItsBurstOfRequestsIsArchivedInNamespaces)
{
    TVethPair net;
    const QString why = net.Make();
    if (!why.isEmpty()) {
        // Namespaces and veth pairs need root and iproute2; elsewhere the loopback variant runs.
        GTEST_SKIP() << S(why);
    }
    TPanel one(1, net.a, {"192.0.2.2"});
    TPanel two(2, net.b, {"192.0.2.1"});
    ASSERT_TRUE(one.Prepare() && two.Prepare() && TellPeersOfEveryFire(two));
    ASSERT_TRUE(two.AttachCoProcessor());
    ASSERT_TRUE(one.Start()) << S(one.Log());
    ASSERT_TRUE(two.Start()) << S(two.Log());

    TBurst burst;
    SendBurst(net.b, "192.0.2.2", "192.0.2.1", "ppkp2", &burst);
    EXPECT_EQ(AwaitBurst(burst, one, &two), kBurst);

    const auto fire = std::chrono::steady_clock::now();
    ASSERT_TRUE(two.FeedCoProcessorLine(test::DemoFireLine()));
    ASSERT_TRUE(one.WaitUntil([&] {
        two.Collect();
        return NeighbourFireArchived(one);
    })) << S(ArchiveText(one)) << "\n---\n" << S(one.Log()) << "\n---\n" << S(two.Log());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - fire).count();
    std::printf("neighbour's fire archived %lld ms after panel 2's fire line\n", static_cast<long long>(ms));
    EXPECT_FALSE(one.Log().contains("буфер приёма переполнен")) << S(one.Log());
}

TEST_F(PeerLinkE2eTest, ANeighboursFireAfterItsBurstOfRequestsIsArchivedOnLoopback)
{
    test::TNorvaRun lock;
    ASSERT_TRUE(lock.TakeRunLock()) << "another end-to-end run holds the lock";
    TPanel panel(1, QString(), {"127.0.0.2"});
    ASSERT_TRUE(panel.Prepare());
    ASSERT_TRUE(panel.Start()) << S(panel.Log());

    TBurst burst;
    SendBurst({}, "127.0.0.2", "127.0.0.1", "ppkp2", &burst);
    EXPECT_EQ(AwaitBurst(burst, panel, nullptr), kBurst);

    const auto fire = std::chrono::steady_clock::now();
    ASSERT_TRUE(SendDatagram({}, "127.0.0.2", "127.0.0.1", Envelope("ppkp2", "request=zone_event;zonenum=2;event_id=60;")));
    ASSERT_TRUE(panel.WaitUntil([&] { return NeighbourFireArchived(panel); })) << S(ArchiveText(panel)) << "\n---\n"
                                                                             << S(panel.Log());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - fire).count();
    std::printf("neighbour's fire archived %lld ms after its datagram\n", static_cast<long long>(ms));
}

// A neighbour's 1,000 distinct requests at once, then 40 zone events: the
// requests fill the incoming queue, and requests, not zone events, give way.
TEST_F(PeerLinkE2eTest, FortyZoneEventsAfterAThousandRequestsAreAllArchived)
{
    test::TNorvaRun lock;
    ASSERT_TRUE(lock.TakeRunLock()) << "another end-to-end run holds the lock";
    TPanel panel(1, QString(), {"127.0.0.2"});
    ASSERT_TRUE(panel.Prepare());
    ASSERT_TRUE(panel.Start()) << S(panel.Log());

    const int fd = SocketIn({}, SOCK_DGRAM, "127.0.0.2");
    ASSERT_GE(fd, 0);
    auto send = [&](const QString& payload) { return SendTo(fd, "127.0.0.1", Envelope("ppkp2", payload)); };
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(send(QStringLiteral("request=online;n=%1;").arg(i)));
    for (int z = 100; z < 140; ++z)
        ASSERT_TRUE(send(QStringLiteral("request=zone_event;zonenum=%1;event_id=60;").arg(z)));
    ::close(fd);

    auto archived = [&] {
        return test::ArchiveRows(panel.AppDir(), QStringLiteral("SELECT event_text FROM event_msg WHERE event_text LIKE ?"),
                                 {QStringLiteral("Пожар в зоне 1__ (ППКП ppkp2)")})
            .size();
    };
    ASSERT_TRUE(panel.WaitUntil([&] { return archived() >= 40; })) << S(ArchiveText(panel)) << "\n---\n" << S(panel.Log());
    for (int z = 100; z < 140; ++z)
        EXPECT_TRUE(panel.Log().contains(QStringLiteral("ПОЖАР СОСЕД зона %1").arg(z))) << z;
    EXPECT_FALSE(panel.Log().contains("буфер приёма переполнен")) << S(panel.Log());
}

// A neighbour set up with this panel's name is heard, and named once in the
// log; the panel's own texts, which come back because its own address is in
// its peer list, are not taken for that neighbour's.
TEST_F(PeerLinkE2eTest, ANeighbourWithThisPanelsNameIsHeardInNamespaces)
{
    TVethPair net;
    const QString why = net.Make();
    // Namespaces and veth pairs need root and iproute2; the loopback tests
    // of the own-name rule run everywhere.
    if (!why.isEmpty())
        GTEST_SKIP() << S(why);
    TPanel one(1, net.a, {"192.0.2.1", "192.0.2.2"});
    ASSERT_TRUE(one.Prepare());
    ASSERT_TRUE(one.Start()) << S(one.Log());

    const int fd = SocketIn(net.b, SOCK_DGRAM, "192.0.2.2", nullptr, 0, 2283);
    ASSERT_GE(fd, 0);
    struct TClose {
        int fd;
        ~TClose() { ::close(fd); }
    } closeAtEnd{fd};
    auto sendAsPanelOne = [&](const QString& payload) { return SendTo(fd, "192.0.2.1", Envelope("ppkp1", payload)); };
    QStringList got;
    auto read = [&] {
        char buffer[65536];
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            got << QString::fromUtf8(buffer, qsizetype(n));
    };
    auto count = [&](const QString& part) { return got.filter(part).size(); };

    // One answer per loop: the first comes back to the panel from its own
    // address after the second was sent, so only the address tells it is the panel's.
    ASSERT_TRUE(sendAsPanelOne("request=syncAll;"));
    ASSERT_TRUE(one.WaitUntil([&] {
        read();
        return count("address=ppkp1;request_a=syncAll;shNum=2;") == 1;
    })) << S(got) << "\n---\n" << S(one.Log());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sendAsPanelOne(QStringLiteral("request=online;n=%1;").arg(i)));
    ASSERT_TRUE(one.WaitUntil([&] {
        read();
        return count("address=ppkp1;request_a=online;") == 3;
    })) << S(got) << "\n---\n" << S(one.Log());

    const QString twin = QStringLiteral("UDP: соседний ППКП с адресом ");
    EXPECT_EQ(one.Log().count(twin + QStringLiteral("192.0.2.2 называет себя именем этой панели \"ppkp1\"")), 1) << S(one.Log());
    EXPECT_FALSE(one.Log().contains(twin + QStringLiteral("192.0.2.1"))) << S(one.Log());
}

}  // namespace
}  // namespace norva
