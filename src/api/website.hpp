// Requests to the maker's website: one way of sending a request and turning the reply into a
// value or an error text, and the website calls built on it. Every address is
// Endpoints::site_base followed by a path that begins "/api/v1/"; a new client from http_client()
// is made for every request.
#pragma once

#include "platform/endpoints.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qm::api {

// One website exchange and the texts particular to its endpoint.
struct WebsiteCall {
  std::string method = "GET";  // "GET" or "POST"
  std::string path;            // "/api/v1/..."
  // The stored session token, sent as "Authorization: Bearer <token>" exactly as given. A token
  // holding CR, LF or NUL is never put into a header: the request then fails at the send stage
  // with a text that does not contain the token.
  std::optional<std::string> bearer;
  // A JSON object, sent compact with its keys in ascending byte order.
  std::optional<json::Json> body;
  // When no reply head arrives: this pattern with the client's message in place of "{}".
  std::string send_failure = "{}";
  // Whether a status outside 200 to 299 is a failure.
  bool status_test = true;
  // The error of a refused request whose body has no text member `error`.
  std::string refusal_text;
};

// Sends the request with `client` (a new one from http_client()) and gives the reply whole (status
// and body bytes) or the client's failure; for endpoints that read the reply their own way.
std::expected<http::Response, http::Failure> website_send(const http::Client& client, const Endpoints& endpoints,
                                                          const WebsiteCall& call);

// The full request steps: send, then parse the body as JSON whatever the status, then the status
// test. Error texts: the send-failure pattern when no reply head arrives; the client's own message
// (no prefix) when the body cannot be read or is not JSON; on refusal the reply's text `error`
// (even an empty one) or the endpoint's refusal text.
std::expected<json::Json, std::string> website_request(const Endpoints& endpoints, const WebsiteCall& call);

// The message given when a reply body is not JSON.
std::string reply_not_json_text(std::string_view parse_error);

// Password login, or registration when `mode` is exactly "register". The reply value unchanged.
std::expected<json::Json, std::string> api_login(const Endpoints& endpoints, std::string_view mode,
                                                 std::string_view username, std::string_view password,
                                                 std::string_view mc_nick);

// The session check with the stored token. The reply value unchanged.
std::expected<json::Json, std::string> api_me(const Endpoints& endpoints, std::string_view token);

// The launcher manifest, whatever the status. When it is an object its `servers` member is always
// an empty array; any other JSON value is given unchanged.
std::expected<json::Json, std::string> api_manifest(const Endpoints& endpoints);

// Asks the website for the launch token of one game start: POST with the stored session token as
// the bearer and {"launcherVersion","modSha256"}. The token is the reply's text `launchToken` (an
// empty one too) on a 2xx status. Errors: "Ошибка получения launchToken: {}" when no reply
// arrives; the client's message when the body is not JSON (without the parser's excerpt of the
// body, which could hold the token); "Пустой launchToken от сервера" on a 2xx reply without a text
// token; the reply's text `error` or "Ошибка выдачи launchToken" on any other status. The token
// itself never appears in an error text.
std::expected<std::string, std::string> api_issue_launch_token(const Endpoints& endpoints, std::string_view token,
                                                               std::string_view mod_sha256);

}  // namespace qm::api
