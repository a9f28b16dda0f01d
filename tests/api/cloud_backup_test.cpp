// The cloud copy of the main mod configuration: upload and fetch against the fake website, with
// real files in a temporary game folder.
#include "api/auth_storage.hpp"
#include "api/cloud_backup.hpp"
#include "api/mod_config.hpp"
#include "support/fake_website.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace qm::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeWebsite;
using test::IsolatedEnv;
using test::Reply;
using test::slurp;
using test::spit;

Reply answer(int status, std::string body, std::string type = "application/json") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

using Result = std::expected<std::string, std::string>;
Result fail(std::string e) { return std::unexpected(std::move(e)); }

TEST(CloudBackup, BothNeedASessionAndSendNothingWithoutOne) {
  IsolatedEnv env;
  FakeWebsite site;
  spit(mod_config_path(env.game_dir()), "{}");
  EXPECT_EQ(backup_config(test::site_endpoints(site.base()), env.game_dir()), fail("Требуется авторизация"));
  EXPECT_EQ(restore_config(test::site_endpoints(site.base()), env.game_dir()), fail("Требуется авторизация"));
  EXPECT_TRUE(site.requests().empty());
  EXPECT_EQ(slurp(mod_config_path(env.game_dir())), "{}");
}

TEST(CloudBackup, UploadSendsTheRawTextWithTheStoredToken) {
  IsolatedEnv env;
  FakeWebsite site;
  ASSERT_TRUE(save_auth(env.game_dir(), AuthStorage{"", "player-token", "player", "USER", ""}));
  const std::string text = "{ \"b\": 1,\n  \"a\": [1, 2] } // not even JSON";
  spit(mod_config_path(env.game_dir()), text);
  EXPECT_EQ(backup_config(test::site_endpoints(site.base()), env.game_dir()), Result("Конфиг мода сохранён в облако"));
  auto reqs = site.requests("POST", FakeWebsite::kConfigBackup);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, qm::json::compact(json{{"configJson", text}}));
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer player-token");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(site.stored_config("player-token"), text);
}

TEST(CloudBackup, UploadReplies) {
  struct Case {
    const char* name;
    Reply reply;
    Result expected;
  };
  const std::vector<Case> cases = {
      {"200 with any body", answer(200, "not json", "text/plain"), Result("Конфиг мода сохранён в облако")},
      {"204 without body", answer(204, ""), Result("Конфиг мода сохранён в облако")},
      {"401 with a text error", answer(401, R"({"error":"Требуется вход"})"), fail("Требуется вход")},
      {"413 with an empty error", answer(413, R"({"error":""})"), fail("")},
      {"401 with an HTML body", answer(401, "<html>no</html>", "text/html"), fail("Ошибка сохранения")},
      {"500 with a non-text error", answer(500, R"({"error":{"m":1}})"), fail("Ошибка сохранения")},
      {"500 with a JSON array", answer(500, "[]"), fail("Ошибка сохранения")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedEnv env;
    FakeWebsite site;
    site.script("POST", FakeWebsite::kConfigBackup, c.reply);
    spit(mod_config_path(env.game_dir()), "{}");
    EXPECT_EQ(api_backup_config(test::site_endpoints(site.base()), env.game_dir(), "tok"), c.expected);
  }
}

TEST(CloudBackup, UploadWhoseReplyBodyIsCutIsJudgedByItsStatus) {
  for (const auto& [status, expected] : std::vector<std::pair<int, Result>>{
           {200, Result("Конфиг мода сохранён в облако")}, {500, fail("Ошибка сохранения")}}) {
    SCOPED_TRACE(status);
    IsolatedEnv env;
    FakeWebsite site;
    // A head that promises 100 bytes, then the connection closes after 10.
    site.handle("POST", FakeWebsite::kConfigBackup, [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content_provider(100, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0) sink.write("{\"error\":\"", 10);
        return offset == 0;
      });
    });
    spit(mod_config_path(env.game_dir()), "{}");
    EXPECT_EQ(api_backup_config(test::site_endpoints(site.base()), env.game_dir(), "tok"), expected);
  }
}

TEST(CloudBackup, UploadWithoutAFileSendsNothing) {
  for (const std::optional<std::string>& content : {std::optional<std::string>(), std::optional<std::string>("\xFF\xFE")}) {
    IsolatedEnv env;
    FakeWebsite site;
    if (content) spit(mod_config_path(env.game_dir()), *content);
    EXPECT_EQ(api_backup_config(test::site_endpoints(site.base()), env.game_dir(), "tok"),
              fail("Файл конфига config/quillmarrow.json ещё не создан"));
    EXPECT_TRUE(site.requests().empty());
  }
}

TEST(CloudBackup, UploadWithoutReplyGivesTheClientsMessageAlone) {
  IsolatedEnv env;
  spit(mod_config_path(env.game_dir()), "{}");
  auto r = api_backup_config(test::site_endpoints(test::closed_loopback_base()), env.game_dir(), "tok");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(r.error().starts_with("Ошибка")) << r.error();
}

TEST(CloudBackup, UploadWithATokenThatCannotBeSentShowsNoToken) {
  IsolatedEnv env;
  FakeWebsite site;
  spit(mod_config_path(env.game_dir()), "{}");
  auto r = api_backup_config(test::site_endpoints(site.base()), env.game_dir(), "secret-part\r\nInjected: 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().find("secret-part"), std::string::npos) << r.error();
  EXPECT_TRUE(site.requests().empty());
}

struct RestoreCase {
  const char* name;
  Reply reply;
  Result expected;
  std::optional<std::string> file_after;  // the config file's content afterwards
};

TEST(CloudBackup, RestoreReplies) {
  const std::string before = "{\"local\":true}";
  const std::vector<RestoreCase> cases = {
      {"written exactly as received", answer(200, R"({"exists":true,"configJson":"{ \"b\":1,\n\"a\":2 }"})"),
       Result("Конфиг восстановлен из облака"), "{ \"b\":1,\n\"a\":2 }"},
      {"any status counts", answer(500, R"({"exists":true,"configJson":"x"})"), Result("Конфиг восстановлен из облака"), "x"},
      {"empty text", answer(200, R"({"exists":true,"configJson":""})"), Result("Конфиг восстановлен из облака"), ""},
      {"401 without exists", answer(401, R"({"error":"no"})"), fail("В облаке нет сохранённого конфига"), before},
      {"exists false", answer(200, R"({"exists":false,"configJson":"x"})"), fail("В облаке нет сохранённого конфига"), before},
      {"exists as text", answer(200, R"({"exists":"true","configJson":"x"})"), fail("В облаке нет сохранённого конфига"), before},
      {"exists as 1", answer(200, R"({"exists":1,"configJson":"x"})"), fail("В облаке нет сохранённого конфига"), before},
      {"not an object", answer(200, "[true]"), fail("В облаке нет сохранённого конфига"), before},
      {"configJson null", answer(200, R"({"exists":true,"configJson":null})"), fail("Пустой конфиг"), before},
      {"configJson an object", answer(200, R"({"exists":true,"configJson":{"a":1}})"), fail("Пустой конфиг"), before},
      {"configJson missing", answer(200, R"({"exists":true})"), fail("Пустой конфиг"), before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedEnv env;
    FakeWebsite site;
    site.script("GET", FakeWebsite::kConfigBackup, c.reply);
    spit(mod_config_path(env.game_dir()), before);
    EXPECT_EQ(api_restore_config(test::site_endpoints(site.base()), env.game_dir(), "tok"), c.expected);
    EXPECT_EQ(slurp(mod_config_path(env.game_dir())), c.file_after);
    // The local backup is made only just before the file is overwritten.
    EXPECT_EQ(slurp(mod_config_backup_path(env.game_dir())),
              c.expected ? std::optional<std::string>(before) : std::nullopt);
    auto reqs = site.requests("GET", FakeWebsite::kConfigBackup);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  }
}

TEST(CloudBackup, RestoreFailuresOfTheExchange) {
  IsolatedEnv env;
  FakeWebsite site;
  site.script("GET", FakeWebsite::kConfigBackup, answer(200, "<html/>", "text/html"));
  auto not_json = api_restore_config(test::site_endpoints(site.base()), env.game_dir(), "tok");
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("the reply is not valid JSON: ")) << not_json.error();

  auto no_reply = api_restore_config(test::site_endpoints(test::closed_loopback_base()), env.game_dir(), "tok");
  ASSERT_FALSE(no_reply);
  EXPECT_FALSE(no_reply.error().empty());
  EXPECT_FALSE(fs::exists(env.game_dir()));
}

TEST(CloudBackup, RestoreWithoutAFileCreatesItWithoutABackup) {
  IsolatedEnv env;
  FakeWebsite site;
  site.set_stored_config("player-token", "{\"safeMode\":true}");
  ASSERT_TRUE(save_auth(env.game_dir(), AuthStorage{"", "player-token", "", "", ""}));
  EXPECT_EQ(restore_config(test::site_endpoints(site.base()), env.game_dir()), Result("Конфиг восстановлен из облака"));
  EXPECT_EQ(slurp(mod_config_path(env.game_dir())), "{\"safeMode\":true}");
  EXPECT_FALSE(fs::exists(mod_config_backup_path(env.game_dir())));
}

TEST(CloudBackup, RestoreWithoutAPossibleBackupLeavesTheFile) {
  IsolatedEnv env;
  FakeWebsite site;
  site.set_stored_config("player-token", "cloud");
  spit(mod_config_path(env.game_dir()), "local");
  spit(mod_config_backup_path(env.game_dir()) / "x", "");
  auto r = api_restore_config(test::site_endpoints(site.base()), env.game_dir(), "player-token");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(slurp(mod_config_path(env.game_dir())), "local");
}

TEST(CloudBackup, RestoredTextThatIsNotJsonFailsTheNextRead) {
  IsolatedEnv env;
  FakeWebsite site;
  site.set_stored_config("player-token", "definitely { not json");
  ASSERT_EQ(api_restore_config(test::site_endpoints(site.base()), env.game_dir(), "player-token"), Result("Конфиг восстановлен из облака"));
  auto read = read_mod_config_json(env.game_dir());
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().starts_with("Ошибка чтения config/quillmarrow.json: "));
}

// Patches from the page while a restore writes the file: each change works on a whole file, so the
// restored configuration survives (with the patches made after it), whatever the order.
TEST(CloudBackup, RestoreAndPatchesThatOverlapLoseNeither) {
  FakeWebsite site;
  json restored = {{"restored", true}};
  for (int i = 0; i < 20000; ++i) restored["key" + std::to_string(i)] = std::string(40, 'v');
  site.set_stored_config("player-token", restored.dump());
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    IsolatedEnv env;
    spit(mod_config_path(env.game_dir()), R"({"old":true})");
    std::atomic<bool> done = false;
    {
      std::jthread restore([&] {
        EXPECT_EQ(api_restore_config(test::site_endpoints(site.base()), env.game_dir(), "player-token"),
                  Result("Конфиг восстановлен из облака"));
        done = true;
      });
      std::jthread patches([&] {
        for (int n = 0; !done; ++n) (void)patch_mod_config_json(env.game_dir(), json{{"p", n}});
      });
    }
    auto state = read_mod_config_json(env.game_dir());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->at("config").value("restored", false), true);
    EXPECT_GE(state->at("config").size(), restored.size());
  }
}

TEST(CloudBackup, RoundTripThroughTheDefaultSite) {
  IsolatedEnv env;
  FakeWebsite site;
  ASSERT_TRUE(save_auth(env.game_dir(), AuthStorage{"", "player-token", "", "", ""}));
  spit(mod_config_path(env.game_dir()), "{\"a\":1}");
  ASSERT_EQ(backup_config(test::site_endpoints(site.base()), env.game_dir()), Result("Конфиг мода сохранён в облако"));
  spit(mod_config_path(env.game_dir()), "{\"a\":2}");
  ASSERT_EQ(restore_config(test::site_endpoints(site.base()), env.game_dir()), Result("Конфиг восстановлен из облака"));
  EXPECT_EQ(slurp(mod_config_path(env.game_dir())), "{\"a\":1}");
  EXPECT_EQ(slurp(mod_config_backup_path(env.game_dir())), "{\"a\":2}");
}

}  // namespace
}  // namespace qm::api
