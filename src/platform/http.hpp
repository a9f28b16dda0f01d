// HTTP client on libcurl: http and https only (also on redirects), never from https back down to
// plain http, at most 10 redirects, the system's CA store, proxies from the environment, one
// whole-request time-out that also bounds reading the body. A client may be used from several threads at once; idle connections are kept
// for reuse by later requests of the same client. Requests ask for no content coding and none is
// decoded: a reply whose body comes in a coding that compresses it (gzip, br, ...) fails at the
// read stage, so a body is always the resource's own bytes; any other label ("identity", "none",
// ...) leaves them as they are.
#pragma once

#include "platform/digest.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace qm::http {

struct ClientConfig {
  std::string user_agent;
  std::chrono::milliseconds timeout{30'000};
  long max_redirects = 10;
  // A PEM file of the certificate authorities to trust in place of the system's store (tests
  // trust their own); empty: the system's store.
  std::string ca_file{};
  // The most memory reserved up front for a body from the length its reply announces. A longer (or
  // untruthful) length reserves this much and the body grows from there as its bytes arrive.
  std::size_t max_reserved_body = std::size_t{128} << 20;
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Appended to the address as form-encoded query pairs, in this order.
  std::vector<std::pair<std::string, std::string>> query;
  // Sent as "Authorization: Bearer <token>", and only to the address's own host.
  std::optional<std::string> bearer;
  // Sent as the body with the JSON content type.
  std::optional<std::string> json_body;
  // When stop is requested the transfer ends at once with a send-stage failure.
  std::stop_token stop;
  // Fed with the body's bytes as they arrive, so that its digest needs no second pass. The reply's
  // body holds exactly the bytes that were fed to it (Running::size() equals body.size()).
  digest::Running* body_digest = nullptr;
  // Memory for the body: its bytes are dropped and its capacity is reused. The body is moved out
  // of it into Response::body; when the request fails the memory is handed back here.
  std::string* body_storage = nullptr;
};

struct Response {
  long status = 0;
  std::string body;
};

enum class Stage {
  send,  // no reply head arrived: connection, name, TLS, time-out, redirect or address failure
         // (a redirect from https to plain http is refused here too)
  read,  // the head arrived but the body could not be read whole
};

struct Failure {
  Stage stage;
  std::string message;  // the client's own description
  long status = 0;      // the reply's status when its head arrived (read stage), else 0
  // The body arrived whole but in a content coding that compresses it (read stage): `message` is
  // then a whole text that names the address ("Ответ {url} пришёл сжатым (Content-Encoding:
  // gzip), а сжатие не запрашивалось"), to be given as it is.
  bool compressed = false;
};

class Client {
 public:
  explicit Client(ClientConfig config);
  std::expected<Response, Failure> send(const Request& request) const;
  const ClientConfig& config() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Builds a client; fails only when the HTTP library cannot be set up.
std::expected<Client, std::string> make_client(ClientConfig config);

// Whether a reply of this status carries the requested resource whole as its body, so that the
// body may be kept as the file: 200, and 203 (the same reply passed on by a proxy). Never another:
// a 206 holds a part, a 204 or 205 nothing, and the rest are no plain answer with the resource.
bool carries_whole_body(long status);

// "404 Not Found": the three-digit code, a blank and the standard reason phrase (code alone when
// it has none).
std::string status_text(long status);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~), in upper-case
// hexadecimal: one path segment, or one query value.
std::string percent_encode(std::string_view s);
// Form encoding of a query key or value: blanks become '+', all but A-Z a-z 0-9 * - . _ become %XX.
std::string form_encode(std::string_view s);

}  // namespace qm::http
