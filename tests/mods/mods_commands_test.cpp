// The mods folder, log, crash, report and screenshot commands through the real dispatcher.
#include "file_times.hpp"
#include "support/fake_program.hpp"
#include "support/harness_client.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::slurp;
using test::spit;

class ModsCommands : public ::testing::Test {
 protected:
  test::IsolatedEnv env;
  fs::path game = env.game_dir();

  // Points mc_dir at `dir` through settings.json.
  void use_game_dir(const fs::path& dir) {
    spit(env.data_dir() / "settings.json", json{{"mcDir", dir.string()}}.dump());
    game = dir;
  }
};

TEST_F(ModsCommands, GetModsListsTheConfiguredGameFolder) {
  test::TempDir other;
  use_game_dir(other.path() / "game");
  spit(game / "mods" / "b.jar", std::string(2048, 'b'));
  spit(game / "mods" / "quillmarrow-1.0.jar.disabled", "");
  spit(env.game_dir() / "mods" / "default.jar", "");  // the default folder is not the configured one

  test::Harness h;
  auto r = h.invoke("get_mods");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value_text,
            R"([{"fileName":"b.jar","enabled":true,"sizeKb":2,"protected":false},)"
            R"({"fileName":"quillmarrow-1.0.jar.disabled","enabled":false,"sizeKb":0,"protected":true}])");
}

TEST_F(ModsCommands, GetModsWithoutModsFolderIsEmpty) {
  test::Harness h;
  auto r = h.invoke("get_mods");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, json::array());
  EXPECT_FALSE(fs::exists(game / "mods"));
}

TEST_F(ModsCommands, SetModEnabledToggles) {
  spit(game / "mods" / "Foo.jar", "foo");
  test::Harness h;
  auto off = h.invoke("set_mod_enabled", {{"fileName", "Foo.jar"}});
  ASSERT_TRUE(off.ok) << off.error;
  EXPECT_EQ(off.value, false);
  EXPECT_EQ(slurp(game / "mods" / "Foo.jar.disabled"), "foo");
  auto on = h.invoke("set_mod_enabled", {{"fileName", "Foo.jar.disabled"}});
  ASSERT_TRUE(on.ok) << on.error;
  EXPECT_EQ(on.value, true);
  EXPECT_EQ(slurp(game / "mods" / "Foo.jar"), "foo");
}

TEST_F(ModsCommands, SetModEnabledErrorsAreTheFunctionTexts) {
  test::Harness h;
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::object(),
       "invalid args `fileName` for command `set_mod_enabled`: command set_mod_enabled missing required key fileName"},
      {{{"fileName", 5}}, "invalid args `fileName` for command `set_mod_enabled`: invalid type: integer `5`, expected a string"},
      {{{"fileName", "quillmarrow-x.jar"}}, "Нельзя отключить основной мод QuillMarrow"},
      {{{"fileName", "../x.jar"}}, "Некорректное имя файла"},
      {{{"fileName", "none.jar"}}, "Файл мода не найден"},
  };
  for (const auto& c : cases) {
    auto r = h.invoke("set_mod_enabled", c.args);
    ASSERT_FALSE(r.ok) << c.args.dump();
    EXPECT_EQ(r.error, c.error) << c.args.dump();
  }
  // A rejected call reads no settings: nothing was written to the data folder.
  EXPECT_FALSE(fs::exists(env.data_dir() / "settings.json"));
}

TEST_F(ModsCommands, LatestLog) {
  test::Harness h;
  auto missing = h.invoke("get_latest_log");
  ASSERT_TRUE(missing.ok) << missing.error;
  EXPECT_EQ(missing.value, "Файл logs/latest.log пока отсутствует.");

  std::string log;
  for (int i = 1; i <= 120; ++i) log += "line " + std::to_string(i) + "\r\n";
  spit(game / "logs" / "latest.log", log);
  auto tail = h.invoke("get_latest_log");
  ASSERT_TRUE(tail.ok) << tail.error;
  const std::string text = tail.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("line 21\nline 22\n")) << text.substr(0, 30);
  EXPECT_TRUE(text.ends_with("\nline 120")) << text;

  spit(game / "logs" / "latest.log", "bad \xFF");
  auto bad = h.invoke("get_latest_log");
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "stream did not contain valid UTF-8");
}

TEST_F(ModsCommands, LatestCrashAndAnalysis) {
  test::Harness h;
  auto none = h.invoke("get_latest_crash");
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_TRUE(none.value.is_null());
  auto nothing = h.invoke("analyze_crash");
  ASSERT_TRUE(nothing.ok) << nothing.error;
  EXPECT_EQ(nothing.value_text,
            R"j({"hasCrash":false,"fileName":"","summary":"Ошибок не обнаружено","hint":"Свежих краш-репортов нет. Если игра вылетела, скопируйте лог для поддержки.","actionId":"","actionLabel":""})j");

  spit(game / "crash-reports" / "crash-1.txt", "---- Minecraft Crash Report ----\njava.lang.OutOfMemoryError: Java heap space\n");
  mods::test_util::set_mtime(game / "crash-reports" / "crash-1.txt", 1700000000);
  auto crash = h.invoke("get_latest_crash");
  ASSERT_TRUE(crash.ok) << crash.error;
  EXPECT_EQ(crash.value_text,
            R"({"fileName":"crash-1.txt","modifiedTs":1700000000,"preview":"---- Minecraft Crash Report ----\njava.lang.OutOfMemoryError: Java heap space"})");
  auto analysis = h.invoke("analyze_crash");
  ASSERT_TRUE(analysis.ok) << analysis.error;
  EXPECT_EQ(analysis.value_text,
            R"j({"hasCrash":true,"fileName":"crash-1.txt","summary":"Нехватка оперативной памяти (OutOfMemoryError)","hint":"Выделено недостаточно ОЗУ для Minecraft с модами или текстур-паком.","actionId":"increase_ram","actionLabel":"Увеличить ОЗУ до 6144 MB"})j");

  // A crash folder that cannot be listed: the command fails, the analysis does not.
  fs::remove_all(game / "crash-reports");
  spit(game / "crash-reports", "not a folder");
  auto unlisted = h.invoke("get_latest_crash");
  ASSERT_FALSE(unlisted.ok);
  EXPECT_EQ(unlisted.error, "Not a directory");
  auto still = h.invoke("analyze_crash");
  ASSERT_TRUE(still.ok) << still.error;
  EXPECT_EQ(still.value["summary"], "Ошибок не обнаружено");
}

TEST_F(ModsCommands, SupportReportUsesTheSettings) {
  spit(env.data_dir() / "settings.json", R"({"ramMb": 8192, "jvmPreset": "zgc"})");
  spit(game / "mods" / "a.jar", std::string(5000, 'a'));
  spit(game / "logs" / "latest.log", "[main/INFO]: launchToken=abc\nfine\n");
  test::Harness h({.bases = {}, .env = {{"USERNAME", "nobody-here"}}});
  auto r = h.invoke("get_support_report");
  ASSERT_TRUE(r.ok) << r.error;
  const std::string report = r.value.get<std::string>();
  EXPECT_TRUE(report.starts_with("=== QuillMarrow Diagnostic Report (Launcher v1.1.0) ===\nOS: linux ")) << report;
  EXPECT_NE(report.find("\nRAM: 8192 MB | JVM Preset: zgc\nMods (1): a.jar (4 KB, ON)\n\n--- Latest Log Tail ---\n"
                        "[REDACTED_SECRET_LINE]\nfine"),
            std::string::npos)
      << report;
  EXPECT_TRUE(report.ends_with("\nfine"));
}

TEST_F(ModsCommands, Screenshots) {
  const fs::path record = env.root() / "xdg-open.calls";
  test::install_recording_program(env.bin(), "xdg-open", record);
  const fs::path dir = game / "screenshots";
  test::Harness h;

  auto empty = h.invoke("get_screenshots");
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, json::array());

  auto folder = h.invoke("open_screenshots_folder");
  ASSERT_TRUE(folder.ok) << folder.error;
  EXPECT_TRUE(folder.value.is_null());
  EXPECT_TRUE(fs::is_directory(dir));
  auto calls = test::wait_for_calls(record, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::vector<std::string>{dir.string()});

  spit(dir / "old.png", "12345");
  spit(dir / "new.PNG", "1");
  spit(dir / "skip.jpg", "1");
  mods::test_util::set_mtime(dir / "old.png", 1700000000, 5000000);
  mods::test_util::set_mtime(dir / "new.PNG", 1700000001);
  auto list = h.invoke("get_screenshots");
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_EQ(list.value_text,
            R"([{"name":"new.PNG","sizeBytes":1,"modifiedMs":1700000001000},{"name":"old.png","sizeBytes":5,"modifiedMs":1700000000005}])");

  auto open = h.invoke("open_screenshot", {{"fileName", "old.png"}});
  ASSERT_TRUE(open.ok) << open.error;
  EXPECT_TRUE(open.value.is_null());
  calls = test::wait_for_calls(record, 2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], std::vector<std::string>{(dir / "old.png").string()});

  auto removed = h.invoke("remove_screenshot", {{"fileName", "old.png"}});
  ASSERT_TRUE(removed.ok) << removed.error;
  EXPECT_TRUE(removed.value.is_null());
  EXPECT_FALSE(fs::exists(dir / "old.png"));

  struct Case {
    std::string cmd;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"remove_screenshot", {{"fileName", "old.png"}}, "Файл не найден"},
      {"open_screenshot", {{"fileName", "old.png"}}, "Файл не найден"},
      {"open_screenshot", {{"fileName", "../mods/x.png"}}, "Некорректное имя файла"},
      {"remove_screenshot", {{"fileName", "a\\b.png"}}, "Некорректное имя файла"},
      {"open_screenshot", json::object(),
       "invalid args `fileName` for command `open_screenshot`: command open_screenshot missing required key fileName"},
      {"remove_screenshot", {{"fileName", nullptr}},
       "invalid args `fileName` for command `remove_screenshot`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = h.invoke(c.cmd, c.args);
    ASSERT_FALSE(r.ok) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(r.error, c.error) << c.cmd << " " << c.args.dump();
  }
  EXPECT_EQ(test::recorded_calls(record).size(), 2u);
}

// A pipe or a device where a command reads a game-folder file: the command answers at once with a
// text that names the file, instead of waiting for a writer (and holding the window) or reading
// without end. Links are still followed to regular files.
TEST_F(ModsCommands, FilesThatAreNotRegularAreRefusedByName) {
  fs::create_directories(game / "config");
  fs::create_directories(game / "logs");
  const fs::path config = game / "config" / "quillmarrow.json";
  const fs::path log = game / "logs" / "latest.log";
  struct Case {
    const char* command;
    fs::path file;
  };
  const Case cases[] = {{"read_mod_config", config}, {"get_latest_log", log}};
  test::Harness h;
  for (const bool pipe : {true, false}) {
    for (const Case& c : cases) {
      fs::remove(c.file);
      if (pipe) {
        ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
      } else {
        fs::create_symlink("/dev/zero", c.file);
      }
      auto r = h.invoke(c.command);
      ASSERT_FALSE(r.ok) << c.command;
      EXPECT_NE(r.error.find(c.file.filename().string()), std::string::npos) << c.command << ": " << r.error;
      EXPECT_NE(r.error.find("не обычный файл"), std::string::npos) << c.command << ": " << r.error;
      auto report = h.invoke("get_support_report");
      EXPECT_TRUE(report.ok) << report.error;
      fs::remove(c.file);
    }
  }
  test::TempDir elsewhere;
  spit(elsewhere.path() / "latest.log", "a line\n");
  fs::create_symlink(elsewhere.path() / "latest.log", log);
  auto linked = h.invoke("get_latest_log");
  ASSERT_TRUE(linked.ok) << linked.error;
  EXPECT_EQ(linked.value, "a line");
}

}  // namespace
}  // namespace qm
