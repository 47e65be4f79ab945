#include "devices/tcp_manager.h"

#include "core/global.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <memory>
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
        client.write("HDR2;" + QByteArray::number(size) + ';' + path);
        EXPECT_TRUE(test::WaitUntil([&] { return tcp->UploadsUnderWay() > before; }));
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
    std::chrono::steady_clock::time_point Now() const override { return now; }
    std::chrono::steady_clock::time_point now{};
};

class TcpLimitsTest : public TcpManagerTest {
protected:
    void SetUp() override
    {
        TcpManagerTest::SetUp();
        TTcpOptions options;
        options.port = 0;
        options.clock = &clock;
        options.sweepPeriod = std::chrono::hours(1);  // the test sweeps
        tcp = std::make_unique<TTcpManager>(*global, options);
        ASSERT_TRUE(tcp->Hosted());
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
};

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
    a->write("abc");
    EXPECT_TRUE(test::WaitUntil([&] { return tcp->UploadsUnderWay() == 1 && a->bytesToWrite() == 0; }));
    test::WaitUntil([] { return false; }, std::chrono::milliseconds(100));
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

}  // namespace
}  // namespace norva
