// Login through the system's web browser: a small HTTP listener on the loopback address
// (LocalLoginServer) waits for the browser to come back from the website's login page with a
// session token; the token is then checked with the website and stored.
#pragma once

#include "platform/endpoints.hpp"
#include "platform/json.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm::api {

// How long the listener waits for an accepted callback.
inline constexpr std::chrono::milliseconds kBrowserLoginLimit{std::chrono::minutes(3)};

// Opens an address in the user's browser; the outcome of the browser itself is never looked at.
using BrowserOpener = std::function<std::expected<void, std::string>(const std::string& address)>;

struct BrowserLoginOptions {
  BrowserOpener open_browser = process::open_with_desktop;
  std::chrono::milliseconds limit = kBrowserLoginLimit;
};

// "http://127.0.0.1:<port>/callback?state=<state>"
std::string login_callback_address(std::uint16_t port, std::string_view state);
// SiteBase "/?launcher_callback=" <encoded callback address> "#cabinet"
std::string browser_login_page_address(const Endpoints& endpoints, std::string_view callback_address);

// The two fixed HTML pages the listener answers a callback with.
std::string_view login_success_page();
std::string_view login_error_page();

// How the listener judges the bytes of one request.
struct CallbackJudgement {
  enum Verdict { not_found, refused, accepted } verdict = not_found;
  std::string token;  // the received token when accepted
};
// Only the request line counts: its second word must begin with "/callback"; the query's `token`
// (trimmed, not decoded, the last one wins) must not be empty and its `state` must equal
// `expected_state` exactly. A callback without a state is refused like a wrong one, so a page or
// program that merely finds the port cannot log the player in to another account.
CallbackJudgement judge_callback(std::string_view request_bytes, std::string_view expected_state);
// The exact reply bytes for a verdict.
std::string callback_reply(CallbackJudgement::Verdict verdict);

// The loopback listener of one browser login. Closed on destruction (and by close()), so the port
// is free again in every outcome.
class LocalLoginServer {
 public:
  // Binds 127.0.0.1 on a port that the system chooses. Error: "Не удалось открыть локальный порт
  // для входа: {}" with the system's message.
  static std::expected<std::unique_ptr<LocalLoginServer>, std::string> bind();
  ~LocalLoginServer();
  LocalLoginServer(const LocalLoginServer&) = delete;
  LocalLoginServer& operator=(const LocalLoginServer&) = delete;

  std::expected<std::uint16_t, std::string> port() const;

  // Serves connections one at a time (one read of at most 4096 bytes each) until a callback is
  // accepted (gives its token), `limit` runs out ("Время ожидания входа через браузер истекло
  // (3 мин)") or accepting fails (the system's message).
  std::expected<std::string, std::string> wait_for_token(std::string_view state, std::chrono::milliseconds limit);

  void close();

 private:
  LocalLoginServer();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole browser login: listener, browser, callback, session check (api_me), session saved to
// both files. Gives the session check's reply unchanged; nothing is stored on any failure.
std::expected<json::Json, std::string> browser_login(const Endpoints& endpoints,
                                                     const std::optional<std::filesystem::path>& game_dir,
                                                     const BrowserLoginOptions& options = {});

}  // namespace qm::api
