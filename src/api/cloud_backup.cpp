#include "api/cloud_backup.hpp"

#include "api/auth_storage.hpp"
#include "api/http_client.hpp"
#include "api/mod_config.hpp"
#include "api/website.hpp"
#include "platform/files.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace qm::api {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackupPath = "/api/v1/config/backup";

}  // namespace

std::expected<std::string, std::string> backup_config(const Endpoints& endpoints,
                                                      const std::optional<fs::path>& game_dir) {
  auto session = load_auth(game_dir);
  if (!session) return std::unexpected(std::string("Требуется авторизация"));
  return api_backup_config(endpoints, game_dir, session->token);
}

std::expected<std::string, std::string> restore_config(const Endpoints& endpoints,
                                                       const std::optional<fs::path>& game_dir) {
  auto session = load_auth(game_dir);
  if (!session) return std::unexpected(std::string("Требуется авторизация"));
  return api_restore_config(endpoints, game_dir, session->token);
}

std::expected<std::string, std::string> api_backup_config(const Endpoints& endpoints,
                                                          const std::optional<fs::path>& game_dir,
                                                          std::string_view token) {
  std::optional<std::string> content;  // stays empty when the settings name no game folder
  if (game_dir) {
    if (auto read = files::read_file(mod_config_path(*game_dir)); read && text::is_valid_utf8(*read)) {
      content = std::move(*read);
    }
  }
  if (!content) {
    return std::unexpected(std::string("Файл конфига config/quillmarrow.json ещё не создан"));
  }
  auto client = http_client();
  if (!client) return std::unexpected(client.error());
  json::Json body = json::Json::object();
  body["configJson"] = std::move(*content);
  auto response = website_send(*client, endpoints,
                               WebsiteCall{.method = "POST",
                                           .path = std::string(kBackupPath),
                                           .bearer = std::string(token),
                                           .body = std::move(body),
                                           .send_failure = "{}",
                                           .status_test = true,
                                           .refusal_text = "Ошибка сохранения"});
  long status = 0;
  json::Json reply;  // null when the body cannot be read or is not JSON
  if (response) {
    status = response->status;
    if (auto parsed = json::parse(response->body)) reply = std::move(*parsed);
  } else if (response.error().stage == http::Stage::read) {
    status = response.error().status;  // the head arrived; only the body was lost
  } else {
    return std::unexpected(response.error().message);
  }
  if (status >= 200 && status <= 299) return std::string("Конфиг мода сохранён в облако");
  if (reply.is_object()) {
    auto error = reply.find("error");
    if (error != reply.end() && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  return std::unexpected(std::string("Ошибка сохранения"));
}

std::expected<std::string, std::string> api_restore_config(const Endpoints& endpoints,
                                                           const std::optional<fs::path>& game_dir,
                                                           std::string_view token) {
  auto reply = website_request(endpoints, WebsiteCall{.method = "GET",
                                                      .path = std::string(kBackupPath),
                                                      .bearer = std::string(token),
                                                      .body = std::nullopt,
                                                      .send_failure = "{}",
                                                      .status_test = false,
                                                      .refusal_text = {}});
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_object()) return std::unexpected(std::string("В облаке нет сохранённого конфига"));
  auto exists = reply->find("exists");
  if (exists == reply->end() || !exists->is_boolean() || !exists->get<bool>()) {
    return std::unexpected(std::string("В облаке нет сохранённого конфига"));
  }
  auto config = reply->find("configJson");
  if (config == reply->end() || !config->is_string()) return std::unexpected(std::string("Пустой конфиг"));

  if (auto r = replace_mod_config_text(game_dir, config->get_ref<const std::string&>()); !r) {
    return std::unexpected(r.error());
  }
  return std::string("Конфиг восстановлен из облака");
}

}  // namespace qm::api
