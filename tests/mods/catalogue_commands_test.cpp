// The catalogue search and install and the server ping through the real dispatcher.
#include "support/fake_catalogue.hpp"
#include "support/fake_status_server.hpp"
#include "support/harness_client.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeCatalogue;

class CatalogueCommands : public ::testing::Test {
 protected:
  test::HarnessOptions options() { return {.bases = {{"catalogue-base", cat.base()}}}; }
  void use_game_dir(const fs::path& dir) {
    test::spit(env.data_dir() / "settings.json", json{{"mcDir", dir.string()}}.dump());
    game = dir;
  }

  test::IsolatedEnv env;
  FakeCatalogue cat;
  fs::path game = env.game_dir();
};

TEST_F(CatalogueCommands, PingAnswersWithTheServersStatus) {
  test::FakeStatusServer server;
  test::Harness h;
  auto r = h.invoke("ping_mc_server", {{"address", " " + server.address() + " "}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(r.value["online"].get<bool>()) << r.value_text;
  const auto latency = r.value["latencyMs"].get<std::uint64_t>();
  EXPECT_GE(latency, 1u);
  EXPECT_EQ(r.value_text, R"({"address":")" + server.address() + R"(","online":true,"latencyMs":)" +
                              std::to_string(latency) +
                              R"(,"playersOnline":3,"playersMax":20,"version":"1.21.11","motd":"Quill Marrow","error":""})");
}

TEST_F(CatalogueCommands, FailedPingsAreOrdinaryReplies) {
  test::Harness h;
  auto blank = h.invoke("ping_mc_server", {{"address", "   "}});
  ASSERT_TRUE(blank.ok) << blank.error;
  EXPECT_EQ(blank.value_text,
            R"({"address":"","online":false,"latencyMs":0,"playersOnline":0,"playersMax":0,"version":"","motd":"",)"
            R"("error":"Некорректный адрес"})");

  const std::string closed = "127.0.0.1:" + std::to_string(test::closed_loopback_port());
  auto refused = h.invoke("ping_mc_server", {{"address", closed}});
  ASSERT_TRUE(refused.ok) << refused.error;
  EXPECT_EQ(refused.value["online"], false);
  EXPECT_EQ(refused.value["error"], "Недоступен: Connection refused");

  auto missing = h.invoke("ping_mc_server", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error,
            "invalid args `address` for command `ping_mc_server`: command ping_mc_server missing required key address");
}

TEST_F(CatalogueCommands, SearchMarksModsOfTheConfiguredGameFolder) {
  test::TempDir other;
  use_game_dir(other.path() / "game");
  test::spit(game / "mods" / "fabric-api-0.100.0.jar", "");
  test::spit(env.game_dir() / "mods" / "sodium-fabric.jar", "");  // the default folder is not the configured one
  cat.set_search_hits(json::array({FakeCatalogue::hit("P7dR8mSH", "fabric-api", "Fabric API"),
                                   FakeCatalogue::hit("AANobbMI", "sodium", "Sodium")}));

  test::Harness h(options());
  auto r = h.invoke("search_modrinth_mods", {{"query", "  api "}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value_text,
            R"([{"projectId":"P7dR8mSH","slug":"fabric-api","title":"Fabric API","description":"Does things to Fabric API",)"
            R"("author":"someone","downloads":1234,"iconUrl":"https://cdn.example/fabric-api.png","installed":true},)"
            R"({"projectId":"AANobbMI","slug":"sodium","title":"Sodium","description":"Does things to Sodium",)"
            R"("author":"someone","downloads":1234,"iconUrl":"https://cdn.example/sodium.png","installed":false}])");
  auto log = cat.search_requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].query.find("query")->second, "api");
  EXPECT_EQ(log[0].query.find("offset")->second, "0");
}

TEST_F(CatalogueCommands, SearchOffsetAndErrors) {
  test::Harness h(options());
  auto paged = h.invoke("search_modrinth_mods", {{"query", "x"}, {"offset", 15}});
  ASSERT_TRUE(paged.ok) << paged.error;
  EXPECT_EQ(paged.value, json::array());
  auto null_offset = h.invoke("search_modrinth_mods", {{"query", "x"}, {"offset", nullptr}});
  ASSERT_TRUE(null_offset.ok) << null_offset.error;
  auto log = cat.search_requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].query.find("offset")->second, "15");
  EXPECT_EQ(log[1].query.find("offset")->second, "0");

  for (const json& offset : {json(-1), json(1.5)}) {
    auto r = h.invoke("search_modrinth_mods", {{"query", "x"}, {"offset", offset}});
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.starts_with("invalid args `offset` for command `search_modrinth_mods`: ")) << r.error;
  }
  EXPECT_EQ(cat.search_requests().size(), 2u) << "rejected calls never reach the catalogue";

  cat.set_search_reply(test::Reply{.status = 503, .body = "{}"});
  auto busy = h.invoke("search_modrinth_mods", {{"query", "x"}});
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.error, "Modrinth API вернул HTTP 503 Service Unavailable");
}

TEST_F(CatalogueCommands, InstallWritesTheProjectAndItsDependencies) {
  cat.add_project({.id = "R", .required = {"A", "B"}});
  cat.add_project({.id = "A"});
  cat.add_project({.id = "B"});
  test::Harness h(options());
  auto r = h.invoke("install_modrinth_mod", {{"projectId", "R"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value_text, R"(["R.jar","B.jar","A.jar"])");
  for (const char* name : {"R.jar", "A.jar", "B.jar"}) EXPECT_TRUE(fs::exists(game / "mods" / name)) << name;

  auto again = h.invoke("install_modrinth_mod", {{"projectId", "R"}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value_text, "[]");

  auto missing = h.invoke("install_modrinth_mod", {{"projectId", "nope"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "Modrinth вернул HTTP 404 Not Found для nope");

  auto no_id = h.invoke("install_modrinth_mod", json::object());
  EXPECT_FALSE(no_id.ok);
  EXPECT_EQ(no_id.error,
            "invalid args `projectId` for command `install_modrinth_mod`: command install_modrinth_mod missing "
            "required key projectId");
}

}  // namespace
}  // namespace qm
