#include "support/fake_status_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qm::test {

namespace {

int loopback_socket(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot create a socket");
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sin.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  socklen_t len = sizeof sin;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  port = ntohs(sin.sin_port);
  return fd;
}

// Reads exactly `n` bytes, appending them to `out`; false on end of stream or error.
bool read_n(int fd, std::size_t n, std::string& out) {
  char buf[4096];
  while (n > 0) {
    ssize_t got = ::recv(fd, buf, std::min(n, sizeof buf), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out.append(buf, static_cast<std::size_t>(got));
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads one length-prefixed packet (VarInt length, then the body), appending every byte to `out`.
bool read_packet(int fd, std::string& out) {
  std::uint32_t length = 0;
  for (int i = 0; i < 5; ++i) {
    std::string one;
    if (!read_n(fd, 1, one)) return false;
    out += one;
    auto byte = static_cast<unsigned char>(one[0]);
    length |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return length <= (1u << 20) && read_n(fd, length, out);
  }
  return false;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits until the client closes its side (or the server shuts the socket down).
void drain(int fd) {
  char buf[512];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace

std::string varint_bytes(std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  std::string out;
  do {
    auto byte = static_cast<unsigned char>(v & 0x7F);
    v >>= 7;
    if (v != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (v != 0);
  return out;
}

std::string status_response_bytes(std::string_view json_text, std::int32_t packet_id,
                                  std::optional<std::int32_t> declared_length) {
  std::string body = varint_bytes(packet_id);
  body += varint_bytes(declared_length.value_or(static_cast<std::int32_t>(json_text.size())));
  body.append(json_text);
  return varint_bytes(static_cast<std::int32_t>(body.size())) + body;
}

std::string default_status_json() {
  return R"({"version":{"name":"1.21.11","protocol":769},"players":{"max":20,"online":3},)"
         R"("description":{"text":"§aQuill ","extra":[{"text":"§lMarrow"}]}})";
}

FakeStatusServer::FakeStatusServer(StatusBehaviour behaviour) : behaviour_(std::move(behaviour)) {
  listen_fd_ = loopback_socket(port_);
  if (::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeStatusServer::~FakeStatusServer() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopping_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  for (auto& t : workers_) t.join();
  for (int fd : client_fds_) ::close(fd);
}

std::string FakeStatusServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeStatusServer::set_behaviour(StatusBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = std::move(behaviour);
}

std::vector<std::string> FakeStatusServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t FakeStatusServer::connections() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

void FakeStatusServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    const int err = errno;
    std::lock_guard lock(mutex_);
    if (stop_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) {
      if (err == EINTR || err == ECONNABORTED) continue;
      return;
    }
    client_fds_.push_back(fd);
    received_.emplace_back();
    workers_.emplace_back([this, fd, index = received_.size() - 1, b = behaviour_] { serve(fd, index, b); });
  }
}

bool FakeStatusServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  return !stopping_.wait_for(lock, d, [this] { return stop_; });
}

void FakeStatusServer::serve(int fd, std::size_t index, StatusBehaviour b) {
  auto record = [&](const std::string& bytes) {
    std::lock_guard lock(mutex_);
    received_[index] += bytes;
  };
  std::string in;
  bool ok = read_packet(fd, in);      // handshake
  ok = ok && read_packet(fd, in);     // status request
  record(in);
  if (!ok) return;
  if (b.stall_before_response) return drain(fd);
  if (!send_all(fd, b.response)) return;
  switch (b.after) {
    case StatusBehaviour::AfterStatus::close:
      ::shutdown(fd, SHUT_RDWR);
      return;
    case StatusBehaviour::AfterStatus::stall:
      return drain(fd);
    case StatusBehaviour::AfterStatus::echo_pong: {
      std::string ping;
      ok = read_packet(fd, ping);
      record(ping);
      if (!ok || !pause(b.pong_delay)) return;
      send_all(fd, ping);
      return drain(fd);
    }
  }
}

int closed_loopback_port() {
  int port = 0;
  int fd = loopback_socket(port);
  ::close(fd);
  return port;
}

}  // namespace qm::test
