#include "platform/files.hpp"

#include "support/test_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  ASSERT_TRUE(write_file_atomic(p, "first, and longer than the second"));
  ASSERT_TRUE(write_file_atomic(p, "second"));
  EXPECT_EQ(*read_file(p), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileWrites, AtomicWriteFailureKeepsTheOldFile) {
  test::TempDir dir;
  const fs::path p = dir / "settings.json";
  ASSERT_TRUE(write_file_atomic(p, "old"));
  // A folder in the way of the rename.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "child");
  EXPECT_FALSE(write_file_atomic(blocked, "new"));
  EXPECT_EQ(*read_file(p), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(FileWrites, PrivateModeAppliesToNewAndExistingFiles) {
  test::TempDir dir;
  const fs::path fresh = dir / "auth.json";
  ASSERT_TRUE(write_file(fresh, "{}", 0600));
  struct stat st{};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const fs::path old = dir / "old.json";
  test::spit(old, "x");
  chmod(old.c_str(), 0644);
  ASSERT_TRUE(write_file(old, "{}", 0600));
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileReads, MissingFileGivesTheSystemMessage) {
  test::TempDir dir;
  auto r = read_file(dir / "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  EXPECT_FALSE(files::exists(dir / "nope"));
  EXPECT_TRUE(files::exists(dir.path()));
}

}  // namespace
}  // namespace qm::files
