// Password login and registration, the session check at start-up with its cached profile, and
// logout, against the fake website and real session files.
#include "api/account.hpp"
#include "api/auth_storage.hpp"
#include "support/fake_website.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeWebsite;
using test::IsolatedEnv;
using test::Reply;
using test::slurp;

Reply ok(json body) {
  Reply r;
  r.body = body.dump();
  return r;
}

Reply status(int code, std::string body, std::string type = "application/json") {
  Reply r;
  r.status = code;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

struct SubmitCase {
  const char* name;
  json reply;
  AuthStorage stored;  // api_base is filled in by the test
};

TEST(Account, SubmitStoresTheSessionFromTheReply) {
  const std::vector<SubmitCase> cases = {
      {"full user",
       {{"token", "t1"}, {"user", {{"username", "Site"}, {"role", "ADMIN"}, {"mcNick", "SiteNick"}}}},
       {"", "t1", "Site", "ADMIN", "SiteNick"}},
      {"no user: submitted names, role USER", {{"token", "t1"}}, {"", "t1", "form", "USER", "FormNick"}},
      {"user not an object", {{"token", "t1"}, {"user", "x"}}, {"", "t1", "form", "USER", "FormNick"}},
      {"empty texts are taken", {{"token", "t1"}, {"user", {{"username", ""}, {"role", ""}, {"mcNick", ""}}}},
       {"", "t1", "", "", ""}},
      {"non-text members fall back", {{"token", "t1"}, {"user", {{"username", 1}, {"role", nullptr}, {"mcNick", false}}}},
       {"", "t1", "form", "USER", "FormNick"}},
      {"token kept with its spaces", {{"token", " t1 "}}, {"", " t1 ", "form", "USER", "FormNick"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedEnv env;
    FakeWebsite site;
    site.script("POST", FakeWebsite::kLogin, ok(c.reply));
    auto r = auth_submit(test::site_endpoints(site.base()), env.game_dir(), "login", "form", "pw", "FormNick");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.reply);
    AuthStorage want = c.stored;
    want.api_base = site.base();
    EXPECT_EQ(slurp(launcher_auth_file_path()), auth_pretty(want));
    EXPECT_EQ(slurp(auth_file_path(env.game_dir())), auth_pretty(want));
  }
}

TEST(Account, SubmitWithoutAUsableTokenKeepsTheStoredSession) {
  for (const json& reply : {json{{"user", {{"username", "u"}}}}, json{{"token", ""}}, json{{"token", " \t"}},
                            json{{"token", 42}}, json::array()}) {
    SCOPED_TRACE(reply.dump());
    IsolatedEnv env;
    const AuthStorage old{"https://site", "old-token", "old", "USER", "OldNick"};
    ASSERT_TRUE(save_auth(env.game_dir(), old));
    FakeWebsite site;
    site.script("POST", FakeWebsite::kLogin, ok(reply));
    auto r = auth_submit(test::site_endpoints(site.base()), env.game_dir(), "login", "u", "p", "n");
    EXPECT_EQ(r, std::unexpected(std::string(kNoTokenText)));
    EXPECT_EQ(load_auth(env.game_dir()), old);
  }
}

TEST(Account, SubmitFailuresStoreNothing) {
  struct Case {
    const char* name;
    Reply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"refused with error", status(401, R"({"error":"Неверный логин или пароль"})"), "Неверный логин или пароль"},
      {"refused without error", status(500, "{}"), "Ошибка авторизации"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedEnv env;
    FakeWebsite site;
    site.script("POST", FakeWebsite::kLogin, c.reply);
    EXPECT_EQ(auth_submit(test::site_endpoints(site.base()), env.game_dir(), "login", "u", "p", "n"), std::unexpected(c.error));
    EXPECT_FALSE(fs::exists(launcher_auth_file_path()));
    EXPECT_FALSE(fs::exists(auth_file_path(env.game_dir())));
  }
  IsolatedEnv env;
  auto r = auth_submit(test::site_endpoints(test::closed_loopback_base()), env.game_dir(), "login", "u", "pw-secret-123", "n");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Ошибка сети: ")) << r.error();
  EXPECT_EQ(r.error().find("pw-secret-123"), std::string::npos) << "no password in the text";
  EXPECT_FALSE(fs::exists(launcher_auth_file_path()));
}

TEST(Account, SubmitReportsAnUnwritableSessionFile) {
  IsolatedEnv env;
  test::spit(env.data_dir(), "a file where the folder should be");
  FakeWebsite site;
  auto r = auth_submit(test::site_endpoints(site.base()), env.game_dir(), "login", "player", "secret", "");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(r.error().find("player-token"), std::string::npos);
}

TEST(Account, RegistrationAgainstTheDefaultSite) {
  IsolatedEnv env;
  FakeWebsite site;
  auto r = auth_submit(test::site_endpoints(site.base()), env.game_dir(), "register", "newbie", "pw", "NewNick");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(site.count("POST", FakeWebsite::kRegister), 1u);
  EXPECT_EQ(load_auth(env.game_dir()), (AuthStorage{site.base(), "newbie-token", "newbie", "USER", "NewNick"}));
}

TEST(Account, RestoreWithoutSessionIsNullWithoutARequest) {
  IsolatedEnv env;
  FakeWebsite site;
  EXPECT_EQ(restore_session(test::site_endpoints(site.base()), env.game_dir()), json(nullptr));
  EXPECT_TRUE(site.requests().empty());
}

struct RestoreCase {
  const char* name;
  Reply reply;
  AuthStorage stored_after;
  bool cached;
};

TEST(Account, RestoreRefreshesOrFallsBackToTheCachedProfile) {
  const AuthStorage stored{"https://old", " tok ", "Stored", "MOD", "StoredNick"};
  const std::vector<RestoreCase> cases = {
      {"user refreshes all three", ok({{"user", {{"username", "New"}, {"role", "ADMIN"}, {"mcNick", "NewNick"}}}}),
       {"https://old", " tok ", "New", "ADMIN", "NewNick"}, false},
      {"empty username kept, empty role and nick taken", ok({{"user", {{"username", ""}, {"role", ""}, {"mcNick", ""}}}}),
       {"https://old", " tok ", "Stored", "", ""}, false},
      {"user of another kind: nothing refreshed but saved", ok({{"user", nullptr}}), stored, false},
      {"no user: nothing saved", ok({{"ownedCosmetics", json::array()}}), stored, false},
      {"refused 401", status(401, R"({"error":"expired"})"), stored, true},
      {"not JSON", status(200, "<html/>", "text/html"), stored, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IsolatedEnv env;
    ASSERT_TRUE(save_auth(env.game_dir(), stored));
    FakeWebsite site;
    site.script("GET", FakeWebsite::kMe, c.reply);
    const json got = restore_session(test::site_endpoints(site.base()), env.game_dir());
    if (c.cached) {
      EXPECT_EQ(got, cached_profile(stored));
    } else {
      EXPECT_EQ(got, json::parse(c.reply.body));
    }
    EXPECT_EQ(load_auth(env.game_dir()), c.stored_after);
    auto reqs = site.requests("GET", FakeWebsite::kMe);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer  tok");  // the library trims the header's end
  }
}

TEST(Account, RestoreWithoutReplyGivesTheCachedProfile) {
  IsolatedEnv env;
  const AuthStorage stored{"", "tok", "", "", " "};
  ASSERT_TRUE(save_auth(env.game_dir(), stored));
  const json got = restore_session(test::site_endpoints(test::closed_loopback_base()), env.game_dir());
  EXPECT_EQ(qm::json::compact(got),
            R"({"cached":true,"ownedCosmetics":[],"user":{"mcNick":" ","role":"USER","username":"Игрок"}})");
  EXPECT_EQ(load_auth(env.game_dir()), stored);
}

TEST(Account, RestoreMigratesTheGameFolderCopy) {
  IsolatedEnv env;
  test::spit(auth_file_path(env.game_dir()), R"({"token":"player-token"})");
  FakeWebsite site;
  const json got = restore_session(test::site_endpoints(site.base()), env.game_dir());
  EXPECT_EQ(got["user"]["username"], "player");
  EXPECT_EQ(load_auth(env.game_dir()), (AuthStorage{"", "player-token", "player", "USER", "PlayerNick"}));
  EXPECT_TRUE(fs::exists(launcher_auth_file_path()));
}

TEST(Account, LogoutDeletesBothFilesWithoutTellingTheSite) {
  IsolatedEnv env;
  FakeWebsite site;
  ASSERT_TRUE(save_auth(env.game_dir(), AuthStorage{"", "t", "", "", ""}));
  EXPECT_TRUE(auth_logout(env.game_dir()));
  EXPECT_FALSE(fs::exists(launcher_auth_file_path()));
  EXPECT_FALSE(fs::exists(auth_file_path(env.game_dir())));
  EXPECT_TRUE(auth_logout(env.game_dir()));
  EXPECT_TRUE(site.requests().empty());
}

}  // namespace
}  // namespace qm::api
