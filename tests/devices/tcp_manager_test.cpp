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

}  // namespace
}  // namespace norva
