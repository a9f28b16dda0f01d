// Browser login: the judgement of raw callback requests, the loopback listener spoken to with raw
// bytes, and the whole login with an injected browser against the fake website.
#include "api/auth_storage.hpp"
#include "api/browser_login.hpp"
#include "support/fake_website.hpp"
#include "support/test_env.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

namespace qm::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeWebsite;
using test::IsolatedEnv;

constexpr std::string_view kState = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kTimeout = "Время ожидания входа через браузер истекло (3 мин)";

// A raw TCP client connection to 127.0.0.1:port (-1 when refused).
int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and reads the reply until the listener closes the connection.
std::string round_trip(std::uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  if (fd < 0) return "<refused>";
  if (!request.empty()) (void)::write(fd, request.data(), request.size());
  if (request.empty()) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

std::string get(std::string_view target) { return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

TEST(BrowserLogin, PagesAndRepliesAreExact) {
  EXPECT_EQ(login_success_page().size(), 653u);
  EXPECT_EQ(login_error_page().size(), 551u);
  EXPECT_TRUE(login_success_page().starts_with("<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"UTF-8\">"));
  EXPECT_NE(login_success_page().find("<h2>Вход выполнен!</h2>"), std::string_view::npos);
  EXPECT_NE(login_error_page().find("<h2>Ошибка проверки сессии</h2>"), std::string_view::npos);

  const std::string not_found = callback_reply(CallbackJudgement::not_found);
  EXPECT_EQ(not_found, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(not_found.size(), 45u);
  EXPECT_EQ(callback_reply(CallbackJudgement::accepted),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 653\r\n"
            "Connection: close\r\n\r\n" +
                std::string(login_success_page()));
  EXPECT_EQ(callback_reply(CallbackJudgement::refused),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 551\r\n"
            "Connection: close\r\n\r\n" +
                std::string(login_error_page()));
}

TEST(BrowserLogin, AddressesAndEncoding) {
  const std::string callback = login_callback_address(54321, kState);
  EXPECT_EQ(callback, "http://127.0.0.1:54321/callback?state=" + std::string(kState));
  EXPECT_EQ(browser_login_page_address(test::site_endpoints("https://site.test"), callback),
            "https://site.test/?launcher_callback=http%3A%2F%2F127.0.0.1%3A54321%2Fcallback%3Fstate%3D" +
                std::string(kState) + "#cabinet");
}

struct JudgeCase {
  const char* name;
  std::string request;
  CallbackJudgement::Verdict verdict;
  std::string token;
};

TEST(BrowserLogin, JudgementOfRawRequests) {
  const std::string s(kState);
  using enum CallbackJudgement::Verdict;
  const std::vector<JudgeCase> cases = {
      {"token and state", get("/callback?state=" + s + "&token=T1"), accepted, "T1"},
      {"order does not matter", get("/callback?token=T1&state=" + s), accepted, "T1"},
      {"no state is refused", get("/callback?token=T1"), refused, ""},
      {"empty state is refused", get("/callback?state=&token=T1"), refused, ""},
      {"wrong state", get("/callback?state=" + s + "x&token=T1"), refused, ""},
      {"state in other case", get("/callback?state=0123456789ABCDEF0123456789abcdef&token=T1"), refused, ""},
      {"empty token", get("/callback?state=" + s + "&token="), refused, ""},
      {"no token", get("/callback?state=" + s), refused, ""},
      {"later empty token wins", get("/callback?state=" + s + "&token=T1&token="), refused, ""},
      {"later token wins", get("/callback?token=T0&state=" + s + "&token=T1"), accepted, "T1"},
      {"later state wins", get("/callback?state=bad&token=T1&state=" + s), accepted, "T1"},
      {"later wrong state wins", get("/callback?state=" + s + "&token=T1&state=bad"), refused, ""},
      {"piece without = ignored", get("/callback?token&state=" + s + "&&token=T1"), accepted, "T1"},
      {"keys are not decoded", get("/callback?state=" + s + "&tok%65n=T1"), refused, ""},
      {"values are not decoded", get("/callback?state=" + s + "&token=a%41b+c"), accepted, "a%41b+c"},
      {"value keeps later ? and =", get("/callback?state=" + s + "&token=a?b=c"), accepted, "a?b=c"},
      {"path prefix only", get("/callbackx?state=" + s + "&token=T1"), accepted, "T1"},
      {"callback without query", get("/callback"), refused, ""},
      {"site icon", get("/favicon.ico"), not_found, ""},
      {"other case path", get("/Callback?state=" + s + "&token=T1"), not_found, ""},
      {"root", get("/"), not_found, ""},
      {"any method", "POST /callback?state=" + s + "&token=T1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n", accepted, "T1"},
      {"no line feed", "GET /callback?state=" + s + "&token=T1", accepted, "T1"},
      {"bare line feed", "GET /callback?state=" + s + "&token=T1 HTTP/1.1\nHost: x\n\n", accepted, "T1"},
      {"extra blanks between words", "GET \t  /callback?state=" + s + "&token=T1   HTTP/1.1\r\n", accepted, "T1"},
      {"target cut before /callback", "GET /call", not_found, ""},
      {"only a method", "GET\r\n\r\n", not_found, ""},
      {"empty request", "", not_found, ""},
      {"invalid UTF-8 replaced", get("/callback?state=" + s + "&token=a\xFF" "b"), accepted, "a\xEF\xBF\xBD" "b"},
      {"target on a later line does not count", "GET / HTTP/1.1\r\nX: /callback?state=" + s + "&token=T1\r\n\r\n",
       not_found, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto j = judge_callback(c.request, kState);
    EXPECT_EQ(j.verdict, c.verdict);
    EXPECT_EQ(j.token, c.token);
  }
}

TEST(BrowserLogin, ListenerServesUntilTheFirstAcceptedCallbackThenCloses) {
  auto server = LocalLoginServer::bind();
  ASSERT_TRUE(server) << server.error();
  auto port = (*server)->port();
  ASSERT_TRUE(port) << port.error();
  auto waiting = std::async(std::launch::async, [&] { return (*server)->wait_for_token(kState, std::chrono::minutes(1)); });

  EXPECT_EQ(round_trip(*port, get("/favicon.ico")), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(round_trip(*port, ""), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(round_trip(*port, get("/callback?state=wrong&token=T1")), callback_reply(CallbackJudgement::refused));
  EXPECT_EQ(round_trip(*port, get("/callback?token=T1")), callback_reply(CallbackJudgement::refused));
  EXPECT_EQ(round_trip(*port, get("/callback?state=" + std::string(kState) + "&token=good%20token")),
            callback_reply(CallbackJudgement::accepted));

  auto token = waiting.get();
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "good%20token");
  (*server)->close();
  EXPECT_EQ(connect_to(*port), -1) << "the port must be free once the login ends";
}

TEST(BrowserLogin, ListenerTimesOutEvenWhileAConnectionSendsNothing) {
  auto server = LocalLoginServer::bind();
  ASSERT_TRUE(server);
  auto port = *(*server)->port();
  int silent = connect_to(port);  // holds the listener: it is served first and never sends
  ASSERT_GE(silent, 0);
  auto token = (*server)->wait_for_token(kState, std::chrono::milliseconds(200));
  EXPECT_EQ(token, std::unexpected(std::string(kTimeout)));
  ::close(silent);
  server->reset();
  EXPECT_EQ(connect_to(port), -1);
}

TEST(BrowserLogin, ListenerTimesOutWithoutAnyConnection) {
  auto server = LocalLoginServer::bind();
  ASSERT_TRUE(server);
  EXPECT_EQ((*server)->wait_for_token(kState, std::chrono::milliseconds(50)), std::unexpected(std::string(kTimeout)));
}

// The listener's port inside a browser page address.
std::uint16_t callback_port(const std::string& page_address) {
  const std::string decoded = httplib::detail::decode_url(page_address, false);
  const auto at = decoded.find("launcher_callback=http://127.0.0.1:");
  if (at == std::string::npos) return 0;
  return static_cast<std::uint16_t>(std::stoi(decoded.substr(at + 35)));
}

// The browser of a test: asks the fake website's page for the address (in a thread), and follows
// its redirect back to the listener byte for byte, as a real browser would. Raw sockets, because
// the HTTP library would percent-decode the Location header.
class FakeBrowser {
 public:
  ~FakeBrowser() {
    if (visit_.valid()) visit_.wait();
  }
  BrowserOpener opener() {
    return [this](const std::string& address) -> std::expected<void, std::string> {
      opened_ = address;
      visit_ = std::async(std::launch::async, [address]() -> std::string {
        const std::string no_fragment = address.substr(0, address.find('#'));
        const auto port_at = no_fragment.find("127.0.0.1:") + 10;
        const auto path_at = no_fragment.find('/', port_at);
        const auto site_port = static_cast<std::uint16_t>(std::stoi(no_fragment.substr(port_at)));
        const std::string page = round_trip(
            site_port, "GET " + no_fragment.substr(path_at) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const auto loc = page.find("\r\nLocation: ");
        if (loc == std::string::npos) return "no redirect: " + page;
        const std::string location = page.substr(loc + 12, page.find("\r\n", loc + 12) - (loc + 12));
        const auto cb_port_at = location.find("127.0.0.1:") + 10;
        const auto target_at = location.find('/', cb_port_at);
        const auto cb_port = static_cast<std::uint16_t>(std::stoi(location.substr(cb_port_at)));
        return round_trip(cb_port, "GET " + location.substr(target_at) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      });
      return {};
    };
  }
  const std::string& opened() const { return opened_; }
  std::uint16_t port() const { return callback_port(opened_); }
  // What the listener answered the browser.
  std::string shown() { return visit_.get(); }

 private:
  std::string opened_;
  std::future<std::string> visit_;
};

TEST(BrowserLogin, WholeLoginStoresTheCheckedSession) {
  IsolatedEnv env;
  FakeWebsite site;
  FakeBrowser browser;
  auto r = browser_login(test::site_endpoints(site.base()), env.game_dir(), {browser.opener(), std::chrono::minutes(1)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"ownedCosmetics", json::array()},
                      {"user", {{"username", "player"}, {"role", "USER"}, {"mcNick", "PlayerNick"}}}}));
  EXPECT_EQ(browser.shown(), callback_reply(CallbackJudgement::accepted));
  EXPECT_TRUE(browser.opened().starts_with(site.base() + "/?launcher_callback=http%3A%2F%2F127.0.0.1%3A"));
  EXPECT_TRUE(browser.opened().ends_with("#cabinet"));
  EXPECT_EQ(load_auth(env.game_dir()), (AuthStorage{site.base(), "player-token", "player", "USER", "PlayerNick"}));
  EXPECT_EQ(site.requests("GET", FakeWebsite::kMe).at(0).header("Authorization"), "Bearer player-token");
  EXPECT_EQ(connect_to(browser.port()), -1);
}

TEST(BrowserLogin, CheckReplyWithoutUserStoresEmptyNamesAndRoleUser) {
  IsolatedEnv env;
  FakeWebsite site;
  site.set_browser_token("a%41b");
  test::Reply reply;
  reply.body = R"({"ownedCosmetics":[]})";
  site.script("GET", FakeWebsite::kMe, reply);
  FakeBrowser browser;
  auto r = browser_login(test::site_endpoints(site.base()), env.game_dir(), {browser.opener(), std::chrono::minutes(1)});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(load_auth(env.game_dir()), (AuthStorage{site.base(), "a%41b", "", "USER", ""}));
}

TEST(BrowserLogin, RefusedTokenStoresNothing) {
  IsolatedEnv env;
  FakeWebsite site;
  site.set_browser_token("unknown-token");
  FakeBrowser browser;
  auto r = browser_login(test::site_endpoints(site.base()), env.game_dir(), {browser.opener(), std::chrono::minutes(1)});
  EXPECT_EQ(r, std::unexpected(std::string("Сессия недействительна")));
  EXPECT_EQ(load_auth(env.game_dir()), std::nullopt);
  EXPECT_EQ(connect_to(browser.port()), -1);
}

TEST(BrowserLogin, BrowserThatCannotBeOpened) {
  IsolatedEnv env;
  FakeWebsite site;
  std::string opened;
  auto r = browser_login(test::site_endpoints(site.base()), env.game_dir(),
                         {[&](const std::string& address) -> std::expected<void, std::string> {
                            opened = address;
                            return std::unexpected(std::string("no such program"));
                          },
                          std::chrono::minutes(1)});
  EXPECT_EQ(r, std::unexpected(std::string("Не удалось открыть браузер: no such program")));
  ASSERT_NE(callback_port(opened), 0);
  EXPECT_EQ(connect_to(callback_port(opened)), -1);
}

TEST(BrowserLogin, NoCallbackInTimeStoresNothing) {
  IsolatedEnv env;
  FakeWebsite site;
  std::string opened;
  auto r = browser_login(test::site_endpoints(site.base()), env.game_dir(),
                         {[&](const std::string& address) -> std::expected<void, std::string> {
                            opened = address;
                            return {};
                          },
                          std::chrono::milliseconds(100)});
  EXPECT_EQ(r, std::unexpected(std::string(kTimeout)));
  EXPECT_FALSE(fs::exists(launcher_auth_file_path()));
  EXPECT_TRUE(site.requests().empty());
}

TEST(BrowserLogin, TwoLoginsAtOnceHaveTheirOwnPortsAndStates) {
  IsolatedEnv env;
  FakeWebsite site;
  FakeBrowser first;
  FakeBrowser second;
  auto a = std::async(std::launch::async, [&] {
    return browser_login(test::site_endpoints(site.base()), env.game_dir(), {first.opener(), std::chrono::minutes(1)});
  });
  auto b = std::async(std::launch::async, [&] {
    return browser_login(test::site_endpoints(site.base()), env.game_dir(), {second.opener(), std::chrono::minutes(1)});
  });
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
  EXPECT_NE(first.port(), second.port());
  EXPECT_NE(first.opened(), second.opened());
}

}  // namespace
}  // namespace qm::api
