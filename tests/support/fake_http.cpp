#include "support/fake_http.hpp"

#include "support/test_tls.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace qm::test {

namespace {

// The HTTP library listens with a backlog of 5: a burst of new connections (16 parallel downloads)
// would overflow it and each dropped connection attempt would wait a second for its retry. Linux
// lets a listening socket be given a longer queue by listening again.
void widen_backlog(int port) {
  for (int fd = 3; fd < 4096; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0) continue;
    sockaddr_in addr{};
    socklen_t alen = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &alen) != 0 || addr.sin_family != AF_INET) continue;
    if (ntohs(addr.sin_port) == port) {
      ::listen(fd, 1024);
      return;
    }
  }
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeHttpServer::FakeHttpServer() : server_(std::make_unique<httplib::Server>()) { start(); }

FakeHttpServer::FakeHttpServer(const TestCertificates& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.cert_file().c_str(), tls.key_file().c_str())), tls_(true) {
  if (!server_->is_valid()) throw std::runtime_error("the TLS server cannot use the test certificates");
  start();
}

void FakeHttpServer::start() {
  server_->set_keep_alive_max_count(1000);
  // One worker per open connection: clients that keep 16 or more connections alive must not wait.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Replies go out at once (head and body are written separately).
  server_->set_tcp_nodelay(true);
  auto route = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  server_->Get(".*", route);
  server_->Post(".*", route);
  server_->Put(".*", route);
  server_->Delete(".*", route);
  server_->Patch(".*", route);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
  widen_backlog(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) throw std::runtime_error("the loopback server did not start");
}

FakeHttpServer::~FakeHttpServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHttpServer::base() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void FakeHttpServer::reply(const std::string& method, const std::string& path, Reply r) {
  reply_sequence(method, path, {std::move(r)});
}

void FakeHttpServer::reply_sequence(const std::string& method, const std::string& path, std::vector<Reply> rs) {
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  auto replies = std::make_shared<std::vector<Reply>>(std::move(rs));
  handle(method, path, [state, replies](const httplib::Request&, httplib::Response& res) {
    std::size_t n;
    {
      std::lock_guard lock(state->first);
      n = state->second++;
    }
    const Reply& r = (*replies)[std::min(n, replies->size() - 1)];
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    res.set_content(r.body, r.content_type);
  });
}

void FakeHttpServer::handle(const std::string& method, const std::string& path, Handler h) {
  std::lock_guard lock(mutex_);
  handlers_[{method, path}] = std::move(h);
}

void FakeHttpServer::fallback(Handler h) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(h);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FakeHttpServer::count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : log_) n += (r.method == method && r.path == path) ? 1 : 0;
  return n;
}

void FakeHttpServer::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void FakeHttpServer::dispatch(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  rec.target = req.target;
  for (const auto& [k, v] : req.params) rec.query.emplace(k, v);
  for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
  rec.body = req.body;
  Handler h;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(rec));
    auto it = handlers_.find({req.method, req.path});
    h = it != handlers_.end() ? it->second : fallback_;
  }
  if (h) {
    h(req, res);
  } else {
    res.status = 404;
    res.set_content("", "text/plain");
  }
}

std::string closed_loopback_base() {
  // Bound (so the system picks a free port) but never listening, then closed.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot pick a loopback port");
  }
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

Endpoints closed_endpoints() {
  const std::string dead = closed_loopback_base();
  return Endpoints{dead, dead, dead, dead, dead + "/", dead, dead, dead + "/mod.jar"};
}

}  // namespace qm::test
