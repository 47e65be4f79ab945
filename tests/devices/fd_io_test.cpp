#include "devices/fd_io.h"

#include "support/fd_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace norva {
namespace {

// A non-blocking pipe; the test writes to `in` and reads from `out`.
class FdIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
        capacity_ = ::fcntl(fds_[1], F_GETPIPE_SZ);
        ASSERT_GT(capacity_, 0);
    }
    void TearDown() override
    {
        for (int fd : fds_) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    int In() const { return fds_[1]; }
    int Out() const { return fds_[0]; }
    void CloseOut()
    {
        ::close(fds_[0]);
        fds_[0] = -1;
    }
    void Fill() { ASSERT_EQ(WriteAllBytes(In(), QByteArray(capacity_, 'x'), 0), 0); }

    QByteArray ReadAvailable()
    {
        QByteArray got;
        test::AppendAvailable(Out(), got);
        return got;
    }

    int fds_[2] = {-1, -1};
    int capacity_ = 0;
};

TEST_F(FdIoTest, WritesEveryByteAndAnEmptyTextIsNoError)
{
    EXPECT_EQ(WriteAllBytes(In(), QByteArray(), 0), 0);
    const QByteArray text = QByteArray("LED1\r") + QByteArray(1000, 'a');
    EXPECT_EQ(WriteAllBytes(In(), text, 0), 0);
    EXPECT_EQ(ReadAvailable(), text);
}

TEST_F(FdIoTest, AFullDescriptorIsAStall)
{
    Fill();
    // Without a wait the write is given up at once, with one it is given up
    // when the reader takes nothing meanwhile.
    EXPECT_EQ(WriteAllBytes(In(), "k1", 0), EAGAIN);
    EXPECT_EQ(WriteAllBytes(In(), "k1", 1), EAGAIN);
    EXPECT_EQ(ReadAvailable().size(), capacity_);
}

TEST_F(FdIoTest, AStallEndsWhenTheReaderTakesBytesAndTheRestFollows)
{
    Fill();
    const QByteArray tail(3 * capacity_ / 2, 'y');
    QByteArray got;
    std::thread reader([&] {
        while (got.size() < capacity_ + tail.size()) {
            const QByteArray more = ReadAvailable();
            got += more;
            if (more.isEmpty())
                std::this_thread::yield();
        }
    });
    // The bound only keeps a broken build from hanging.
    const int error = WriteAllBytes(In(), tail, 60000);
    reader.join();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(got, QByteArray(capacity_, 'x') + tail);
}

TEST_F(FdIoTest, OtherErrorsAreAnsweredAsTheyCame)
{
    EXPECT_EQ(WriteAllBytes(-1, "k1", 0), EBADF);

    // With nobody reading: EPIPE, and SIGPIPE must not end the test program.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
    CloseOut();
    EXPECT_EQ(WriteAllBytes(In(), "k1", 0), EPIPE);
    ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
}  // namespace norva
