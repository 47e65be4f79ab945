/*
 * Runs real system commands through the process runner and checks the result it returns, together
 * with the lines it passes to its log callback.
 */
#include "core/command_runner.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

class ProcessRunnerTest : public ::testing::Test {
protected:
    QStringList logged;
    // The callback writes to logged, which is declared first and so outlives the runner.
    TProcessRunner runner{[this](const QString& line) { logged << line; }};
};

// printf repeats its format for each argument, so the output shows where one ends; a shell would
// have run $(id) and split at the semicolon.
TEST_F(ProcessRunnerTest, PassesArgumentsAsIsWithoutAShell)
{
    const TCommandResult r = runner.Run({"printf", "%s|", "a b", "$(id)", ";", "\"q\""});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "a b|$(id)|;|\"q\"|");
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(ProcessRunnerTest, OutputIsStandardOutputOnly)
{
    EXPECT_EQ(RunCommandOutput(runner, {"sh", "-c", "echo out; echo err >&2; exit 3"}), "out\n");
    EXPECT_EQ(runner.Run({"sh", "-c", "exit 3"}).exitCode, 3);
}

TEST_F(ProcessRunnerTest, MissingProgramIsReportedNotThrown)
{
    const TCommandResult r = runner.Run({"/nonexistent/program", "x"});
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.error.isEmpty());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.front().contains("/nonexistent/program"));
    // The helper turns a failed start into empty output.
    EXPECT_EQ(RunCommandOutput(runner, {"/nonexistent/program"}), "");
    EXPECT_FALSE(runner.Run({}).started);
}

TEST_F(ProcessRunnerTest, HungCommandIsKilledAtTheTimeout)
{
    // The limit must expire well before the 30-second sleep.
    const TCommandResult r = runner.Run({"sleep", "30"}, 200);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.front().contains("sleep 30"));
}

}  // namespace
}  // namespace norva
