#include "core/remote_send_share.h"

#include "core/command_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace norva {
namespace {

constexpr int kShare = 100;

struct TReserve {
    const char* client;
    int lines;
    bool taken;
};

struct TShareCase {
    const char* name;
    std::vector<TReserve> steps;  // in order; each checked
};

class RemoteSendShareTest : public ::testing::TestWithParam<TShareCase> {};

TEST_P(RemoteSendShareTest, EachClientHoldsItsPart)
{
    TRemoteSendShare share(kShare);
    int refused = 0;
    for (const TReserve& step : GetParam().steps) {
        EXPECT_EQ(share.Reserve(QString::fromLatin1(step.client), step.lines), step.taken)
            << step.client << " " << step.lines;
        refused += step.taken ? 0 : 1;
    }
    EXPECT_EQ(share.TakeRefused(), refused);
    int held = 0;
    for (const char* client : {"a", "b", "c", "d"})
        held += share.HeldBy(QString::fromLatin1(client));
    EXPECT_EQ(share.Held(), held);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteSendShareTest,
    ::testing::Values(
        TShareCase{"ALoneClientHoldsTheWholeShareAndNoMore", {{"a", kShare, true}, {"a", 1, false}}},
        TShareCase{"AClientHoldingNothingGetsInBesideAFullShare",
                   {{"a", kShare, true}, {"b", 16, true}, {"c", 16, true}, {"b", 17, true}, {"b", 1, false}}},
        TShareCase{"ClientsThatHoldLinesAreHeldToTheirPart",
                   {{"a", 10, true}, {"b", 10, true}, {"a", 40, true}, {"a", 1, false}, {"b", 40, true},
                    {"b", 1, false}}},
        TShareCase{"PastTwiceTheShareNobodyGetsIn",
                   {{"a", kShare, true}, {"b", kShare - 10, true}, {"c", 11, false}, {"c", 10, true}, {"d", 1, false}}},
        TShareCase{"ARequestLargerThanTheShareNeverFits", {{"a", kShare + 1, false}, {"a", kShare, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteSendShareRelease, LinesGoBackToTheirClientAndAnEmptiedClientIsIdleAgain)
{
    TRemoteSendShare share(kShare);
    ASSERT_TRUE(share.Reserve(QStringLiteral("a"), kShare));
    ASSERT_TRUE(share.Reserve(QStringLiteral("b"), 5));
    EXPECT_EQ(share.Clients(), 2);
    share.Release(QStringLiteral("b"), 5);
    share.Release(QStringLiteral("nobody"), 3);  // nothing held: nothing changes
    EXPECT_EQ(share.Clients(), 1);
    EXPECT_EQ(share.Held(), kShare);
    share.Release(QStringLiteral("a"), kShare + 7);  // never below nothing
    EXPECT_EQ(share.Held(), 0);
    EXPECT_EQ(share.Clients(), 0);
}

// The send queue at its pace (one line a 10 ms step, oldest first) while
// `flooders` clients each ask for one line after another as fast as they are
// answered, and every second another client asks for a zone reset (16 lines)
// every step until it is taken: however many flood, it waits no longer than
// about a second, not until the flooders' backlog has left.
class RemoteSendShareFairness : public ::testing::TestWithParam<int> {};

TEST_P(RemoteSendShareFairness, AZoneResetOfAnotherClientIsTakenWithinASecond)
{
    const int flooders = GetParam();
    TRemoteSendShare share;
    std::deque<QString> queue;  // whose line waits, oldest first
    int zoneClient = 0;
    int waitingSince = -1;  // the step the current zone reset was first asked
    int longestRefusal = 0;
    int zoneResets = 0;
    for (int step = 0; step < 6000; ++step) {  // a minute
        for (int f = 0; f < flooders; ++f) {
            const QString client = QStringLiteral("flooder %1").arg(f);
            for (int k = 0; k < 20 && share.Reserve(client, 1); ++k)
                queue.push_back(client);
        }
        if (step % 100 == 50 && waitingSince < 0)
            waitingSince = step;
        if (waitingSince >= 0) {
            const QString client = QStringLiteral("zone %1").arg(zoneClient);
            if (share.Reserve(client, CommandLines(TCommandKind::ZoneCommand))) {
                queue.insert(queue.end(), CommandLines(TCommandKind::ZoneCommand), client);
                longestRefusal = std::max(longestRefusal, step - waitingSince);
                waitingSince = -1;
                ++zoneClient;
                ++zoneResets;
            }
        }
        if (!queue.empty()) {
            share.Release(queue.front(), 1);
            queue.pop_front();
        }
        ASSERT_LE(share.Held(), share.Bound());
    }
    if (waitingSince >= 0)
        longestRefusal = std::max(longestRefusal, 6000 - waitingSince);
    EXPECT_LE(longestRefusal, 100) << "steps of 10 ms";
    EXPECT_GE(zoneResets, 59);
}

INSTANTIATE_TEST_SUITE_P(Flooders, RemoteSendShareFairness, ::testing::Values(1, 4, 31),
                         [](const auto& info) { return std::to_string(info.param) + "Clients"; });

}  // namespace
}  // namespace norva
