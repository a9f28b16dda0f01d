// The website request steps and the login, session check and manifest endpoints against the fake
// website: status handling, bodies, no reply, bodies that are not JSON or are cut, and the exact
// request sent.
#include "api/website.hpp"
#include "support/fake_website.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace qm::api {
namespace {

using nlohmann::json;
using test::FakeWebsite;
using test::Reply;

std::string dead_base() { return test::closed_loopback_base(); }

// Answers with a head promising 100 bytes and then closes the connection after 10.
void cut_body(test::FakeHttpServer& server, const std::string& method, const std::string& path, int status) {
  server.handle(method, path, [status](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    res.set_content_provider(100, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset == 0) sink.write("{\"token\":\"", 10);
      return offset == 0;
    });
  });
}

// What a case expects: a value, an exact error, or an error that starts with a prefix.
struct Expect {
  std::optional<json> value;
  std::optional<std::string> error;
  std::optional<std::string> error_prefix;
};

Expect value(json v) { return Expect{std::move(v), std::nullopt, std::nullopt}; }
Expect error(std::string e) { return Expect{std::nullopt, std::move(e), std::nullopt}; }
Expect error_prefix(std::string p) { return Expect{std::nullopt, std::nullopt, std::move(p)}; }

Reply answer(int status, std::string body, std::string type = "application/json") {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(type);
  return r;
}

// The reply with a Content-Encoding head line.
Reply coded(Reply r, std::string label) {
  r.headers.emplace_back("Content-Encoding", std::move(label));
  return r;
}

void check(const std::expected<json, std::string>& got, const Expect& want) {
  if (want.value) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *want.value);
    return;
  }
  ASSERT_FALSE(got) << got->dump();
  if (want.error) {
    EXPECT_EQ(got.error(), *want.error);
  }
  if (want.error_prefix) {
    EXPECT_TRUE(got.error().starts_with(*want.error_prefix)) << got.error();
    EXPECT_GT(got.error().size(), want.error_prefix->size()) << "the client's message is missing";
  }
}

struct StatusCase {
  const char* name;
  Reply reply;
  Expect expect;
};

std::string not_json_prefix() { return reply_not_json_text(""); }

TEST(Website, LoginReplies) {
  const std::vector<StatusCase> cases = {
      {"success", answer(200, R"({"user":{"username":"u"},"token":"t"})"), value(json{{"token", "t"}, {"user", {{"username", "u"}}}})},
      {"success 201, any JSON", answer(201, "[1,2]"), value(json::array({1, 2}))},
      {"success 203 from a proxy", answer(203, R"({"token":"t"})"), value(json{{"token", "t"}})},
      {"success in a coding label that changes nothing", coded(answer(200, R"({"token":"t"})"), "none"),
       value(json{{"token", "t"}})},
      {"refusal with error", answer(401, R"({"error":"Неверный пароль"})"), error("Неверный пароль")},
      {"refusal with empty error", answer(403, R"({"error":""})"), error("")},
      {"refusal, error not text", answer(400, R"({"error":5})"), error("Ошибка авторизации")},
      {"refusal, JSON array", answer(500, "[]"), error("Ошибка авторизации")},
      {"refusal with an HTML page", answer(502, "<html>Bad gateway</html>", "text/html"), error_prefix(not_json_prefix())},
      {"success that is not JSON", answer(200, "OK", "text/plain"), error_prefix(not_json_prefix())},
      {"redirect status not followed (no Location)", answer(302, R"({"error":"moved"})"), error("moved")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebsite site;
    site.script("POST", FakeWebsite::kLogin, c.reply);
    check(api_login(test::site_endpoints(site.base()), "login", "u", "p", "n"), c.expect);
  }
}

TEST(Website, LoginRequestIsExact) {
  FakeWebsite site;
  (void)api_login(test::site_endpoints(site.base()), "login", "игрок \"1\"", "p@ss/\\", "");
  auto reqs = site.requests("POST", FakeWebsite::kLogin);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"mcNick":"","password":"p@ss/\\","username":"игрок \"1\""})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "QuillMarrowLauncher/1.1.0");
  EXPECT_FALSE(reqs[0].has_header("Authorization"));
  EXPECT_EQ(reqs[0].target, FakeWebsite::kLogin);
}

TEST(Website, OnlyTheExactModeRegisters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"register", FakeWebsite::kRegister}, {"login", FakeWebsite::kLogin},  {"Register", FakeWebsite::kLogin},
      {" register", FakeWebsite::kLogin},   {"REGISTER", FakeWebsite::kLogin}, {"", FakeWebsite::kLogin},
  };
  for (const auto& [mode, path] : cases) {
    SCOPED_TRACE(mode);
    FakeWebsite site;
    (void)api_login(test::site_endpoints(site.base()), mode, "newcomer", "pw", "Nick");
    auto reqs = site.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, path);
  }
}

TEST(Website, LoginWithoutReplyOrWithACutBody) {
  auto none = api_login(test::site_endpoints(dead_base()), "login", "u", "p", "n");
  check(none, error_prefix("Ошибка сети: "));

  FakeWebsite site;
  cut_body(site.server(), "POST", FakeWebsite::kLogin, 200);
  auto cut = api_login(test::site_endpoints(site.base()), "login", "u", "p", "n");
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().empty());
  EXPECT_FALSE(cut.error().starts_with("Ошибка сети")) << "a lost body is not a network failure of the send";
}

TEST(Website, SessionCheckReplies) {
  const std::vector<StatusCase> cases = {
      {"success", answer(200, R"({"user":{"username":"u"},"ownedCosmetics":[]})"),
       value(json{{"ownedCosmetics", json::array()}, {"user", {{"username", "u"}}}})},
      {"success that is an array", answer(200, "[\"a\"]"), value(json::array({"a"}))},
      {"success 203 from a proxy", answer(203, R"({"user":{}})"), value(json{{"user", json::object()}})},
      {"success labelled with a character set", coded(answer(200, "[]"), "UTF-8"), value(json::array())},
      {"refusal labelled binary", coded(answer(401, "{}"), "binary"), error("Сессия истекла")},
      {"refusal 401 without error", answer(401, "{}"), error("Сессия истекла")},
      {"refusal with error", answer(401, R"({"error":"Токен отозван"})"), error("Токен отозван")},
      {"refusal with HTML", answer(401, "<html/>", "text/html"), error_prefix(not_json_prefix())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebsite site;
    site.script("GET", FakeWebsite::kMe, c.reply);
    check(api_me(test::site_endpoints(site.base()), "tok"), c.expect);
  }
  check(api_me(test::site_endpoints(dead_base()), "tok"), error_prefix("Ошибка сети: "));
}

// Accepts one connection on a loopback port, keeps the request head's raw bytes and answers 401.
class RawCapture {
 public:
  RawCapture() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      while (head_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head_.append(buf, static_cast<size_t>(n));
      }
      const std::string reply = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
      (void)::write(c, reply.data(), reply.size());
      ::close(c);
    });
  }
  ~RawCapture() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string head() {
    if (thread_.joinable()) thread_.join();
    return head_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

TEST(Website, SessionCheckSendsTheTokenExactlyAsStored) {
  RawCapture capture;
  auto r = api_me(test::site_endpoints(capture.base()), " tok%41 ");
  EXPECT_EQ(r, std::unexpected(std::string("Сессия истекла")));
  const std::string head = capture.head();
  EXPECT_TRUE(head.starts_with("GET /api/v1/auth/me HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nAuthorization: Bearer  tok%41 \r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: QuillMarrowLauncher/1.1.0\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
}

TEST(Website, ATokenWithALineBreakIsNeverSentAndNeverShown) {
  for (const std::string& token : {std::string("secret\r\nX-Evil: 1"), std::string("secret\nx"),
                                  std::string("secret\0x", 8)}) {
    FakeWebsite site;
    auto r = api_me(test::site_endpoints(site.base()), token);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Ошибка сети: ")) << r.error();
    EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
    EXPECT_EQ(site.count("GET", FakeWebsite::kMe), 0u);
  }
}

TEST(Website, NoAuthorizationFollowsARedirectToAnotherHost) {
  FakeWebsite site;
  test::FakeHttpServer other;
  other.reply("GET", "/elsewhere", answer(200, R"({"user":{}})"));
  Reply moved = answer(302, "", "text/plain");
  moved.headers = {{"Location", "http://localhost:" + std::to_string(other.port()) + "/elsewhere"}};
  site.script("GET", FakeWebsite::kMe, moved);
  auto r = api_me(test::site_endpoints(site.base()), "tok");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(other.count("GET", "/elsewhere"), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));
  EXPECT_EQ(site.requests("GET", FakeWebsite::kMe)[0].header("Authorization"), "Bearer tok");
}

TEST(Website, ManifestReplies) {
  const std::vector<StatusCase> cases = {
      {"servers emptied", answer(200, R"({"news":[],"mcVersion":"1.21.11","servers":[{"a":1}]})"),
       value(json{{"mcVersion", "1.21.11"}, {"news", json::array()}, {"servers", json::array()}})},
      {"servers added", answer(200, R"({"modVersion":"1"})"), value(json{{"modVersion", "1"}, {"servers", json::array()}})},
      {"error status with a JSON object", answer(500, R"({"error":"x"})"),
       value(json{{"error", "x"}, {"servers", json::array()}})},
      {"array unchanged", answer(200, "[1]"), value(json::array({1}))},
      {"null unchanged", answer(404, "null"), value(json(nullptr))},
      {"not JSON", answer(503, "<html/>", "text/html"), error_prefix(not_json_prefix())},
      {"labelled none", coded(answer(200, "[2]"), "none"), value(json::array({2}))},
      {"labelled identity", coded(answer(203, "[3]"), " Identity"), value(json::array({3}))},
      {"compressed", coded(answer(200, "[4]"), "br"),
       error("Ответ {site}" + std::string(FakeWebsite::kManifest) +
             " пришёл сжатым (Content-Encoding: br), а сжатие не запрашивалось")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebsite site;
    site.script("GET", FakeWebsite::kManifest, c.reply);
    Expect expect = c.expect;
    if (expect.error) {
      if (auto at = expect.error->find("{site}"); at != std::string::npos) expect.error->replace(at, 6, site.base());
    }
    check(api_manifest(test::site_endpoints(site.base())), expect);
    auto reqs = site.requests("GET", FakeWebsite::kManifest);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].has_header("Authorization"));
  }
  check(api_manifest(test::site_endpoints(dead_base())), error_prefix("Не удалось загрузить манифест: "));
}

TEST(Website, ManifestKeysComeOutSorted) {
  FakeWebsite site;
  site.script("GET", FakeWebsite::kManifest, answer(200, R"({"news":[{"version":"1","title":"t"}],"mcVersion":"x"})"));
  auto r = api_manifest(test::site_endpoints(site.base()));
  ASSERT_TRUE(r);
  EXPECT_EQ(qm::json::compact(*r), R"({"mcVersion":"x","news":[{"title":"t","version":"1"}],"servers":[]})");
}

}  // namespace
}  // namespace qm::api
