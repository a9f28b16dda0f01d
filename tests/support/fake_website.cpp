#include "support/fake_website.hpp"

#include "platform/digest.hpp"

namespace qm::test {

namespace {

using nlohmann::json;

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

json user_json(const FakeAccount& a) { return json{{"username", a.username}, {"role", a.role}, {"mcNick", a.mc_nick}}; }

}  // namespace

FakeWebsite::FakeWebsite() {
  accounts_.push_back(default_account());
  browser_token_ = default_account().token;
  manifest_ = json{
      {"modVersion", "1.1.4+1.21.11"},
      {"mcVersion", "1.21.11"},
      {"fabricLoaderVersion", "0.18.4"},
      {"modFileName", mod_file_name()},
      {"modSha256", digest::sha256(mod_jar())},
      {"modUrl", base() + "/downloads/" + mod_file_name()},
      {"news", json::array({json{{"version", "1.1.4"},
                                 {"title", "Обновление 1.1.4"},
                                 {"items", json::array({"Исправления", "Новые косметики"})}}})},
      {"servers", json::array({json{{"name", "QuillMarrow"}, {"address", "play.example.test"}}})},
  };
  install_defaults();
}

FakeAccount FakeWebsite::default_account() {
  return FakeAccount{.username = "player", .password = "secret", .role = "USER", .mc_nick = "PlayerNick",
                     .token = "player-token"};
}

void FakeWebsite::add_account(const FakeAccount& account) {
  std::lock_guard lock(mutex_);
  accounts_.push_back(account);
}

std::optional<FakeAccount> FakeWebsite::account_by_token(const std::string& token) const {
  std::lock_guard lock(mutex_);
  for (const auto& a : accounts_) {
    if (!token.empty() && a.token == token) return a;
  }
  return std::nullopt;
}

json FakeWebsite::manifest() const {
  std::lock_guard lock(mutex_);
  return manifest_;
}

void FakeWebsite::set_manifest(json manifest) {
  std::lock_guard lock(mutex_);
  manifest_ = std::move(manifest);
}

std::string FakeWebsite::mod_jar() {
  // An empty but well-formed ZIP archive (the end-of-central-directory record alone).
  return std::string("PK\x05\x06", 4) + std::string(18, '\0');
}

std::string FakeWebsite::mod_file_name() { return "quillmarrow-1.1.4+1.21.11.jar"; }

std::optional<std::string> FakeWebsite::stored_config(const std::string& token) const {
  std::lock_guard lock(mutex_);
  auto it = configs_.find(token);
  if (it == configs_.end()) return std::nullopt;
  return it->second;
}

void FakeWebsite::set_stored_config(const std::string& token, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  if (text) {
    configs_[token] = std::move(*text);
  } else {
    configs_.erase(token);
  }
}

std::string FakeWebsite::browser_token() const {
  std::lock_guard lock(mutex_);
  return browser_token_;
}

void FakeWebsite::set_browser_token(std::string token) {
  std::lock_guard lock(mutex_);
  browser_token_ = std::move(token);
}

void FakeWebsite::script(const std::string& method, const std::string& path, Reply reply) {
  server_.reply(method, path, std::move(reply));
}

void FakeWebsite::script_sequence(const std::string& method, const std::string& path, std::vector<Reply> replies) {
  server_.reply_sequence(method, path, std::move(replies));
}

void FakeWebsite::handle(const std::string& method, const std::string& path, Handler handler) {
  server_.handle(method, path, std::move(handler));
}

void FakeWebsite::restore_default(const std::string& method, const std::string& path) { install_default(method, path); }

std::vector<RecordedRequest> FakeWebsite::requests(const std::string& method, const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::optional<FakeAccount> FakeWebsite::bearer_account(const httplib::Request& req) const {
  const std::string header = req.get_header_value("Authorization");
  if (!header.starts_with("Bearer ")) return std::nullopt;
  return account_by_token(header.substr(7));
}

void FakeWebsite::install_defaults() {
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", kLogin},
           {"POST", kRegister},
           {"GET", kMe},
           {"GET", kManifest},
           {"POST", kConfigBackup},
           {"GET", kConfigBackup},
           {"POST", kIssueToken},
           {"GET", "/downloads/" + mod_file_name()},
           {"GET", "/"},
       }) {
    install_default(method, path);
  }
}

void FakeWebsite::install_default(const std::string& method, const std::string& path) {
  const std::string key = method + " " + path;
  if (key == std::string("POST ") + kLogin) {
    handle(method, path, [this](const httplib::Request& req, httplib::Response& res) {
      const json body = json::parse(req.body, nullptr, false);
      const std::string username = body.is_object() ? body.value("username", "") : "";
      const std::string password = body.is_object() ? body.value("password", "") : "";
      std::lock_guard lock(mutex_);
      for (const auto& a : accounts_) {
        if (a.username == username && a.password == password) {
          send_json(res, 200, json{{"token", a.token}, {"user", user_json(a)}});
          return;
        }
      }
      send_json(res, 401, json{{"error", "Неверный логин или пароль"}});
    });
  } else if (key == std::string("POST ") + kRegister) {
    handle(method, path, [this](const httplib::Request& req, httplib::Response& res) {
      const json body = json::parse(req.body, nullptr, false);
      if (!body.is_object()) {
        send_json(res, 400, json{{"error", "Неверный запрос"}});
        return;
      }
      FakeAccount a{.username = body.value("username", ""), .password = body.value("password", ""), .role = "USER",
                    .mc_nick = body.value("mcNick", ""), .token = ""};
      a.token = a.username + "-token";
      std::lock_guard lock(mutex_);
      for (const auto& existing : accounts_) {
        if (existing.username == a.username) {
          send_json(res, 409, json{{"error", "Пользователь уже существует"}});
          return;
        }
      }
      accounts_.push_back(a);
      send_json(res, 200, json{{"token", a.token}, {"user", user_json(a)}});
    });
  } else if (key == std::string("GET ") + kMe) {
    handle(method, path, [this](const httplib::Request& req, httplib::Response& res) {
      auto a = bearer_account(req);
      if (!a) {
        send_json(res, 401, json{{"error", "Сессия недействительна"}});
        return;
      }
      send_json(res, 200, json{{"user", user_json(*a)}, {"ownedCosmetics", json::array()}});
    });
  } else if (key == std::string("GET ") + kManifest) {
    handle(method, path, [this](const httplib::Request&, httplib::Response& res) { send_json(res, 200, manifest()); });
  } else if (key == std::string("POST ") + kConfigBackup) {
    handle(method, path, [this](const httplib::Request& req, httplib::Response& res) {
      auto a = bearer_account(req);
      if (!a) {
        send_json(res, 401, json{{"error", "Требуется вход"}});
        return;
      }
      const json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("configJson") || !body["configJson"].is_string()) {
        send_json(res, 400, json{{"error", "Неверный запрос"}});
        return;
      }
      set_stored_config(a->token, body["configJson"].get<std::string>());
      send_json(res, 200, json{{"ok", true}});
    });
  } else if (key == std::string("GET ") + kConfigBackup) {
    handle(method, path, [this](const httplib::Request& req, httplib::Response& res) {
      auto a = bearer_account(req);
      if (!a) {
        send_json(res, 401, json{{"error", "Требуется вход"}});
        return;
      }
      auto text = stored_config(a->token);
      send_json(res, 200, text ? json{{"exists", true}, {"configJson", *text}} : json{{"exists", false}});
    });
  } else if (key == std::string("POST ") + kIssueToken) {
    handle(method, path, [this](const httplib::Request& req, httplib::Response& res) {
      if (!bearer_account(req)) {
        send_json(res, 401, json{{"error", "Сессия недействительна"}});
        return;
      }
      unsigned n;
      {
        std::lock_guard lock(mutex_);
        n = ++launch_tokens_;
      }
      send_json(res, 200, json{{"launchToken", "launch-token-" + std::to_string(n)}});
    });
  } else if (key == "GET /downloads/" + mod_file_name()) {
    handle(method, path, [](const httplib::Request&, httplib::Response& res) {
      res.set_content(mod_jar(), "application/java-archive");
    });
  } else if (key == "GET /") {
    handle(method, path, [this](const httplib::Request& req, httplib::Response& res) {
      if (!req.has_param("launcher_callback")) {
        res.set_content("<!DOCTYPE html><title>QuillMarrow</title>", "text/html; charset=utf-8");
        return;
      }
      res.set_redirect(req.get_param_value("launcher_callback") + "&token=" + browser_token());
    });
  }
}

}  // namespace qm::test
