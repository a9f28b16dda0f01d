// A loopback HTTP server for tests: scripted replies per method and path, every request logged.
// The fakes of the website, the game services and the catalogue are built on it. Given test
// certificates it speaks HTTPS instead.
#pragma once

#include "platform/endpoints.hpp"

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qm::test {

struct RecordedRequest {
  std::string method;
  std::string path;                   // without the query
  std::string target;                 // path and query as sent
  std::multimap<std::string, std::string> query;  // decoded query pairs
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;

  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};  // wait before answering (a stall, for time-out tests)
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

class TestCertificates;

class FakeHttpServer {
 public:
  FakeHttpServer();
  // An HTTPS server with the certificate and key of `tls`, which must outlive the server.
  explicit FakeHttpServer(const TestCertificates& tls);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://..." for an HTTPS server)
  std::string base() const;

  // The same reply to every request of this method and path (replaces an earlier script).
  void reply(const std::string& method, const std::string& path, Reply r);
  // One reply per request in turn; the last one repeats.
  void reply_sequence(const std::string& method, const std::string& path, std::vector<Reply> rs);
  // Full control over the answer.
  void handle(const std::string& method, const std::string& path, Handler h);
  // Answer for every path that has no script of its own (default: 404 with an empty body).
  void fallback(Handler h);

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& method, const std::string& path) const;
  void clear_log();

 private:
  void start();
  void dispatch(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
  Handler fallback_;
  std::vector<RecordedRequest> log_;
};

// "http://127.0.0.1:<port>" of a port where nothing listens: connecting is refused at once.
std::string closed_loopback_base();

// Every remote base address at a closed loopback port: nothing leaves the machine, every request
// fails at once.
Endpoints closed_endpoints();

}  // namespace qm::test
