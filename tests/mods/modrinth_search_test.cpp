#include "mods/modrinth.hpp"

#include "support/fake_catalogue.hpp"
#include "support/fake_status_server.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace qm::mods {
namespace {

namespace fs = std::filesystem;
using test::FakeCatalogue;
using test::Reply;
using Pairs = std::multimap<std::string, std::string>;

class ModrinthSearch : public ::testing::Test {
 protected:
  std::expected<std::vector<ModrinthHit>, std::string> search(std::string_view query, std::uint32_t offset = 0) {
    return modrinth_search(Catalogue{cat.base()}, game.path(), query, offset);
  }
  FakeCatalogue cat;
  test::TempDir game;
};

TEST_F(ModrinthSearch, SendsTheFixedFiltersInOrder) {
  ASSERT_TRUE(search("  sodium extra\t", 30).has_value());
  ASSERT_TRUE(search(" \u3000 ").has_value());
  auto log = cat.search_requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target,
            "/v2/search?query=sodium+extra"
            "&facets=%5B%5B%22versions%3A1.21.11%22%5D%2C%5B%22categories%3Afabric%22%5D%2C%5B%22project_type%3Amod%22%5D%5D"
            "&limit=15&offset=30");
  EXPECT_EQ(log[0].query, (Pairs{{"query", "sodium extra"},
                                 {"facets", R"([["versions:1.21.11"],["categories:fabric"],["project_type:mod"]])"},
                                 {"limit", "15"},
                                 {"offset", "30"}}));
  EXPECT_EQ(log[1].query.find("query")->second, "");
  EXPECT_EQ(log[1].query.find("offset")->second, "0");
  EXPECT_EQ(log[0].header("User-Agent"), "QuillMarrow-Launcher/1.1.0 (support@quillmarrow.ru)");
}

TEST_F(ModrinthSearch, MapsHitsInCatalogueOrder) {
  auto odd = nlohmann::json::parse(R"({"project_id":7,"slug":null,"title":["t"],"downloads":12.5,"icon_url":null})");
  auto negative = FakeCatalogue::hit("neg", "neg");
  negative["downloads"] = -1;
  auto huge = FakeCatalogue::hit("big", "big");
  huge["downloads"] = 18446744073709551615ull;
  auto no_icon = FakeCatalogue::hit("noicon", "noicon");
  no_icon.erase("icon_url");
  no_icon["downloads"] = "5";
  cat.set_search_hits(nlohmann::json::array({FakeCatalogue::hit("AANobbMI", "sodium", "Sodium"), odd, negative, huge, no_icon, "x", 3}));

  auto r = search("q");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 7u);
  EXPECT_EQ((*r)[0], (ModrinthHit{.project_id = "AANobbMI", .slug = "sodium", .title = "Sodium",
                                  .description = "Does things to Sodium", .author = "someone", .downloads = 1234,
                                  .icon_url = "https://cdn.example/sodium.png"}));
  EXPECT_EQ((*r)[1], ModrinthHit{});
  EXPECT_EQ((*r)[2].downloads, 0u);
  EXPECT_EQ((*r)[3].downloads, 18446744073709551615ull);
  EXPECT_EQ((*r)[4].icon_url, "");
  EXPECT_EQ((*r)[4].downloads, 0u);
  EXPECT_EQ((*r)[5], ModrinthHit{});
  EXPECT_EQ((*r)[6], ModrinthHit{});

  EXPECT_EQ(json::compact(to_json(std::vector<ModrinthHit>{(*r)[0]})),
            R"([{"projectId":"AANobbMI","slug":"sodium","title":"Sodium","description":"Does things to Sodium",)"
            R"("author":"someone","downloads":1234,"iconUrl":"https://cdn.example/sodium.png","installed":false}])");
}

TEST_F(ModrinthSearch, RepliesWithoutAHitListGiveNoHits) {
  for (const char* body : {R"({"total_hits":0})", R"({"hits":{"a":1}})", R"({"hits":null})", "[]", "5"}) {
    cat.set_search_reply(Reply{.body = body});
    EXPECT_EQ(search("x"), std::vector<ModrinthHit>{}) << body;
  }
}

TEST_F(ModrinthSearch, MarksInstalledModsEnabledOrDisabled) {
  test::spit(game.path() / "mods" / "fabric-api-0.100.0.jar", "");
  test::spit(game.path() / "mods" / "NoChatReports-Fabric.jar.disabled", "");
  test::spit(game.path() / "mods" / "sodium.zip", "");  // not a mod file: not listed
  cat.set_search_hits(nlohmann::json::array(
      {FakeCatalogue::hit("P1", "fabric-api"), FakeCatalogue::hit("P2", "no-chat-reports"),
       FakeCatalogue::hit("P3", "sodium"), FakeCatalogue::hit("P4", ""), FakeCatalogue::hit("P5", "FABRIC-API"),
       FakeCatalogue::hit("P6", "api-fabric")}));
  auto r = search("");
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<bool> marks;
  for (const auto& h : *r) marks.push_back(h.installed);
  EXPECT_EQ(marks, (std::vector<bool>{true, true, false, false, true, false}));
}

TEST_F(ModrinthSearch, WithoutModsFolderNothingIsInstalledAndNothingIsCreated) {
  cat.set_search_hits(nlohmann::json::array({FakeCatalogue::hit("P1", "fabric-api")}));
  auto r = search("");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_FALSE((*r)[0].installed);
  EXPECT_FALSE(fs::exists(game.path() / "mods"));
}

TEST(ModrinthInstalledTest, Table) {
  const std::vector<std::string> names{"fabric-api-0.100.0.jar", "nochatreports-fabric.jar", "ünïcode-mod.jar"};
  const std::vector<std::pair<std::string, bool>> cases{
      {"fabric-api", true},    {"Fabric-API", true}, {"no-chat-reports", true}, {"nochat", true},
      {"sodium", false},       {"", false},          {"ÜNÏCODE", true},         {"api-0.100", true},
      {"fabricapi", false},  // dashes are dropped from the slug only, never from the file name
      {"chat-reports-x", false},
  };
  for (const auto& [slug, expected] : cases) EXPECT_EQ(is_installed(slug, names), expected) << slug;
  EXPECT_FALSE(is_installed("fabric-api", {}));
}

TEST_F(ModrinthSearch, ErrorTexts) {
  cat.set_search_reply(Reply{.status = 503, .body = R"({"error":"busy"})"});
  EXPECT_EQ(search("x"), std::unexpected(std::string("Modrinth API вернул HTTP 503 Service Unavailable")));

  cat.set_search_reply(Reply{.status = 200, .body = "<html>oops</html>", .content_type = "text/html"});
  EXPECT_EQ(search("x"), std::unexpected("error decoding response body: " + json::parse("<html>oops</html>").error()));

  const std::string deep = std::string(400, '[') + std::string(400, ']');
  cat.set_search_reply(Reply{.body = deep});
  EXPECT_EQ(search("x"), std::unexpected("error decoding response body: " + json::parse(deep).error()));

  const std::string dead = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  auto refused = modrinth_search(Catalogue{dead}, game.path(), "x", 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Ошибка Modrinth API: ")) << refused.error();
  EXPECT_GT(refused.error().size(), std::string("Ошибка Modrinth API: ").size());

  // A head that arrived is judged by its status before the body that was lost; with a good status
  // the lost body is the client's own text, without the prefix.
  cat.http().handle("GET", "/v2/search", FakeCatalogue::cut_reply(503));
  EXPECT_EQ(search("x"), std::unexpected(std::string("Modrinth API вернул HTTP 503 Service Unavailable")));
  cat.http().handle("GET", "/v2/search", FakeCatalogue::cut_reply(200));
  auto cut = search("x");
  ASSERT_FALSE(cut.has_value());
  EXPECT_FALSE(cut.error().starts_with("Ошибка Modrinth API: ")) << cut.error();
  EXPECT_FALSE(cut.error().starts_with("Modrinth API вернул HTTP")) << cut.error();

  cat.set_search_reply(Reply{.body = R"({"hits":[]})", .delay = std::chrono::milliseconds(1500)});
  auto slow = modrinth_search(Catalogue{cat.base(), std::chrono::milliseconds(200)}, game.path(), "x", 0);
  ASSERT_FALSE(slow.has_value());
  EXPECT_TRUE(slow.error().starts_with("Ошибка Modrinth API: ")) << slow.error();
}

}  // namespace
}  // namespace qm::mods
