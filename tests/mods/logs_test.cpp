#include "mods/logs.hpp"
#include "file_times.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::mods {
namespace {

namespace fs = std::filesystem;
using test::spit;
using test::TempDir;
using test_util::set_mtime;

// "line 1\nline 2\n..." with `n` lines, each ended by `eol`.
std::string numbered(int from, int to, const std::string& eol = "\n") {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + eol;
  return s;
}

std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

TEST(SplitLines, Table) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a\rb\n", {"a\rb"}},  // a lone carriage return does not split
      {"a\r", {"a\r"}},
      {"a\r\r\n", {"a\r"}},
  };
  for (const auto& c : cases) {
    auto got = split_lines(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(join_lines({"a", "", "b"}), "a\n\nb");
  EXPECT_EQ(join_lines({}), "");
}

TEST(ReadLatestLog, MissingFileGivesTheFixedText) {
  TempDir game;
  EXPECT_EQ(read_latest_log(game.path()), std::string("Файл logs/latest.log пока отсутствует."));
  fs::create_directories(game / "logs");
  EXPECT_EQ(read_latest_log(game.path()), std::string("Файл logs/latest.log пока отсутствует."));
  EXPECT_FALSE(fs::exists(game / "logs" / "latest.log"));
}

TEST(ReadLatestLog, TailOfTheLog) {
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {numbered(1, 150), numbered(51, 149) + "line 150"},
      {numbered(1, 101), numbered(2, 100) + "line 101"},
      {numbered(1, 100), numbered(1, 99) + "line 100"},
      {numbered(1, 3, "\r\n"), "line 1\nline 2\nline 3"},
      {"no line break", "no line break"},
      {"a\n\n\n", "a\n\n"},
      {"Привет, мир\n", "Привет, мир"},
  };
  for (const auto& c : cases) {
    TempDir game;
    spit(game / "logs" / "latest.log", c.content);
    auto got = read_latest_log(game.path());
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.expected) << c.content.substr(0, 40);
  }
}

TEST(ReadLatestLog, UnreadableOrNotUtf8IsAnError) {
  TempDir game;
  spit(game / "logs" / "latest.log", "ok\n\xC3\x28 broken\n");
  auto bad = read_latest_log(game.path());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");

  TempDir game2;
  fs::create_directories(game2 / "logs" / "latest.log");
  auto dir = read_latest_log(game2.path());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error(), (game2 / "logs" / "latest.log").string() + " — папка, а не файл, и не может быть прочитан");
}

TEST(ReadLatestCrash, NoneWithoutAFile) {
  TempDir game;
  auto none = read_latest_crash(game.path());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_FALSE(fs::exists(game / "crash-reports"));

  fs::create_directories(game / "crash-reports" / "sub");
  fs::create_directories(game / "crash-reports" / "crash-2024.txt");
  fs::create_symlink(game / "nowhere", game / "crash-reports" / "dangling.txt");
  auto only_folders = read_latest_crash(game.path());
  ASSERT_TRUE(only_folders.has_value());
  EXPECT_FALSE(only_folders->has_value());
}

TEST(ReadLatestCrash, NewestFileWinsWhateverItsName) {
  TempDir game;
  const fs::path dir = game / "crash-reports";
  spit(dir / "crash-old-client.txt", "old");
  spit(dir / "crash-new-client.txt", "new\r\nsecond\r\n");
  spit(dir / "notes.txt", "notes");
  set_mtime(dir / "crash-old-client.txt", 1700000000);
  set_mtime(dir / "crash-new-client.txt", 1700000100, 999999999);
  set_mtime(dir / "notes.txt", 1600000000);
  auto got = read_latest_crash(game.path());
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, (CrashReportInfo{"crash-new-client.txt", 1700000100, "new\nsecond"}));

  set_mtime(dir / "notes.txt", 1800000000);
  got = read_latest_crash(game.path());
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->file_name, "notes.txt");
  EXPECT_EQ((*got)->preview, "notes");
}

TEST(ReadLatestCrash, SameSecondGoesToTheFirstListed) {
  TempDir game;
  const fs::path dir = game / "crash-reports";
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) spit(dir / n, n);
  const auto order = listing_order(dir);
  // The later-listed files are newer within the same second: seconds decide, so the first stays.
  set_mtime(dir / order[0], 1700000000, 1);
  set_mtime(dir / order[1], 1700000000, 500000000);
  set_mtime(dir / order[2], 1700000000, 999999999);
  auto got = read_latest_crash(game.path());
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->file_name, order[0]);
  EXPECT_EQ((*got)->modified_ts, 1700000000u);
}

TEST(ReadLatestCrash, PreviewIsTheFirstFiftyLines) {
  struct Case {
    std::string content;
    std::string preview;
  };
  const Case cases[] = {
      {numbered(1, 30), numbered(1, 29) + "line 30"},
      {numbered(1, 80), numbered(1, 49) + "line 50"},
      {numbered(1, 50), numbered(1, 49) + "line 50"},
      {"", ""},
      {"\xFF\xFE crash", ""},  // not UTF-8 text: empty preview, the file still found
  };
  for (const auto& c : cases) {
    TempDir game;
    spit(game / "crash-reports" / "crash.txt", c.content);
    set_mtime(game / "crash-reports" / "crash.txt", 1234567890, 700000000);
    auto got = read_latest_crash(game.path());
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ(**got, (CrashReportInfo{"crash.txt", 1234567890, c.preview}));
  }
}

TEST(ReadLatestCrash, NameNotUtf8AndTimeBefore1970) {
  TempDir game;
  spit(game / "crash-reports" / "crash\xFF.txt", "x");
  set_mtime(game / "crash-reports" / "crash\xFF.txt", -86400);
  auto got = read_latest_crash(game.path());
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, (CrashReportInfo{"crash\xEF\xBF\xBD.txt", 0, "x"}));
}

TEST(ReadLatestCrash, FolderThatCannotBeListedIsAnError) {
  TempDir game;
  spit(game / "crash-reports", "a file");
  auto got = read_latest_crash(game.path());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Not a directory");
}

TEST(CrashReportInfoJson, KeysInDeclaredOrder) {
  EXPECT_EQ(json::compact(to_json(CrashReportInfo{"c.txt", 17, "a\nb"})),
            R"({"fileName":"c.txt","modifiedTs":17,"preview":"a\nb"})");
}

}  // namespace
}  // namespace qm::mods
