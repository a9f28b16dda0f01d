// The launch token request against the fake website: the request sent, every kind of reply, and
// the token kept out of every error text.
#include "api/website.hpp"
#include "support/fake_website.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

namespace qm::api {
namespace {

using nlohmann::json;
using test::FakeWebsite;
using test::Reply;

const std::string kSha = std::string(64, 'a');

TEST(LaunchToken, RequestCarriesTheBearerAndTheSortedCompactBody) {
  FakeWebsite site;
  auto token = api_issue_launch_token(test::site_endpoints(site.base()), "player-token", kSha);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "launch-token-1");
  const auto sent = site.requests("POST", FakeWebsite::kIssueToken);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer player-token");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"launcherVersion":"1.1.0","modSha256":")" + kSha + "\"}");
  EXPECT_EQ(sent[0].header("User-Agent"), "QuillMarrowLauncher/1.1.0");
}

TEST(LaunchToken, Replies) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> token;
    std::string error{};  // exact, or a prefix when `prefix`
    bool prefix = false;
  } cases[] = {
      {200, R"({"launchToken":"abc"})", "abc"},
      {201, R"({"launchToken":" spaced "})", " spaced "},
      {200, R"({"launchToken":""})", ""},
      {200, R"({})", std::nullopt, "Пустой launchToken от сервера"},
      {200, R"({"launchToken":5})", std::nullopt, "Пустой launchToken от сервера"},
      {200, R"(["abc"])", std::nullopt, "Пустой launchToken от сервера"},
      {200, R"({"error":"ignored on success"})", std::nullopt, "Пустой launchToken от сервера"},
      {403, R"({"error":"Доступ запрещён"})", std::nullopt, "Доступ запрещён"},
      {403, R"({"error":""})", std::nullopt, ""},
      {403, R"({"launchToken":"abc"})", std::nullopt, "Ошибка выдачи launchToken"},
      {500, R"({})", std::nullopt, "Ошибка выдачи launchToken"},
      {500, R"({"error":7})", std::nullopt, "Ошибка выдачи launchToken"},
      {500, "Internal Server Error", std::nullopt, reply_not_json_text(""), true},
      {200, "", std::nullopt, reply_not_json_text(""), true},
  };
  for (const auto& c : cases) {
    FakeWebsite site;
    site.script("POST", FakeWebsite::kIssueToken, Reply{.status = c.status, .body = c.body});
    auto got = api_issue_launch_token(test::site_endpoints(site.base()), "player-token", kSha);
    if (c.token) {
      ASSERT_TRUE(got) << c.status << " " << c.body << ": " << got.error();
      EXPECT_EQ(*got, *c.token);
    } else if (c.prefix) {
      ASSERT_FALSE(got) << c.body;
      EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error(), c.error) << c.status << " " << c.body;
    }
  }
}

TEST(LaunchToken, NoReplyGivesThePrefixedClientMessage) {
  auto got = api_issue_launch_token(test::site_endpoints(test::closed_loopback_base()), "player-token", kSha);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("Ошибка получения launchToken: ")) << got.error();
  EXPECT_GT(got.error().size(), std::string("Ошибка получения launchToken: ").size());
}

TEST(LaunchToken, MalformedBodyNeverQuotesTheToken) {
  for (std::string body : {R"({"launchToken":"tok-SECRET-42)", R"({"launchToken":"tok-SECRET-42" x})",
                           R"(tok-SECRET-42)", "\"tok-SECRET-42\n\""}) {
    FakeWebsite site;
    site.script("POST", FakeWebsite::kIssueToken, Reply{.status = 200, .body = body});
    auto got = api_issue_launch_token(test::site_endpoints(site.base()), "player-token", kSha);
    ASSERT_FALSE(got) << body;
    EXPECT_TRUE(got.error().starts_with(reply_not_json_text(""))) << got.error();
    EXPECT_EQ(got.error().find("SECRET"), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace qm::api
