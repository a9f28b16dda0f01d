#include "platform/files.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace qm::files {
namespace {

namespace fs = std::filesystem;

TEST(SafeJoin, AcceptsOnlyOnePlainName) {
  const fs::path dir = "/base";
  struct Case {
    std::string_view name;
    bool ok;
  } cases[] = {
      {"mod.jar", true},
      {"2024-01-01_12.00.00.png", true},
      {"..hidden", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"a\\b", false},
      {"/etc/passwd", false},
      {"C:evil", false},
      {"c:\\x", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto r = safe_join(dir, c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*r, dir / std::string(c.name));
    }
  }
}

TEST(SafeJoin, RelativePathsAreCheckedNameByName) {
  const fs::path dir = "/base";
  EXPECT_EQ(*safe_join_relative(dir, "net/fabricmc/loader/0.18.4/loader-0.18.4.jar"),
            dir / "net/fabricmc/loader/0.18.4/loader-0.18.4.jar");
  for (std::string_view bad : {"../x.jar", "a/../../x", "/abs/x", "a//b", "a/b/", "a\\..\\b", "", "C:/x"}) {
    EXPECT_FALSE(safe_join_relative(dir, bad)) << bad;
  }
}

TEST(FileWrites, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  test::TempDir dir;
  const fs::path p = dir / "settings.json";
  ASSERT_TRUE(replace_file(p, "first, and longer than the second"));
  ASSERT_TRUE(replace_file(p, "second"));
  EXPECT_EQ(*read_file(p), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileWrites, AtomicWriteFailureKeepsTheOldFile) {
  test::TempDir dir;
  const fs::path p = dir / "settings.json";
  ASSERT_TRUE(replace_file(p, "old"));
  // A folder in the way of the rename.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "child");
  EXPECT_FALSE(replace_file(blocked, "new"));
  EXPECT_EQ(*read_file(p), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(FileWrites, PrivateModeAppliesToNewAndExistingFiles) {
  test::TempDir dir;
  const fs::path fresh = dir / "auth.json";
  ASSERT_TRUE(replace_file(fresh, "{}", {.mode = 0600}));
  struct stat st{};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const fs::path old = dir / "old.json";
  test::spit(old, "x");
  chmod(old.c_str(), 0644);
  ASSERT_TRUE(replace_file(old, "{}", {.mode = 0600}));
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Whatever stands at the target's name or at a temporary name of the caller's, the new content
// lands in a regular file of the target's name, and nothing is written through a link.
TEST(ReplaceFile, WhatStandsAtTheNamesIsReplacedNeverWrittenThrough) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& target, const fs::path& part, const fs::path& victim)> plant;
    bool part_name;  // the caller names the temporary file
  };
  const std::vector<Case> cases = {
      {"nothing", [](auto&, auto&, auto&) {}, false},
      {"an old file", [](auto& target, auto&, auto&) { test::spit(target, "old and longer"); }, false},
      {"a link at the target", [](auto& target, auto&, auto& victim) { fs::create_symlink(victim, target); }, false},
      {"a dangling link at the target",
       [](auto& target, auto&, auto& victim) { fs::create_symlink(victim.string() + ".new", target); }, false},
      {"a link at the temporary name", [](auto&, auto& part, auto& victim) { fs::create_symlink(victim, part); }, true},
      {"a stale temporary file", [](auto&, auto& part, auto&) { test::spit(part, "stale, and longer"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path victim = dir / "victim";
    test::spit(victim, "the victim's own");
    ::chmod(victim.c_str(), 0644);
    const fs::path target = dir / "game" / "f.jar";
    const fs::path part = dir / "game" / "f.part";
    fs::create_directories(target.parent_path());
    c.plant(target, part, victim);
    ReplaceOptions how{.mode = 0600};
    if (c.part_name) how.temporary = part;
    ASSERT_TRUE(replace_file(target, "new", how));
    EXPECT_EQ(test::slurp(target), "new");
    EXPECT_TRUE(S_ISREG(mode_of(target)));
    EXPECT_EQ(mode_of(target) & 0777, 0600u);
    EXPECT_EQ(test::slurp(victim), "the victim's own");
    EXPECT_EQ(mode_of(victim) & 0777, 0644u);
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"f.jar"});
  }
}

TEST(ReplaceFile, KeepsTheModeOfTheFileItReplacesWhenAsked) {
  test::TempDir dir;
  const fs::path p = dir / "settings.json";
  ASSERT_TRUE(replace_file(p, "first", {.keep_mode = true}));
  EXPECT_EQ(mode_of(p) & 0777, 0644u & ~[] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
  }());
  for (mode_t kept : {0600u, 0640u, 0666u}) {
    ::chmod(p.c_str(), kept);
    ASSERT_TRUE(replace_file(p, "again", {.keep_mode = true}));
    EXPECT_EQ(mode_of(p) & 0777, kept);
  }
  // The mode of a link's target is not the file's own.
  const fs::path other = dir / "other";
  test::spit(other, "x");
  ::chmod(other.c_str(), 0666);
  fs::remove(p);
  fs::create_symlink(other, p);
  ASSERT_TRUE(replace_file(p, "own", {.mode = 0600, .keep_mode = true}));
  EXPECT_EQ(mode_of(p) & 0777, 0600u);
  EXPECT_EQ(test::slurp(other), "x");
}

TEST(ReplaceFile, TemporaryNameFitsBesideTheLongestName) {
  test::TempDir dir;
  const std::string longest(255, 'm');
  ASSERT_TRUE(replace_file(dir / longest, "x"));
  EXPECT_EQ(test::slurp(dir / longest), "x");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{longest});
}

TEST(ReplaceFile, AFullDiskLeavesTheOldFileWhole) {
  test::TempDir dir;
  const fs::path p = dir / "auth.json";
  const std::string old = "{\"token\":\"old\"}";
  test::spit(p, old);
  const int code = test::run_with_file_size_limit(64, [&] {
    auto r = replace_file(p, std::string(4096, 'n'), {.sync = true});
    return !r && r.error() == "File too large" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::slurp(p), old);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"auth.json"});
}

TEST(PathFromText, ATextHoldingNulNamesNoFile) {
  EXPECT_EQ(path_from_text("/home/u/.minecraft"), fs::path("/home/u/.minecraft"));
  EXPECT_EQ(path_from_text("C:\\Users\\Игрок\\.minecraft"), fs::path("C:\\Users\\Игрок\\.minecraft"));
  EXPECT_EQ(path_from_text(""), fs::path());
  EXPECT_EQ(path_from_text(std::string_view("/home/u/notes.txt\0", 18)), std::nullopt);
  EXPECT_EQ(path_from_text(std::string_view("\0/etc", 5)), std::nullopt);
}

TEST(FileReads, MissingFileGivesTheSystemMessage) {
  test::TempDir dir;
  auto r = read_file(dir / "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_FALSE(files::exists(dir / "nope"));
  EXPECT_TRUE(files::exists(dir.path()));
}

// Only a regular file is read: anything else at the name is refused at once with a text that names
// it, never a bare system message and never a wait for a writer.
TEST(FileReads, OnlyARegularFileIsReadAndTheRefusalNamesIt) {
  test::TempDir dir;
  fs::create_directories(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  const int sock = test::bind_unix_socket(dir / "socket");
  ASSERT_GE(sock, 0);
  const std::string special = " — не обычный файл (канал, устройство или сокет) и не может быть прочитан";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"folder", (dir / "folder").string() + " — папка, а не файл, и не может быть прочитан"},
      {"fifo", (dir / "fifo").string() + special},
      {"zero", (dir / "zero").string() + special},
      {"socket", (dir / "socket").string() + special},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto read = read_file(dir / name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), text);
    auto opened = open_regular(dir / name);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), text);
  }
  ::close(sock);
}

}  // namespace
}  // namespace qm::files
