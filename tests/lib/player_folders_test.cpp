// The folders players really use, end to end through the commands: a game folder that is a mount
// point in a folder the player cannot write, a launcher data folder that cannot be written, a file
// system without locks, the longest folder name; no lock file beside the player's folders or in
// the game's own; no wait for another launcher without end, and none that freezes the window.
#include "mc/java.hpp"
#include "platform/path_lock.hpp"
#include "support/fake_game_services.hpp"
#include "support/fake_java.hpp"
#include "support/fake_website.hpp"
#include "support/harness_client.hpp"
#include "support/lock_holder.hpp"
#include "support/private_mounts.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class PlayerFolders : public ::testing::Test {
 protected:
  PlayerFolders() { hide_machine_java(env); }

  IsolatedEnv env;
  FakeWebsite site;
  FakeGameServices game{GameServicesOptions{.asset_count = 4}};

  Endpoints endpoints() const {
    Endpoints e = game.endpoints();
    e.site_base = site.base();
    e.catalogue_base = closed_loopback_base();
    e.default_mod_url = closed_loopback_base() + "/mod.jar";
    return e;
  }
  HarnessOptions options() const { return HarnessOptions{harness_bases(endpoints()), {}}; }

  void store_session() {
    spit(env.data_dir() / "auth.json", json{{"apiBase", site.base()}, {"token", "player-token"}, {"username", "player"},
                                           {"role", "USER"}, {"mcNick", "PlayerNick"}}
                                          .dump(2));
  }
  void write_settings(const json& settings) { spit(env.data_dir() / "settings.json", settings.dump(2)); }

  // The three commands that install and start the game, each expected to succeed.
  static void play_offline_and_repair(Harness& h) {
    for (const char* cmd : {"play_minecraft", "play_minecraft_offline", "verify_game_files"}) {
      SCOPED_TRACE(cmd);
      const auto r = h.invoke(cmd);
      EXPECT_TRUE(r.ok) << r.error;
    }
  }

  void expect_game_installed(const fs::path& dir) const {
    for (const auto& f : game.game_files()) EXPECT_EQ(slurp(dir / f.relative), f.body) << f.relative;
    EXPECT_EQ(slurp(dir / "mods" / FakeWebsite::mod_file_name()), FakeWebsite::mod_jar());
  }
};

// Every name below `dir`, '/'-separated, sorted.
std::vector<std::string> names_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A USB stick's root in /media, which the player cannot write: the game installs onto it, starts
// online and offline, and is repaired; nothing is written beside it.
TEST_F(PlayerFolders, AGameFolderThatIsAMountPointInAFolderThePlayerCannotWrite) {
  if (!private_mounts_possible()) GTEST_SKIP() << "needs root and mount namespaces";
  const fs::path media = env.root() / "media";
  const fs::path stick = media / "stick";
  fs::create_directories(stick);
  FakeJava java(env.bin() / "java");
  store_session();
  write_settings({{"mcDir", stick.string()}});
  HarnessOptions o = options();
  o.mounts = {.read_only = {media}, .mount_points = {stick}};
  Harness h(o);
  play_offline_and_repair(h);
  expect_game_installed(stick);
  EXPECT_TRUE(java.wait_for_runs(2)) << "online and offline";
  EXPECT_EQ(names_below(media).front(), "stick");
  for (const auto& name : names_below(media)) EXPECT_TRUE(name.starts_with("stick")) << name;
}

// The launcher data folder cannot be written (a read-only home) and the player set their own Java:
// the game plays online and offline, over an install that needs nothing written there.
TEST_F(PlayerFolders, AReadOnlyLauncherDataFolderWithACustomJava) {
  if (!private_mounts_possible()) GTEST_SKIP() << "needs root and mount namespaces";
  FakeJava custom(env.root() / "jdk/bin/java");
  store_session();
  write_settings({{"customJavaPath", custom.program().string()}});
  {
    Harness installing(options());
    const auto r = installing.invoke("play_minecraft");
    ASSERT_TRUE(r.ok) << r.error;
  }
  const auto before = names_below(env.data_dir());
  HarnessOptions o = options();
  o.mounts = {.read_only = {env.data_dir()}, .mount_points = {}};
  Harness h(o);
  for (const char* cmd : {"play_minecraft", "play_minecraft_offline"}) {
    SCOPED_TRACE(cmd);
    const auto r = h.invoke(cmd);
    EXPECT_TRUE(r.ok) << r.error;
  }
  EXPECT_TRUE(custom.wait_for_runs(3));
  EXPECT_EQ(names_below(env.data_dir()), before);
  EXPECT_FALSE(fs::exists(env.data_dir() / "runtime")) << "the player's own Java needs no runtime folder";
}

// A file system whose locks fail (a network mount without its lock service): every command that
// installs, starts or saves does its work under the launcher's own lock.
TEST_F(PlayerFolders, AFileSystemWithoutLocksRefusesNothing) {
  FakeJava java(env.bin() / "java");
  store_session();
  for (const char* error : {"ENOLCK", "EOPNOTSUPP", "EINVAL"}) {
    SCOPED_TRACE(error);
    HarnessOptions o = options();
    o.lock_error = error;
    Harness h(o);
    play_offline_and_repair(h);
    auto settings = h.invoke("get_settings");
    ASSERT_TRUE(settings.ok);
    settings.value["ramMb"] = 6144;
    const auto saved = h.invoke("set_settings", {{"settings", settings.value}});
    EXPECT_TRUE(saved.ok) << saved.error;
    const auto patched = h.invoke("write_mod_config_patch", {{"patch", {{"safeMode", true}}}});
    EXPECT_TRUE(patched.ok) << patched.error;
    const auto reset = h.invoke("reset_mod_config");
    EXPECT_TRUE(reset.ok) << reset.error;
    const auto logout = h.invoke("auth_logout");
    EXPECT_TRUE(logout.ok) << logout.error;
    store_session();
  }
  expect_game_installed(env.game_dir());
  EXPECT_EQ(json::parse(*slurp(env.data_dir() / "settings.json"))["ramMb"], 6144);
}

// With the default folders and with a chosen one of the longest name (126 Cyrillic letters and
// more: 255 bytes), the lock files stay inside the game folder, at its top, and in the launcher's
// own data folder: none beside the game folder, none in the home folder, none in the folders the
// game reads.
TEST_F(PlayerFolders, NoLockFileBesideThePlayersFoldersOrInTheGamesOwn) {
  FakeJava java(env.bin() / "java");
  store_session();
  std::string longest;
  for (int i = 0; i < 127; ++i) longest += "д";
  longest += "x";
  const fs::path chosen = env.root() / "games" / longest;
  for (const auto& [folder, settings] : {std::pair{env.game_dir(), json::object()},
                                         std::pair{chosen, json{{"mcDir", chosen.string()}}}}) {
    SCOPED_TRACE(folder.string());
    write_settings(settings);
    Harness h(options());
    play_offline_and_repair(h);
    const auto patched = h.invoke("write_mod_config_patch", {{"patch", {{"safeMode", true}}}});
    ASSERT_TRUE(patched.ok) << patched.error;
    expect_game_installed(folder);
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(folder.parent_path())) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{folder.filename().string()});
    std::vector<std::string> locks;
    for (const auto& name : names_below(folder)) {
      if (name.ends_with(".lock")) locks.push_back(name);
    }
    EXPECT_EQ(locks, (std::vector<std::string>{".quillmarrow.json.lock", ".quillmarrow.lock"}));
  }
  EXPECT_TRUE(names_below(env.home()).empty());
}

// The empty lock files an earlier version left beside the game folder and beside the mod
// configuration go once the commands take their locks, but a file of that name that another
// program holds locked stays, whatever its kind of lock: a flock, a POSIX record lock (the game's
// or a mod's Java FileChannel.lock()), an open-file-description lock.
TEST_F(PlayerFolders, AnotherProgramsLockFileBesideThePlayersFoldersStaysWhileItIsHeld) {
  store_session();
  const fs::path beside_game = env.game_dir().string() + ".lock";
  const fs::path beside_config = env.game_dir() / "config/quillmarrow.json.lock";
  const std::pair<LockKind, const char*> kinds[] = {
      {LockKind::flock_exclusive, "flock"},
      {LockKind::flock_shared, "shared flock"},
      {LockKind::record_whole, "record lock over the whole file"},
      {LockKind::record_range, "shared record lock over a few bytes"},
      {LockKind::ofd, "open-file-description lock"},
  };
  Harness h(options());
  const auto repair_and_patch = [&] {
    const auto repaired = h.invoke("verify_game_files");
    EXPECT_TRUE(repaired.ok) << repaired.error;
    const auto patched = h.invoke("write_mod_config_patch", {{"patch", {{"safeMode", true}}}});
    EXPECT_TRUE(patched.ok) << patched.error;
  };
  for (const auto& [kind, how] : kinds) {
    SCOPED_TRACE(how);
    spit(beside_game, "");
    spit(beside_config, "");
    {
      LockHolder game_holder(beside_game, kind);
      LockHolder config_holder(beside_config, kind);
      ASSERT_TRUE(game_holder.held());
      ASSERT_TRUE(config_holder.held());
      repair_and_patch();
      EXPECT_TRUE(fs::exists(beside_game));
      EXPECT_TRUE(fs::exists(beside_config));
    }
    repair_and_patch();
    EXPECT_FALSE(fs::exists(beside_game)) << "nobody holds it any more";
    EXPECT_FALSE(fs::exists(beside_config));
  }
}

// A command of the window's thread (a save, a reset, a logout) that another launcher holds up ends
// soon with an error that says so, and changes nothing; once the other launcher lets go it works.
TEST_F(PlayerFolders, AWindowCommandNeverWaitsLongForAnotherLauncher) {
  store_session();
  const fs::path config = env.game_dir() / "config/quillmarrow.json";
  spit(config, R"({"safeMode":false})");
  Harness h(options());
  auto settings = h.invoke("get_settings");
  ASSERT_TRUE(settings.ok);
  settings.value["ramMb"] = 6144;
  struct Case {
    const char* cmd;
    json args;
    locks::LockPlace place;
  };
  const std::vector<Case> cases = {
      {"set_settings", {{"settings", settings.value}}, locks::beside_lock(env.data_dir() / "settings.json")},
      {"write_mod_config_patch", {{"patch", {{"safeMode", true}}}}, locks::file_in_folder_lock(config, env.game_dir())},
      {"reset_mod_config", json::object(), locks::file_in_folder_lock(config, env.game_dir())},
      {"auth_logout", json::object(), locks::beside_lock(env.data_dir() / "auth.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    const auto settings_before = slurp(env.data_dir() / "settings.json");
    const auto config_before = slurp(config);
    const auto auth_before = slurp(env.data_dir() / "auth.json");
    LockHolder other(c.place);
    ASSERT_TRUE(other.held());
    // The other launcher lets go once the command answered, or after 12 s at the latest, so that a
    // wait without end shows as a long one instead of a hung test.
    std::promise<void> answered;
    auto letting_go = std::async(std::launch::async, [&, done = answered.get_future()] {
      (void)done.wait_for(12s);
      other.let_go();
    });
    const auto start = Clock::now();
    const auto held_up = h.invoke(c.cmd, c.args);
    const auto waited = Clock::now() - start;
    answered.set_value();
    EXPECT_LT(waited, 8s);
    ASSERT_FALSE(held_up.ok);
    EXPECT_NE(held_up.error.find("занят другим окном лаунчера"), std::string::npos) << held_up.error;
    EXPECT_EQ(slurp(env.data_dir() / "settings.json"), settings_before);
    EXPECT_EQ(slurp(config), config_before);
    EXPECT_EQ(slurp(env.data_dir() / "auth.json"), auth_before);
    letting_go.get();
    const auto done = h.invoke(c.cmd, c.args);
    EXPECT_TRUE(done.ok) << done.error;
  }
}

// Play waits for another launcher's install of the Java runtime and says so on its progress line,
// then finds nothing installed and installs it itself.
TEST_F(PlayerFolders, APlayThatWaitsForAnotherLauncherSaysSo) {
  store_session();
  const fs::path runtime = env.data_dir() / "runtime/java21";
  LockHolder other(locks::beside_lock(runtime));
  ASSERT_TRUE(other.held());
  Harness h(options());
  auto play = std::async(std::launch::async, [&] { return h.invoke("play_minecraft"); });
  const std::string waiting = "Ожидание другого окна лаунчера: оно устанавливает файлы в " + runtime.string() + "...";
  bool said = false;
  for (int i = 0; i < 1000 && !said; ++i) {
    for (const auto& ev : h.events()) said = said || ev["payload"]["step"] == waiting;
    if (!said) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(said);
  EXPECT_EQ(play.wait_for(0s), std::future_status::timeout) << "the play waits";
  other.let_go();
  const auto r = play.get();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(mc::java_runtime_complete(runtime));
}

// A custom Java whose "-version" hangs holds up neither the next Play of the same launcher, with a
// working Java set meanwhile, nor a second launcher's; once it answers with a version that is
// refused, its Play goes on to the launcher's own runtime, which it installs, and starts the game.
TEST_F(PlayerFolders, AHangingCustomJavaHoldsUpNoOtherPlay) {
  const fs::path answers = env.root() / "the broken java may answer";
  FakeJava hanging(env.root() / "broken jdk/bin/java",
                   FakeJavaOptions{.version_text = "java version \"17.0.2\"", .version_gate = answers});
  FakeJava good(env.root() / "jdk/bin/java");
  store_session();
  write_settings({{"customJavaPath", hanging.program().string()}});
  HarnessOptions patient = options();
  patient.java_probe_timeout = 1h;  // the probe ends when the Java answers
  Harness first(patient);
  Harness second(options());
  auto stuck = std::async(std::launch::async, [&] { return first.invoke("play_minecraft"); });
  for (int i = 0; i < 6000 && hanging.probe_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(hanging.probe_count(), 1u);

  auto settings = first.invoke("get_settings");
  ASSERT_TRUE(settings.ok);
  settings.value["customJavaPath"] = good.program().string();
  ASSERT_TRUE(first.invoke("set_settings", {{"settings", settings.value}}).ok);
  // A kill ends a launcher that hangs instead.
  for (Harness* h : {&first, &second}) {
    auto play = std::async(std::launch::async, [h] { return h->invoke("play_minecraft"); });
    if (play.wait_for(60s) != std::future_status::ready) {
      h->kill();
      ADD_FAILURE() << "Play waited for the hanging Java of the other Play";
      (void)play.wait_for(5s);
      continue;
    }
    const auto r = play.get();
    EXPECT_TRUE(r.ok) << r.error;
  }
  EXPECT_TRUE(good.wait_for_runs(2));
  EXPECT_EQ(stuck.wait_for(0s), std::future_status::timeout) << "that Play still waits for its Java";
  EXPECT_FALSE(fs::exists(env.data_dir() / "runtime/java21"));

  spit(answers, "");
  const auto went_on = stuck.get();
  ASSERT_TRUE(went_on.ok) << went_on.error;
  EXPECT_TRUE(mc::java_runtime_complete(env.data_dir() / "runtime/java21"));
  EXPECT_EQ(good.runs().size(), 2u);
}

}  // namespace
}  // namespace qm::test
