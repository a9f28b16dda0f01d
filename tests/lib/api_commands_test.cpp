// The account, main mod configuration, cloud backup, manifest and system information commands end
// to end: the real dispatcher in the dispatch harness, the fake website, a temporary user world and
// a fake `xdg-open` that plays the browser.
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

class ApiCommands : public ::testing::Test {
 protected:
  IsolatedEnv env;
  FakeWebsite site;

  fs::path auth_json() const { return env.data_dir() / "auth.json"; }
  fs::path auth_copy() const { return env.game_dir() / "config" / "quillmarrow-auth.json"; }
  fs::path mod_config() const { return env.game_dir() / "config" / "quillmarrow.json"; }
  fs::path mod_backup() const { return env.game_dir() / "config" / "quillmarrow.json.launcher-bak"; }

  Harness start(const std::string& site_base) { return Harness(HarnessOptions{{{"site-base", site_base}}, {}}); }
  Harness start() { return start(site.base()); }

  void store_session(const std::string& token) {
    spit(auth_json(), json{{"apiBase", site.base()}, {"token", token}, {"username", "player"}, {"role", "USER"},
                           {"mcNick", "PlayerNick"}}
                          .dump(2));
  }

  // A fake browser opener on PATH: records the address and follows the website's redirect back to
  // the launcher's listener with curl.
  fs::path install_fake_browser() {
    const fs::path log = env.root() / "opened.txt";
    const fs::path script = env.bin() / "xdg-open";
    spit(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() +
                     "'\nexec curl -s -o /dev/null -L --max-time 60 \"$1\"\n");
    fs::permissions(script, fs::perms(0755));
    return log;
  }
};

TEST_F(ApiCommands, PasswordLoginStoresThePrivateSessionAndLogoutRemovesIt) {
  Harness h = start();
  auto r = h.invoke("auth_submit", {{"mode", "login"}, {"username", "player"}, {"password", "secret"}, {"mcNick", ""}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, (json{{"token", "player-token"},
                           {"user", {{"mcNick", "PlayerNick"}, {"role", "USER"}, {"username", "player"}}}}));
  for (const fs::path& p : {auth_json(), auth_copy()}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    EXPECT_EQ(json::parse(*slurp(p))["token"], "player-token");
  }
  const auto login = site.requests("POST", FakeWebsite::kLogin);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].body, R"({"mcNick":"","password":"secret","username":"player"})");

  auto out = h.invoke("auth_logout");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  EXPECT_FALSE(fs::exists(auth_json()));
  EXPECT_FALSE(fs::exists(auth_copy()));
  EXPECT_EQ(site.requests().size(), 1u) << "logout does not tell the website";
}

TEST_F(ApiCommands, LoginFailuresReachThePageAsText) {
  Harness h = start();
  auto wrong = h.invoke("auth_submit", {{"mode", "login"}, {"username", "player"}, {"password", "nope"}, {"mcNick", ""}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.error, "Неверный логин или пароль");
  EXPECT_FALSE(fs::exists(auth_json()));

  auto missing = h.invoke("auth_submit", {{"mode", "login"}, {"username", "player"}, {"mcNick", ""}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error,
            "invalid args `password` for command `auth_submit`: command auth_submit missing required key password");

  auto not_text = h.invoke("auth_submit", {{"mode", "login"}, {"username", 5}, {"password", "x"}, {"mcNick", ""}});
  EXPECT_FALSE(not_text.ok);
  EXPECT_EQ(not_text.error, "invalid args `username` for command `auth_submit`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(site.count("POST", FakeWebsite::kLogin), 1u);
}

TEST_F(ApiCommands, RegistrationCreatesTheAccountAndTheSession) {
  Harness h = start();
  auto r = h.invoke("auth_submit", {{"mode", "register"}, {"username", "newbie"}, {"password", "pw"}, {"mcNick", "Nb"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(json::parse(*slurp(auth_json()))["token"], "newbie-token");
  EXPECT_EQ(site.count("POST", FakeWebsite::kRegister), 1u);
}

TEST_F(ApiCommands, RestoreSessionNullCheckedOrCached) {
  Harness h = start();
  auto none = h.invoke("restore_session");
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_TRUE(none.value.is_null());
  EXPECT_TRUE(site.requests().empty());

  store_session("player-token");
  auto checked = h.invoke("restore_session");
  ASSERT_TRUE(checked.ok) << checked.error;
  EXPECT_EQ(checked.value["user"]["username"], "player");
  EXPECT_EQ(checked.value["ownedCosmetics"], json::array());

  Reply refused;
  refused.status = 401;
  refused.body = R"({"error":"Сессия истекла"})";
  site.script("GET", FakeWebsite::kMe, refused);
  auto cached = h.invoke("restore_session");
  ASSERT_TRUE(cached.ok) << cached.error;
  EXPECT_EQ(cached.value, (json{{"cached", true},
                                {"ownedCosmetics", json::array()},
                                {"user", {{"mcNick", "PlayerNick"}, {"role", "USER"}, {"username", "player"}}}}));
  EXPECT_EQ(json::parse(*slurp(auth_json()))["token"], "player-token") << "a refused check keeps the token";
}

TEST_F(ApiCommands, BrowserLoginThroughTheDesktopOpener) {
  const fs::path opened = install_fake_browser();
  Harness h = start();
  auto r = h.invoke("auth_browser_login");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["user"]["username"], "player");
  const std::string address = *slurp(opened);
  EXPECT_TRUE(address.starts_with(site.base() + "/?launcher_callback=http%3A%2F%2F127.0.0.1%3A")) << address;
  EXPECT_NE(address.find("%2Fcallback%3Fstate%3D"), std::string::npos) << address;
  EXPECT_TRUE(address.ends_with("#cabinet\n")) << address;
  const json stored = json::parse(*slurp(auth_json()));
  EXPECT_EQ(stored, (json{{"apiBase", site.base()}, {"token", "player-token"}, {"username", "player"},
                          {"role", "USER"}, {"mcNick", "PlayerNick"}}));
  EXPECT_EQ(site.requests("GET", FakeWebsite::kMe).at(0).header("Authorization"), "Bearer player-token");
}

TEST_F(ApiCommands, BrowserLoginWithATokenTheSiteRefuses) {
  install_fake_browser();
  site.set_browser_token("forged");
  Harness h = start();
  auto r = h.invoke("auth_browser_login");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Сессия недействительна");
  EXPECT_FALSE(fs::exists(auth_json()));
}

TEST_F(ApiCommands, ModConfigFollowsTheConfiguredGameFolder) {
  Harness h = start();
  const fs::path other = env.root() / "other game";
  auto settings = h.invoke("get_settings");
  ASSERT_TRUE(settings.ok);
  settings.value["mcDir"] = other.string();
  ASSERT_TRUE(h.invoke("set_settings", {{"settings", settings.value}}).ok);
  const fs::path file = other / "config" / "quillmarrow.json";

  auto absent = h.invoke("read_mod_config");
  ASSERT_TRUE(absent.ok) << absent.error;
  EXPECT_EQ(absent.value, (json{{"config", json::object()}, {"exists", false}}));

  auto created = h.invoke("write_mod_config_patch", {{"patch", {{"safeMode", true}}}});
  ASSERT_TRUE(created.ok) << created.error;
  EXPECT_EQ(created.value, (json{{"safeMode", true}}));
  EXPECT_EQ(slurp(file), "{\n  \"safeMode\": true\n}");
  EXPECT_FALSE(fs::exists(other / "config" / "quillmarrow.json.launcher-bak"));

  auto patched = h.invoke("write_mod_config_patch", {{"patch", {{"hud", {{"scale", 2}}}}}});
  ASSERT_TRUE(patched.ok) << patched.error;
  EXPECT_EQ(patched.value, (json{{"hud", {{"scale", 2}}}, {"safeMode", true}}));
  EXPECT_EQ(slurp(other / "config" / "quillmarrow.json.launcher-bak"), "{\n  \"safeMode\": true\n}");

  auto read = h.invoke("read_mod_config");
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value, (json{{"config", patched.value}, {"exists", true}}));

  auto reset = h.invoke("reset_mod_config");
  ASSERT_TRUE(reset.ok) << reset.error;
  EXPECT_EQ(reset.value, "Конфиг мода сброшен (создана резервная копия quillmarrow.json.launcher-bak)");
  EXPECT_FALSE(fs::exists(file));
  auto again = h.invoke("reset_mod_config");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value, "Файл config/quillmarrow.json ещё не создан");
  EXPECT_FALSE(fs::exists(mod_config())) << "the default game folder is not touched";

  auto no_patch = h.invoke("write_mod_config_patch");
  EXPECT_FALSE(no_patch.ok);
  EXPECT_EQ(no_patch.error,
            "invalid args `patch` for command `write_mod_config_patch`: command write_mod_config_patch missing required key patch");
}

TEST_F(ApiCommands, BrokenModConfigIsReportedThenRepairedByAPatch) {
  spit(mod_config(), "{\"a\":");
  Harness h = start();
  auto read = h.invoke("read_mod_config");
  EXPECT_FALSE(read.ok);
  EXPECT_TRUE(read.error.starts_with("Ошибка чтения config/quillmarrow.json: ")) << read.error;
  auto patched = h.invoke("write_mod_config_patch", {{"patch", {{"a", 1}}}});
  ASSERT_TRUE(patched.ok) << patched.error;
  EXPECT_EQ(slurp(mod_backup()), "{\"a\":");
}

TEST_F(ApiCommands, CloudBackupAndRestore) {
  Harness h = start();
  auto unauth = h.invoke("backup_config");
  EXPECT_FALSE(unauth.ok);
  EXPECT_EQ(unauth.error, "Требуется авторизация");
  EXPECT_EQ(h.invoke("restore_config").error, "Требуется авторизация");
  EXPECT_TRUE(site.requests().empty());

  store_session("player-token");
  auto no_file = h.invoke("backup_config");
  EXPECT_EQ(no_file.error, "Файл конфига config/quillmarrow.json ещё не создан");
  auto nothing_stored = h.invoke("restore_config");
  EXPECT_EQ(nothing_stored.error, "В облаке нет сохранённого конфига");

  spit(mod_config(), "{\"zoom\":3}");
  auto saved = h.invoke("backup_config");
  ASSERT_TRUE(saved.ok) << saved.error;
  EXPECT_EQ(saved.value, "Конфиг мода сохранён в облако");
  EXPECT_EQ(site.stored_config("player-token"), "{\"zoom\":3}");

  spit(mod_config(), "{\"zoom\":1}");
  auto restored = h.invoke("restore_config");
  ASSERT_TRUE(restored.ok) << restored.error;
  EXPECT_EQ(restored.value, "Конфиг восстановлен из облака");
  EXPECT_EQ(slurp(mod_config()), "{\"zoom\":3}");
  EXPECT_EQ(slurp(mod_backup()), "{\"zoom\":1}");
}

TEST_F(ApiCommands, FetchManifest) {
  Harness h = start();
  auto r = h.invoke("fetch_manifest");
  ASSERT_TRUE(r.ok) << r.error;
  json expected = site.manifest();
  expected["servers"] = json::array();
  EXPECT_EQ(r.value, expected);

  Reply error_status;
  error_status.status = 500;
  error_status.body = R"({"modVersion":"x","servers":[1]})";
  site.script("GET", FakeWebsite::kManifest, error_status);
  auto served = h.invoke("fetch_manifest");
  ASSERT_TRUE(served.ok) << served.error;
  EXPECT_EQ(served.value, (json{{"modVersion", "x"}, {"servers", json::array()}}));

  Harness offline = start(closed_loopback_base());
  auto down = offline.invoke("fetch_manifest");
  EXPECT_FALSE(down.ok);
  EXPECT_TRUE(down.error.starts_with("Не удалось загрузить манифест: ")) << down.error;
}

TEST_F(ApiCommands, SystemInfo) {
  Harness h = start();
  auto settings = h.invoke("get_settings");
  settings.value["mcDir"] = (env.root() / "elsewhere").string();
  ASSERT_TRUE(h.invoke("set_settings", {{"settings", settings.value}}).ok);
  auto r = h.invoke("get_system_info");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_GE(r.value["totalRamMb"].get<std::uint64_t>(), 4096u);
  EXPECT_EQ(r.value["defaultMcDir"], env.game_dir().string());
  EXPECT_EQ(r.value["launcherVersion"], "1.1.0");
}

}  // namespace
}  // namespace qm::test
