// A co-processor that stops reading its port for ten seconds while the panel
// keeps working: CAN lines, LED lists and an SMS to send, frames coming in.
// The GUI thread must stay free, incoming frames must reach the engine, and
// once the port drains the kept lines leave in order while stale CAN commands
// are reported instead of sent late.

#include "core/aliase.h"
#include "core/core.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/gsm_manager.h"
#include "devices/led_manager.h"
#include "devices/new_can_manager.h"
#include "devices/rs_manager.h"
#include "support/fd_read.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// A GUI thread that waits on the stuck port stops at every write it makes: for
// the whole stall, or a second a write when the write has a time-out, which
// with a line every 100 ms is most of the stall. One that does not wait can
// still miss its timer for over half a second on a busy machine or under
// ThreadSanitizer. So the test bounds the time lost in gaps of a second or so,
// and the longest one, far above what a free GUI thread shows.
constexpr qint64 kLongGapMs = 900;
constexpr qint64 kLongestGuiBlockMs = 3000;

// The port as a pseudo-terminal whose master end (the co-processor) stops reading.
class TStuckPort {
public:
    explicit TStuckPort(const QString& linkPath)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        name_ = QString::fromLocal8Bit(::ptsname(master_));
        slave_ = ::open(QFile::encodeName(name_).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        termios tio{};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        ok_ = slave_ >= 0 && QFile::link(name_, linkPath);
    }
    ~TStuckPort()
    {
        ::close(slave_);
        ::close(master_);
    }
    TStuckPort(const TStuckPort&) = delete;
    TStuckPort& operator=(const TStuckPort&) = delete;

    bool Ok() const { return ok_; }

    // Fills the way to the co-processor, which reads nothing from now on. The
    // kernel moves bytes on into the master's line buffer behind our back, so
    // the filling goes on until that buffer is full and nothing more fits.
    void Fill()
    {
        WaitUntil([&] {
            const bool tookSome = FillOnce();
            int queued = 0;
            ::ioctl(master_, FIONREAD, &queued);
            return !tookSome && queued >= 4095;
        });
    }
    // The co-processor reads again: everything that reached it so far.
    QByteArray Drain()
    {
        test::AppendAvailable(master_, received_);
        return received_;
    }
    bool Send(const QByteArray& line) { return ::write(master_, line.constData(), size_t(line.size())) == line.size(); }

private:
    bool FillOnce()
    {
        const QByteArray junk(512, 'j');
        bool took = false;
        // Big writes first, then single bytes for the room they leave.
        while (::write(slave_, junk.constData(), size_t(junk.size())) > 0)
            took = true;
        while (::write(slave_, "j", 1) > 0)
            took = true;
        return took;
    }

    int master_ = -1;
    int slave_ = -1;
    QString name_;
    QByteArray received_;
    bool ok_ = false;
};

class TStuckPortFactory : public IManagerFactory {
public:
    explicit TStuckPortFactory(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        switch (slot) {
        case TSlot::Rs:
            return std::make_unique<TRsManager>(global_, 50ms);
        case TSlot::NewCan:
            return std::make_unique<TNEWCanManager>(global_);
        case TSlot::Led:
            return std::make_unique<TLedManager>(global_, registry);
        case TSlot::Gsm: {
            TGsmTimings timings;
            timings.retrySpacing = 500ms;
            return std::make_unique<TGsmManager>(global_, &registry, timings);
        }
        default:
            return nullptr;
        }
    }

private:
    TGlobal& global_;
};

// The CAN lines that reached the port, in the order they arrived.
QList<int> CanNumbers(const QByteArray& wire)
{
    QList<int> numbers;
    static const QRegularExpression line(QStringLiteral("eCAFE(\\d{5})\\r"));
    auto it = line.globalMatch(QString::fromLatin1(wire));
    while (it.hasNext())
        numbers << it.next().captured(1).toInt();
    return numbers;
}

TEST(StuckPortTest, GuiThreadStaysFreeAndKeptLinesLeaveInOrderOnceThePortDrains)
{
    test::TTempRoot root;
    test::TRecordingRunner runner;
    QDir().mkpath(root.Under("/dev"));
    TStuckPort port(root.Under("/dev/ttyUSB0"));
    ASSERT_TRUE(port.Ok());
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    global.BoardType = 4;  // the panel board on the USB adapter: LED lines, raw PDU writes
    global.EventContext = std::make_unique<TAliase>();
    global.Core = std::make_unique<TCore>(global);
    TStuckPortFactory factory(global);
    global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
    auto* rs = global.ManagerDispatcher->Get<TRsManager>(TSlot::Rs);
    auto* can = global.ManagerDispatcher->Get<TNEWCanManager>(TSlot::NewCan);
    auto* led = global.ManagerDispatcher->Get<TLedManager>(TSlot::Led);
    auto* gsm = global.ManagerDispatcher->Get<TGsmManager>(TSlot::Gsm);
    ASSERT_TRUE(rs && can && led && gsm);
    can->SetMaxLineAge(3s);
    ASSERT_TRUE(WaitUntil([&] { return rs->WaitingLines() == 0; }));  // start-up lines gone

    port.Fill();
    ASSERT_TRUE(gsm->Sender()->QueueSms(QStringLiteral("79002223344"), QStringLiteral("Пожар")));

    // The probe: the longest time the GUI thread did not get round to a 10 ms timer.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    qint64 lostInLongGaps = 0;
    QTimer probe;
    probe.setInterval(10ms);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        longestGap = std::max(longestGap, gap);
        if (gap > kLongGapMs)
            lostInLongGaps += gap;
    });
    int frames = 0;
    int canLines = 0;
    bool ledsOn = false;
    QTimer work;
    work.setInterval(100ms);
    QObject::connect(&work, &QTimer::timeout, [&] {
        if (port.Send(QStringLiteral("e%1\r").arg(frames, 8, 10, QLatin1Char('0')).toLatin1()))
            ++frames;
        can->HandleMessage(Code(TNewCanCode::Send), QStringLiteral("eCAFE%1").arg(canLines++, 5, 10, QLatin1Char('0')));
        if (canLines % 10 == 0) {
            ledsOn = canLines % 20 != 0;
            led->HandleMessage(Code(ledsOn ? TLedCode::On : TLedCode::Off), QStringLiteral("1-14"));
            can->WakeTxTimer();  // the main window's 1 s clock
        }
    });
    sinceTick.start();
    probe.start();
    work.start();
    QElapsedTimer stuck;
    stuck.start();
    ASSERT_TRUE(WaitUntil([&] { return stuck.elapsed() >= 10000; }));
    work.stop();
    probe.stop();
    std::fprintf(stderr, "stuck port: longest GUI-thread block %lld ms, %lld ms in gaps over %lld ms, over %lld ms\n",
                 longestGap, lostInLongGaps, kLongGapMs, stuck.elapsed());
    ::testing::Test::RecordProperty("longest_gui_block_ms", int(longestGap));

    EXPECT_LE(longestGap, kLongestGuiBlockMs) << "the GUI thread was blocked";
    EXPECT_LT(lostInLongGaps, stuck.elapsed() / 2) << "the GUI thread was blocked again and again";
    EXPECT_TRUE(rs->PortStalled());
    ASSERT_TRUE(WaitUntil([&] { return int(global.Core->ReceivedLines().size()) == frames; }));
    EXPECT_GE(frames, 90);
    // The SMS waited for the link; a try it never made does not count.
    EXPECT_EQ(gsm->Sender()->Attempts(), 0);
    EXPECT_EQ(gsm->Sender()->QueuedSms().size(), 1);
    const QStringList& log = global.LogSink.EarlyLog();
    EXPECT_EQ(log.filter(QStringLiteral("Порт /dev/ttyUSB0 не принимает данные")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("строки CAN не переданы за 3 с и отбрасываются")).size(), 1);

    // The co-processor reads again.
    const int lastCan = canLines - 1;
    // An LED is a state: of the lists that waited, its newest state leaves,
    // in its turn among the frames.
    const QByteArray lastLed = ledsOn ? "LEDE=1\r" : "LEDE=0\r";
    ASSERT_TRUE(WaitUntil([&] {
        can->WakeTxTimer();
        const QByteArray drained = port.Drain();
        const QList<int> sent = CanNumbers(drained);
        return !sent.isEmpty() && sent.last() == lastCan && drained.contains(lastLed);
    }));
    const QByteArray wire = port.Drain();
    const QList<int> sent = CanNumbers(wire);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end())) << wire.toStdString();
    EXPECT_LT(sent.size(), canLines) << "stale lines were sent late";
    // The kept ones are the newest, without a gap.
    const int kept = int(std::find_if(sent.rbegin(), sent.rend(), [&](int n) { return n < lastCan - 40; }) - sent.rbegin());
    EXPECT_GT(kept, 0);
    for (int i = int(sent.size()) - kept; i + 1 < sent.size(); ++i)
        EXPECT_EQ(sent[i] + 1, sent[i + 1]);
    EXPECT_TRUE(wire.contains(lastLed)) << wire.toStdString();
    EXPECT_EQ(wire.lastIndexOf("LEDE="), wire.lastIndexOf(lastLed)) << wire.toStdString();
    ASSERT_TRUE(WaitUntil([&] {
        return global.LogSink.EarlyLog().filter(QStringLiteral("снова передаются, отброшено устаревших строк: ")).size() == 1 &&
               global.LogSink.EarlyLog().filter(QStringLiteral("Порт /dev/ttyUSB0 снова принимает данные")).size() == 1;
    }));

    // The SMS goes on once the port takes lines again.
    ASSERT_TRUE(WaitUntil([&] { return port.Drain().contains("gAT+CMGS="); }));
    ASSERT_TRUE(port.Send("g> \r"));
    ASSERT_TRUE(WaitUntil([&] { return port.Drain().contains('\x1A'); }));
    ASSERT_TRUE(port.Send("gOK\r"));
    EXPECT_TRUE(WaitUntil([&] { return gsm->Sender()->QueuedSms().isEmpty(); }));

    global.ManagerDispatcher.reset();
}

}  // namespace
}  // namespace norva
