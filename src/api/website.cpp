#include "api/website.hpp"

#include "api/http_client.hpp"
#include "platform/product.hpp"
#include "platform/text.hpp"

namespace qm::api {

std::expected<http::Response, http::Failure> website_send(const http::Client& client, const Endpoints& endpoints,
                                                          const WebsiteCall& call) {
  http::Request request;
  request.method = call.method;
  request.url = endpoints.site_base + call.path;
  request.bearer = call.bearer;
  if (call.body) request.json_body = json::compact(*call.body);
  return client.send(request);
}

std::string reply_not_json_text(std::string_view parse_error) {
  return text::format("the reply is not valid JSON: {}", parse_error);
}

std::expected<json::Json, std::string> website_request(const Endpoints& endpoints, const WebsiteCall& call) {
  auto client = http_client();
  if (!client) return std::unexpected(client.error());
  auto response = website_send(*client, endpoints, call);
  if (!response) {
    if (response.error().stage == http::Stage::send) {
      return std::unexpected(text::format(call.send_failure, response.error().message));
    }
    return std::unexpected(response.error().message);
  }
  auto value = json::parse(response->body);
  if (!value) return std::unexpected(reply_not_json_text(value.error()));
  if (!call.status_test || (response->status >= 200 && response->status <= 299)) return std::move(*value);
  if (value->is_object()) {
    auto error = value->find("error");
    if (error != value->end() && error->is_string()) return std::unexpected(error->get<std::string>());
  }
  return std::unexpected(call.refusal_text);
}

std::expected<json::Json, std::string> api_login(const Endpoints& endpoints, std::string_view mode,
                                                 std::string_view username, std::string_view password,
                                                 std::string_view mc_nick) {
  json::Json body = json::Json::object();
  body["username"] = std::string(username);
  body["password"] = std::string(password);
  body["mcNick"] = std::string(mc_nick);
  return website_request(endpoints, WebsiteCall{
                                        .method = "POST",
                                        .path = mode == "register" ? "/api/v1/auth/register" : "/api/v1/auth/login",
                                        .bearer = std::nullopt,
                                        .body = std::move(body),
                                        .send_failure = "Ошибка сети: {}",
                                        .status_test = true,
                                        .refusal_text = "Ошибка авторизации",
                                    });
}

std::expected<json::Json, std::string> api_me(const Endpoints& endpoints, std::string_view token) {
  return website_request(endpoints, WebsiteCall{
                                        .method = "GET",
                                        .path = "/api/v1/auth/me",
                                        .bearer = std::string(token),
                                        .body = std::nullopt,
                                        .send_failure = "Ошибка сети: {}",
                                        .status_test = true,
                                        .refusal_text = "Сессия истекла",
                                    });
}

std::expected<json::Json, std::string> api_manifest(const Endpoints& endpoints) {
  auto value = website_request(endpoints, WebsiteCall{
                                              .method = "GET",
                                              .path = "/api/v1/launcher/manifest",
                                              .bearer = std::nullopt,
                                              .body = std::nullopt,
                                              .send_failure = "Не удалось загрузить манифест: {}",
                                              .status_test = false,
                                              .refusal_text = {},
                                          });
  if (value && value->is_object()) (*value)["servers"] = json::Json::array();
  return value;
}

namespace {

// The JSON reader's message without its "; last read: '...'" excerpt of the body.
std::string without_body_excerpt(std::string message) {
  if (auto at = message.find("; last read:"); at != std::string::npos) message.erase(at);
  return message;
}

}  // namespace

std::expected<std::string, std::string> api_issue_launch_token(const Endpoints& endpoints, std::string_view token,
                                                               std::string_view mod_sha256) {
  json::Json body = json::Json::object();
  body["launcherVersion"] = std::string(kLauncherVersion);
  body["modSha256"] = std::string(mod_sha256);
  const WebsiteCall call{
      .method = "POST",
      .path = "/api/v1/launcher/issue-token",
      .bearer = std::string(token),
      .body = std::move(body),
      .send_failure = "Ошибка получения launchToken: {}",
      .status_test = true,
      .refusal_text = "Ошибка выдачи launchToken",
  };
  auto client = http_client();
  if (!client) return std::unexpected(client.error());
  auto response = website_send(*client, endpoints, call);
  if (!response) {
    if (response.error().stage == http::Stage::send) {
      return std::unexpected(text::format(call.send_failure, response.error().message));
    }
    return std::unexpected(response.error().message);
  }
  auto value = json::parse(response->body);
  if (!value) return std::unexpected(reply_not_json_text(without_body_excerpt(value.error())));
  const bool success = response->status >= 200 && response->status <= 299;
  if (value->is_object()) {
    const char* key = success ? "launchToken" : "error";
    if (auto it = value->find(key); it != value->end() && it->is_string()) {
      if (success) return it->get<std::string>();
      return std::unexpected(it->get<std::string>());
    }
  }
  return std::unexpected(std::string(success ? "Пустой launchToken от сервера" : call.refusal_text));
}

}  // namespace qm::api
