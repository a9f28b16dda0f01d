// launch_game, the play commands' bodies and verify in-process against the fake website, the fake
// game services and a fake `java` on PATH: events, the command line that reaches the game, player
// names, token replies and the failures of each stage.
#include "mc/launch.hpp"
#include "mc/main_mod.hpp"
#include "mc/play.hpp"
#include "mc/verify.hpp"

#include "platform/digest.hpp"
#include "support/fake_game_services.hpp"
#include "support/fake_java.hpp"
#include "support/fake_website.hpp"
#include "support/status_recorder.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace qm::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeWebsite;
using test::Reply;

// Number of assets the fake game services serve, which sets how much a fresh install downloads.
constexpr std::size_t kAssets = 8;
// Progress percents of installing every game file into empty folders; the tests expect them
// between the leading 8 and the closing 92 and 100.
const std::vector<int> kFreshInstall = {40, 46, 52, 58, 64, 68, 88};

// Each test gets an isolated environment, a fake website, fake game services and a fake java on
// PATH, with any java on the machine hidden so only the fake can be found.
class Play : public ::testing::Test {
 protected:
  // java is declared after env, so env is already built when env.bin() is read here.
  Play() : java(env.bin() / "java") { test::hide_machine_java(env); }

  test::IsolatedEnv env;
  FakeWebsite site;
  test::FakeGameServices game{test::GameServicesOptions{.asset_count = kAssets}};
  test::FakeJava java;
  std::shared_ptr<test::StatusRecorder> sink = std::make_shared<test::StatusRecorder>();

  // Catalogue and default mod URL point at a closed loopback address, so a request that should not
  // happen fails quickly instead of reaching a real host.
  Endpoints endpoints() const {
    Endpoints e = game.endpoints();
    e.site_base = site.base();
    e.catalogue_base = test::closed_loopback_base();
    e.default_mod_url = test::closed_loopback_base() + "/mod.jar";
    return e;
  }
  fs::path game_dir() const { return env.game_dir(); }

  // A call that reports to `to` and asks `e`, with short waits between attempts.
  static InstallContext context(std::shared_ptr<EventSink> to, const Endpoints& e) {
    return {.app = std::move(to), .endpoints = e, .options = {.retry_step = 1ms}};
  }

  // Writes auth.json as a logged-in session whose API base is the fake website.
  void store_session(const std::string& username, const std::string& mc_nick, const std::string& token = "player-token") {
    test::spit(env.data_dir() / "auth.json",
               json{{"apiBase", site.base()}, {"token", token}, {"username", username}, {"role", "USER"},
                    {"mcNick", mc_nick}}
                   .dump(2));
  }
  void store_settings(const json& settings) { test::spit(env.data_dir() / "settings.json", settings.dump(2)); }

  // Installs every game file without events, as an earlier online start would have.
  void install_game() {
    // Uses the game services' own endpoints with no sink, so these installs add no events to the
    // tests' records.
    ASSERT_TRUE(ensure_vanilla_and_fabric(context(nullptr, game.endpoints()), game_dir(), "1.21.11", "0.18.4"));
  }

  // The one game run so far.
  test::FakeJava::Run the_run() {
    // An empty Run is returned when none appeared, so the expectations after it fail instead of
    // indexing an empty vector.
    EXPECT_TRUE(java.wait_for_runs(1));
    auto runs = java.runs();
    EXPECT_EQ(runs.size(), 1u);
    return runs.empty() ? test::FakeJava::Run{} : runs[0];
  }

  // The argument after the first key equal to key; a key missing or standing last gives
  // "<absent>".
  static std::string value_after(const std::vector<std::string>& args, const std::string& key) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == key) return args[i + 1];
    }
    return "<absent>";
  }
  static bool has_token_property(const std::vector<std::string>& args) {
    for (const auto& a : args) {
      // Matches the property whatever token follows, including an empty one.
      if (a.starts_with("-Dquillmarrow.launchToken=")) return true;
    }
    return false;
  }
};

// A non-blank mc_nick is used untrimmed; a blank one, including an ideographic space, falls back
// to the username, and both empty give "".
TEST(PlayerNames, Online) {
  EXPECT_EQ(session_player_name(api::AuthStorage{.username = "user", .mc_nick = "Nick"}), "Nick");
  EXPECT_EQ(session_player_name(api::AuthStorage{.username = "user", .mc_nick = " Nick "}), " Nick ");
  EXPECT_EQ(session_player_name(api::AuthStorage{.username = "user", .mc_nick = " \u3000"}), "user");
  EXPECT_EQ(session_player_name(api::AuthStorage{.username = "", .mc_nick = ""}), "");
}

// Order of choice: a non-blank nick as given, then the session's non-blank mc_nick, then the
// session's username as it is, else the fallback; without a session a blank nick gives the
// fallback.
TEST(PlayerNames, Offline) {
  const api::AuthStorage session{.token = "t", .username = "user", .mc_nick = "Nick"};
  const api::AuthStorage nameless{.token = "t", .username = " ", .mc_nick = ""};
  struct Case {
    std::optional<std::string> nick;
    std::optional<api::AuthStorage> session;
    std::string expected;
  } cases[] = {
      {"Alex", session, "Alex"},
      {" Alex ", std::nullopt, " Alex "},
      {std::nullopt, session, "Nick"},
      {"", session, "Nick"},
      {" \t", session, "Nick"},
      {std::nullopt, api::AuthStorage{.token = "t", .username = "user", .mc_nick = " "}, "user"},
      {std::nullopt, nameless, " "},  // blank: the launch puts "QuillPlayer", not offlineNick
      {std::nullopt, std::nullopt, "Offline"},
      {"\u00a0", std::nullopt, "Offline"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(offline_player_name(c.nick, c.session, "Offline"), c.expected) << c.nick.value_or("<none>");
  }
}

// compact writes keys in byte order, and "offline" appears only when the offline flag is true.
TEST(LaunchResult, KeysInByteOrder) {
  EXPECT_EQ(qm::json::compact(launch_result(false, false, 42)), R"({"closeOnLaunch":false,"ok":true,"pid":42})");
  EXPECT_EQ(qm::json::compact(launch_result(true, true, 7)), R"({"closeOnLaunch":true,"offline":true,"ok":true,"pid":7})");
  EXPECT_EQ(qm::json::compact(fallback_manifest()), R"({"fabricLoaderVersion":"0.18.4","mcVersion":"1.21.11"})");
}

// From empty folders, launch_game reports 8, installs everything, then 92 and 100, and starts java
// in the game folder.
TEST_F(Play, LaunchGameFromEmptyFoldersStartsJavaInTheGameFolder) {
  api::LauncherSettings settings = api::default_settings();
  settings.quick_server = " mc.example.org ";
  auto pid = launch_game(context(sink, endpoints()), settings, " Steve ", "tok-1", site.manifest());
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_GT(*pid, 0u);

  std::vector<int> expected{8};
  expected.insert(expected.end(), kFreshInstall.begin(), kFreshInstall.end());
  expected.insert(expected.end(), {92, 100});
  EXPECT_EQ(sink->percents(), expected);
  const auto steps = sink->steps();
  // The second-to-last step is the preparation notice and the last one the start notice, matching
  // percents 92 and 100.
  EXPECT_EQ(steps[steps.size() - 2], "Подготовка запуска Minecraft...");
  EXPECT_EQ(steps.back(), "Игра запускается!");

  const auto run = the_run();
  EXPECT_EQ(run.cwd, fs::canonical(game_dir()));
  const std::string uuid = value_after(run.args, "--uuid");
  // The generated client UUID is 32 characters; it is read back to rebuild the expected command
  // line.
  ASSERT_EQ(uuid.size(), 32u);
  // The expected command line is built from the untrimmed name " Steve ", so trimming to "Steve"
  // happens inside build_game_command_line.
  GameCommandInput in{
      .settings = settings,
      .files = VersionFiles{.version = qm::json::parse(game.version_json().body).value(),
                            .loader_profile = qm::json::parse(game.loader_profile().body).value()},
      .game_dir = game_dir(),
      .paths = version_paths(game_dir(), "1.21.11").value(),
      .game_version = "1.21.11",
      .loader_version = "0.18.4",
      .player_name = " Steve ",
      .launch_token = "tok-1",
      .client_uuid = uuid,
  };
  EXPECT_EQ(run.args, build_game_command_line(in));
  EXPECT_EQ(value_after(run.args, "--username"), "Steve");
  // The quick server is trimmed and placed last on the command line.
  EXPECT_EQ(run.args.back(), "mc.example.org");
  EXPECT_TRUE(fs::is_directory(game_dir() / "versions/1.21.11/natives"));

  // A second start draws a new client UUID.
  auto again = launch_game(context(nullptr, endpoints()), settings, "Steve", "tok-1", site.manifest());
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(java.wait_for_runs(2));
  auto runs = java.runs();
  EXPECT_NE(value_after(runs[0].args, "--uuid"), value_after(runs[1].args, "--uuid"));
}

// A game version whose paths the JVM would cut at its separator is refused before anything is
// installed or started.
TEST_F(Play, LaunchGameRefusesAGameVersionThatTheJvmWouldCutBeforeInstalling) {
  // A ":" in the version makes its paths unusable to the JVM, so nothing happens at all: no event,
  // no request, no Java probe and no versions folder.
  json manifest = site.manifest();
  manifest["mcVersion"] = "1:21";
  auto pid = launch_game(context(sink, endpoints()), api::default_settings(), "Steve", "tok-1", manifest);
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error(),
            "Путь «versions/1:21/natives» содержит символ «:», которым Java разделяет список путей: с ним игра не "
            "найдёт свои файлы. Уберите «:» из имени папки или файла");
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(game.server().requests().empty());
  EXPECT_EQ(java.probe_count(), 0u);
  EXPECT_FALSE(fs::exists(game_dir() / "versions"));
}

// A library path of the descriptions holding the separator: the files are installed, the game is
// not started.
TEST_F(Play, LaunchGameRefusesALibraryPathThatTheJvmWouldCut) {
  // The game is installed first so that only the added library needs fetching.
  install_game();
  json version = json::parse(game.version_json().body);
  // The added library reuses the first library's URL, so its download succeeds and only the path
  // is at fault.
  version["libraries"].push_back(json{
      {"name", "c:d:1"},
      {"downloads", {{"artifact", {{"path", "c/d/1:2/d.jar"}, {"url", game.base() + game.libraries()[0].url_path}}}}}});
  test::spit(game_dir() / game.version_json().relative, version.dump());
  auto pid = launch_game(context(sink, endpoints()), api::default_settings(), "Steve", "tok-1", site.manifest());
  ASSERT_FALSE(pid);
  EXPECT_TRUE(pid.error().starts_with("Путь «libraries/c/d/1:2/d.jar» содержит символ «:»")) << pid.error();
  EXPECT_TRUE(fs::exists(game_dir() / "libraries/c/d/1:2/d.jar"));
  // The last percent is 92: files were installed, and the refusal comes before the 100 that
  // announces the start.
  EXPECT_EQ(sink->percents().back(), 92) << "refused before the start is announced";
  EXPECT_EQ(java.runs().size(), 0u);
}

TEST_F(Play, LaunchGameStopsAtAJavaFailureBeforeAnyGameFile) {
  // With the runtime archive failing and no java anywhere, the launch stops after percents 8 and
  // 14, before any game file.
  game.fail(game.runtime_archive().url_path, 404);
  fs::remove(java.program());  // no Java anywhere: the runtime download is tried and fails
  auto pid = launch_game(context(sink, endpoints()), api::default_settings(), "Steve", "tok-1", site.manifest());
  ASSERT_FALSE(pid);
  EXPECT_TRUE(pid.error().starts_with("HTTP 404 Not Found")) << pid.error();
  EXPECT_EQ(sink->percents(), (std::vector<int>{8, 14}));
  EXPECT_FALSE(fs::exists(game_dir() / "versions"));
}

TEST_F(Play, LaunchGameReportsAJavaThatCannotBeStartedWithoutTheToken) {
  // A Java that passes its probe and then disappears before the game is started.
  const fs::path vanishing = env.root() / "jdk" / "bin" / "java";
  // The script prints a version line to stderr so the probe passes, then deletes itself, so the
  // later start of the game fails.
  test::spit(vanishing, "#!/bin/sh\necho 'openjdk version \"21.0.5\"' >&2\n/bin/rm -f \"$0\"\n");
  ::chmod(vanishing.c_str(), 0755);
  api::LauncherSettings settings = api::default_settings();
  settings.custom_java_path = vanishing.string();
  auto pid = launch_game(context(sink, endpoints()), settings, "Steve", "SECRET-TOKEN", site.manifest());
  ASSERT_FALSE(pid);
  EXPECT_TRUE(pid.error().starts_with("Не удалось запустить Java: ")) << pid.error();
  // The launch token must appear neither in the error nor in any event payload.
  EXPECT_EQ(pid.error().find("SECRET"), std::string::npos);
  EXPECT_EQ(sink->percents().back(), 100) << "the start is announced before the process is created";
  for (const auto& e : sink->events()) EXPECT_EQ(e.payload.find("SECRET"), std::string::npos);
}

// Online play checks the main mod first (28, 34), then installs and starts the game with the
// session's nick and the issued token.
TEST_F(Play, OnlinePlayFromEmptyFolders) {
  store_session("player", "PlayerNick");
  auto result = play_minecraft(context(sink, endpoints()));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["closeOnLaunch"], false);
  EXPECT_FALSE(result->contains("offline"));

  std::vector<int> expected{28, 34, 8};
  expected.insert(expected.end(), kFreshInstall.begin(), kFreshInstall.end());
  expected.insert(expected.end(), {92, 100});
  EXPECT_EQ(sink->percents(), expected);

  const auto issued = site.requests("POST", FakeWebsite::kIssueToken);
  ASSERT_EQ(issued.size(), 1u);
  // The token request carries the launcher version and the digest of the main mod jar now in mods.
  EXPECT_EQ(issued[0].body, R"({"launcherVersion":"1.1.0","modSha256":")" + digest::sha256(FakeWebsite::mod_jar()) + "\"}");
  const auto run = the_run();
  EXPECT_EQ(value_after(run.args, "--username"), "PlayerNick");
  // Exactly one token property, holding the token the fake issued.
  EXPECT_EQ(std::count(run.args.begin(), run.args.end(), "-Dquillmarrow.launchToken=launch-token-1"), 1);
  EXPECT_EQ(test::slurp(game_dir() / "mods" / FakeWebsite::mod_file_name()), FakeWebsite::mod_jar());
}

// Without a session nothing is requested from either server and no event is sent.
TEST_F(Play, OnlinePlayWithoutASessionAsksForLoginBeforeAnyRequest) {
  auto result = play_minecraft(context(sink, endpoints()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLoginFirst);
  EXPECT_TRUE(site.requests().empty());
  EXPECT_TRUE(game.server().requests().empty());
  EXPECT_TRUE(sink->events().empty());
}

// A refused token reply stops play after the main mod check, leaving only percent 28, and leaves
// auth.json untouched.
TEST_F(Play, OnlinePlayTokenReplies) {
  install_game();
  struct Case {
    std::string what;
    Reply reply;
    std::string error;  // empty: the game starts
    bool token_property = false;
  } cases[] = {
      {"refused with a text", Reply{.status = 403, .body = R"({"error":"Аккаунт заблокирован"})"},
       "Аккаунт заблокирован"},
      {"refused without a text", Reply{.status = 500, .body = "{}"}, "Ошибка выдачи launchToken"},
      {"2xx without a token", Reply{.status = 200, .body = R"({"ok":true})"}, "Пустой launchToken от сервера"},
      {"empty token: started without the property", Reply{.status = 200, .body = R"({"launchToken":""})"}, ""},
      {"blank token: started without the property", Reply{.status = 200, .body = R"({"launchToken":"  "})"}, ""},
      {"token", Reply{.status = 200, .body = R"({"launchToken":"t-9"})"}, "", true},
  };
  store_session("player", "PlayerNick");
  // The right jar is already in mods, so the main mod check needs no download.
  test::spit(game_dir() / "mods" / FakeWebsite::mod_file_name(), FakeWebsite::mod_jar());
  const std::string auth_before = test::slurp(env.data_dir() / "auth.json").value();
  // Counts the successful cases so far, since each of them adds one java run.
  std::size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site.script("POST", FakeWebsite::kIssueToken, c.reply);
    sink->clear();
    auto result = play_minecraft(context(sink, endpoints()));
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(sink->percents(), (std::vector<int>{28})) << "no Java, no game files after a refusal";
      EXPECT_EQ(test::slurp(env.data_dir() / "auth.json"), auth_before);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    // wait_for_runs waits for the total run count reached so far, not just this case's run.
    ASSERT_TRUE(java.wait_for_runs(++runs));
    EXPECT_EQ(has_token_property(java.runs().back().args), c.token_property);
  }
}

TEST_F(Play, OnlinePlayerNameFromTheSession) {
  install_game();
  struct Case {
    std::string username, mc_nick, expected;
  } cases[] = {{"player", "Nick", "Nick"}, {"player", " ", "player"}, {" ", "", "QuillPlayer"}};
  std::size_t runs = 0;
  for (const auto& c : cases) {
    store_session(c.username, c.mc_nick);
    auto result = play_minecraft(context(nullptr, endpoints()));
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(java.wait_for_runs(++runs));
    EXPECT_EQ(value_after(java.runs().back().args, "--username"), c.expected) << c.username << "/" << c.mc_nick;
  }
}

// Offline play takes the given nick trimmed, then the session's nick, then offlineNick from
// settings, asks for no token and copies closeOnLaunch from settings.
TEST_F(Play, OfflinePlayNames) {
  install_game();
  store_settings(json{{"offlineNick", "Wanderer"}, {"closeOnLaunch", true}});
  struct Case {
    std::optional<std::string> nick;
    bool session;
    std::string expected;
  } cases[] = {
      {"Alex", true, "Alex"}, {std::nullopt, true, "Nick"}, {" ", true, "Nick"}, {std::nullopt, false, "Wanderer"},
      {" Alex ", false, "Alex"},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    // auth.json is removed before each case so a session only exists when the case asks for one.
    fs::remove(env.data_dir() / "auth.json");
    if (c.session) store_session("player", "Nick");
    auto result = play_minecraft_offline(context(nullptr, endpoints()), c.nick);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["closeOnLaunch"], true);
    EXPECT_EQ((*result)["offline"], true);
    ASSERT_TRUE(java.wait_for_runs(++runs));
    EXPECT_EQ(value_after(java.runs().back().args, "--username"), c.expected) << c.nick.value_or("<none>");
    EXPECT_FALSE(has_token_property(java.runs().back().args));
  }
  EXPECT_EQ(site.count("POST", FakeWebsite::kIssueToken), 0u);
}

// A failing main mod download does not stop offline play: after 28 and 34 it goes on to check the
// installed game and start it.
TEST_F(Play, OfflinePlayGoesOnWhenTheMainModDownloadFails) {
  install_game();
  site.script("GET", "/downloads/" + FakeWebsite::mod_file_name(), Reply{.status = 503});
  auto result = play_minecraft_offline(context(sink, endpoints()), std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(sink->percents(), (std::vector<int>{28, 34, 8, 40, 58, 92, 100}));
  EXPECT_TRUE(java.wait_for_runs(1));
}

// Without the website and without any main mod jar, offline play fails with kNoLocalMod before any
// event.
TEST_F(Play, OfflinePlayWithoutWebsite) {
  install_game();
  Endpoints dead = endpoints();
  dead.site_base = test::closed_loopback_base();

  auto none = play_minecraft_offline(context(sink, dead), "Alex");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoLocalMod);
  EXPECT_TRUE(sink->events().empty());

  // Any main mod jar will do, whatever its version; the default versions are used.
  test::spit(game_dir() / "mods" / "quillmarrow-0.1.jar", "old");
  game.server().clear_log();
  auto started = play_minecraft_offline(context(sink, dead), "Alex");
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(sink->percents(), (std::vector<int>{8, 40, 58, 92, 100}));
  EXPECT_TRUE(game.server().requests().empty()) << "offline play downloads no game file";
  EXPECT_EQ(test::slurp(game_dir() / "mods" / "quillmarrow-0.1.jar"), "old");
  EXPECT_EQ(value_after(the_run().args, "--version"), "fabric-loader-0.18.4-1.21.11");
}

// Offline play never downloads, so a missing client jar ends it with an error and no java run.
TEST_F(Play, OfflinePlayWithAMissingGameFileFails) {
  install_game();
  fs::remove(game_dir() / "versions/1.21.11/1.21.11.jar");
  auto result = play_minecraft_offline(context(sink, endpoints()), "Alex");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Файл client.jar повреждён или отсутствует (нужен онлайн)");
  EXPECT_EQ(java.runs().size(), 0u);
}

// Verify without the website skips the main mod check and still checks every asset and library,
// reporting 8, 40, 58, 100.
TEST_F(Play, VerifyWithoutWebsiteSkipsTheMainMod) {
  install_game();
  Endpoints dead = endpoints();
  dead.site_base = test::closed_loopback_base();
  auto summary = verify_game_files(context(sink, dead));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary,
            "Целостность подтверждена: Проверка мода пропущена (нет связи с сервером) и все ассеты/библиотеки SHA-1");
  EXPECT_EQ(sink->percents(), (std::vector<int>{8, 40, 58, 100}));
  EXPECT_EQ(sink->steps().back(), "Все файлы игры проверены и восстановлены!");
}

// Verify reports 8 before the main mod's 28 and 34, and the mod failure ends it before any game
// file request.
TEST_F(Play, VerifyStopsAtTheFirstFailingStage) {
  // The main mod download fails: no game files stage, no event at 100.
  site.script("GET", "/downloads/" + FakeWebsite::mod_file_name(), Reply{.status = 404});
  auto summary = verify_game_files(context(sink, endpoints()));
  ASSERT_FALSE(summary);
  EXPECT_TRUE(summary.error().starts_with("HTTP 404 Not Found при скачивании")) << summary.error();
  EXPECT_EQ(sink->percents(), (std::vector<int>{8, 28, 34}));
  EXPECT_TRUE(game.server().requests().empty());
}

TEST_F(Play, VerifyUsesTheManifestsVersions) {
  json manifest = site.manifest();
  manifest["mcVersion"] = "1.20.1";
  // The manifest is served by the fake website, so verify takes its versions from what it fetches.
  site.set_manifest(manifest);
  auto summary = verify_game_files(context(sink, endpoints()));
  ASSERT_FALSE(summary) << "the fake serves only 1.21.11";
  EXPECT_EQ(summary.error(), "Версия Minecraft 1.20.1 не найдена в Mojang API");
}

}  // namespace
}  // namespace qm::mc
