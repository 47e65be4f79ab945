/*
 * Runs the link watcher with a 2 ms poll against carrier files in a temporary root and checks what
 * it raises when they change. A test writes the files, starts the watcher, then waits until an
 * expected event shows up in the rig's recorded calls. Only then does it compare the full lists of
 * events, indicator colours and log lines, so an extra or repeated entry fails too.
 */
#include "devices/network_state_read_thread.h"

#include "support/null_main_form.h"
#include "support/qt_print.h"
#include "udp_rig.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::S;

class TLinkForm : public test::TNullMainForm {
public:
    void SetLinkIndicatorColor(int link, std::uint32_t color) override
    {
        // Pads the colour to six hex digits, so 0xff is recorded as "0000ff" and 0x8000 as
        // "008000".
        colors << QStringLiteral("link%1 %2").arg(link).arg(color, 6, 16, QChar(u'0'));
    }
    QStringList colors;
};

// The link events reach the recorder of the UDP rig's panel; the carrier files
// lie under its root.
class LinkWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { rig.global->MainForm = &form; }
    void TearDown() override
    {
        // The watcher must stop before MainForm is cleared, since it reports to that form while
        // running. It is null if the test never called Start.
        if (watcher)
            watcher->Stop();
        rig.global->MainForm = nullptr;
    }

    void Carrier(const char* port, const QByteArray& text)
    {
        rig.root.WriteFile(rig.root.Under(QStringLiteral("/sys/class/net/%1/carrier").arg(port)), text);
    }
    void Start()
    {
        watcher = std::make_unique<TNetworkStateReadThread>(*rig.global, 2ms);
        watcher->Start();
    }
    bool Saw(const QString& call)
    {
        // Matches a whole recorded entry, not a part of one.
        return test::WaitUntil([&] { return rig.calls.contains(call); });
    }
    QStringList LogLines(const char* prefix) const
    {
        QStringList out;
        for (const QString& line : rig.global->LogSink.EarlyLog()) {
            if (line.startsWith(QLatin1String(prefix)))
                out << line;
        }
        return out;
    }

    test::TUdpRig rig;
    TLinkForm form;
    std::unique_ptr<TNetworkStateReadThread> watcher;
};

TEST_F(LinkWatcherTest, LinkDownAtStartRaisesItsEventUpRaisesNothing)
{
    Carrier("eth0", "0\n");
    Carrier("eth1", "1\n");
    Start();
    // The А here is the Cyrillic letter while B is Latin; retyping it in Latin would break the
    // match.
    ASSERT_TRUE(Saw("event 62 ethPort=А"));
    EXPECT_EQ(S(rig.calls), "event 62 ethPort=А");
    EXPECT_EQ(S(form.colors), "link0 0000ff");
    EXPECT_EQ(S(LogLines("eth")), "eth0'false'");
}

TEST_F(LinkWatcherTest, UnplugAndReplug)
{
    Carrier("eth0", "1\n");
    Carrier("eth1", "1\n");
    Start();
    Carrier("eth1", "0\n");
    // Each change is awaited before the next write, otherwise a state could come and go between
    // two polls unseen.
    ASSERT_TRUE(Saw("event 64 ethPort=B"));
    Carrier("eth1", "1\n");
    ASSERT_TRUE(Saw("event 65 ethPort=B"));
    Carrier("eth0", "0\n");
    ASSERT_TRUE(Saw("event 62 ethPort=А"));
    Carrier("eth0", "1\n");
    ASSERT_TRUE(Saw("event 63 ethPort=А"));
    EXPECT_EQ(S(rig.calls), "event 64 ethPort=B | event 65 ethPort=B | event 62 ethPort=А | event 63 ethPort=А");
    EXPECT_EQ(S(form.colors), "link1 0000ff | link1 008000 | link0 0000ff | link0 008000");
    EXPECT_EQ(S(LogLines("eth")), "eth1:'false' | eth1:'true' | eth0'false' | eth0'true'");
}

// eth0 serves as the marker: once its change is seen, eth1 was polled too.
TEST_F(LinkWatcherTest, BlockedPortChangesNothing)
{
    rig.root.WriteFile(rig.root.Under("/norva/norva.ini"), "[BlockCheckEth2]\nblocked=1\n");
    Carrier("eth0", "0\n");
    Carrier("eth1", "0\n");
    Start();
    ASSERT_TRUE(Saw("event 62 ethPort=А"));
    Carrier("eth0", "1\n");
    ASSERT_TRUE(Saw("event 63 ethPort=А"));
    EXPECT_EQ(S(rig.calls), "event 62 ethPort=А | event 63 ethPort=А");
    EXPECT_EQ(S(form.colors), "link0 0000ff | link0 008000");
    // The blocked port still counts as up although its carrier file holds 0.
    EXPECT_TRUE(watcher->Up(1));
}

TEST_F(LinkWatcherTest, MissingFileIsSkippedUnreadableCountsAsDown)
{
    // A directory takes the place of the file, so the path exists but opening it for reading
    // fails.
    QDir().mkpath(rig.root.Under("/sys/class/net/eth1/carrier"));  // there, but cannot be read
    Start();
    ASSERT_TRUE(Saw("event 64 ethPort=B"));
    Carrier("eth0", "0\n");  // appears later
    ASSERT_TRUE(Saw("event 62 ethPort=А"));
    EXPECT_EQ(S(rig.calls), "event 64 ethPort=B | event 62 ethPort=А");
}

TEST_F(LinkWatcherTest, StopsPromptlyAndRaisesNothingAfter)
{
    Carrier("eth0", "1\n");
    Start();
    watcher->Stop();
    Carrier("eth0", "0\n");
    // Delivers anything still queued for this thread, so a late event would show in the calls.
    QCoreApplication::processEvents();
    EXPECT_EQ(S(rig.calls), "");
}

}  // namespace
}  // namespace norva
