#include "platform/process.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace qm::process {
namespace {

TEST(RunCapture, CollectsBothOutputsAndTheExitCode) {
  auto r = run_capture({.program = "sh", .args = {"-c", "echo out; echo err >&2; exit 3"}, .cwd = std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
}

TEST(RunCapture, StandardInputIsEmptyAndLargeOutputsDoNotBlock) {
  // cat ends at once because its input is /dev/null; 1 MiB on each stream would fill unread pipes.
  auto r = run_capture({.program = "sh",
                        .args = {"-c", "cat; head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2"},
                        .cwd = std::nullopt});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), 1048576u);
  EXPECT_EQ(r->err.size(), 1048576u);
}

TEST(RunCapture, RunsInTheGivenFolderAndReportsAMissingProgram) {
  test::TempDir dir;
  auto r = run_capture({.program = "pwd", .args = {}, .cwd = dir.path()});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, dir.path().string() + "\n");
  auto missing = run_capture({.program = "no-such-program-qm", .args = {}, .cwd = std::nullopt});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(SpawnDetached, ArgumentsAreNotInterpretedByAShellAndTheChildIsReaped) {
  test::TempDir dir;
  const auto out = dir / "args.txt";
  const std::string script = "printf '%s\\n' \"$@\" > '" + out.string() + "'";
  auto pid = spawn_detached({.program = "sh", .args = {"-c", script, "sh", "a b", "$(touch x)", ";ls"}, .cwd = dir.path()});
  ASSERT_TRUE(pid);
  // The waiter reaps the child: the process id disappears instead of lingering as a zombie.
  for (int i = 0; i < 500 && kill(*pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(kill(*pid, 0), 0);
  EXPECT_EQ(test::slurp(out).value_or(""), "a b\n$(touch x)\n;ls\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

}  // namespace
}  // namespace qm::process
