#include "mods/screenshots.hpp"
#include "file_times.hpp"
#include "support/fake_program.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::mods {
namespace {

namespace fs = std::filesystem;
using test::slurp;
using test::spit;
using test_util::set_mtime;

std::vector<std::string> names_of(const std::vector<ScreenshotEntry>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

// An opener that only records what it was asked to open.
struct RecordingOpener {
  std::vector<std::string> opened;
  Opener fn() {
    return [this](const std::string& p) -> std::expected<void, std::string> {
      opened.push_back(p);
      return {};
    };
  }
};

class Screenshots : public ::testing::Test {
 protected:
  test::IsolatedEnv env;
  fs::path game = env.game_dir();
  fs::path dir = game / "screenshots";
  fs::path record = env.root() / "xdg-open.calls";
  void SetUp() override { test::install_recording_program(env.bin(), "xdg-open", record); }
};

TEST_F(Screenshots, MissingFolderListsEmpty) {
  EXPECT_TRUE(list_screenshots(game).empty());
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Screenshots, OnlyPngFilesWithUnicodeNames) {
  for (const char* n : {"a.png", "B.PNG", "c.Png", "d.png.tmp", "e.jpg", ".png", "png", "f.png.", "bad\xFF.png"}) {
    spit(dir / n, "x");
  }
  fs::create_directories(dir / "folder.png");
  spit(game / "elsewhere.bin", "12345");
  fs::create_symlink(game / "elsewhere.bin", dir / "linked.png");
  fs::create_symlink(game / "missing.bin", dir / "dangling.png");
  int t = 1700000000;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!fs::is_symlink(e.path())) set_mtime(e.path(), t++);
  }
  set_mtime(dir / "linked.png", 1600000000);  // the target's time

  auto list = list_screenshots(game);
  std::vector<std::string> names = names_of(list);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B.PNG", "a.png", "c.Png", "linked.png"}));
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), (ScreenshotEntry{"linked.png", 5, 1600000000000}));
}

TEST_F(Screenshots, NewestFirstAndAtMostSixty) {
  for (int i = 0; i < 75; ++i) {
    const auto p = dir / ("shot-" + std::to_string(i) + ".png");
    spit(p, std::string(static_cast<std::size_t>(i), 'x'));
    set_mtime(p, 1700000000 + i * 10, 250000000);
  }
  auto list = list_screenshots(game);
  ASSERT_EQ(list.size(), 60u);
  for (std::size_t k = 0; k < list.size(); ++k) {
    const int i = 74 - static_cast<int>(k);
    EXPECT_EQ(list[k], (ScreenshotEntry{"shot-" + std::to_string(i) + ".png", static_cast<std::uint64_t>(i),
                                        (1700000000ull + static_cast<std::uint64_t>(i) * 10) * 1000 + 250}));
  }
}

TEST_F(Screenshots, SameMillisecondKeepsListingOrder) {
  for (const char* n : {"a.png", "b.png", "c.png", "d.png"}) spit(dir / n, n);
  // Within one millisecond the nanoseconds differ, yet the order is that of the listing.
  long ns = 999999;
  for (const auto& e : fs::directory_iterator(dir)) set_mtime(e.path(), 1700000000, 5000000 + ns--);
  set_mtime(dir / "d.png", -5, 0);  // before 1970
  std::vector<std::string> expected;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != "d.png") expected.push_back(e.path().filename().string());
  }
  expected.push_back("d.png");
  auto list = list_screenshots(game);
  EXPECT_EQ(names_of(list), expected);
  EXPECT_EQ(list.front().modified_ms, 1700000000005ull);
  EXPECT_EQ(list.back().modified_ms, 0u);
}

TEST_F(Screenshots, RefusedNamesTouchNothing) {
  spit(dir / "a..b.png", "keep");
  spit(dir / "a.png", "keep");  // what a name cut at its NUL would reach
  spit(game / "outside.png", "keep");
  spit(dir / "sub" / "x.png", "keep");
  RecordingOpener opener;
  const std::vector<std::string> refused = {"..", "a..b.png", "../outside.png", "sub/x.png", "sub\\x.png", "/etc/passwd",
                                            std::string("a.png\0.txt", 10)};
  for (const auto& name : refused) {
    auto del = delete_screenshot(game, name);
    ASSERT_FALSE(del.has_value()) << name;
    EXPECT_EQ(del.error(), "Некорректное имя файла");
    auto open = open_screenshot_file(game, name, opener.fn());
    ASSERT_FALSE(open.has_value()) << name;
    EXPECT_EQ(open.error(), "Некорректное имя файла");
  }
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_EQ(slurp(dir / "a..b.png"), "keep");
  EXPECT_EQ(slurp(dir / "a.png"), "keep");
  EXPECT_EQ(slurp(game / "outside.png"), "keep");
  EXPECT_EQ(slurp(dir / "sub" / "x.png"), "keep");
}

TEST_F(Screenshots, NotFound) {
  fs::create_directories(dir / "folder.png");
  spit(dir / "gone.png", "x");
  ASSERT_EQ(names_of(list_screenshots(game)), std::vector<std::string>{"gone.png"});
  fs::remove(dir / "gone.png");
  RecordingOpener opener;
  for (const char* name : {"", "gone.png", "folder.png", "never.png"}) {
    auto del = delete_screenshot(game, name);
    ASSERT_FALSE(del.has_value()) << name;
    EXPECT_EQ(del.error(), "Файл не найден") << name;
    auto open = open_screenshot_file(game, name, opener.fn());
    ASSERT_FALSE(open.has_value()) << name;
    EXPECT_EQ(open.error(), "Файл не найден") << name;
  }
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_TRUE(fs::is_directory(dir / "folder.png"));
}

TEST_F(Screenshots, DeleteRemovesTheFile) {
  spit(dir / "a.png", "a");
  spit(dir / "b.png", "b");
  ASSERT_TRUE(delete_screenshot(game, "a.png").has_value());
  EXPECT_FALSE(fs::exists(dir / "a.png"));
  EXPECT_EQ(names_of(list_screenshots(game)), std::vector<std::string>{"b.png"});
}

TEST_F(Screenshots, OpenStartsTheDesktopOpenerWithThePath) {
  spit(dir / "shot one.png", "x");
  ASSERT_TRUE(open_screenshot_file(game, "shot one.png").has_value());
  auto calls = test::wait_for_calls(record, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::vector<std::string>{(dir / "shot one.png").string()});
}

TEST_F(Screenshots, OpenFolderCreatesItFirst) {
  ASSERT_FALSE(fs::exists(dir));
  ASSERT_TRUE(open_screenshots_dir(game).has_value());
  EXPECT_TRUE(fs::is_directory(dir));
  auto calls = test::wait_for_calls(record, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::vector<std::string>{dir.string()});
}

TEST_F(Screenshots, OpenerFailures) {
  // No opener on the search path: the system's text.
  test::ScopedEnv only_bin;
  only_bin.set("PATH", (env.root() / "empty-bin").string());
  spit(dir / "a.png", "x");
  auto open = open_screenshot_file(game, "a.png");
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(open.error(), "No such file or directory");

  // The folder cannot be created: the file system's text, and nothing is opened.
  test::TempDir other;
  spit(other / "screenshots", "a file");
  RecordingOpener opener;
  auto dir_open = open_screenshots_dir(other.path(), opener.fn());
  ASSERT_FALSE(dir_open.has_value());
  EXPECT_TRUE(opener.opened.empty());
}

TEST(ScreenshotEntryJson, KeysInDeclaredOrder) {
  EXPECT_EQ(json::compact(to_json(std::vector<ScreenshotEntry>{{"a.png", 10, 1700000000123}})),
            R"([{"name":"a.png","sizeBytes":10,"modifiedMs":1700000000123}])");
}

}  // namespace
}  // namespace qm::mods
