// The play, offline play and verify commands end to end: the real dispatcher in the dispatch
// harness, the fake website, the fake game services and a fake `java` that records its arguments
// and working folder.
#include "mc/game_files.hpp"

#include "platform/digest.hpp"
#include "support/fake_game_services.hpp"
#include "support/fake_java.hpp"
#include "support/fake_website.hpp"
#include "support/harness_client.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::map<std::string, std::string> bases_of(const Endpoints& e) {
  return {{"site-base", e.site_base},
          {"game-meta-base", e.game_meta_base},
          {"asset-base", e.asset_base},
          {"loader-meta-base", e.loader_meta_base},
          {"loader-maven-root", e.loader_maven_root},
          {"java-runtime-base", e.java_runtime_base},
          {"catalogue-base", e.catalogue_base},
          {"default-mod-url", e.default_mod_url}};
}


std::vector<int> percents(const std::vector<json>& events) {
  std::vector<int> out;
  for (const auto& e : events) {
    EXPECT_EQ(e["event"], "launch-status");
    out.push_back(e["payload"]["progress"].get<int>());
  }
  return out;
}

// Every file below `root` (but `skip`) that holds `needle`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& needle, const fs::path& skip) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().string().starts_with(skip.string())) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(needle) != std::string::npos) out.push_back(e.path());
  }
  return out;
}

class PlayCommands : public ::testing::Test {
 protected:
  PlayCommands() { hide_machine_java(env); }

  IsolatedEnv env;
  FakeWebsite site;

  fs::path game_dir() const { return env.game_dir(); }

  void store_session() {
    spit(env.data_dir() / "auth.json", json{{"apiBase", site.base()}, {"token", "player-token"}, {"username", "player"},
                                           {"role", "USER"}, {"mcNick", "PlayerNick"}}
                                          .dump(2));
  }

  // The game services' addresses with the fake website; the catalogue and the default main mod
  // address lead nowhere.
  Endpoints endpoints_with(const FakeGameServices& game) const {
    Endpoints endpoints = game.endpoints();
    endpoints.site_base = site.base();
    endpoints.catalogue_base = closed_loopback_base();
    endpoints.default_mod_url = closed_loopback_base() + "/mod.jar";
    return endpoints;
  }

  // The whole game, installed without the harness, as an earlier start would have left it.
  static void install_game(const FakeGameServices& game, const fs::path& dir) {
    auto files = mc::ensure_vanilla_and_fabric({.endpoints = game.endpoints(), .options = {.retry_step = 1ms}}, dir,
                                               "1.21.11", "0.18.4");
    ASSERT_TRUE(files) << files.error();
  }
};

TEST_F(PlayCommands, OnlinePlayFromEmptyFoldersInstallsEverythingAndStartsJava) {
  const fs::path record = env.root() / "game-runs";
  fs::create_directories(record);
  FakeGameServices game(GameServicesOptions{
      .asset_count = 8, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  const Endpoints endpoints = endpoints_with(game);
  store_session();

  Harness h(HarnessOptions{bases_of(endpoints), {}});
  auto r = h.invoke("play_minecraft");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.value["pid"].is_number_unsigned());
  EXPECT_EQ(r.value_text, R"({"closeOnLaunch":false,"ok":true,"pid":)" + r.value["pid"].dump() + "}");

  // Events in the order of the stages: main mod, Java (downloaded), game files, launch.
  const auto events = h.events();
  EXPECT_EQ(percents(events), (std::vector<int>{28, 34, 8, 14, 22, 40, 46, 52, 58, 64, 68, 88, 92, 100}));
  EXPECT_EQ(events[events.size() - 2]["payload"]["step"], "Подготовка запуска Minecraft...");
  EXPECT_EQ(events.back()["payload"]["step"], "Игра запускается!");

  // Everything in place.
  for (const auto& f : game.game_files()) EXPECT_EQ(slurp(game_dir() / f.relative), f.body) << f.relative;
  EXPECT_EQ(slurp(game_dir() / "mods" / FakeWebsite::mod_file_name()), FakeWebsite::mod_jar());
  EXPECT_TRUE(fs::exists(env.data_dir() / "runtime/java21/bin/java"));
  const auto issued = site.requests("POST", FakeWebsite::kIssueToken);
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(issued[0].header("Authorization"), "Bearer player-token");
  EXPECT_EQ(issued[0].body,
            R"({"launcherVersion":"1.1.0","modSha256":")" + digest::sha256(FakeWebsite::mod_jar()) + "\"}");

  // The game: the downloaded runtime's java, in the game folder, with exactly this command line.
  std::vector<FakeJava::Run> runs;
  for (int i = 0; i < 2000 && runs.empty(); ++i) {
    runs = fake_java_runs(record);
    if (runs.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, "started") << "the JVM finds its classpath, natives folder and main class";
  EXPECT_EQ(runs[0].cwd, fs::canonical(game_dir()));
  const std::string g = game_dir().string();
  // The entries below the game folder are written relative to it: the game starts there.
  std::string classpath;
  for (const auto& f : game.loader_libraries()) classpath += f.relative + ":";
  for (std::size_t i = 0; i < 3; ++i) classpath += game.libraries()[i].relative + ":";
  classpath += "versions/1.21.11/1.21.11.jar";
  const auto& args = runs[0].args;
  ASSERT_GE(args.size(), 2u);
  const auto uuid_at = std::find(args.begin(), args.end(), "--uuid");
  ASSERT_NE(uuid_at, args.end());
  const std::string uuid = *(uuid_at + 1);
  EXPECT_EQ(uuid.size(), 32u);
  EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::vector<std::string> expected = {
      "-Xmx4096M", "-Xms2048M",
      "-XX:+UseG1GC", "-XX:+ParallelRefProcEnabled", "-XX:MaxGCPauseMillis=50", "-XX:+UnlockExperimentalVMOptions",
      "-XX:G1NewSizePercent=20", "-XX:G1ReservePercent=20",
      "-Djava.library.path=versions/1.21.11/natives",
      "-Dquillmarrow.launchToken=launch-token-1",
      "-cp", classpath,
      "net.fabricmc.loader.impl.launch.knot.KnotClient",
      "--username", "PlayerNick",
      "--version", "fabric-loader-0.18.4-1.21.11",
      "--gameDir", g,
      "--assetsDir", g + "/assets",
      "--assetIndex", "29",
      "--uuid", uuid,
      "--accessToken", "0",
      "--userType", "legacy"};
  EXPECT_EQ(args, expected);

  // The launch token went to the game's command line only.
  EXPECT_EQ(files_holding(env.root(), "launch-token-1", record), std::vector<fs::path>{});
  for (const auto& e : events) EXPECT_EQ(e.dump().find("launch-token"), std::string::npos);
}

TEST_F(PlayCommands, OfflinePlayWithoutAnyNetworkUsesThePresentMainModJar) {
  {
    FakeGameServices game(GameServicesOptions{.asset_count = 4});
    install_game(game, game_dir());
  }  // the game services are gone
  FakeJava java(env.bin() / "java");
  spit(game_dir() / "mods" / "quillmarrow-1.0.0+1.21.11.jar", "an older main mod");
  spit(env.data_dir() / "settings.json", R"({"closeOnLaunch":true,"offlineNick":"Wanderer","ramMb":2048})");

  Harness h(HarnessOptions{bases_of(test::closed_endpoints()), {}});
  auto r = h.invoke("play_minecraft_offline", {{"nick", " Alex "}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value_text, R"({"closeOnLaunch":true,"offline":true,"ok":true,"pid":)" + r.value["pid"].dump() + "}");
  EXPECT_EQ(percents(h.events()), (std::vector<int>{8, 40, 58, 92, 100}));

  ASSERT_TRUE(java.wait_for_runs(1));
  const auto run = java.runs()[0];
  EXPECT_EQ(run.cwd, fs::canonical(game_dir()));
  const auto& args = run.args;
  ASSERT_GE(args.size(), 12u);
  EXPECT_EQ(args[0], "-Xmx2048M");
  EXPECT_EQ(args[1], "-Xms1024M");
  for (const auto& a : args) EXPECT_FALSE(a.starts_with("-Dquillmarrow.launchToken=")) << a;
  const auto name_at = std::find(args.begin(), args.end(), "--username");
  ASSERT_NE(name_at, args.end());
  EXPECT_EQ(*(name_at + 1), "Alex");
  EXPECT_EQ(slurp(game_dir() / "mods" / "quillmarrow-1.0.0+1.21.11.jar"), "an older main mod");

  // Without the jar there is nothing to play with.
  fs::remove(game_dir() / "mods" / "quillmarrow-1.0.0+1.21.11.jar");
  auto none = h.invoke("play_minecraft_offline", {{"nick", nullptr}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, "Нет интернета, а локальный мод quillmarrow-*.jar ещё не скачан");
  EXPECT_EQ(java.runs().size(), 1u);
}

TEST_F(PlayCommands, VerifyRepairsDamagedFilesAndAnswersWithTheSummary) {
  FakeGameServices game(GameServicesOptions{.asset_count = 8});
  install_game(game, game_dir());
  FakeJava java(env.bin() / "java");
  spit(game_dir() / "mods" / FakeWebsite::mod_file_name(), "damaged main mod");
  // Damage an asset (same size), a library and the client jar.
  const auto& asset = game.assets()[3];
  spit(game_dir() / asset.relative, std::string(asset.body.size(), 'x'));
  const auto& library = game.libraries()[0];
  spit(game_dir() / library.relative, "not the library");
  spit(game_dir() / game.client_jar().relative, "not the client");
  game.server().clear_log();

  const Endpoints endpoints = endpoints_with(game);
  Harness h(HarnessOptions{bases_of(endpoints), {}});
  auto r = h.invoke("verify_game_files");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "Целостность подтверждена: SHA-256 мода проверен (" +
                         digest::sha256(FakeWebsite::mod_jar()).substr(0, 12) + ") и все ассеты/библиотеки SHA-1");

  const auto events = h.events();
  EXPECT_EQ(percents(events), (std::vector<int>{8, 28, 34, 40, 46, 58, 68, 88, 100}));
  EXPECT_EQ(events.back()["payload"]["step"], "Все файлы игры проверены и восстановлены!");

  for (const auto& f : game.game_files()) EXPECT_EQ(slurp(game_dir() / f.relative), f.body) << f.relative;
  EXPECT_EQ(slurp(game_dir() / "mods" / FakeWebsite::mod_file_name()), FakeWebsite::mod_jar());
  // Only the damaged files were fetched again.
  EXPECT_EQ(game.count(asset.url_path), 1u);
  EXPECT_EQ(game.asset_requests(), 1u);
  EXPECT_EQ(game.count(library.url_path), 1u);
  EXPECT_EQ(game.count(game.client_jar().url_path), 1u);
  EXPECT_EQ(game.count(game.version_manifest().url_path), 1u) << "read to compare the description's digest";
  EXPECT_EQ(game.server().requests().size(), 4u);
  EXPECT_EQ(java.runs().size(), 0u) << "verify never starts the game";
  EXPECT_EQ(site.count("POST", FakeWebsite::kIssueToken), 0u);
}

// Repair, and Play a moment later, on a machine without Java: the runtime is downloaded and
// unpacked once, the second command waits for it, and neither reports success over a runtime or a
// game file that is not whole.
TEST_F(PlayCommands, RepairAndPlayTogetherInstallOnceAndBothFindWholeFiles) {
  const fs::path record = env.root() / "game-runs";
  fs::create_directories(record);
  FakeGameServices game(GameServicesOptions{.asset_count = 24, .runtime_java_record_dir = record});
  // The runtime archive comes slowly, so that both commands want it while it is on its way.
  game.server().reply("GET", game.runtime_archive().url_path,
                      Reply{.body = game.runtime_archive().body, .content_type = "application/octet-stream",
                            .delay = 800ms});
  const Endpoints endpoints = endpoints_with(game);
  store_session();

  Harness h(HarnessOptions{bases_of(endpoints), {}});
  InvokeResult repair;
  std::thread repairing([&] { repair = h.invoke("verify_game_files"); });
  std::this_thread::sleep_for(200ms);
  const InvokeResult play = h.invoke("play_minecraft");
  repairing.join();

  // Both succeed: the second found the runtime and the files that the first finished.
  ASSERT_TRUE(repair.ok) << repair.error;
  ASSERT_TRUE(play.ok) << play.error;
  EXPECT_EQ(game.count(game.runtime_archive().url_path), 1u) << "the runtime is downloaded once";
  EXPECT_EQ(game.count(game.client_jar().url_path), 1u);
  EXPECT_EQ(game.asset_requests(), game.assets().size());

  // The runtime is whole, and nothing of its download or unpacking is left beside it.
  const fs::path runtime = env.data_dir() / "runtime";
  EXPECT_EQ(slurp(runtime / "java21/lib/modules"), "modules");
  EXPECT_EQ(slurp(runtime / "java21/release"), "JAVA_VERSION=\"21.0.5\"\n");
  EXPECT_EQ(slurp(runtime / "java21/legal/java.base/LICENSE"), "license");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(runtime)) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"java21"});
  for (const auto& f : game.game_files()) EXPECT_EQ(slurp(game_dir() / f.relative), f.body) << f.relative;

  // The game was started with the unpacked runtime's java.
  std::vector<FakeJava::Run> runs;
  for (int i = 0; i < 2000 && runs.empty(); ++i) {
    runs = fake_java_runs(record);
    if (runs.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(runs.size(), 1u);

  // Each step text as always; the runtime's download and unpacking are announced once.
  std::size_t downloads = 0, unpackings = 0;
  for (const auto& e : h.events()) {
    downloads += e["payload"]["step"] == "Скачивание Eclipse Temurin Java 21 JRE..." ? 1 : 0;
    unpackings += e["payload"]["step"] == "Распаковка Java 21..." ? 1 : 0;
  }
  EXPECT_EQ(downloads, 1u);
  EXPECT_EQ(unpackings, 1u);
}

// The runs of the game so far, waiting a moment until there are `expected`.
std::vector<FakeJava::Run> game_runs(const fs::path& record, std::size_t expected) {
  std::vector<FakeJava::Run> runs = fake_java_runs(record);
  for (int i = 0; i < 2000 && runs.size() < expected; ++i) {
    std::this_thread::sleep_for(10ms);
    runs = fake_java_runs(record);
  }
  return runs;
}

std::string value_after(const std::vector<std::string>& args, const std::string& key) {
  const auto at = std::find(args.begin(), args.end(), key);
  return at == args.end() || at + 1 == args.end() ? "<absent>" : *(at + 1);
}

// A loader profile service that answers 200 with its own error object: the object is never stored,
// Play and Repair report the failed download, no game is started over it; one that an earlier
// build stored is fetched again by Play and Repair, and offline play names it instead of starting a
// game that cannot find its main class.
TEST_F(PlayCommands, AServiceErrorObjectInPlaceOfTheLoaderProfileNeverStartsAGame) {
  const fs::path record = env.root() / "game-runs";
  fs::create_directories(record);
  FakeGameServices game(GameServicesOptions{
      .asset_count = 4, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  const std::string error_object = R"({"error":"service unavailable"})";
  const auto& profile = game.loader_profile();
  const fs::path stored = game_dir() / profile.relative;
  const std::string profile_url = game.base() + profile.url_path;
  game.serve(profile.url_path, error_object);
  store_session();
  Harness h(HarnessOptions{bases_of(endpoints_with(game)), {}});

  auto play = h.invoke("play_minecraft");
  ASSERT_FALSE(play.ok) << play.value_text;
  EXPECT_TRUE(play.error.starts_with("Ошибка скачивания " + profile_url + ": ")) << play.error;
  EXPECT_EQ(game.count(profile.url_path), 3u) << "retried like a body with the wrong digest";
  EXPECT_FALSE(fs::exists(stored)) << "never stored";
  auto repair = h.invoke("verify_game_files");
  ASSERT_FALSE(repair.ok) << repair.value_text;
  EXPECT_TRUE(repair.error.starts_with("Ошибка скачивания " + profile_url + ": ")) << repair.error;
  EXPECT_FALSE(fs::exists(stored));

  // What an earlier build stored from such a reply.
  game.serve(profile.url_path, profile.body);
  spit(stored, error_object);
  auto offline = h.invoke("play_minecraft_offline", {{"nick", nullptr}});
  ASSERT_FALSE(offline.ok) << offline.value_text;
  EXPECT_EQ(offline.error, "Профиль Fabric Loader повреждён: " + stored.string() +
                               " (нет текстового поля id). Запустите игру онлайн или нажмите «Починить»");
  EXPECT_EQ(slurp(stored), error_object) << "offline, nothing is fetched";

  auto repaired = h.invoke("verify_game_files");
  ASSERT_TRUE(repaired.ok) << repaired.error;
  EXPECT_TRUE(repaired.value.get<std::string>().starts_with("Целостность подтверждена")) << repaired.value;
  EXPECT_EQ(slurp(stored), profile.body) << "Repair fetched the profile again";
  EXPECT_TRUE(game_runs(record, 0).empty()) << "no game started over the error object";

  spit(stored, error_object);
  auto started = h.invoke("play_minecraft");
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_EQ(slurp(stored), profile.body) << "Play fetched the profile again";
  const auto runs = game_runs(record, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, "started");
}

// A game folder typed as a relative path: the install resolves it against the launcher's current
// folder, and so does the command line, whose JVM runs inside the game folder.
TEST_F(PlayCommands, ARelativeGameFolderStartsTheGame) {
  const fs::path record = env.root() / "game-runs";
  fs::create_directories(record);
  FakeGameServices game(GameServicesOptions{
      .asset_count = 4, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  const fs::path launcher_cwd = env.root() / "launcher-cwd";
  fs::create_directories(launcher_cwd);
  spit(env.data_dir() / "settings.json", R"({"mcDir":"games/mc"})");
  store_session();
  HarnessOptions options{bases_of(endpoints_with(game)), {}};
  options.cwd = launcher_cwd;
  Harness h(options);

  auto r = h.invoke("play_minecraft");
  ASSERT_TRUE(r.ok) << r.error;
  const fs::path installed = launcher_cwd / "games/mc";
  for (const auto& f : game.game_files()) EXPECT_EQ(slurp(installed / f.relative), f.body) << f.relative;
  const auto runs = game_runs(record, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, "started");
  EXPECT_EQ(runs[0].cwd, fs::canonical(installed));
  EXPECT_EQ(value_after(runs[0].args, "--gameDir"), installed.string());
  EXPECT_EQ(value_after(runs[0].args, "--assetsDir"), (installed / "assets").string());

  // Offline play from the same folder, over what the online start installed.
  auto offline = h.invoke("play_minecraft_offline", {{"nick", "Alex"}});
  ASSERT_TRUE(offline.ok) << offline.error;
  const auto both = game_runs(record, 2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].verdict, "started");
}

// A game folder, and a launcher data folder, whose paths hold ':', the separator of the JVM's path
// lists on this system: the game starts.
TEST_F(PlayCommands, AGameFolderWithAColonStartsTheGame) {
  const fs::path record = env.root() / "game-runs";
  fs::create_directories(record);
  FakeGameServices game(GameServicesOptions{
      .asset_count = 4, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  const fs::path local = env.root() / "Local: Data";
  const fs::path data_dir = local / "QuillMarrowLauncher";
  const fs::path minecraft = env.root() / "Minecraft: Java Edition";
  spit(data_dir / "settings.json", json{{"mcDir", minecraft.string()}}.dump());
  spit(data_dir / "auth.json", json{{"apiBase", site.base()}, {"token", "player-token"}, {"username", "player"},
                                    {"role", "USER"}, {"mcNick", "PlayerNick"}}
                                   .dump(2));
  Harness h(HarnessOptions{bases_of(endpoints_with(game)), {{"LOCALAPPDATA", local.string()}}});

  auto r = h.invoke("play_minecraft");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(fs::exists(data_dir / "runtime/java21/bin/java")) << "the runtime in the data folder with ':'";
  for (const auto& f : game.game_files()) EXPECT_EQ(slurp(minecraft / f.relative), f.body) << f.relative;
  const auto runs = game_runs(record, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, "started");
  EXPECT_EQ(runs[0].cwd, fs::canonical(minecraft));
  EXPECT_EQ(value_after(runs[0].args, "--gameDir"), minecraft.string());

  auto repair = h.invoke("verify_game_files");
  ASSERT_TRUE(repair.ok) << repair.error;
}

TEST_F(PlayCommands, OnlinePlayWithoutSessionAndNickRejection) {
  Harness h(HarnessOptions{bases_of(test::closed_endpoints()), {}});
  auto r = h.invoke("play_minecraft");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Сначала войдите в аккаунт QuillMarrow или выберите «Играть офлайн»");
  auto bad = h.invoke("play_minecraft_offline", {{"nick", 5}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error,
            "invalid args `nick` for command `play_minecraft_offline`: invalid type: integer `5`, expected a string");
  EXPECT_TRUE(h.events().empty());
}

}  // namespace
}  // namespace qm::test
