#include "core/episode.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace norva {
namespace {

using namespace std::chrono_literals;
using TVerdict = TEpisode::TVerdict;

// One step of a case: an item (timed or not, with its amount) and the verdict
// it must get, or an end (at a time or forced) and what it must answer.
struct TStep {
    enum TKind { Item, UntimedItem, EndAt, EndNow } kind;
    std::chrono::milliseconds at{0};
    std::int64_t amount = 1;
    TVerdict verdict = TVerdict::Count;  // for items
    int ended = 0;                       // for ends: the count, 0 when none ended
    std::int64_t endedAmount = 0;
};

TStep Item(std::chrono::milliseconds at, TVerdict verdict, std::int64_t amount = 1)
{
    return {TStep::Item, at, amount, verdict};
}
TStep Untimed(TVerdict verdict, std::int64_t amount = 1) { return {TStep::UntimedItem, 0ms, amount, verdict}; }
TStep EndAt(std::chrono::milliseconds at, int ended, std::optional<std::int64_t> amount = {})
{
    return {TStep::EndAt, at, 1, TVerdict::Count, ended, amount.value_or(ended)};
}
TStep EndNow(int ended, std::optional<std::int64_t> amount = {})
{
    return {TStep::EndNow, 0ms, 1, TVerdict::Count, ended, amount.value_or(ended)};
}

struct TCase {
    std::string name;
    TEpisode episode;
    std::vector<TStep> steps;
};

constexpr auto L = TVerdict::Log;
constexpr auto O = TVerdict::Open;
constexpr auto C = TVerdict::Count;

std::vector<TCase> Cases()
{
    const TEpisode failure;
    const TEpisode quiet(5s);
    return {
        {"NothingRunsNothingEnds", failure, {EndNow(0), EndAt(10s, 0), Untimed(O), EndNow(1), EndNow(0)}},
        {"FailureOpensCountsAndEndsAtRecovery", failure,
         {Untimed(O), Untimed(C), Untimed(C), EndNow(3), Untimed(O), EndNow(1)}},
        // Without a quiet time an end at any time ends it, a clock behind the items included.
        {"NoQuietEndsAtOnce", failure, {Item(10s, O), Item(11s, C), EndAt(1s, 2)}},
        {"QuietEndsOnlyOnceNoItemCame", quiet,
         {Item(0s, O), Item(1s, C), EndAt(5999ms, 0), EndAt(6s, 2), EndAt(20s, 0)}},
        {"EachItemPutsOffTheQuietEnd", quiet,
         {Item(0s, O), Item(4s, C), EndAt(8s, 0), Item(8s, C), EndAt(12s, 0), EndAt(13s, 3)}},
        {"AClockStepBackDoesNotEndItEarly", quiet, {Item(10s, O), EndAt(1s, 0), EndAt(15s, 1)}},
        // A remote client's drops open the episode without putting off its end.
        {"UntimedItemDoesNotPutOffTheQuietEnd", quiet,
         {Item(0s, O), Untimed(C), EndAt(5s, 2), Untimed(O), EndAt(5s, 1)}},
        {"ForcedEndIgnoresTheQuietTime", quiet, {Item(0s, O), Item(1s, C), EndNow(2), EndAt(10s, 0)}},
        {"RateLogsItsShareThenOpens", TEpisode({3, 1s}, 5s),
         {Item(0ms, L), Item(1ms, L), Item(2ms, L), Item(3ms, O), Item(4ms, C), Item(2s, C), EndAt(6999ms, 0),
          EndAt(7s, 3)}},
        {"RateWindowRenews", TEpisode({2, 1s}, 5s),
         {Item(0ms, L), Item(500ms, L), Item(1000ms, L), Item(1200ms, L), Item(1300ms, O)}},
        // The window starts at the first item after the last one ended, not on a grid of seconds.
        {"RateWindowStartsAtItsFirstItem", TEpisode({2, 1s}, 5s),
         {Item(0ms, L), Item(1500ms, L), Item(2100ms, L), Item(2200ms, O)}},
        {"AnEndedEpisodeStartsTheRateAfresh", TEpisode({1, 10s}, 1s),
         {Item(0ms, L), Item(10ms, O), Item(20ms, C), EndAt(1020ms, 2), Item(1030ms, L), Item(1040ms, O)}},
        {"NoRateOpensAtTheFirstItem", TEpisode({0, 1s}, 1s), {Item(0ms, O), Item(1ms, C), EndAt(1001ms, 2)}},
        // The episode's amounts, not those of the items logged in full.
        {"AmountsSumTheEpisodesItems", TEpisode({1, 10s}, 1s),
         {Item(0ms, L, 100), Item(1ms, O, 7), Item(2ms, C, 5), EndAt(1002ms, 2, 12), Item(1003ms, L, 9),
          Item(1004ms, O, 4), EndNow(1, 4)}},
        {"UntimedAmounts", failure, {Untimed(O, 3), Untimed(C, 0), Untimed(C, 40), EndNow(3, 43)}},
    };
}

class EpisodeTest : public testing::TestWithParam<TCase> {};

TEST_P(EpisodeTest, VerdictsAndEnds)
{
    TEpisode episode = GetParam().episode;
    const TEpisode::TTime zero{};
    int running = 0;
    std::int64_t runningAmount = 0;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const TStep& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.kind) {
        case TStep::Item:
        case TStep::UntimedItem: {
            const TVerdict verdict =
                step.kind == TStep::Item ? episode.Note(zero + step.at, step.amount) : episode.Note(step.amount);
            EXPECT_EQ(int(verdict), int(step.verdict));
            if (verdict == TVerdict::Open) {
                running = 1;
                runningAmount = step.amount;
            } else if (verdict == TVerdict::Count) {
                ++running;
                runningAmount += step.amount;
            }
            break;
        }
        case TStep::EndAt:
        case TStep::EndNow: {
            const TEpisode::TEnded ended = step.kind == TStep::EndAt ? episode.End(zero + step.at) : episode.End();
            EXPECT_EQ(bool(ended), step.ended > 0);
            EXPECT_EQ(ended.count, step.ended);
            EXPECT_EQ(ended.amount, step.endedAmount);
            if (ended) {
                running = 0;
                runningAmount = 0;
            }
            break;
        }
        }
        // What it counts so far, between the steps too.
        EXPECT_EQ(episode.Open(), running > 0);
        EXPECT_EQ(episode.Count(), running);
        EXPECT_EQ(episode.Amount(), runningAmount);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EpisodeTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TCase>& info) { return info.param.name; });

// The lines a caller words: each within the rate, the opening once, and the
// opening is made only for the item that opens, so a flood formats nothing.
TEST(EpisodeLogTest, LogsTheDueLineAndMakesTheOpeningOnlyWhenDue)
{
    TEpisode episode({2, 1s}, 5s);
    const TEpisode::TTime zero{};
    QStringList lines;
    int openingsMade = 0;
    const auto log = [&](const QString& line) { lines << line; };
    for (int i = 0; i < 100; ++i) {
        const QString line = QStringLiteral("строка %1").arg(i);
        episode.Note(zero + std::chrono::milliseconds(i), log, line, [&] {
            ++openingsMade;
            return line + QStringLiteral("; следующие только считаются");
        });
    }
    EXPECT_EQ(openingsMade, 1);
    EXPECT_EQ(lines, (QStringList{"строка 0", "строка 1", "строка 2; следующие только считаются"}));
    EXPECT_EQ(episode.End(zero + 5099ms).count, 98);
}

TEST(EpisodeLogTest, OpensAnswersForTheOpeningItemOnly)
{
    TEpisode episode;
    std::vector<bool> opens;
    for (int i = 0; i < 3; ++i)
        opens.push_back(episode.Opens());
    episode.End();
    opens.push_back(episode.Opens(TEpisode::TTime{}));
    EXPECT_EQ(opens, (std::vector<bool>{true, false, false, true}));
}

}  // namespace
}  // namespace norva
