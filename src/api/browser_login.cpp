#include "api/browser_login.hpp"

#include "api/account.hpp"
#include "api/auth_storage.hpp"
#include "api/website.hpp"
#include "platform/http.hpp"
#include "platform/text.hpp"
#include "platform/uuid.hpp"

#include <asio.hpp>

#include <array>
#include <optional>
#include <vector>

namespace qm::api {

namespace {

using asio::ip::tcp;

constexpr std::string_view kTimeoutText = "Время ожидания входа через браузер истекло (3 мин)";

const std::string kSuccessPage =
    "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>QuillMarrow Launcher</title><style>"
    "body{background:#0b0d13;color:#eef1f8;font-family:Segoe UI,sans-serif;display:grid;place-items:center;"
    "height:100vh;margin:0}div{background:#131722;border:1px solid rgba(255,255,255,.1);padding:28px 34px;"
    "border-radius:16px;text-align:center;max-width:420px}h2{margin:0 0 8px;color:#3ddc84}p{color:#9aa4b8;"
    "font-size:14px}</style></head><body><div><h2>Вход выполнен!</h2><p>Аккаунт передан в QuillMarrow Launcher. "
    "Можете закрыть эту вкладку и вернуться в лаунчер.</p></div></body></html>";

const std::string kErrorPage =
    "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"UTF-8\"><title>QuillMarrow Launcher</title><style>"
    "body{background:#0b0d13;color:#eef1f8;font-family:Segoe UI,sans-serif;display:grid;place-items:center;"
    "height:100vh;margin:0}div{background:#131722;border:1px solid rgba(255,92,122,.35);padding:28px 34px;"
    "border-radius:16px;text-align:center}h2{margin:0 0 8px;color:#ff5c7a}</style></head><body><div>"
    "<h2>Ошибка проверки сессии</h2><p>Попробуйте войти снова из окна лаунчера.</p></div></body></html>";

// Splits UTF-8 text into words separated by Unicode white space.
std::vector<std::string> words(std::string_view line) {
  std::u32string cps;
  text::decode_utf8(line, cps);
  std::vector<std::string> out;
  std::string word;
  for (char32_t c : cps) {
    if (text::is_white_space(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      text::append_utf8(word, c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

std::string login_callback_address(std::uint16_t port, std::string_view state) {
  return text::format("http://127.0.0.1:{}/callback?state={}", static_cast<unsigned>(port), state);
}

std::string browser_login_page_address(const Endpoints& endpoints, std::string_view callback_address) {
  return endpoints.site_base + "/?launcher_callback=" + http::percent_encode(callback_address) + "#cabinet";
}

std::string_view login_success_page() { return kSuccessPage; }
std::string_view login_error_page() { return kErrorPage; }

CallbackJudgement judge_callback(std::string_view request_bytes, std::string_view expected_state) {
  const std::string request = text::lossy_utf8(request_bytes);
  std::string_view line = request;
  if (auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  const auto parts = words(line);
  const std::string target = parts.size() >= 2 ? parts[1] : std::string();
  if (!target.starts_with("/callback")) return {};

  const auto q = target.find('?');
  const std::string_view query = q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1);
  std::string token;
  std::string state;
  std::size_t start = 0;
  for (;;) {
    const auto amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      const std::string_view value = text::trim(piece.substr(eq + 1));
      if (key == "token") token = value;
      if (key == "state") state = value;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  if (!token.empty() && !state.empty() && state == expected_state) {
    return {CallbackJudgement::accepted, std::move(token)};
  }
  return {CallbackJudgement::refused, {}};
}

std::string callback_reply(CallbackJudgement::Verdict verdict) {
  if (verdict == CallbackJudgement::not_found) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  const bool ok = verdict == CallbackJudgement::accepted;
  const std::string_view page = ok ? login_success_page() : login_error_page();
  return text::format(
             "{}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
             ok ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request", page.size()) +
         std::string(page);
}

struct LocalLoginServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

LocalLoginServer::LocalLoginServer() : impl_(std::make_unique<Impl>()) {}

LocalLoginServer::~LocalLoginServer() { close(); }

std::expected<std::unique_ptr<LocalLoginServer>, std::string> LocalLoginServer::bind() {
  std::unique_ptr<LocalLoginServer> server(new LocalLoginServer());
  auto& acceptor = server->impl_->acceptor;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  asio::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    server->close();
    return std::unexpected(text::format("Не удалось открыть локальный порт для входа: {}", ec.message()));
  }
  return server;
}

std::expected<std::uint16_t, std::string> LocalLoginServer::port() const {
  asio::error_code ec;
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(ec.message());
  return endpoint.port();
}

void LocalLoginServer::close() {
  asio::error_code ec;
  if (impl_ && impl_->acceptor.is_open()) impl_->acceptor.close(ec);
}

namespace {

// One run of the accept loop. Every handler runs on the calling thread inside io.run(), which
// returns only when no operation is pending, so the loop may live on the stack.
class AcceptLoop {
 public:
  AcceptLoop(asio::io_context& io, tcp::acceptor& acceptor, std::string_view state)
      : acceptor_(acceptor), state_(state), timer_(io), connection_(io) {}

  std::expected<std::string, std::string> run(asio::io_context& io, std::chrono::milliseconds limit) {
    timer_.expires_after(limit);
    timer_.async_wait([this](const asio::error_code& ec) {
      if (!ec) finish(std::unexpected(std::string(kTimeoutText)));
    });
    accept_next();
    io.restart();
    io.run();
    return outcome_.value_or(std::unexpected(std::string(kTimeoutText)));
  }

 private:
  void finish(std::expected<std::string, std::string> result) {
    if (outcome_) return;
    outcome_ = std::move(result);
    asio::error_code ec;
    timer_.cancel();
    acceptor_.cancel(ec);
    connection_.close(ec);
  }

  void accept_next() {
    acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
      if (outcome_) return;
      if (ec) {
        finish(std::unexpected(ec.message()));
        return;
      }
      connection_ = std::move(socket);
      buffer_.fill(0);
      connection_.async_read_some(asio::buffer(buffer_), [this](const asio::error_code& read_ec, std::size_t n) {
        if (outcome_) return;
        judgement_ = judge_callback(std::string_view(buffer_.data(), read_ec ? 0 : n), state_);
        reply_ = callback_reply(judgement_.verdict);
        asio::async_write(connection_, asio::buffer(reply_), [this](const asio::error_code&, std::size_t) {
          if (outcome_) return;
          asio::error_code ignored;
          if (judgement_.verdict != CallbackJudgement::not_found) {
            connection_.shutdown(tcp::socket::shutdown_send, ignored);
          }
          connection_.close(ignored);
          if (judgement_.verdict == CallbackJudgement::accepted) {
            finish(std::move(judgement_.token));
          } else {
            accept_next();
          }
        });
      });
    });
  }

  tcp::acceptor& acceptor_;
  std::string state_;
  asio::steady_timer timer_;
  tcp::socket connection_;
  std::array<char, 4096> buffer_{};
  CallbackJudgement judgement_;
  std::string reply_;
  std::optional<std::expected<std::string, std::string>> outcome_;
};

}  // namespace

std::expected<std::string, std::string> LocalLoginServer::wait_for_token(std::string_view state,
                                                                         std::chrono::milliseconds limit) {
  AcceptLoop loop(impl_->io, impl_->acceptor, state);
  return loop.run(impl_->io, limit);
}

std::expected<json::Json, std::string> browser_login(const Endpoints& endpoints,
                                                     const std::optional<std::filesystem::path>& game_dir,
                                                     const BrowserLoginOptions& options) {
  std::string token;
  {
    auto server = LocalLoginServer::bind();
    if (!server) return std::unexpected(server.error());
    auto port = (*server)->port();
    if (!port) return std::unexpected(port.error());
    const std::string state = uuid_v4_simple();
    const std::string page = browser_login_page_address(endpoints, login_callback_address(*port, state));
    if (auto opened = options.open_browser(page); !opened) {
      return std::unexpected(text::format("Не удалось открыть браузер: {}", opened.error()));
    }
    auto received = (*server)->wait_for_token(state, options.limit);
    if (!received) return std::unexpected(received.error());
    token = std::move(*received);
  }  // the listener is closed here, before the session check

  auto reply = api_me(endpoints, token);
  if (!reply) return std::unexpected(reply.error());
  const AuthStorage session = session_from_reply(endpoints, *reply, token, "", "");
  if (auto saved = save_auth(game_dir, session); !saved) return std::unexpected(saved.error());
  return std::move(*reply);
}

}  // namespace qm::api
