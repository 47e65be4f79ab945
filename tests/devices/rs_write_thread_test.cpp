#include "devices/rs_write_thread.h"

#include "global_rig.h"

#include "core/global.h"
#include "support/qt_print.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// The port as a named pipe the test reads, with room for one page only, so
// the test decides when the port takes nothing.
class TPipePort {
public:
    explicit TPipePort(QString path) : path_(std::move(path))
    {
        if (::mkfifo(QFile::encodeName(path_).constData(), 0600) != 0)
            return;
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ::fcntl(fd_, F_SETPIPE_SZ, 4096);
    }
    ~TPipePort() { Remove(); }
    TPipePort(const TPipePort&) = delete;
    TPipePort& operator=(const TPipePort&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // The port's name goes away; the writer still holds it open.
    void Remove()
    {
        QFile::remove(path_);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    QByteArray Read()
    {
        char buffer[4096];
        ssize_t n;
        while (fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0)
            got_.append(buffer, n);
        return got_;
    }

private:
    QString path_;
    int fd_ = -1;
    QByteArray got_;
};

class RsWriteThreadTest : public ::testing::Test, public test::TGlobalRig {
protected:
    RsWriteThreadTest()
    {
        QDir().mkpath(root.Under("/dev"));
        // As the program does: a pipe port whose reader went away answers EPIPE.
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~RsWriteThreadTest() override { writer.reset(); }

    void Start() { writer = std::make_unique<TRsWriteThread>(global, Port(), QStringLiteral("/dev/ttyUSB0"), 10ms); }
    QString Port() const { return root.Under("/dev/ttyUSB0"); }

    std::unique_ptr<TRsWriteThread> writer;
};

TEST_F(RsWriteThreadTest, LinesThatWaitedForAFullPortLeaveInOrder)
{
    auto port = std::make_unique<TPipePort>(Port());
    ASSERT_TRUE(port->Ok());
    Start();
    const QByteArray filler(4096, 'f');
    ASSERT_TRUE(writer->Put(filler));
    ASSERT_TRUE(writer->Put("LED1=1\r"));
    ASSERT_TRUE(WaitUntil([&] { return writer->Stalled(); }));
    ASSERT_TRUE(writer->Put("PCN2=0\r"));
    EXPECT_EQ(writer->Waiting(), 2);
    EXPECT_FALSE(writer->Put(QByteArray(TRsWriteThread::kBufferLimit, 'x')));

    ASSERT_TRUE(WaitUntil([&] { return port->Read().endsWith("PCN2=0\r"); }));
    EXPECT_EQ(port->Read(), filler + "LED1=1\rPCN2=0\r");
    ASSERT_TRUE(WaitUntil([&] { return !Log(QStringLiteral("снова принимает данные")).isEmpty(); }));
    EXPECT_EQ(Log(QStringLiteral("Порт /dev/ttyUSB0")),
              QStringList({"Порт /dev/ttyUSB0 не принимает данные: строки ждут в буфере отправки",
                           "Порт /dev/ttyUSB0 снова принимает данные: строк ждали в буфере: 2, "
                           "не принято (буфер полон): 1"}));
}

// A line given up part-way leaves its first part in the co-processor: the
// next line starts with a CR, so that part cannot spoil it.
TEST_F(RsWriteThreadTest, AfterALineGivenUpPartWayTheNextStartsWithACr)
{
    auto port = std::make_unique<TPipePort>(Port());
    ASSERT_TRUE(port->Ok());
    Start();
    ASSERT_TRUE(writer->Put(QByteArray(6000, 'x') + '\r'));
    ASSERT_TRUE(WaitUntil([&] { return writer->Stalled(); }));
    port->Remove();  // the adapter is pulled out with the line half written
    ASSERT_TRUE(WaitUntil([&] { return writer->Waiting() == 0; }));

    port.reset();
    port = std::make_unique<TPipePort>(Port());
    ASSERT_TRUE(port->Ok());
    ASSERT_TRUE(writer->Put("LED1=1\r"));
    ASSERT_TRUE(writer->Put("LED2=1\r"));
    ASSERT_TRUE(WaitUntil([&] { return port->Read().endsWith("LED2=1\r"); }));
    EXPECT_EQ(port->Read(), QByteArray("\rLED1=1\rLED2=1\r"));
}

TEST_F(RsWriteThreadTest, APortThatCannotBeOpenedIsLoggedOnceAndItsLinesWait)
{
    Start();
    // No reader on the pipe: opening it for writing fails until one comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Port()).constData(), 0600), 0);
    ASSERT_TRUE(writer->Put("gON\r"));
    ASSERT_TRUE(WaitUntil([&] { return !Log(QStringLiteral("Ошибка записи в /dev/ttyUSB0")).isEmpty(); }));
    ASSERT_TRUE(QFile::remove(Port()));
    auto port = std::make_unique<TPipePort>(Port());
    ASSERT_TRUE(port->Ok());
    ASSERT_TRUE(WaitUntil([&] { return port->Read() == "gON\r"; }));
    ASSERT_TRUE(WaitUntil([&] { return !Log(QStringLiteral("Запись в /dev/ttyUSB0 восстановлена")).isEmpty(); }));
    EXPECT_EQ(Log(QStringLiteral("Ошибка записи в /dev/ttyUSB0")).size(), 1);
}

TEST_F(RsWriteThreadTest, LinesLeftAtShutdownAreCounted)
{
    auto port = std::make_unique<TPipePort>(Port());
    ASSERT_TRUE(port->Ok());
    Start();
    ASSERT_TRUE(writer->Put(QByteArray(4096, 'f')));
    ASSERT_TRUE(writer->Put("LED1=1\r"));
    ASSERT_TRUE(writer->Put("LED2=1\r"));
    ASSERT_TRUE(WaitUntil([&] { return writer->Stalled(); }));
    writer->Stop();
    EXPECT_EQ(Log(QStringLiteral("при остановке")),
              QStringList{QStringLiteral("Порт /dev/ttyUSB0: при остановке не записано строк: 2")});
    EXPECT_FALSE(writer->Put("LED3=1\r"));
}

}  // namespace
}  // namespace norva
