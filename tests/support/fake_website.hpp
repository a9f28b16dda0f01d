// A loopback fake of the maker's website, on FakeHttpServer. Out of the box it behaves like a
// working site, so a test only scripts what it wants to break:
//   POST /api/v1/auth/login           {username,password,mcNick} -> 200 {"token","user"} or 401 {"error"}
//   POST /api/v1/auth/register        a new account -> 200 {"token","user"}; a taken name -> 409 {"error"}
//   GET  /api/v1/auth/me              bearer of a known account -> 200 {"ownedCosmetics":[],"user"}; else 401 {"error"}
//   GET  /api/v1/launcher/manifest    manifest() (set_manifest to change it)
//   POST /api/v1/config/backup        bearer, {"configJson": text} -> 200 {"ok":true}; the text is kept per account
//   GET  /api/v1/config/backup        bearer -> 200 {"exists":true,"configJson":text} or {"exists":false}
//   POST /api/v1/launcher/issue-token bearer -> 200 {"launchToken":"launch-token-N"}; else 401 {"error"}
//   GET  /downloads/<mod jar>         mod_jar() bytes: the main mod that the default manifest names
//   GET  /?launcher_callback=ADDR     the browser-login page: 302 to ADDR + "&token=" + browser_token()
// Every request is logged (method, path, query, headers, body; note that the HTTP library
// percent-decodes header values and trims their ends, so check exact header bytes elsewhere).
// script()/handle() replace one endpoint's behaviour; restore_default() puts it back.
#pragma once

#include "support/fake_http.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

struct FakeAccount {
  std::string username;
  std::string password;
  std::string role = "USER";
  std::string mc_nick;
  std::string token;  // issued at login, accepted as the bearer credential
};

class FakeWebsite {
 public:
  static constexpr const char* kLogin = "/api/v1/auth/login";
  static constexpr const char* kRegister = "/api/v1/auth/register";
  static constexpr const char* kMe = "/api/v1/auth/me";
  static constexpr const char* kManifest = "/api/v1/launcher/manifest";
  static constexpr const char* kConfigBackup = "/api/v1/config/backup";
  static constexpr const char* kIssueToken = "/api/v1/launcher/issue-token";

  // Starts with one account, default_account(), and the default manifest.
  FakeWebsite();

  // The site base address to put into Endpoints::site_base ("http://127.0.0.1:<port>").
  std::string base() const { return server_.base(); }
  FakeHttpServer& server() { return server_; }

  // Accounts. The default one: "player" / "secret", role "USER", nick "PlayerNick", token "player-token".
  static FakeAccount default_account();
  void add_account(const FakeAccount& account);
  std::optional<FakeAccount> account_by_token(const std::string& token) const;

  // The manifest served (a JSON value of any kind). The default names mod_jar() with its real
  // SHA-256 and its address on this site, game 1.21.11, loader 0.18.4, news and a `servers` list
  // (which the launcher must replace by an empty list).
  nlohmann::json manifest() const;
  void set_manifest(nlohmann::json manifest);
  // The bytes of the fake main mod jar and its file name.
  static std::string mod_jar();
  static std::string mod_file_name();

  // The cloud copy of the main mod configuration, per account token.
  std::optional<std::string> stored_config(const std::string& token) const;
  void set_stored_config(const std::string& token, std::optional<std::string> text);

  // The token the browser-login page hands back (default: default_account().token).
  std::string browser_token() const;
  void set_browser_token(std::string token);

  // Replace one endpoint's default behaviour, or put it back.
  void script(const std::string& method, const std::string& path, Reply reply);
  void script_sequence(const std::string& method, const std::string& path, std::vector<Reply> replies);
  void handle(const std::string& method, const std::string& path, Handler handler);
  void restore_default(const std::string& method, const std::string& path);

  // The request log.
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
  std::size_t count(const std::string& method, const std::string& path) const { return server_.count(method, path); }
  void clear_log() { server_.clear_log(); }

 private:
  void install_defaults();
  void install_default(const std::string& method, const std::string& path);
  // The account of the request's "Authorization: Bearer <token>" header.
  std::optional<FakeAccount> bearer_account(const httplib::Request& req) const;

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::vector<FakeAccount> accounts_;
  nlohmann::json manifest_;
  std::map<std::string, std::string> configs_;
  std::string browser_token_;
  unsigned launch_tokens_ = 0;
};

// Endpoints whose website is `base` (the other services keep their defaults).
inline Endpoints site_endpoints(const std::string& base) {
  Endpoints e;
  e.site_base = base;
  return e;
}

}  // namespace qm::test
