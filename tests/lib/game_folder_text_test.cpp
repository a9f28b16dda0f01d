// A game folder setting whose text holds NUL, or that is empty or blank, names no folder: every
// command that works in the game folder reads nothing there and writes and deletes nothing, end to
// end through the dispatch harness. Cut at the NUL, such a text would name another file of the
// user's; an empty one would name the launcher's current folder.
#include "platform/files.hpp"
#include "support/fake_catalogue.hpp"
#include "support/fake_http.hpp"
#include "support/fake_website.hpp"
#include "support/harness_client.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class GameFolderText : public ::testing::Test {
 protected:
  IsolatedEnv env;
  FakeWebsite site;
  FakeCatalogue catalogue;

  // The user's file that the game folder's text names up to its NUL.
  fs::path victim() const { return env.root() / "notes.txt"; }
  static constexpr const char* kVictimText = R"({"notes":"the user's own"})";

  Harness start(const fs::path& cwd) {
    const std::string closed = closed_loopback_base();
    return Harness(HarnessOptions{{{"site-base", site.base()},
                                   {"catalogue-base", catalogue.base()},
                                   {"game-meta-base", closed},
                                   {"asset-base", closed},
                                   {"loader-meta-base", closed},
                                   {"loader-maven-root", closed + "/"},
                                   {"java-runtime-base", closed},
                                   {"default-mod-url", closed + "/mod.jar"}},
                                  {},
                                  cwd});
  }

  void set_game_dir(const std::string& text) {
    spit(env.data_dir() / "settings.json", json{{"mcDir", text}}.dump(2));
  }

  void store_session() {
    spit(env.data_dir() / "auth.json",
         json{{"apiBase", site.base()}, {"token", "player-token"}, {"username", "player"}, {"role", "USER"},
              {"mcNick", "PlayerNick"}}
             .dump(2));
  }
};

struct Case {
  const char* cmd;
  json args;
  // The error of a write or a deletion; nothing when the command only reads, and then its reply
  // must be the one it gives for a game folder that does not exist.
  std::optional<std::string> error;
};

TEST_F(GameFolderText, ANulOrEmptyTextNamesNoFolderForAnyCommand) {
  const std::string nul_text = victim().string() + std::string(1, '\0');
  const std::string no_folder = (env.root() / "no-such-folder").string();
  const std::string refused(files::kNoGameDirText);
  site.set_stored_config("player-token", R"({"fromCloud":true})");
  catalogue.set_search_hits(json::array({FakeCatalogue::hit("AANobbMI", "sodium", "Sodium")}));
  catalogue.add_project({.id = "AANobbMI"});

  const std::vector<Case> cases = {
      {"read_mod_config", json::object(), std::nullopt},
      {"write_mod_config_patch", {{"patch", {{"safeMode", true}}}}, refused},
      {"reset_mod_config", json::object(), std::nullopt},
      {"backup_config", json::object(), std::nullopt},
      {"restore_config", json::object(), refused},
      {"restore_session", json::object(), std::nullopt},
      {"auth_submit",
       {{"mode", "login"}, {"username", "player"}, {"password", "secret"}, {"mcNick", ""}},
       std::nullopt},
      {"auth_logout", json::object(), std::nullopt},
      {"get_mods", json::object(), std::nullopt},
      {"set_mod_enabled", {{"fileName", "sodium.jar"}}, refused},
      {"get_latest_crash", json::object(), std::nullopt},
      {"analyze_crash", json::object(), std::nullopt},
      {"get_latest_log", json::object(), std::nullopt},
      {"get_support_report", json::object(), std::nullopt},
      {"get_screenshots", json::object(), std::nullopt},
      {"open_screenshot", {{"fileName", "a.png"}}, std::nullopt},
      {"remove_screenshot", {{"fileName", "a.png"}}, refused},
      {"open_screenshots_folder", json::object(), refused},
      {"search_modrinth_mods", {{"query", "sodium"}}, std::nullopt},
      {"install_modrinth_mod", {{"projectId", "AANobbMI"}}, refused},
      {"play_minecraft", json::object(), refused},
      {"play_minecraft_offline", json::object(), refused},
      {"verify_game_files", json::object(), refused},
  };
  // The launcher runs in a folder of its own, which nothing may reach.
  const fs::path launcher_cwd = env.root() / "launcher-cwd";
  fs::create_directories(launcher_cwd);
  Harness h = start(launcher_cwd);
  for (const std::string& text : {nul_text, std::string(), std::string(" \t")})
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    SCOPED_TRACE("game folder «" + text + "»");
    spit(victim(), kVictimText);
    ::chmod(victim().c_str(), 0644);
    store_session();
    set_game_dir(text);
    const InvokeResult got = h.invoke(c.cmd, c.args);
    if (c.error) {
      EXPECT_FALSE(got.ok) << got.value_text;
      EXPECT_EQ(got.error, *c.error);
    } else {
      store_session();
      set_game_dir(no_folder);
      const InvokeResult absent = h.invoke(c.cmd, c.args);
      EXPECT_EQ(got.ok, absent.ok) << got.error << " / " << absent.error;
      EXPECT_EQ(got.value_text, absent.value_text);
      EXPECT_EQ(got.error, absent.error);
      fs::remove_all(no_folder);  // the session copy of a login or a session check lands there
    }
    // Nothing reached the file that the text names up to its NUL, nor was anything made there.
    struct stat st{};
    ASSERT_EQ(::lstat(victim().c_str(), &st), 0) << "the file was deleted";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(slurp(victim()), kVictimText);
    EXPECT_TRUE(fs::is_empty(launcher_cwd)) << "something was written in the launcher's current folder";
  }
  // The file's content never left the machine.
  for (const auto& r : site.requests()) EXPECT_EQ(r.body.find("the user's own"), std::string::npos) << r.path;
}

}  // namespace
}  // namespace qm::test
