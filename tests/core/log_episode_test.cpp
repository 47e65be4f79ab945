/*
 * Checks that a run of failures is reduced to two log lines, the text of the first failure and a
 * closing line with the count. The episode keeps the count between calls while the log is passed
 * to each call, so a failure can be counted with no log at all. No view is attached, so the lines
 * are read back through EarlyLog.
 */
#include "core/log.h"
#include "core/log_episode.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace norva {
namespace {

TEST(LogEpisodeTest, OneLineAtTheStartAndOneWithTheCountAtTheEnd)
{
    TLog log;
    TLogEpisode episode;
    EXPECT_FALSE(episode.Recover(&log, "порт снова доступен"));  // nothing to end
    for (int i = 0; i < 100; ++i)
        episode.Fail(&log, QStringLiteral("порт недоступен, попытка %1").arg(i));
    EXPECT_EQ(episode.Count(), 100);
    EXPECT_TRUE(episode.Recover(&log, "порт снова доступен"));
    EXPECT_FALSE(episode.Active());

    // A second episode starts afresh.
    EXPECT_TRUE(episode.Fail(&log, "порт недоступен снова"));
    EXPECT_FALSE(episode.Fail(&log, "порт недоступен снова"));
    EXPECT_TRUE(episode.Recover(&log, "ok"));

    EXPECT_EQ(log.EarlyLog(), (QStringList{"порт недоступен, попытка 0", TLogEpisode::EndText("порт снова доступен", 100),
                                           "порт недоступен снова", TLogEpisode::EndText("ok", 2)}));
    EXPECT_TRUE(TLogEpisode::EndText("ok", 2).contains(u'2'));
}

TEST(LogEpisodeTest, FailuresFromSeveralThreadsStartOneEpisode)
{
    TLog log;
    TLogEpisode episode;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The null log leaves these failures counted but unwritten; 4 threads of 250 calls
            // must give 1000, which a lost increment would miss.
            for (int i = 0; i < 250; ++i)
                episode.Fail(nullptr, "сбой");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(episode.Count(), 1000);
    EXPECT_TRUE(episode.Recover(&log, "конец"));
    EXPECT_EQ(log.EarlyLog(), QStringList{TLogEpisode::EndText("конец", 1000)});
}

}  // namespace
}  // namespace norva
