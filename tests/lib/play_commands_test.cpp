// The play, offline play and verify commands end to end: the real dispatcher in the dispatch
// harness, the fake website, the fake game services and a fake `java` that records its arguments
// and working folder.
#include "mc/download.hpp"
#include "mc/game_files.hpp"
#include "mc/java.hpp"
#include "platform/digest.hpp"
#include "platform/path_lock.hpp"
#include "support/archive_builder.hpp"
#include "support/fake_game_services.hpp"
#include "support/framed_http.hpp"
#include "support/fake_java.hpp"
#include "support/fake_website.hpp"
#include "support/harness_client.hpp"
#include "support/lock_holder.hpp"
#include "support/test_env.hpp"
#include "support/zip_writers.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;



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

// Every regular file below `root`, by its '/'-separated path inside it, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = slurp(it->path()).value_or("");
  }
  return out;
}

// The runtime folder holds exactly the runtime's files and the completion record.
void expect_whole_runtime(const FakeGameServices& game, const fs::path& runtime) {
  std::map<std::string, std::string> expected = game.runtime_files();
  expected[std::string(mc::kRuntimeCompleteRecord)] = "unpacked whole\n";
  const auto present = files_below(runtime);
  std::size_t missing = 0, wrong = 0;
  for (const auto& [name, data] : expected) {
    auto it = present.find(name);
    missing += it == present.end() ? 1 : 0;
    wrong += it != present.end() && it->second != data ? 1 : 0;
  }
  EXPECT_EQ(missing, 0u) << "of " << expected.size() << " files";
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(present.size(), expected.size()) << "nothing else";
}

// The names beside the runtime folder, sorted.
std::vector<std::string> beside_runtime(const fs::path& runtime) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(runtime.parent_path())) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class PlayCommands : public ::testing::Test {
 protected:
  PlayCommands() { hide_machine_java(env); }

  IsolatedEnv env;
  FakeWebsite site;

  fs::path game_dir() const { return env.game_dir(); }
  fs::path runtime_dir() const { return env.data_dir() / "runtime/java21"; }
  // The folder where the fake Java records each game it starts, made.
  fs::path runs_record() const {
    const fs::path record = env.root() / "game-runs";
    fs::create_directories(record);
    return record;
  }

  // The runs of the game so far, waiting a moment until there are `expected` (the game is started
  // without waiting for it).
  static std::vector<FakeJava::Run> game_runs(const fs::path& record, std::size_t expected = 1) {
    std::vector<FakeJava::Run> runs = fake_java_runs(record);
    for (int i = 0; i < 2000 && runs.size() < expected; ++i) {
      std::this_thread::sleep_for(10ms);
      runs = fake_java_runs(record);
    }
    return runs;
  }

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
  const fs::path record = runs_record();
  FakeGameServices game(GameServicesOptions{
      .asset_count = 8, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  const Endpoints endpoints = endpoints_with(game);
  store_session();

  Harness h(HarnessOptions{harness_bases(endpoints), {}});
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

  Harness h(HarnessOptions{harness_bases(test::closed_endpoints()), {}});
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
  Harness h(HarnessOptions{harness_bases(endpoints), {}});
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
  const fs::path record = runs_record();
  FakeGameServices game(GameServicesOptions{.asset_count = 24, .runtime_java_record_dir = record});
  // The runtime archive comes slowly, so that both commands want it while it is on its way.
  game.server().reply("GET", game.runtime_archive().url_path,
                      Reply{.body = game.runtime_archive().body, .content_type = "application/octet-stream",
                            .delay = 800ms});
  const Endpoints endpoints = endpoints_with(game);
  store_session();

  Harness h(HarnessOptions{harness_bases(endpoints), {}});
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
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"java21", "java21.lock"})) << "and the runtime folder's lock file";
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

std::string value_after(const std::vector<std::string>& args, const std::string& key) {
  const auto at = std::find(args.begin(), args.end(), key);
  return at == args.end() || at + 1 == args.end() ? "<absent>" : *(at + 1);
}

// A loader profile service that answers 200 with its own error object: the object is never stored,
// Play and Repair report the failed download, no game is started over it; one that an earlier
// build stored is fetched again by Play and Repair, and offline play names it instead of starting a
// game that cannot find its main class.
TEST_F(PlayCommands, AServiceErrorObjectInPlaceOfTheLoaderProfileNeverStartsAGame) {
  const fs::path record = runs_record();
  FakeGameServices game(GameServicesOptions{
      .asset_count = 4, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  const std::string error_object = R"({"error":"service unavailable"})";
  const auto& profile = game.loader_profile();
  const fs::path stored = game_dir() / profile.relative;
  const std::string profile_url = game.base() + profile.url_path;
  game.serve(profile.url_path, error_object);
  store_session();
  Harness h(HarnessOptions{harness_bases(endpoints_with(game)), {}});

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

// A stored loader profile whose main class is in no jar of the classpath, whose main class is
// empty, or whose library list is empty would start a JVM that cannot load its main class: offline
// play names the fault instead of replying with a pid, Repair fetches the profile again instead of
// confirming it, and Play fetches it again and starts the game. A service that serves such a
// profile starts nothing: Play names the class.
TEST_F(PlayCommands, ALoaderProfileWithoutAMainClassOnTheClasspathStartsNoGame) {
  const fs::path record = runs_record();
  FakeGameServices game(GameServicesOptions{
      .asset_count = 4, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  install_game(game, game_dir());
  store_session();
  const auto& profile = game.loader_profile();
  const fs::path stored = game_dir() / profile.relative;
  const json published = json::parse(profile.body);
  const auto changed = [&](const std::function<void(json&)>& change) {
    json v = published;
    change(v);
    return v.dump(2);
  };
  const std::string repair_again =
      "Главный класс com.example.Missing из профиля Fabric Loader " + stored.string() +
      " не найден ни в одной библиотеке игры. Запустите игру онлайн или нажмите «Починить»";
  struct Case {
    const char* what;
    std::string stored;
    std::string offline_error;
  };
  const Case cases[] = {
      {"a main class in no jar", changed([](json& v) { v["mainClass"] = "com.example.Missing"; }), repair_again},
      {"an empty mainClass", changed([](json& v) { v["mainClass"] = ""; }),
       "Профиль Fabric Loader повреждён: " + stored.string() +
           " (пустое поле mainClass). Запустите игру онлайн или нажмите «Починить»"},
      {"an empty libraries list", changed([](json& v) { v["libraries"] = json::array(); }),
       "Профиль Fabric Loader повреждён: " + stored.string() +
           " (пустой список libraries). Запустите игру онлайн или нажмите «Починить»"},
  };
  Harness h(HarnessOptions{harness_bases(endpoints_with(game)), {}});
  std::size_t started = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spit(stored, c.stored);
    auto offline = h.invoke("play_minecraft_offline", {{"nick", "Alex"}});
    ASSERT_FALSE(offline.ok) << offline.value_text;
    EXPECT_EQ(offline.error, c.offline_error);
    EXPECT_EQ(slurp(stored), c.stored) << "offline, nothing is fetched";

    auto repair = h.invoke("verify_game_files");
    ASSERT_TRUE(repair.ok) << repair.error;
    EXPECT_TRUE(repair.value.get<std::string>().starts_with("Целостность подтверждена")) << repair.value;
    EXPECT_EQ(slurp(stored), profile.body) << "Repair fetched the profile again";

    spit(stored, c.stored);
    auto play = h.invoke("play_minecraft");
    ASSERT_TRUE(play.ok) << play.error;
    EXPECT_EQ(slurp(stored), profile.body) << "Play fetched the profile again";
    const auto runs = game_runs(record, ++started);
    ASSERT_EQ(runs.size(), started);
    EXPECT_EQ(runs.back().verdict, "started");
  }

  // The service serves a profile whose main class is in none of its jars.
  game.serve(profile.url_path, changed([](json& v) { v["mainClass"] = "com.example.Missing"; }));
  fs::remove(stored);
  auto play = h.invoke("play_minecraft");
  ASSERT_FALSE(play.ok) << play.value_text;
  EXPECT_EQ(play.error, "Главный класс com.example.Missing из профиля Fabric Loader " + stored.string() +
                            " не найден ни в одной библиотеке игры: игра не запустится");
  EXPECT_EQ(fake_java_runs(record).size(), started) << "no game started: the reply came before any start";
}

// A loader library from a repository that serves it cut (a Content-Length one byte short, where
// the transfer cannot tell), as a 206 to a request that asked for no range, or gzip-encoded though
// the request asked for no coding: Play fails and stores nothing. One that an earlier build stored
// cut is no whole jar: offline play names it, Repair and Play fetch it again.
TEST_F(PlayCommands, ALoaderLibraryServedCutPartialOrEncodedIsNeverStoredAndACutOneIsMended) {
  const fs::path record = runs_record();
  FakeGameServices game(GameServicesOptions{
      .asset_count = 4, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  install_game(game, game_dir());
  store_session();
  const auto& asm_jar = game.loader_libraries()[2];  // from the default repository root
  const fs::path stored = game_dir() / asm_jar.relative;
  const std::string& body = asm_jar.body;
  FramedHttpServer repository;
  Endpoints endpoints = endpoints_with(game);
  endpoints.loader_maven_root = repository.base() + "/maven/";
  const std::string url = repository.base() + asm_jar.url_path;
  Harness h(HarnessOptions{harness_bases(endpoints), {}});

  struct Case {
    const char* what;
    Framing framing;
    std::string served;
    ReplyHead head;
    std::string error_start;
  };
  const Case cases[] = {
      {"a Content-Length one byte short", Framing::length_smaller, body, {},
       "Ошибка скачивания " + url + ": архив ZIP обрезан или повреждён"},
      {"cut on a closed connection", Framing::length_larger, body, {}, "Ошибка чтения потока " + url + ": "},
      {"a 206 with the first half", Framing::length, body.substr(0, body.size() / 2),
       {.status = "206 Partial Content",
        .lines = {"Content-Range: bytes 0-" + std::to_string(body.size() / 2 - 1) + "/" + std::to_string(body.size())}},
       "HTTP 206 Partial Content при скачивании " + url},
      {"gzip-encoded", Framing::length, gzip(body), {.lines = {"Content-Encoding: gzip"}},
       "Ответ " + url + " пришёл сжатым (Content-Encoding: gzip), а сжатие не запрашивалось"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(stored);
    repository.set(c.framing, c.served, c.head);
    auto play = h.invoke("play_minecraft");
    ASSERT_FALSE(play.ok) << play.value_text;
    EXPECT_TRUE(play.error.starts_with(c.error_start)) << play.error;
    EXPECT_FALSE(fs::exists(stored)) << "never stored";
  }
  EXPECT_TRUE(fake_java_runs(record).empty()) << "no game started: every reply came before any start";

  // What an earlier build stored from such a reply.
  repository.set(Framing::length, body);
  const std::string cut = body.substr(0, body.size() - 1);
  spit(stored, cut);
  auto offline = h.invoke("play_minecraft_offline", {{"nick", "Alex"}});
  ASSERT_FALSE(offline.ok) << offline.value_text;
  EXPECT_EQ(offline.error, "Файл " + stored.string() +
                               " не читается или повреждён (архив ZIP обрезан или повреждён: в нём нет читаемого конца "
                               "центрального каталога). Запустите игру онлайн или нажмите «Починить»");
  EXPECT_EQ(slurp(stored), cut);

  auto repair = h.invoke("verify_game_files");
  ASSERT_TRUE(repair.ok) << repair.error;
  EXPECT_EQ(slurp(stored), body) << "Repair fetched it again";

  spit(stored, cut);
  auto play = h.invoke("play_minecraft");
  ASSERT_TRUE(play.ok) << play.error;
  EXPECT_EQ(slurp(stored), body) << "Play fetched it again";
  const auto runs = game_runs(record, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, "started");
}

// Libraries as the ZIP writers in the field make them, each of which a JVM opens: Python's zipfile
// with exactly 65,535 entries (the loader's own jar, which holds the main class) and with 70,000 (a
// game library with a SHA-1), Info-ZIP's zip -fz (another one), and ZIP64 records beside a plain end
// record that holds the same values (a third). Play installs them and starts the game; Repair
// confirms them without fetching any again; offline play and Play again start over them.
TEST_F(PlayCommands, JarsOfTheOutsideZipWritersAreInstalledConfirmedAndStarted) {
  const auto loader_jar =
      python_zipfile_jar({{"net/fabricmc/loader/impl/launch/knot/KnotClient.class", "knot"}}, 65'535 - 1);
  const auto alpha_jar = python_zipfile_jar({{"a/A.class", "alpha"}}, 70'000 - 1);
  const auto beta_jar = info_zip_fz_jar({{"b/B.class", "beta"}});
  for (const auto* made : {&loader_jar, &alpha_jar, &beta_jar}) ASSERT_TRUE(*made) << made->error();
  const fs::path record = runs_record();
  FakeGameServices game(GameServicesOptions{
      .asset_count = 4,
      .runtime_java = {.check_launch = true},
      .runtime_java_record_dir = record,
      .library_bodies = {
          {"net/fabricmc/fabric-loader/0.18.4/fabric-loader-0.18.4.jar", *loader_jar},
          {"com/example/alpha/1.0/alpha-1.0.jar", *alpha_jar},
          {"com/example/beta/2.0/beta-2.0.jar", *beta_jar},
          {"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar",
           with_zip64_end(build_zip({{.name = "org/lwjgl/L.class", .data = "lwjgl"}}), ZipEnd64::beside_plain)},
      }});
  const std::vector<const FakeGameServices::File*> jars = {&game.loader_libraries()[0], &game.libraries()[0],
                                                           &game.libraries()[1], &game.libraries()[2]};
  ASSERT_EQ(game.loader_libraries()[0].body, *loader_jar);
  store_session();
  Harness h(HarnessOptions{harness_bases(endpoints_with(game)), {}});

  auto play = h.invoke("play_minecraft");
  ASSERT_TRUE(play.ok) << play.error;
  for (const auto* jar : jars) EXPECT_TRUE(slurp(game_dir() / jar->relative) == jar->body) << jar->relative;
  auto runs = game_runs(record, 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verdict, "started");

  game.server().clear_log();
  auto repair = h.invoke("verify_game_files");
  ASSERT_TRUE(repair.ok) << repair.error;
  EXPECT_TRUE(repair.value.get<std::string>().starts_with("Целостность подтверждена")) << repair.value;
  for (const auto* jar : jars) EXPECT_EQ(game.count(jar->url_path), 0u) << jar->relative << " was confirmed";

  auto offline = h.invoke("play_minecraft_offline", {{"nick", "Alex"}});
  ASSERT_TRUE(offline.ok) << offline.error;
  auto again = h.invoke("play_minecraft");
  ASSERT_TRUE(again.ok) << again.error;
  runs = game_runs(record, 3);
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& run : runs) EXPECT_EQ(run.verdict, "started");
  for (const auto* jar : jars) EXPECT_EQ(game.count(jar->url_path), 0u) << jar->relative;
}

// A main mod update served cut: Play refuses it, the working old version stays as it was and the
// cut jar never takes the new name, so offline play starts the game over the working jar.
TEST_F(PlayCommands, AMainModUpdateServedCutLeavesTheWorkingJarInPlace) {
  FakeGameServices game(GameServicesOptions{.asset_count = 4});
  install_game(game, game_dir());
  FakeJava java(env.bin() / "java");
  store_session();
  const std::string old_name = "quillmarrow-1.0.0+1.21.11.jar";
  const std::string old_jar = "the working old version";
  spit(game_dir() / "mods" / old_name, old_jar);
  const std::string jar = FakeWebsite::mod_jar();
  site.script("GET", "/downloads/" + FakeWebsite::mod_file_name(),
              Reply{.body = jar.substr(0, jar.size() / 2), .content_type = "application/java-archive"});
  const auto mods = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(game_dir() / "mods")) {
      out[e.path().filename().string()] = slurp(e.path()).value_or("<not a file>");
    }
    return out;
  };
  const std::map<std::string, std::string> before = {{old_name, old_jar}};
  Harness h(HarnessOptions{harness_bases(endpoints_with(game)), {}});

  auto play = h.invoke("play_minecraft");
  ASSERT_FALSE(play.ok) << play.value_text;
  EXPECT_EQ(play.error, "Ошибка проверки SHA-256 мода после скачивания!");
  EXPECT_EQ(mods(), before);
  auto repair = h.invoke("verify_game_files");
  ASSERT_FALSE(repair.ok) << repair.value_text;
  EXPECT_EQ(repair.error, "Ошибка проверки SHA-256 мода после скачивания!");
  EXPECT_EQ(mods(), before);

  auto offline = h.invoke("play_minecraft_offline", {{"nick", "Alex"}});
  ASSERT_TRUE(offline.ok) << offline.error;
  ASSERT_TRUE(java.wait_for_runs(1));
  EXPECT_EQ(mods(), before) << "the game started over the working jar";
}

// A pipe, a link to /dev/zero, a socket or a folder at the main mod's name is a wrong file like any
// other: Repair and Play replace it (the link itself, never what it names) and go on.
TEST_F(PlayCommands, WhatIsNotARegularFileAtTheMainModsNameIsReplacedByRepairAndPlay) {
  FakeGameServices game(GameServicesOptions{.asset_count = 4});
  install_game(game, game_dir());
  FakeJava java(env.bin() / "java");
  store_session();
  const fs::path target = game_dir() / "mods" / FakeWebsite::mod_file_name();
  const std::string jar = FakeWebsite::mod_jar();
  Harness h(HarnessOptions{harness_bases(endpoints_with(game)), {}});
  enum class Kind { pipe, link_to_zero, socket, folder };
  int socket_fd = -1;
  const auto plant = [&](Kind kind) {
    std::error_code ec;
    fs::remove_all(target, ec);
    fs::create_directories(target.parent_path());
    switch (kind) {
      case Kind::pipe: ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); break;
      case Kind::link_to_zero: fs::create_symlink("/dev/zero", target); break;
      case Kind::socket:
        if (socket_fd >= 0) ::close(socket_fd);
        socket_fd = test::bind_unix_socket(target);
        ASSERT_GE(socket_fd, 0);
        break;
      case Kind::folder: fs::create_directories(target); break;
    }
  };
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::pipe, "a pipe"}, {Kind::link_to_zero, "a link to /dev/zero"}, {Kind::socket, "a socket"},
      {Kind::folder, "a folder"}};
  std::size_t plays = 0;
  for (const auto& [kind, what] : kinds) {
    SCOPED_TRACE(what);
    plant(kind);
    auto repair = h.invoke("verify_game_files");
    ASSERT_TRUE(repair.ok) << repair.error;
    EXPECT_EQ(repair.value, "Целостность подтверждена: SHA-256 мода проверен (" + digest::sha256(jar).substr(0, 12) +
                                ") и все ассеты/библиотеки SHA-1");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(slurp(target), jar);

    plant(kind);
    auto play = h.invoke("play_minecraft");
    ASSERT_TRUE(play.ok) << play.error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(slurp(target), jar);
    ASSERT_TRUE(java.wait_for_runs(++plays));
  }
  if (socket_fd >= 0) ::close(socket_fd);
}

// One copy of the main mod linked into the game folder: Repair, Play and offline Play read it
// through the link and keep the link, with the download server answering nothing but 503; the
// mods list shows it as the protected main mod. Once the shared copy is an older build, Repair
// replaces the link by the new jar and the shared copy keeps its bytes.
TEST_F(PlayCommands, AMainModLinkedFromOneCopyIsKeptWhileItsBytesAreRight) {
  FakeGameServices game(GameServicesOptions{.asset_count = 4});
  install_game(game, game_dir());
  FakeJava java(env.bin() / "java");
  store_session();
  const std::string jar = FakeWebsite::mod_jar();
  const std::string download = "/downloads/" + FakeWebsite::mod_file_name();
  const fs::path shared = env.root() / "shared/quillmarrow.jar";
  spit(shared, jar);
  const fs::path target = game_dir() / "mods" / FakeWebsite::mod_file_name();
  fs::create_directories(target.parent_path());
  fs::create_symlink(shared, target);
  site.script("GET", download, Reply{.status = 503});
  Harness h(HarnessOptions{harness_bases(endpoints_with(game)), {}});
  const std::string summary =
      "Целостность подтверждена: SHA-256 мода проверен (" + digest::sha256(jar).substr(0, 12) + ") и все ассеты/библиотеки SHA-1";

  auto repair = h.invoke("verify_game_files");
  ASSERT_TRUE(repair.ok) << repair.error;
  EXPECT_EQ(repair.value, summary);
  auto play = h.invoke("play_minecraft");
  ASSERT_TRUE(play.ok) << play.error;
  const auto issued = site.requests("POST", FakeWebsite::kIssueToken);
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(issued[0].body, R"({"launcherVersion":"1.1.0","modSha256":")" + digest::sha256(jar) + "\"}");
  auto offline = h.invoke("play_minecraft_offline", {{"nick", "Alex"}});
  ASSERT_TRUE(offline.ok) << offline.error;
  ASSERT_TRUE(java.wait_for_runs(2));
  auto listed = h.invoke("get_mods");
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_EQ(listed.value, json::parse(R"([{"fileName":")" + FakeWebsite::mod_file_name() + R"(","enabled":true,"sizeKb":)" +
                                      std::to_string(jar.size() >> 10) + R"(,"protected":true}])"));
  EXPECT_EQ(site.count("GET", download), 0u);
  EXPECT_EQ(fs::read_symlink(target), shared) << "the link kept";
  EXPECT_EQ(slurp(shared), jar);

  spit(shared, "an older build");
  site.restore_default("GET", download);
  repair = h.invoke("verify_game_files");
  ASSERT_TRUE(repair.ok) << repair.error;
  EXPECT_EQ(repair.value, summary);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << "the link replaced by the new jar";
  EXPECT_EQ(slurp(target), jar);
  EXPECT_EQ(slurp(shared), "an older build") << "never written through";
}

// The same wrong files at the names of the other files an install downloads (the client, a game
// library, a loader library, an asset): Repair replaces each, and a folder with something in it is
// moved aside in its own folder, nothing in it lost.
TEST_F(PlayCommands, WhatIsNotARegularFileAtAnInstalledFilesNameIsReplacedByRepair) {
  FakeGameServices game(GameServicesOptions{.asset_count = 4});
  install_game(game, game_dir());
  store_session();
  Harness h(HarnessOptions{harness_bases(endpoints_with(game)), {}});
  const FakeGameServices::File* files[] = {&game.client_jar(), &game.libraries().front(),
                                           &game.loader_libraries().front(), &game.assets().front()};
  enum class Kind { pipe, link_to_zero, empty_folder, full_folder };
  const std::pair<Kind, const char*> kinds[] = {{Kind::pipe, "a pipe"},
                                                {Kind::link_to_zero, "a link to /dev/zero"},
                                                {Kind::empty_folder, "an empty folder"},
                                                {Kind::full_folder, "a folder with a file in it"}};
  for (const FakeGameServices::File* file : files) {
    const fs::path target = game_dir() / file->relative;
    for (const auto& [kind, what] : kinds) {
      SCOPED_TRACE(file->relative + ": " + what);
      fs::remove_all(target);
      switch (kind) {
        case Kind::pipe: ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); break;
        case Kind::link_to_zero: fs::create_symlink("/dev/zero", target); break;
        case Kind::empty_folder: fs::create_directories(target); break;
        case Kind::full_folder: spit(target / "kept.txt", "the player's"); break;
      }
      auto repair = h.invoke("verify_game_files");
      ASSERT_TRUE(repair.ok) << repair.error;
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
      EXPECT_EQ(slurp(target), file->body);
      if (kind == Kind::full_folder) {
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(target.parent_path())) {
          if (fs::exists(e.path() / "kept.txt")) aside.push_back(e.path());
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(slurp(aside[0] / "kept.txt"), "the player's");
        fs::remove_all(aside[0]);
      }
    }
  }
}

// A game folder typed as a relative path: the install resolves it against the launcher's current
// folder, and so does the command line, whose JVM runs inside the game folder.
TEST_F(PlayCommands, ARelativeGameFolderStartsTheGame) {
  const fs::path record = runs_record();
  FakeGameServices game(GameServicesOptions{
      .asset_count = 4, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  const fs::path launcher_cwd = env.root() / "launcher-cwd";
  fs::create_directories(launcher_cwd);
  spit(env.data_dir() / "settings.json", R"({"mcDir":"games/mc"})");
  store_session();
  HarnessOptions options{harness_bases(endpoints_with(game)), {}};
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
  const fs::path record = runs_record();
  FakeGameServices game(GameServicesOptions{
      .asset_count = 4, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  const fs::path local = env.root() / "Local: Data";
  const fs::path data_dir = local / "QuillMarrowLauncher";
  const fs::path minecraft = env.root() / "Minecraft: Java Edition";
  spit(data_dir / "settings.json", json{{"mcDir", minecraft.string()}}.dump());
  spit(data_dir / "auth.json", json{{"apiBase", site.base()}, {"token", "player-token"}, {"username", "player"},
                                    {"role", "USER"}, {"mcNick", "PlayerNick"}}
                                   .dump(2));
  Harness h(HarnessOptions{harness_bases(endpoints_with(game)), {{"LOCALAPPDATA", local.string()}}});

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
  Harness h(HarnessOptions{harness_bases(test::closed_endpoints()), {}});
  auto r = h.invoke("play_minecraft");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Сначала войдите в аккаунт QuillMarrow или выберите «Играть офлайн»");
  auto bad = h.invoke("play_minecraft_offline", {{"nick", 5}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error,
            "invalid args `nick` for command `play_minecraft_offline`: invalid type: integer `5`, expected a string");
  EXPECT_TRUE(h.events().empty());
}

// Two launcher windows on one data folder and one game folder, on a machine without Java: Repair
// in one and Play in the other a moment later. The runtime archive of a few thousand files comes
// slowly, the second request sooner than the first, so that without a lock held across the
// processes both would unpack at once. The second launcher waits for the first one's install and
// finds it; both end over a whole runtime and whole game files.
TEST_F(PlayCommands, TwoLaunchersInstallJavaOnceAndBothFindAWholeRuntime) {
  const fs::path record = runs_record();
  FakeGameServices game(
      GameServicesOptions{.asset_count = 24, .runtime_java_record_dir = record, .runtime_filler_files = 3000});
  const std::string archive_path = game.runtime_archive().url_path;
  auto slow = [&](std::chrono::milliseconds delay) {
    return Reply{.body = game.runtime_archive().body, .content_type = "application/octet-stream", .delay = delay};
  };
  game.server().reply_sequence("GET", archive_path, {slow(1500ms), slow(1100ms)});
  const Endpoints endpoints = endpoints_with(game);
  store_session();

  Harness first(HarnessOptions{harness_bases(endpoints), {}});
  Harness second(HarnessOptions{harness_bases(endpoints), {}});
  InvokeResult repair;
  std::thread repairing([&] { repair = first.invoke("verify_game_files"); });
  std::this_thread::sleep_for(300ms);
  const InvokeResult play = second.invoke("play_minecraft");
  repairing.join();

  ASSERT_TRUE(repair.ok) << repair.error;
  ASSERT_TRUE(play.ok) << play.error;
  EXPECT_EQ(game.count(archive_path), 1u) << "the second launcher found the first one's runtime";
  expect_whole_runtime(game, runtime_dir());
  EXPECT_EQ(beside_runtime(runtime_dir()), (std::vector<std::string>{"java21", "java21.lock"}));
  for (const auto& f : game.game_files()) EXPECT_EQ(slurp(game_dir() / f.relative), f.body) << f.relative;
  EXPECT_EQ(game.count(game.client_jar().url_path), 1u);
  EXPECT_EQ(game.asset_requests(), game.assets().size());
  EXPECT_EQ(game_runs(record).size(), 1u) << "the game started with the unpacked runtime's java";
}

// A Java that does not answer "-version" within the probe's time-out (it answers later, or never),
// in JAVA_HOME, on the search path or in the launcher's own runtime, is passed over: Repair and Play
// download the runtime (the launcher's own one again) and the game starts with it. A Java that
// answers at once and leaves a helper holding its outputs open is used at once.
TEST_F(PlayCommands, AJavaThatDoesNotAnswerIsPassedOverByRepairAndPlay) {
  const fs::path record = runs_record();
  FakeGameServices game(GameServicesOptions{
      .asset_count = 4, .runtime_java = {.check_launch = true}, .runtime_java_record_dir = record});
  install_game(game, game_dir());
  store_session();
  const std::string archive_path = game.runtime_archive().url_path;
  enum class Where { java_home, path, own_runtime };
  struct Case {
    const char* what;
    Where where;
    FakeJavaOptions java;
    bool runtime_used;  // else the Java found is used
  };
  const Case cases[] = {
      {"JAVA_HOME, answers late", Where::java_home, {.version_delay = 3s}, true},
      {"JAVA_HOME, never answers", Where::java_home, {.version_delay = 1h}, true},
      {"PATH, never answers", Where::path, {.version_delay = 1h}, true},
      {"PATH, a helper holds the outputs",
       Where::path,
       {.version_helper_holds_output = 20s, .check_launch = true},
       false},
      {"own runtime, never answers", Where::own_runtime, {.version_delay = 1h}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const char* cmd : {"verify_game_files", "play_minecraft"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + cmd);
      fs::remove_all(runtime_dir());
      fs::remove(env.bin() / "java");
      const fs::path java_runs = env.root() / ("java-runs-" + std::to_string(n++));
      HarnessOptions options{harness_bases(endpoints_with(game)), {}};
      options.java_probe_timeout = 1s;
      std::optional<FakeJava> java;
      switch (c.where) {
        case Where::java_home:
          java.emplace(env.root() / "jdk" / std::to_string(n) / "bin/java", c.java, java_runs);
          options.env["JAVA_HOME"] = (env.root() / "jdk" / std::to_string(n)).string();
          break;
        case Where::path:
          java.emplace(env.bin() / "java", c.java, java_runs);
          break;
        case Where::own_runtime:
          java.emplace(runtime_dir() / "bin/java", c.java, java_runs);
          spit(runtime_dir() / std::string(mc::kRuntimeCompleteRecord), "unpacked whole\n");
          break;
      }
      const std::size_t downloads = game.count(archive_path);
      const std::size_t games = fake_java_runs(record).size();
      Harness h(options);
      const auto r = h.invoke(cmd);
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(java->probe_count(), 1u);
      EXPECT_EQ(game.count(archive_path), downloads + (c.runtime_used ? 1 : 0));
      if (c.runtime_used) expect_whole_runtime(game, runtime_dir());
      if (std::string_view(cmd) == "play_minecraft") {
        const auto runs = game_runs(c.runtime_used ? record : java_runs, c.runtime_used ? games + 1 : 1);
        ASSERT_EQ(runs.size(), c.runtime_used ? games + 1 : 1);
        EXPECT_EQ(runs.back().verdict, "started");
      }
      EXPECT_EQ(java->runs().size(), c.runtime_used ? 0u : (std::string_view(cmd) == "play_minecraft" ? 1u : 0u));
    }
  }
  EXPECT_EQ(fake_java_runs(record).size(), 4u) << "one game for each Play that used the runtime";
}

// A runtime left partial (a java that answers as Java 21, a part of the files, no completion
// record) is never taken for an installed one: Repair and Play each install it again, and offline
// play without a network ends with the download's error instead of starting a game over it.
TEST_F(PlayCommands, ARuntimeLeftPartialIsInstalledAgainByRepairAndByPlay) {
  const fs::path record = runs_record();
  FakeGameServices game(GameServicesOptions{.asset_count = 8, .runtime_java_record_dir = record});
  install_game(game, game_dir());
  store_session();
  const std::string archive_path = game.runtime_archive().url_path;
  auto leave_partial = [&] {
    fs::remove_all(runtime_dir());
    FakeJava partial(runtime_dir() / "bin/java", {}, env.root() / "partial-java-runs");
    spit(runtime_dir() / "lib/modules", "mod");
  };
  Harness h(HarnessOptions{harness_bases(endpoints_with(game)), {}});

  leave_partial();
  const InvokeResult repair = h.invoke("verify_game_files");
  ASSERT_TRUE(repair.ok) << repair.error;
  EXPECT_EQ(game.count(archive_path), 1u);
  expect_whole_runtime(game, runtime_dir());

  leave_partial();
  const InvokeResult play = h.invoke("play_minecraft");
  ASSERT_TRUE(play.ok) << play.error;
  EXPECT_EQ(game.count(archive_path), 2u);
  expect_whole_runtime(game, runtime_dir());
  EXPECT_EQ(game_runs(record).size(), 1u) << "the game started with the new runtime's java";
  EXPECT_EQ(FakeJava(env.root() / "unused/java", {}, env.root() / "partial-java-runs").probe_count(), 0u)
      << "the partial runtime's java was not even probed";

  leave_partial();
  const Endpoints nowhere = test::closed_endpoints();
  Harness offline(HarnessOptions{harness_bases(nowhere), {}});
  const InvokeResult refused = offline.invoke("play_minecraft_offline", {{"nick", "Alex"}});
  ASSERT_FALSE(refused.ok);
  const std::string url = mc::java_runtime_url(nowhere, host_os_profile());
  EXPECT_TRUE(refused.error.starts_with("Ошибка скачивания " + url + ": ")) << refused.error;
  EXPECT_FALSE(mc::java_runtime_complete(runtime_dir()));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fake_java_runs(record).size(), 1u) << "no game over the partial runtime";
}

// A launcher killed while it unpacks leaves its staging folder, never a runtime folder that looks
// installed; the next launcher deletes what was left and installs the runtime whole.
TEST_F(PlayCommands, AnInstallKilledWhileUnpackingIsCleanedUpByTheNextPlay) {
  const fs::path record = runs_record();
  FakeGameServices game(
      GameServicesOptions{.asset_count = 8, .runtime_java_record_dir = record, .runtime_filler_files = 4000});
  const Endpoints endpoints = endpoints_with(game);
  store_session();
  const fs::path runtime_parent = runtime_dir().parent_path();
  // A staging folder that has begun to fill.
  auto filling = [&] {
    std::error_code ec;
    for (auto it = fs::directory_iterator(runtime_parent, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (it->path().filename().string().starts_with("java21.unpacking-") && fs::exists(it->path() / "lib/filler")) {
        return true;
      }
    }
    return false;
  };
  {
    Harness doomed(HarnessOptions{harness_bases(endpoints), {}});
    std::thread playing([&] {
      try {
        (void)doomed.invoke("play_minecraft");
      } catch (const std::exception&) {  // killed before it answered
      }
    });
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
      seen = filling();
      if (!seen) std::this_thread::sleep_for(1ms);
    }
    doomed.kill();
    playing.join();
    ASSERT_TRUE(seen) << "the unpacking was not seen under way";
  }
  EXPECT_FALSE(mc::java_runtime_complete(runtime_dir()));
  EXPECT_FALSE(fs::exists(runtime_dir())) << "only the finished runtime is renamed into place";
  EXPECT_TRUE(fs::exists(runtime_parent / "java21.lock"));

  Harness next(HarnessOptions{harness_bases(endpoints), {}});
  const InvokeResult play = next.invoke("play_minecraft");
  ASSERT_TRUE(play.ok) << play.error;
  EXPECT_EQ(game.count(game.runtime_archive().url_path), 2u);
  expect_whole_runtime(game, runtime_dir());
  EXPECT_EQ(beside_runtime(runtime_dir()), (std::vector<std::string>{"java21", "java21.lock"}));
  EXPECT_EQ(game_runs(record).size(), 1u);
}

// Another launcher process holds the game folder and is writing the client jar into its temporary
// file: a Repair started meanwhile waits for it instead of deleting that file and writing its own
// under the same name, and then finds the jar whole.
TEST_F(PlayCommands, AnotherLaunchersTemporaryFileSurvivesARepairStartedMeanwhile) {
  FakeGameServices game(GameServicesOptions{.asset_count = 4});
  FakeJava java(env.bin() / "java");
  const fs::path jar = game_dir() / game.client_jar().relative;
  const fs::path part = mc::part_path(jar);
  const std::string body = game.client_jar().body;
  const std::string first_half = body.substr(0, body.size() / 2);

  // The other launcher holds the folder's lock; its writes are made here, in its place.
  LockHolder other(locks::folder_lock(game_dir()));
  ASSERT_TRUE(other.held());
  spit(part, first_half);

  Harness h(HarnessOptions{harness_bases(endpoints_with(game)), {}});
  std::atomic<bool> done = false;
  InvokeResult repair;
  std::thread repairing([&] {
    repair = h.invoke("verify_game_files");
    done = true;
  });
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(slurp(part), first_half) << "the other writer's temporary file is untouched";
  EXPECT_FALSE(fs::exists(jar));
  EXPECT_FALSE(done) << "the repair waits for the other launcher";

  spit(part, body);
  ASSERT_EQ(::rename(part.c_str(), jar.c_str()), 0);
  other.let_go();
  repairing.join();
  ASSERT_TRUE(repair.ok) << repair.error;
  EXPECT_EQ(slurp(jar), body);
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(game.count(game.client_jar().url_path), 0u) << "the other launcher's jar was whole";
  for (const auto& f : game.game_files()) EXPECT_EQ(slurp(game_dir() / f.relative), f.body) << f.relative;
  // The progress line said whom the repair waited for.
  const std::string waiting = "Ожидание другого окна лаунчера: оно устанавливает файлы в " + game_dir().string() + "...";
  int said = 0;
  for (const auto& e : h.events()) said += e["payload"]["step"] == waiting ? 1 : 0;
  EXPECT_EQ(said, 1) << "once, while it waited";
}

}  // namespace
}  // namespace qm::test
