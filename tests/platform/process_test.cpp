#include "platform/process.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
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

// A child that never ends is killed at the time-out with everything it started: a script's own
// child that holds the output pipes open does not keep the call waiting either.
TEST(RunCapture, AChildThatDoesNotEndIsKilledWithWhatItStartedAtTheTimeOut) {
  test::TempDir dir;
  const auto pid_file = dir / "grandchild.pid";
  const std::string script = "echo started; sleep 1000 & echo $! > '" + pid_file.string() + "'; wait";
  const auto start = std::chrono::steady_clock::now();
  auto r = run_capture({.program = "sh", .args = {"-c", script}, .cwd = std::nullopt}, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->exit_code, -1);
  EXPECT_EQ(r->out, "started\n") << "what came before the time-out is kept";
  EXPECT_LT(took, std::chrono::seconds(20));
  const auto grandchild = test::slurp(pid_file);
  ASSERT_TRUE(grandchild);
  const pid_t gpid = std::stoi(*grandchild);
  // The grandchild was killed with its group (it lingers, unreaped, as a zombie of init at most).
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    const auto stat = test::slurp("/proc/" + std::to_string(gpid) + "/stat");
    gone = !stat || stat->find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the sleep that the script started is still running";

  // A child that ends in time: its output and exit code as without a time-out.
  auto quick = run_capture({.program = "sh", .args = {"-c", "echo out; exit 4"}, .cwd = std::nullopt},
                           std::chrono::seconds(20));
  ASSERT_TRUE(quick);
  EXPECT_FALSE(quick->timed_out);
  EXPECT_EQ(quick->out, "out\n");
  EXPECT_EQ(quick->exit_code, 4);
}

// With a time-out, the call ends when the child ends: a process it left behind that holds the
// outputs open is not waited for, and what the child wrote is all there.
TEST(RunCapture, AHelperLeftHoldingTheOutputsIsNotWaitedForOnceTheChildEnds) {
  test::TempDir dir;
  const auto pid_file = dir / "helper.pid";
  const std::string script = "echo out; echo err >&2; sleep 1000 & echo $! > '" + pid_file.string() + "'; exit 5";
  auto r = run_capture({.program = "sh", .args = {"-c", script}, .cwd = std::nullopt}, std::chrono::seconds(5));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 5);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  const auto helper = test::slurp(pid_file);
  ASSERT_TRUE(helper);
  ::kill(std::stoi(*helper), SIGKILL);  // not the call's to end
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

namespace qm::process {
namespace {

TEST(SpawnDetached, TheChildGetsNoOtherDescriptorThanItsStandardStreams) {
  test::TempDir dir;
  // A descriptor opened without close-on-exec, as a library socket might be.
  int opened = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(opened, 0);
  const int fd = ::dup2(opened, 77);
  ::close(opened);
  ASSERT_EQ(fd, 77);
  const auto out = dir / "fds.txt";
  auto pid = spawn_detached({.program = "sh", .args = {"-c", "ls /proc/self/fd > '" + out.string() + "'"}, .cwd = std::nullopt});
  ASSERT_TRUE(pid);
  for (int i = 0; i < 500 && kill(*pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(fd);
  // ls itself opens one descriptor for the folder it lists.
  auto listed = test::slurp(out).value_or("");
  EXPECT_EQ(listed.find("\n" + std::to_string(fd) + "\n"), std::string::npos) << listed;
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 4) << listed;
}

}  // namespace
}  // namespace qm::process
