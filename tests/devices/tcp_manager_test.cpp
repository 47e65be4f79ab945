#include "devices/tcp_manager.h"

#include "core/global.h"
#include "core/remote_send_share.h"
#include "core/gui_hand_over.h"
#include "support/case_name.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <QScopeGuard>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace norva {
namespace {

using test::S;

class TcpManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(root.AppDir() + "rworkingConf");
        QDir().mkpath(root.AppDir() + "workingConf");
        global = std::make_unique<TGlobal>(root.Options(&runner));
        global->AppDir = root.AppDir();
        global->ConfigDbPath = root.AppDir() + "workingConf/data.vantor";
        global->Config0Path = root.AppDir() + "workingConf/data0";
        TTcpOptions options;
        options.port = 0;  // any free port
        options.maxUpload = 1000;
        tcp = std::make_unique<TTcpManager>(*global, options);
        ASSERT_TRUE(tcp->Hosted());
    }

    std::unique_ptr<QTcpSocket> Connect()
    {
        auto client = std::make_unique<QTcpSocket>();
        const int before = tcp->ClientCount();
        client->connectToHost(QHostAddress::LocalHost, tcp->Port());
        EXPECT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == before + 1; }));
        return client;
    }

    // Everything the client receives until `size` bytes came.
    QByteArray ReadUntil(QTcpSocket& client, qsizetype size, QByteArray* got)
    {
        test::WaitUntil([&] {
            *got += client.readAll();
            return got->size() >= size;
        });
        return *got;
    }

    // A file header, then the upload started on the panel before its bytes follow.
    void AnnounceFile(QTcpSocket& client, const QByteArray& path, int size)
    {
        const int before = tcp->UploadsUnderWay();
        const std::int64_t frames = tcp->FramesHandled();
        client.write("HDR2;" + QByteArray::number(size) + ';' + path);
        // The header counted as handled too, so a later count is of the file's bytes.
        EXPECT_TRUE(test::WaitUntil([&] { return tcp->UploadsUnderWay() > before && tcp->FramesHandled() > frames; }));
    }

    QStringList FolderEntries() const
    {
        return QDir(root.AppDir() + "rworkingConf").entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QByteArray Uploaded(const QString& name) const
    {
        QFile f(root.AppDir() + "rworkingConf/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    bool Logged(const QString& part) const
    {
        for (const QString& line : global->LogSink.EarlyLog()) {
            if (line.contains(part))
                return true;
        }
        return false;
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    std::unique_ptr<TGlobal> global;
    std::unique_ptr<TTcpManager> tcp;
};

TEST_F(TcpManagerTest, MirroredLinesReachEveryClientUntilItLeaves)
{
    EXPECT_FALSE(tcp->MirrorLine("ABCDEFGHI\r"));
    auto a = Connect();
    auto b = Connect();
    EXPECT_TRUE(tcp->MirrorLine("ABCDEFGHI\r"));
    QByteArray gotA, gotB;
    EXPECT_EQ(ReadUntil(*a, 18, &gotA).toStdString(), "HDR3;10;ABCDEFGHI\r");
    EXPECT_EQ(ReadUntil(*b, 18, &gotB).toStdString(), "HDR3;10;ABCDEFGHI\r");
    a->disconnectFromHost();
    EXPECT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 1; }));
    EXPECT_TRUE(tcp->MirrorLine("L2\r"));
    EXPECT_EQ(ReadUntil(*b, 18 + 10, &gotB).mid(18).toStdString(), "HDR3;3;L2\r");
    EXPECT_TRUE(Logged("server Accepted connection from:127.0.0.1:"));
    EXPECT_TRUE(Logged("TCP: соединение закрыто 127.0.0.1:"));
}

TEST_F(TcpManagerTest, TwoClientsUploadingAtOnceDoNotMix)
{
    auto a = Connect();
    auto b = Connect();
    AnnounceFile(*a, "C:\\conf\\a.bin", 6);
    b->write("HDR1;5;hello");
    AnnounceFile(*b, "/tmp/x/b.bin", 4);
    a->write("abc");
    b->write("wxyzHDR1;3;bye");
    a->write("defHDR1;2;ok");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged(">> received Text : \"ok\"") && Logged(">> received Text : \"bye\""); }));
    // Files are put in place off the GUI thread, the texts after them need not wait.
    EXPECT_TRUE(test::WaitUntil([&] { return Logged(">> received File (6)") && Logged(">> received File (4)"); }));
    EXPECT_EQ(Uploaded("a.bin").toStdString(), "abcdef");
    EXPECT_EQ(Uploaded("b.bin").toStdString(), "wxyz");
    EXPECT_TRUE(Logged(">> received Text : \"hello\""));
    EXPECT_TRUE(Logged(">> received File (6) :  \"" + root.AppDir() + "rworkingConf/a.bin\""));
}

TEST_F(TcpManagerTest, DisconnectMidFileLeavesNothing)
{
    auto a = Connect();
    AnnounceFile(*a, "/x/part.bin", 10);
    a->write("12345");
    a->flush();
    a->disconnectFromHost();
    EXPECT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 0; }));
    EXPECT_EQ(S(FolderEntries()), "");
    EXPECT_TRUE(Logged("Приём файла " + root.AppDir() + "rworkingConf/part.bin прерван"));
    // The next client starts clean: its first bytes are read as a frame.
    auto b = Connect();
    b->write("HDR1;4;next");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged(">> received Text : \"next\""); }));
}

// Files are put in place on a thread of their own; one whose last bytes came
// just before the link shuts down is still put in place.
TEST_F(TcpManagerTest, AFileCompleteAtShutdownIsInPlace)
{
    auto a = Connect();
    AnnounceFile(*a, "/x/last.bin", 5);
    a->write("final");
    EXPECT_TRUE(test::WaitUntil([&] { return tcp->UploadsUnderWay() == 0; }));
    tcp->Shutdown();
    EXPECT_EQ(Uploaded("last.bin").toStdString(), "final");
    EXPECT_EQ(S(FolderEntries()), "last.bin");
}

TEST_F(TcpManagerTest, ZeroLengthFileIsAnEmptyFileAndPathsStayInTheFolder)
{
    auto a = Connect();
    a->write("HDR2;0;/a/empty.txt");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged(">> received File (0)"); }));
    EXPECT_EQ(Uploaded("empty.txt").toStdString(), "");
    AnnounceFile(*a, "../../../etc/passwd", 2);
    a->write("pw");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged(">> received File (2)"); }));
    EXPECT_EQ(Uploaded("passwd").toStdString(), "pw");
    EXPECT_FALSE(QFile::exists(root.Root() + "/etc/passwd"));
}

TEST_F(TcpManagerTest, OversizedUploadIsRefusedAndTheConnectionClosed)
{
    auto a = Connect();
    a->write("HDR2;1001;big.bin");
    EXPECT_TRUE(test::WaitUntil([&] { return a->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(Logged("объявлено 1001 байт, допускается не более 1000"));
    EXPECT_EQ(S(FolderEntries()), "");
}

TEST_F(TcpManagerTest, FileThatCannotBeCreatedIsLoggedAndItsBytesSkipped)
{
    QDir(root.AppDir() + "rworkingConf").removeRecursively();
    auto a = Connect();
    a->write("HDR2;3;/x/f.bin");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged("не создан"); }));
    a->write("HDRHDR1;2;ok");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged(">> received Text : \"ok\""); }));
}

// The configuration database goes back byte for byte, and a line mirrored
// meanwhile follows the file instead of cutting into it.
TEST_F(TcpManagerTest, ConfigurationDatabaseByteForByte)
{
    QByteArray db(100000, Qt::Uninitialized);
    for (char& c : db)
        c = char(QRandomGenerator::global()->bounded(256));
    {
        QFile f(global->ConfigDbPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(db);
    }
    auto a = Connect();
    a->write("HDR6;5;data1");
    const QByteArray header = "HDR2;100000;" + global->ConfigDbPath.toUtf8();
    QByteArray got;
    ReadUntil(*a, header.size(), &got);
    EXPECT_TRUE(tcp->MirrorLine("LINE\r"));
    const QByteArray line = "HDR3;5;LINE\r";
    ReadUntil(*a, header.size() + db.size() + line.size(), &got);
    EXPECT_EQ(got.left(header.size()).toStdString(), header.toStdString());
    EXPECT_TRUE(got.mid(header.size(), db.size()) == db);
    EXPECT_EQ(got.mid(header.size() + db.size()).toStdString(), line.toStdString());
}

TEST_F(TcpManagerTest, MissingRequestedFileIsLoggedAndNothingSent)
{
    auto a = Connect();
    a->write("HDR6;5;data0HDR6;3;xyz");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged("Файл " + global->Config0Path + " не отправлен"); }));
    EXPECT_TRUE(tcp->MirrorLine("A\r"));
    QByteArray got;
    EXPECT_EQ(ReadUntil(*a, 9, &got).toStdString(), "HDR3;2;A\r");
}

// Limits on what clients can hold: the number of connections, idle
// connections, and the log lines their comings and goings cost.
class TSetClock : public IClock {
public:
    std::chrono::steady_clock::time_point Now() const override
    {
        if (recording) {
            const TRemoteRequest* request = TRemoteRequest::Current();
            std::lock_guard lock(mutex);
            origins << (request ? request->Client() : QStringLiteral("own"));
        }
        return now;
    }
    // Whose request each read ran for, a client's or "own", while recording.
    QStringList Origins() const
    {
        std::lock_guard lock(mutex);
        return std::exchange(origins, {});
    }
    std::chrono::steady_clock::time_point now{};
    std::atomic<bool> recording{false};

private:
    mutable std::mutex mutex;
    mutable QStringList origins;
};

class TcpLimitsTest : public TcpManagerTest {
protected:
    void SetUp() override
    {
        TcpManagerTest::SetUp();
        Restart({});
    }

    // A fresh link on options that differ from the defaults by `tune`.
    void Restart(const std::function<void(TTcpOptions&)>& tune)
    {
        tcp.reset();
        TTcpOptions options;
        options.port = 0;
        options.clock = &clock;
        options.sweepPeriod = std::chrono::hours(1);  // the test sweeps
        options.diskRoom = [this](const QString&) {
            std::lock_guard lock(roomMutex);
            return room;
        };
        if (tune)
            tune(options);
        tcp = std::make_unique<TTcpManager>(*global, options);
        ASSERT_TRUE(tcp->Hosted());
    }

    // Waits until the link has handled `count` more frames than `before`.
    bool Handled(std::int64_t before, std::int64_t count)
    {
        return test::WaitUntil([&] { return tcp->FramesHandled() >= before + count; });
    }

    void Advance(std::chrono::milliseconds by)
    {
        clock.now += by;
        tcp->Sweep();
    }

    int Count(const QString& part) const
    {
        int n = 0;
        for (const QString& line : global->LogSink.EarlyLog())
            n += line.contains(part) ? 1 : 0;
        return n;
    }

    static bool Closed(QTcpSocket& client)
    {
        return test::WaitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; },
                               std::chrono::seconds(10));
    }

    TSetClock clock;
    // The link's reader asks for the room on its own thread.
    void SetRoom(std::optional<TDiskRoom> to)
    {
        std::lock_guard lock(roomMutex);
        room = to;
    }
    std::mutex roomMutex;
    std::optional<TDiskRoom> room = TDiskRoom{1LL << 40, -1};
};

// Every kind of frame the link's dispatch table names is handled as its
// client's request, so whatever it queues to the co-processor would be the
// client's (no frame queues any today). A kind added to the table without a
// sample here fails.
TEST_F(TcpLimitsTest, EveryFrameKindIsHandledAsItsClientsRequest)
{
    // A file's path ends with the sender's pause: its bytes follow once the upload started.
    const std::map<QString, QList<QByteArray>> samples{
        {"Text", {"HDR1;2;hi"}},
        {"Request", {"HDR6;5;data9"}},
        {"Progress", {"HDR2;3;kinds.txt", "abc"}},
        {"Skipped", {"xyzHDR1;2;hi"}},
        {"Trouble", {"HDR2;3;C:/flood/", "abc"}},
        {"Refused", {"HDR2;2000000000;big.txt"}},
    };
    for (const QString& kind : TTcpManager::FrameKinds()) {
        SCOPED_TRACE(kind.toStdString());
        const auto sample = samples.find(kind);
        ASSERT_NE(sample, samples.end()) << "no frame of this kind in the test";
        auto client = Connect();
        clock.Origins();
        clock.recording = true;
        QStringList origins;
        const auto handledAsClient = [&] {
            origins << clock.Origins();
            return !origins.filter(QRegularExpression(QStringLiteral("^TCP "))).isEmpty();
        };
        for (const QByteArray& piece : sample->second) {
            client->write(piece);
            client->flush();
            // The reader stamps a file's path by the pause after it.
            test::WaitUntil([] { return false; }, std::chrono::milliseconds(60));
        }
        EXPECT_TRUE(test::WaitUntil(handledAsClient)) << origins.join(u'|').toStdString();
        clock.recording = false;
        origins << clock.Origins();
        const QStringList handled = origins.filter(QRegularExpression(QStringLiteral("^TCP ")));
        for (const QString& origin : origins) {
            if (origin != QStringLiteral("own")) {
                EXPECT_EQ(origin, handled.value(0));
            }
        }
        client->abort();
        ASSERT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 0; }));
    }
}

TEST_F(TcpLimitsTest, TheConnectionBeyondThirtyTwoIsRefusedAndLoggedOncePerEpisode)
{
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 32; ++i)
        clients.push_back(Connect());
    std::vector<std::unique_ptr<QTcpSocket>> refused;
    for (int i = 0; i < 3; ++i) {
        refused.push_back(std::make_unique<QTcpSocket>());
        refused.back()->connectToHost(QHostAddress::LocalHost, tcp->Port());
        EXPECT_TRUE(Closed(*refused.back()));
    }
    EXPECT_EQ(tcp->ClientCount(), 32);
    EXPECT_EQ(Count("TCP: уже 32 подключений, новые отклоняются"), 1);
    // The ones in place keep working.
    EXPECT_TRUE(tcp->MirrorLine("L\r"));
    QByteArray got;
    EXPECT_EQ(ReadUntil(*clients[31], 9, &got).toStdString(), "HDR3;2;L\r");

    clients[0]->disconnectFromHost();
    EXPECT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 31; }));
    clients.push_back(Connect());
    EXPECT_EQ(Count("TCP: подключения снова принимаются; до этого отклонялись (сбоев подряд: 3)"), 1);
}

TEST_F(TcpLimitsTest, AConnectionWithoutACompleteFrameForSixtySecondsIsClosed)
{
    auto silent = Connect();
    auto halfHeader = Connect();
    auto talking = Connect();
    halfHeader->write("HDR1;40;only part of the text");
    talking->write("HDR1;2;hi");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged(">> received Text : \"hi\""); }));

    Advance(std::chrono::seconds(59));
    talking->write("HDR1;5;still");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged(">> received Text : \"still\""); }));
    EXPECT_EQ(tcp->ClientCount(), 3);

    Advance(std::chrono::seconds(1));
    EXPECT_TRUE(Closed(*silent));
    EXPECT_TRUE(Closed(*halfHeader));
    EXPECT_EQ(talking->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 1; }));
    EXPECT_TRUE(Logged(": 60 с без полного кадра"));

    // Its last frame came at 59 s.
    Advance(std::chrono::seconds(58));
    EXPECT_EQ(tcp->ClientCount(), 1);
    Advance(std::chrono::seconds(1));
    EXPECT_TRUE(Closed(*talking));
}

TEST_F(TcpLimitsTest, AnUploadInProgressIsNotIdle)
{
    auto a = Connect();
    AnnounceFile(*a, "/x/slow.bin", 6);
    Advance(std::chrono::seconds(50));
    const std::int64_t before = tcp->FramesHandled();
    a->write("abc");
    ASSERT_TRUE(Handled(before, 1));
    EXPECT_EQ(tcp->UploadsUnderWay(), 1);
    Advance(std::chrono::seconds(50));
    EXPECT_EQ(tcp->ClientCount(), 1);
    a->write("def");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged(">> received File (6)"); }));
}

TEST_F(TcpLimitsTest, ConnectsAndClosesAreLoggedPerEpisodeWithTheirCounts)
{
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 10; ++i) {
            auto c = Connect();
            c->disconnectFromHost();
            EXPECT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 0; }));
            Advance(std::chrono::seconds(1));
        }
        Advance(std::chrono::seconds(10));
    }
    EXPECT_EQ(Count("server Accepted connection from:127.0.0.1:"), 2);
    EXPECT_EQ(Count("TCP: соединение закрыто 127.0.0.1:"), 2);
    EXPECT_EQ(Count("TCP: подключений за эпизод: 10, последнее 127.0.0.1:"), 2);
    EXPECT_EQ(Count("TCP: закрыто соединений за эпизод: 10, последнее 127.0.0.1:"), 2);

    // A lone connect and close stay one line each.
    auto c = Connect();
    c->disconnectFromHost();
    EXPECT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 0; }));
    Advance(std::chrono::seconds(10));
    EXPECT_EQ(Count("server Accepted connection from:127.0.0.1:"), 3);
    EXPECT_EQ(Count("за эпизод"), 4);
}

// A client on a raw socket whose kernel receive buffer is small and that
// reads only when told to, so the panel's side fills up.
class TSlowReader {
public:
    explicit TSlowReader(std::uint16_t port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~TSlowReader() { ::close(fd_); }

    bool Send(const QByteArray& bytes) const
    {
        return ::send(fd_, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads what has come, without waiting; false once the panel closed the connection.
    bool Drain(QByteArray* into) const
    {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                into->append(buf, n);
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }
    bool Connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// What a client may repeat without end costs a few log lines per episode.
TEST_F(TcpLimitsTest, AFloodOfTextsIsLoggedPerEpisodeAndQuietTextsOneByOne)
{
    auto a = Connect();
    // Under the rate (ten per ten seconds) every text is logged.
    for (int i = 0; i < 12; ++i) {
        const std::int64_t before = tcp->FramesHandled();
        a->write("HDR1;5;slow" + QByteArray::number(i % 10));
        ASSERT_TRUE(Handled(before, 1));
        Advance(std::chrono::seconds(2));
    }
    EXPECT_EQ(Count(">> received Text : \"slow"), 12);

    Advance(std::chrono::seconds(10));
    const std::int64_t before = tcp->FramesHandled();
    a->write(QByteArray("HDR1;2;hi").repeated(5000));
    ASSERT_TRUE(Handled(before, 5000));
    EXPECT_EQ(Count(">> received Text : \"hi\""), 11);  // ten, and the one in the episode's opening line
    EXPECT_EQ(Count("TCP: тексты приходят чаще 10 за 10 с, дальше они только считаются; от 127.0.0.1:"), 1);
    Advance(std::chrono::seconds(9));
    EXPECT_EQ(Count("текстов за эпизод"), 0);
    Advance(std::chrono::seconds(1));
    EXPECT_EQ(Count("TCP: текстов за эпизод не записано в журнал: 4990, последний от 127.0.0.1:"), 1);

    // The flood is over: the next text is logged again.
    a->write("HDR1;5;after");
    EXPECT_TRUE(test::WaitUntil([&] { return Logged(">> received Text : \"after\""); }));
}

// A client asking again and again for the configuration files gets each once.
TEST_F(TcpLimitsTest, RepeatedRequestsForAWaitingFileAreAnsweredOnce)
{
    // Far more than the kernel's buffers of both ends hold: the file is still
    // on its way however slowly the requests are handled.
    const QByteArray db(16 * 1024 * 1024, 'd');
    for (const auto& [path, bytes] : {std::pair{global->ConfigDbPath, db}, std::pair{global->Config0Path, QByteArray("zero")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    TSlowReader client(tcp->Port());
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 1; }));
    const std::int64_t before = tcp->FramesHandled();
    ASSERT_TRUE(client.Send((QByteArray("HDR6;5;data1") + "HDR6;5;data0").repeated(500)));
    ASSERT_TRUE(Handled(before, 1000));
    EXPECT_LE(tcp->OutboxFiles(), 2);
    EXPECT_LE(tcp->OutboxBytes(), TTcpOptions::kOutboxBytes);
    EXPECT_EQ(Count("очередь отправки клиента"), 0);
    EXPECT_EQ(Count("повторяет запросы файлов, уже ждущих отправки"), 1);
    Advance(std::chrono::seconds(10));
    EXPECT_EQ(Count("TCP: повторных запросов файлов за эпизод: 997, последний от 127.0.0.1:"), 1);

    // Read now: one answer per file, whole.
    const QByteArray one = "HDR2;" + QByteArray::number(db.size()) + ';' + global->ConfigDbPath.toUtf8();
    const QByteArray zero = "HDR2;4;" + global->Config0Path.toUtf8();
    QByteArray got;
    EXPECT_TRUE(test::WaitUntil([&] {
        client.Drain(&got);
        return got.size() >= one.size() + db.size() + zero.size() + 4 && tcp->OutboxBytes() == 0;
    }));
    EXPECT_TRUE(got == one + db + zero + "zero");
}

// Nothing a client leaves unread grows past the outbox's bound, and a client
// that stops reading with a full outbox is closed, with one line.
TEST_F(TcpLimitsTest, AClientThatStopsReadingWithAFullOutboxIsClosedWithOneLine)
{
    Restart([](TTcpOptions& o) { o.outboxBytes = 64 * 1024; });
    {
        // Far more than the kernel buffers of both ends hold.
        QFile f(global->ConfigDbPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(64LL * 1024 * 1024));
    }
    TSlowReader client(tcp->Port());
    ASSERT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 1; }));
    ASSERT_TRUE(client.Send("HDR6;5;data1"));
    ASSERT_TRUE(test::WaitUntil([&] { return tcp->OutboxFiles() == 1; }));
    const QString line = QStringLiteral("A line of the co-processor, mirrored to every client\r");
    for (int i = 0; i < 5000; ++i) {
        tcp->MirrorLine(line);
        // The lines, and the file's chunks in flight.
        ASSERT_LE(tcp->OutboxBytes(), 64 * 1024 + 2 * 32768 + 4096);
    }
    EXPECT_EQ(Count("TCP: очередь отправки клиента 127.0.0.1:"), 1);
    // It has taken nothing for 4 s: still connected.
    Advance(std::chrono::seconds(4));
    EXPECT_EQ(tcp->ClientCount(), 1);
    Advance(std::chrono::seconds(1));
    EXPECT_EQ(tcp->ClientCount(), 0);
    EXPECT_TRUE(test::WaitUntil([&] {
        QByteArray ignored;
        return !client.Drain(&ignored);
    }));
    for (int i = 0; i < 100; ++i)
        tcp->MirrorLine(line);
    Advance(std::chrono::seconds(10));
    EXPECT_EQ(Count("TCP: клиент 127.0.0.1:"), 1);
    EXPECT_EQ(Count("не читает данные 5 с, очередь отправки полна"), 1);
    EXPECT_EQ(Count("соединение закрыто"), 1);
    EXPECT_EQ(Count("TCP: очереди отправки клиентов снова принимают; не поставлено: (сбоев подряд:"), 1);
}

// Uploads past the size bound, the disk's reserve of bytes or of inodes, or the
// bound on stored files are refused and leave no file; each refusal is one
// line, a flood of them a few.
TEST_F(TcpLimitsTest, UploadsPastTheSizeBoundOrTheDiskReserveAreRefused)
{
    const auto tune = [](TTcpOptions& o) {
        o.maxUpload = 1000;
        o.diskReserve = 10000;
        o.inodeReserve = 100;
        o.maxUploadFiles = 3;
    };
    struct Case {
        const char* what;
        int size;
        std::int64_t free;
        std::int64_t freeMidway;  // free space once half the file came
        std::int64_t inodes;
        QStringList there;        // files in the folder before
        bool starts;
        const char* logged;
    };
    const QString folder = root.AppDir() + "rworkingConf";
    const Case cases[] = {
        {"fits exactly", 1000, 11000, 11000, -1, {}, true, ">> received File (1000)"},
        {"past the size bound", 1001, 1LL << 40, 1LL << 40, -1, {}, false, "объявлено 1001 байт, допускается не более 1000"},
        {"past the reserve", 1000, 10999, 10999, -1, {}, false,
         "1000 байт не поместятся: свободно 10999 байт, на диске должно остаться не меньше 10000"},
        {"the disk fills meanwhile", 1000, 11000, 10499, -1, {}, true, "на диске осталось 10499 байт, должно остаться не меньше 10000"},
        {"no free space figure", 10, -1, -1, -1, {}, false, "свободное место на диске не определить"},
        {"one inode above the reserve", 10, 1LL << 40, 1LL << 40, 101, {}, true, ">> received File (10)"},
        {"at the inode reserve", 10, 1LL << 40, 1LL << 40, 100, {}, false,
         "на диске свободно файлов (inode) 100, должно остаться не меньше 100"},
        {"the folder holds the bound", 10, 1LL << 40, 1LL << 40, -1, {"a", "b", "c"}, false,
         "уже 3 файлов, допускается не более 3"},
        {"a file replaced at the bound", 10, 1LL << 40, 1LL << 40, -1, {"a", "b", "up.bin"}, true, ">> received File (10)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const QString& name : FolderEntries())
            QFile::remove(folder + '/' + name);
        for (const QString& name : k.there) {
            QFile f(folder + '/' + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        Restart(tune);  // the folder counted afresh
        const qsizetype mark = global->LogSink.EarlyLog().size();
        const auto here = [&](const QString& part) {
            return int(global->LogSink.EarlyLog().mid(mark).filter(part).size());
        };
        const auto figure = [&](std::int64_t f) {
            return f < 0 ? std::nullopt : std::optional<TDiskRoom>(TDiskRoom{f, k.inodes});
        };
        SetRoom(figure(k.free));
        auto a = Connect();
        if (k.starts) {
            AnnounceFile(*a, "/conf/up.bin", k.size);
            const std::int64_t before = tcp->FramesHandled();
            a->write(QByteArray(k.size / 2, 'x'));
            EXPECT_TRUE(Handled(before, 1));
            SetRoom(figure(k.freeMidway));
            a->write(QByteArray(k.size - k.size / 2, 'y'));
        } else {
            a->write("HDR2;" + QByteArray::number(k.size) + ";/conf/up.bin");
        }
        EXPECT_TRUE(test::WaitUntil([&] { return here(k.logged) > 0; }));
        const bool stored = QString(k.logged).startsWith(">>");
        if (!stored) {
            EXPECT_TRUE(Closed(*a));
        }
        QStringList after = k.there;
        if (stored && !after.contains("up.bin"))
            after << "up.bin";
        after.sort();
        EXPECT_EQ(S(FolderEntries()), S(after));
        EXPECT_EQ(here(k.logged), 1);
        EXPECT_EQ(Count("прерван"), 0);
        a->abort();
        EXPECT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 0; }));
    }

    // The files uploads store count up to the bound, and a refusal frees nothing.
    for (const QString& name : FolderEntries())
        QFile::remove(folder + '/' + name);
    Restart(tune);
    SetRoom(TDiskRoom{1LL << 40, -1});
    const qsizetype mark = global->LogSink.EarlyLog().size();
    const auto here = [&](const QString& part) { return int(global->LogSink.EarlyLog().mid(mark).filter(part).size()); };
    int answered = 0;
    for (const char* name : {"f1", "f2", "f3", "f4", "f1"}) {
        auto a = Connect();
        a->write("HDR2;0;/conf/" + QByteArray(name));
        ++answered;
        EXPECT_TRUE(test::WaitUntil([&] { return here(">> received File (0)") + here(" от 127.0.0.1:") == answered; }))
            << name;
        a->abort();
        EXPECT_TRUE(test::WaitUntil([&] { return tcp->ClientCount() == 0; }));
    }
    EXPECT_EQ(S(FolderEntries()), "f1 | f2 | f3");
    EXPECT_EQ(here("f4 от 127.0.0.1:"), 1);
    EXPECT_EQ(here(">> received File (0)"), 4);

    // Refusals one after another: three lines in full, then one for the episode.
    Advance(std::chrono::seconds(10));
    for (int i = 0; i < 6; ++i) {
        auto a = Connect();
        a->write("HDR2;5000;/conf/big.bin");
        EXPECT_TRUE(Closed(*a));
    }
    EXPECT_EQ(Count("объявлено 5000 байт, допускается не более 1000; соединение закрыто"), 4);
    EXPECT_EQ(Count("следующие отказы только считаются"), 1);
    Advance(std::chrono::seconds(10));
    EXPECT_EQ(Count("TCP: отклонено файлов за эпизод: 3"), 1);
    EXPECT_EQ(S(FolderEntries()), "f1 | f2 | f3");
}

// Files saved one after another past the rate are counted per episode.
TEST_F(TcpLimitsTest, UploadedFilesPastTheRateAreLoggedPerEpisode)
{
    Restart([](TTcpOptions& o) { o.filesLogged = 3; });
    auto a = Connect();
    for (int i = 0; i < 8; ++i) {
        AnnounceFile(*a, "/up/one" + QByteArray::number(i), 1);
        a->write("x");
        ASSERT_TRUE(test::WaitUntil([&] { return tcp->FilesSaved() == i + 1; }));
    }
    EXPECT_EQ(FolderEntries().size(), 8);
    EXPECT_EQ(Count(">> received File (1)"), 4);  // three, and the one that opens the episode
    EXPECT_EQ(Count("; файлы приходят чаще 3 за 10 с, дальше они только считаются"), 1);
    Advance(std::chrono::seconds(10));
    EXPECT_EQ(Count("TCP: принято файлов за эпизод: 5, последний " + root.AppDir() + "rworkingConf/one7"), 1);
}

// A client that sends what a case says from a thread of its own and then
// closes at once: texts, then files, each after its header and the pause that
// senders make after one.
struct TSenderCase {
    const char* name;
    int texts;
    std::vector<int> files;  // sizes
    // The GUI thread is busy from the first file's bytes until the close, so
    // the close comes before the panel has handled them.
    bool guiBusy;
    // Other work takes the GUI thread this long on every turn of its event loop
    // (a busy panel: a neighbour's stream, a screen to draw).
    std::chrono::milliseconds busyTurn{0};
    // The GUI thread runs no event at all until the sender has closed: every
    // byte is read, and every path ended, without it.
    bool guiBlocked = false;
    friend void PrintTo(const TSenderCase& c, std::ostream* os) { *os << c.name; }
};

class TcpSendersTest : public TcpLimitsTest, public ::testing::WithParamInterface<TSenderCase> {};

TEST_P(TcpSendersTest, EverythingSentBeforeACloseIsHandledInOrder)
{
    const TSenderCase& k = GetParam();
    // Bytes the panel's reader has taken off the socket.
    const auto taken = std::make_shared<std::atomic<std::int64_t>>(0);
    Restart([taken](TTcpOptions& o) {
        o.maxUpload = 4 << 20;
        o.textsLogged = 1000;  // each text in the log, to see the order
        o.filesLogged = 1000;  // each file too
        o.afterRead = [taken](std::int64_t bytes) { *taken += bytes; };
    });
    // A real sender's pause after a header. It is made once the panel has read
    // the header: a machine too loaded to run the reader within it would
    // otherwise merge header and file in this test, whatever the program does.
    constexpr auto kSenderPause = std::chrono::milliseconds(20);
    QStringList texts;
    QByteArray textBytes;
    for (int i = 0; i < k.texts; ++i) {
        texts << QString::number(1000 + i);
        textBytes += "HDR1;4;" + texts.back().toUtf8();
    }
    std::vector<QByteArray> files;
    for (const int size : k.files) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& b : bytes)
            b = char(QRandomGenerator::global()->bounded(256));
        files.push_back(bytes);
    }
    std::atomic<bool> bytesMayGo = !k.guiBusy;
    std::atomic<bool> closed = false;
    std::atomic<bool> sentAll = false;
    const std::uint16_t port = tcp->Port();
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto sendAll = [fd](const QByteArray& bytes) {
            for (qsizetype at = 0; at < bytes.size();) {
                const ssize_t n = ::send(fd, bytes.constData() + at, std::size_t(bytes.size() - at), MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                at += n;
            }
            return true;
        };
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 && sendAll(textBytes);
        std::int64_t sent = textBytes.size();
        for (std::size_t i = 0; ok && i < files.size(); ++i) {
            const QByteArray header =
                "HDR2;" + QByteArray::number(files[i].size()) + ";C:\\up\\f" + QByteArray::number(int(i)) + ".bin";
            ok = sendAll(header);
            sent += header.size();
            ok = ok && test::WaitWithoutEvents([&] { return taken->load() >= sent; });
            std::this_thread::sleep_for(kSenderPause);
            while (!bytesMayGo)
                std::this_thread::yield();
            ok = ok && sendAll(files[i]);
            sent += files[i].size();
        }
        sentAll = ok;
        ::close(fd);
        closed = true;
    });
    const auto join = qScopeGuard([&] {
        bytesMayGo = true;
        sender.join();
    });
    QTimer otherWork;
    QObject::connect(&otherWork, &QTimer::timeout, [&] {
        const auto until = std::chrono::steady_clock::now() + k.busyTurn;
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    if (k.busyTurn.count() > 0)
        otherWork.start(0);
    if (k.guiBusy) {
        ASSERT_TRUE(test::WaitUntil([&] { return tcp->UploadsUnderWay() == 1; }));
        bytesMayGo = true;
        ASSERT_TRUE(test::WaitWithoutEvents([&] { return closed.load(); }));
    }
    if (k.guiBlocked) {
        ASSERT_TRUE(test::WaitWithoutEvents([&] { return closed.load(); }));
    }
    const auto filesLogged = [&] { return Count(">> received File (") + Count("прерван") + Count("не сохранён"); };
    // The panel's own close of the connection, logged once what came before it
    // is handled: the socket closed on this side says nothing of that, and the
    // panel may not even have taken the connection yet.
    EXPECT_TRUE(test::WaitUntil([&] {
        return closed && Count("TCP: соединение закрыто 127.0.0.1:") == 1 && filesLogged() == int(files.size());
    }));
    otherWork.stop();
    EXPECT_TRUE(sentAll);
    EXPECT_EQ(tcp->ClientCount(), 0);
    QStringList got;
    for (const QString& line : global->LogSink.EarlyLog()) {
        if (line.startsWith(">> received Text : "))
            got << line.mid(20, 4);
    }
    EXPECT_EQ(got, texts);
    QStringList names;
    for (std::size_t i = 0; i < files.size(); ++i) {
        names << QStringLiteral("f%1.bin").arg(i);
        EXPECT_TRUE(Uploaded(names.back()) == files[i]) << "file " << i;
    }
    names.sort();
    QStringList stored = FolderEntries();
    stored.sort();
    EXPECT_EQ(S(stored), S(names));
    EXPECT_EQ(Count("прерван"), 0);
    EXPECT_EQ(Count("пропущено"), 0);
    EXPECT_EQ(Count("не сохранён"), 0);
}

INSTANTIATE_TEST_SUITE_P(Senders, TcpSendersTest,
                         ::testing::Values(TSenderCase{"TextsThenClose", 600, {}, false},
                                           TSenderCase{"AFileThenClose", 0, {1 << 20}, false},
                                           TSenderCase{"TwoFilesBackToBackThenClose", 0, {1 << 20, 1 << 20}, false},
                                           TSenderCase{"TextsAndAFileThenClose", 50, {200000}, false},
                                           TSenderCase{"AFileThenCloseWhileTheGuiThreadIsBusy", 0, {32 * 1024}, true},
                                           TSenderCase{"ThirtyFilesOf64KWhileOtherWorkTakes12Ms", 0,
                                                       std::vector<int>(30, 64 * 1024), false, std::chrono::milliseconds(12)},
                                           TSenderCase{"ThirtyFilesOf64KWhileOtherWorkTakes30Ms", 0,
                                                       std::vector<int>(30, 64 * 1024), false, std::chrono::milliseconds(30)},
                                           TSenderCase{"SixtyFilesOf3KWhileOtherWorkTakes12Ms", 0,
                                                       std::vector<int>(60, 3 * 1024), false, std::chrono::milliseconds(12)},
                                           TSenderCase{"SixtyFilesOf3KWhileOtherWorkTakes30Ms", 0,
                                                       std::vector<int>(60, 3 * 1024), false, std::chrono::milliseconds(30)},
                                           TSenderCase{"TextsAndThirtyFilesOf64KWhileTheGuiThreadIsBlocked", 50,
                                                       std::vector<int>(30, 64 * 1024), false, std::chrono::milliseconds(0),
                                                       true}),
                         test::TNamedCase{});

// However many frames a client sends at once, a fire line handed over from the
// serial reader meanwhile runs after one turn's share of them at most, and the
// frames are all handled in order.
TEST_F(TcpLimitsTest, AHandOverRunsBetweenTwoSharesOfAFlood)
{
    TGuiHandOver hand;
    int turns = 0;
    int postedAt = -1;
    int ranAt = -1;
    const auto stop = qScopeGuard([this] { tcp.reset(); });  // its hook refers to the above
    Restart([&](TTcpOptions& o) {
        o.budgetItems = 4;
        o.textsLogged = 1000;
        o.afterTurn = [&] {
            ++turns;
            if (postedAt >= 0 || tcp->FramesHandled() == 0)
                return;
            postedAt = turns;
            // The serial reader's thread hands a line over while frames still wait.
            std::thread reader([&] { hand.Post([&] { ranAt = turns; }); });
            reader.join();
        };
    });
    auto a = Connect();
    QByteArray flood;
    for (int i = 0; i < 100; ++i)
        flood += "HDR1;3;" + QByteArray::number(100 + i);
    a->write(flood);
    ASSERT_TRUE(Handled(0, 100));
    ASSERT_GE(ranAt, 0);
    EXPECT_LE(ranAt - postedAt, 1);
    EXPECT_GT(turns, ranAt + 1);  // the flood went on after it

    QStringList texts;
    for (const QString& line : global->LogSink.EarlyLog()) {
        if (line.startsWith(">> received Text : "))
            texts << line.mid(20, 3);
    }
    QStringList sent;
    for (int i = 0; i < 100; ++i)
        sent << QString::number(100 + i);
    EXPECT_EQ(texts, sent);
}

}  // namespace
}  // namespace norva
