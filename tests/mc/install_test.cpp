// The install stages together, from empty data and game folders, as the launch and verify commands
// chain them; and the Windows row of the OS profile served and installed as data.
#include "mc/game_files.hpp"
#include "mc/java.hpp"
#include "platform/process.hpp"

#include "support/fake_game_services.hpp"
#include "support/fake_java.hpp"
#include "support/status_recorder.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace qm::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Install, EverythingFromEmptyFoldersThenNothingMore) {
  test::IsolatedEnv env;
  test::hide_machine_java(env);
  const fs::path record = env.root() / "runtime-java-runs";
  fs::create_directories(record);
  test::FakeGameServices fake(test::GameServicesOptions{.asset_count = 45, .runtime_java_record_dir = record});
  auto sink = std::make_shared<test::StatusRecorder>();
  const InstallContext online{.app = sink, .endpoints = fake.endpoints(), .options = {.retry_step = 1ms}};
  const fs::path game = env.game_dir();

  auto java = ensure_java21(online, "");
  ASSERT_TRUE(java) << java.error();
  auto files = ensure_vanilla_and_fabric(online, game, "1.21.11", "0.18.4");
  ASSERT_TRUE(files) << files.error();
  auto percents = sink->percents();
  std::sort(percents.begin() + 9, percents.end());  // asset steps may arrive out of order
  EXPECT_EQ(percents, (std::vector<int>{8, 14, 22, 40, 46, 52, 58, 64, 68, 76, 85, 88}));
  for (const auto& f : fake.game_files()) EXPECT_EQ(test::slurp(game / f.relative), f.body) << f.relative;

  // The runtime's java is what the game would be started with: it runs from anywhere.
  auto run = process::run_capture({.program = java->string(), .args = {"-cp", "x", "Main"}, .cwd = game});
  ASSERT_TRUE(run) << run.error();
  auto runs = test::fake_java_runs(record);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-cp", "x", "Main"}));
  EXPECT_EQ(runs[0].cwd, fs::canonical(game));

  // Again, online and verifying: nothing to fetch. Verifying reads the version manifest once, to
  // compare the description with its digest.
  for (InstallMode mode : {InstallMode::online, InstallMode::verify}) {
    const bool verify = mode == InstallMode::verify;
    fake.server().clear_log();
    sink->clear();
    ASSERT_TRUE(ensure_java21(online.in_mode(mode), ""));
    ASSERT_TRUE(ensure_vanilla_and_fabric(online.in_mode(mode), game, "1.21.11", "0.18.4"));
    EXPECT_EQ(fake.server().requests().size(), verify ? 1u : 0u);
    EXPECT_EQ(fake.count(fake.version_manifest().url_path), verify ? 1u : 0u);
    EXPECT_EQ(sink->percents(), (std::vector<int>{8, 40, 58}));
  }
}

TEST(Install, WindowsRowAsData) {
  test::IsolatedEnv env;
  test::hide_machine_java(env);
  test::FakeGameServices fake(test::GameServicesOptions{.asset_count = 3, .os = &windows_profile()});
  const InstallContext ctx{.endpoints = fake.endpoints(), .options = {.retry_step = 1ms, .os = &windows_profile()}};
  const fs::path game = env.game_dir();
  auto files = ensure_vanilla_and_fabric(ctx, game, "1.21.11", "0.18.4");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(fake.count("/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"), 1u);
  EXPECT_EQ(fake.count("/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"), 0u);
  EXPECT_EQ(test::slurp(game / "versions/1.21.11/natives/liblwjgl.dll"), fake.native_files().at("liblwjgl.dll"));
  EXPECT_FALSE(fs::exists(game / "versions/1.21.11/natives/liblwjgl.so"));

  auto java = ensure_java21(ctx, "");
  ASSERT_TRUE(java) << java.error();
  EXPECT_EQ(*java, env.data_dir() / "runtime/java21/bin/java.exe");
  EXPECT_EQ(fake.count(fake.runtime_archive().url_path), 1u);
  EXPECT_TRUE(fake.runtime_archive().url_path.find("/windows/x64/") != std::string::npos);
  EXPECT_FALSE(fs::exists(env.data_dir() / "runtime/java21.zip"));
}

}  // namespace
}  // namespace qm::mc
