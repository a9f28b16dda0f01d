// The stored session: reading rules of the two files, which file wins, migration, save and clear.
#include "api/auth_storage.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <barrier>
#include <filesystem>
#include <thread>

namespace qm::api {
namespace {

namespace fs = std::filesystem;
using test::IsolatedEnv;
using test::slurp;
using test::spit;

struct ReadCase {
  const char* name;
  std::string text;
  std::optional<AuthStorage> expected;  // nothing: the file gives no session
};

TEST(AuthStorage, ReadingRulesOfOneFile) {
  const std::vector<ReadCase> cases = {
      {"full object", R"({"apiBase":"https://a","token":"t1","username":"u","role":"ADMIN","mcNick":"n"})",
       AuthStorage{"https://a", "t1", "u", "ADMIN", "n"}},
      {"missing keys are empty", R"({"token":"t1"})", AuthStorage{"", "t1", "", "", ""}},
      {"apiBaseUrl is apiBase", R"({"apiBaseUrl":"https://old","token":"t1"})", AuthStorage{"https://old", "t1", "", "", ""}},
      {"unknown keys skipped", R"({"token":"t1","extra":{"x":[1,null]},"n":null})", AuthStorage{"", "t1", "", "", ""}},
      {"array form", R"(["https://a","t1","u"])", AuthStorage{"https://a", "t1", "u", "", ""}},
      {"white space around", " \t\r\n{\"token\":\"t1\"}\n ", AuthStorage{"", "t1", "", "", ""}},
      {"token kept with its spaces", R"({"token":"  t1  "})", AuthStorage{"", "  t1  ", "", "", ""}},
      {"apiBase and apiBaseUrl", R"({"apiBase":"a","apiBaseUrl":"b","token":"t1"})", std::nullopt},
      {"key twice", R"({"token":"t1","token":"t2"})", std::nullopt},
      {"role null", R"({"token":"t1","role":null})", std::nullopt},
      {"token a number", R"({"token":5})", std::nullopt},
      {"six array elements", R"(["a","t1","u","r","n","x"])", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"token\":\"t1\"}", std::nullopt},
      {"text after the value", R"({"token":"t1"} x)", std::nullopt},
      {"not UTF-8", "{\"token\":\"t\xFF\"}", std::nullopt},
      {"blank token", R"({"token":" \u3000\t"})", std::nullopt},
      {"empty token", R"({"token":"","username":"u"})", std::nullopt},
      {"a string, not a record", R"("t1")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedEnv env;
    spit(launcher_auth_file_path(), c.text);
    EXPECT_EQ(load_auth(env.game_dir()), c.expected);
    // An unreadable file is never repaired or deleted.
    EXPECT_EQ(slurp(launcher_auth_file_path()), c.text);
  }
}

TEST(AuthStorage, PathsOfBothFiles) {
  IsolatedEnv env;
  EXPECT_EQ(launcher_auth_file_path(), env.data_dir() / "auth.json");
  EXPECT_EQ(auth_file_path(env.game_dir()), env.game_dir() / "config" / "quillmarrow-auth.json");
}

TEST(AuthStorage, SaveWritesBothFilesPrettyAndPrivate) {
  IsolatedEnv env;
  const AuthStorage a{"https://site", "tok\"en", "Игрок", "USER", "Nick"};
  ASSERT_TRUE(save_auth(env.game_dir(), a));
  const std::string expected =
      "{\n  \"apiBase\": \"https://site\",\n  \"token\": \"tok\\\"en\",\n  \"username\": \"Игрок\",\n"
      "  \"role\": \"USER\",\n  \"mcNick\": \"Nick\"\n}";
  for (const fs::path& p : {launcher_auth_file_path(), auth_file_path(env.game_dir())}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(slurp(p), expected);
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(load_auth(env.game_dir()), a);
}

TEST(AuthStorage, SaveNarrowsAnOldReadableFileToPrivate) {
  IsolatedEnv env;
  spit(launcher_auth_file_path(), "{}");
  fs::permissions(launcher_auth_file_path(), fs::perms(0644));
  ASSERT_TRUE(save_auth(env.game_dir(), AuthStorage{"", "t", "", "", ""}));
  struct stat st{};
  ASSERT_EQ(::stat(launcher_auth_file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The copy lives in the game folder, which others may write into: a link planted at its name is
// replaced by the private file, and the file it points to keeps its content and its mode.
TEST(AuthStorage, ALinkAtTheCopysNameIsReplacedNotWrittenThrough) {
  IsolatedEnv env;
  const fs::path victim = env.home() / "victim.txt";
  spit(victim, "the user's own");
  fs::permissions(victim, fs::perms(0644));
  fs::create_directories(auth_file_path(env.game_dir()).parent_path());
  fs::create_symlink(victim, auth_file_path(env.game_dir()));
  ASSERT_TRUE(save_auth(env.game_dir(), AuthStorage{"", "secret-token", "", "", ""}));
  EXPECT_EQ(slurp(victim), "the user's own");
  struct stat st{};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::lstat(auth_file_path(env.game_dir()).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_auth(env.game_dir())->token, "secret-token");
}

// A save that cannot be written whole (here: the disk is full) leaves the stored session as it was.
TEST(AuthStorage, AFailedSaveKeepsTheOldSession) {
  IsolatedEnv env;
  const AuthStorage old{"https://site", "old-token", "player", "USER", "Nick"};
  ASSERT_TRUE(save_auth(env.game_dir(), old));
  const int code = test::run_with_file_size_limit(200, [&] {
    auto r = save_auth(env.game_dir(), AuthStorage{"https://site", std::string(4096, 't'), "player", "USER", "Nick"});
    return r ? 1 : 0;
  });
  EXPECT_EQ(code, 0) << "the save should have failed";
  EXPECT_EQ(slurp(launcher_auth_file_path()), auth_pretty(old));
  EXPECT_EQ(slurp(auth_file_path(env.game_dir())), auth_pretty(old));
  EXPECT_EQ(load_auth(env.game_dir()), old);
}

// A login finishing while the start-up check refreshes the session: the saves follow one another,
// so both files hold one whole record, the same one.
TEST(AuthStorage, OverlappingSavesLeaveOneWholeRecordInBothFiles) {
  IsolatedEnv env;
  const AuthStorage short_one{"https://site", "short", "a", "USER", ""};
  const AuthStorage long_one{"https://site", std::string(3000, 'L'), "player-with-a-long-name", "ADMIN", "Nick"};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::barrier start(2);
    {
      std::jthread a([&] {
        start.arrive_and_wait();
        (void)save_auth(env.game_dir(), short_one);
      });
      std::jthread b([&] {
        start.arrive_and_wait();
        (void)save_auth(env.game_dir(), long_one);
      });
    }
    auto own = auth_from_text(slurp(launcher_auth_file_path()).value_or(""));
    auto copy = auth_from_text(slurp(auth_file_path(env.game_dir())).value_or(""));
    ASSERT_TRUE(own) << own.error();
    ASSERT_TRUE(copy) << copy.error();
    ASSERT_TRUE(*own == short_one || *own == long_one);
    ASSERT_EQ(*own, *copy);
  }
}

TEST(AuthStorage, BlankOwnFileFallsBackToTheCopyAndMigrates) {
  IsolatedEnv env;
  spit(launcher_auth_file_path(), R"({"token":"   ","username":"old"})");
  spit(auth_file_path(env.game_dir()), R"({"apiBaseUrl":"https://site","token":"t2","username":"u2","junk":1})");
  const AuthStorage expected{"https://site", "t2", "u2", "", ""};
  EXPECT_EQ(load_auth(env.game_dir()), expected);
  // Both files now hold the copy's record in the written form.
  EXPECT_EQ(slurp(launcher_auth_file_path()), auth_pretty(expected));
  EXPECT_EQ(slurp(auth_file_path(env.game_dir())), auth_pretty(expected));
}

TEST(AuthStorage, OwnFileWinsAndNothingChanges) {
  IsolatedEnv env;
  const std::string own = R"({"token":"t1","username":"u1"})";
  const std::string copy = R"({"token":"t2","username":"u2"})";
  spit(launcher_auth_file_path(), own);
  spit(auth_file_path(env.game_dir()), copy);
  EXPECT_EQ(load_auth(env.game_dir()), (AuthStorage{"", "t1", "u1", "", ""}));
  EXPECT_EQ(slurp(launcher_auth_file_path()), own);
  EXPECT_EQ(slurp(auth_file_path(env.game_dir())), copy);
}

TEST(AuthStorage, NeitherFileGivesNoSessionAndCreatesNothing) {
  IsolatedEnv env;
  EXPECT_EQ(load_auth(env.game_dir()), std::nullopt);
  EXPECT_FALSE(fs::exists(env.data_dir()));
  EXPECT_FALSE(fs::exists(env.game_dir()));
}

TEST(AuthStorage, MigrationWhoseSaveFailsStillGivesTheCopy) {
  IsolatedEnv env;
  // The launcher data folder cannot be created: a file stands where it should be.
  spit(env.data_dir(), "not a folder");
  spit(auth_file_path(env.game_dir()), R"({"token":"t2"})");
  EXPECT_EQ(load_auth(env.game_dir()), (AuthStorage{"", "t2", "", "", ""}));
}

TEST(AuthStorage, SaveFailsWhenTheOwnFileCannotBeWrittenAndLeavesTheCopy) {
  IsolatedEnv env;
  spit(env.data_dir(), "not a folder");
  auto r = save_auth(env.game_dir(), AuthStorage{"", "t", "", "", ""});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(fs::exists(auth_file_path(env.game_dir())));
}

TEST(AuthStorage, SaveSucceedsWithoutTheCopyWhenTheGameFolderIsUnwritable) {
  IsolatedEnv env;
  spit(env.game_dir() / "config", "not a folder");
  ASSERT_TRUE(save_auth(env.game_dir(), AuthStorage{"", "t", "", "", ""}));
  EXPECT_TRUE(fs::exists(launcher_auth_file_path()));
  EXPECT_FALSE(fs::is_directory(env.game_dir() / "config"));
}

TEST(AuthStorage, ClearDeletesWhatIsPresent) {
  IsolatedEnv env;
  // Only the copy present.
  spit(auth_file_path(env.game_dir()), R"({"token":"t"})");
  EXPECT_TRUE(clear_auth(env.game_dir()));
  EXPECT_FALSE(fs::exists(auth_file_path(env.game_dir())));
  // Both present.
  ASSERT_TRUE(save_auth(env.game_dir(), AuthStorage{"", "t", "", "", ""}));
  EXPECT_TRUE(clear_auth(env.game_dir()));
  EXPECT_FALSE(fs::exists(launcher_auth_file_path()));
  EXPECT_FALSE(fs::exists(auth_file_path(env.game_dir())));
  // Neither present.
  EXPECT_TRUE(clear_auth(env.game_dir()));
}

TEST(AuthStorage, ClearStopsAtTheFirstFailedDeletion) {
  IsolatedEnv env;
  // auth.json is a non-empty folder: it cannot be unlinked.
  spit(launcher_auth_file_path() / "inside", "x");
  spit(auth_file_path(env.game_dir()), R"({"token":"t"})");
  auto r = clear_auth(env.game_dir());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(fs::exists(auth_file_path(env.game_dir())));
}

}  // namespace
}  // namespace qm::api
