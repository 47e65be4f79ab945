/*
 * Runs the serial read path end to end over a pseudo-terminal: bytes written to the master end
 * come out of the linked /dev/ttyUSB0, are cut into lines at each CR and reach a recording manager
 * through the dispatcher. The factory supplies just the two managers this path needs and keeps
 * pointers for the assertions. The fixture prepares the port first, so Start must run before a
 * test looks at either manager.
 */
#include "devices/rs_read_thread.h"

#include "global_rig.h"

#include "core/device_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/rs_manager.h"
#include "support/qt_print.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;
using test::WaitWithoutEvents;

// Slot 16: the receiver of "g" lines, noting on which thread each arrives.
class TReplyReceiver : public TManager, public IGsmReplies {
public:
    TReplyReceiver() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return false; }
    void ParseReply(const QString& text) override
    {
        replies << text;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++offGuiThread;
    }
    QStringList replies;
    int offGuiThread = 0;
};

class TReadThreadFactory : public IManagerFactory {
public:
    explicit TReadThreadFactory(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot == TSlot::Rs) {
            auto made = std::make_unique<TRsManager>(global_, 10ms);
            rs = made.get();
            return made;
        }
        if (slot == TSlot::Gsm) {
            auto made = std::make_unique<TReplyReceiver>();
            gsm = made.get();
            return made;
        }
        return nullptr;
    }
    // Borrowed pointers: CreateManager gives ownership away, so they are null until their slot is
    // requested and must not be used once the dispatcher is gone.
    TRsManager* rs = nullptr;
    TReplyReceiver* gsm = nullptr;

private:
    TGlobal& global_;
};

class RsReadThreadTest : public ::testing::Test, public test::TGlobalRig {
protected:
    RsReadThreadTest()
    {
        // Raw mode stops the terminal layer from turning CR into a newline, echoing input or
        // holding it back, so "gA\r" arrives byte for byte.
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&master_, &slave_, nullptr, &raw, nullptr) == 0) {
            QDir().mkpath(root.Under("/dev"));
            QFile::link(QString::fromLocal8Bit(::ttyname(slave_)), root.Under("/dev/ttyUSB0"));
        }
    }
    ~RsReadThreadTest() override
    {
        // The dispatcher goes first, while the descriptors, the factory and the rig's global that
        // its managers refer to still exist.
        global.ManagerDispatcher.reset();
        ::close(master_);
        ::close(slave_);
    }

    void Start()
    {
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
        ASSERT_NE(factory.rs, nullptr);
        ASSERT_NE(factory.gsm, nullptr);
    }
    void Send(const QByteArray& bytes) { ASSERT_EQ(::write(master_, bytes.constData(), size_t(bytes.size())), bytes.size()); }

    TReadThreadFactory factory{global};
    int master_ = -1;
    int slave_ = -1;
};

TEST_F(RsReadThreadTest, LinesAreRoutedOnTheGuiThreadInTheirOrder)
{
    Start();
    Send("gA\rgB\r");
    Send("gC\r");
    // The wait has to let GUI events run, since the lines are delivered on this very thread.
    ASSERT_TRUE(WaitUntil([&] { return factory.gsm->replies.size() == 3; }));
    EXPECT_EQ(factory.gsm->replies, QStringList({"A", "B", "C"}));
    EXPECT_EQ(factory.gsm->offGuiThread, 0);
}

// At shutdown the GUI thread runs no hand-over any more: the lines the reader
// took from the port and could not hand over are counted, not lost silently.
TEST_F(RsReadThreadTest, LinesNotHandedOverAtShutdownAreCounted)
{
    Start();
    Send("gA\rgB\rgC\r");
    // Events stay blocked here, so the pending hand-over cannot run and gA, gB and gC all remain
    // for Shutdown to count as 3.
    ASSERT_TRUE(WaitWithoutEvents([&] { return factory.rs->ReadThread()->HandOverPending(); }));
    factory.rs->Shutdown();
    EXPECT_TRUE(factory.rs->ReadThread()->isFinished());
    EXPECT_TRUE(factory.gsm->replies.isEmpty());
    EXPECT_EQ(Log(QStringLiteral("при остановке")),
              QStringList{QStringLiteral("Порт /dev/ttyUSB0: при остановке не переданы принятые строки: 3")});
}

}  // namespace
}  // namespace norva
