#include "support/framed_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace qm::test {

namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to the blank line that ends the request head; false when the client left first.
bool read_head(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

const char* framing_name(Framing f) {
  switch (f) {
    case Framing::length: return "length";
    case Framing::length_larger: return "length_larger";
    case Framing::length_smaller: return "length_smaller";
    case Framing::length_absurd: return "length_absurd";
    case Framing::chunked: return "chunked";
    case Framing::close: return "close";
  }
  return "?";
}

std::string framed_reply(Framing f, std::string_view body) {
  std::string out = "Content-Type: application/octet-stream\r\n";
  switch (f) {
    case Framing::length: out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"; break;
    case Framing::length_larger: out += "Content-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n"; break;
    case Framing::length_smaller:
      out += "Content-Length: " + std::to_string(body.empty() ? 0 : body.size() - 1) + "\r\n\r\n";
      break;
    case Framing::length_absurd: out += "Content-Length: 9223372036854775807\r\n\r\n"; break;
    case Framing::close: out += "Connection: close\r\n\r\n"; break;
    case Framing::chunked: {
      out += "Transfer-Encoding: chunked\r\n\r\n";
      // Uneven chunks, some across the client's receive buffer and some of a single byte.
      static constexpr std::array<std::size_t, 6> kSizes = {1, 4093, 65536, 2, 300'007, 16'384};
      std::size_t at = 0;
      for (std::size_t i = 0; at < body.size(); ++i) {
        const std::size_t n = std::min(kSizes[i % kSizes.size()], body.size() - at);
        out += hex(n) + "\r\n";
        out.append(body.substr(at, n));
        out += "\r\n";
        at += n;
      }
      out += "0\r\n\r\n";
      return out;
    }
  }
  out.append(body);
  return out;
}

FramedHttpServer::FramedHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FramedHttpServer::~FramedHttpServer() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

void FramedHttpServer::set(Framing framing, std::string body, ReplyHead head) {
  framing_ = framing;
  body_ = std::move(body);
  head_ = std::move(head);
}

std::string FramedHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FramedHttpServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (read_head(fd)) {
      ++requests_;
      std::string reply = "HTTP/1.1 " + head_.status + "\r\n";
      for (const std::string& line : head_.lines) reply += line + "\r\n";
      reply += framed_reply(framing_, body_);
      send_all(fd, reply);
    }
    // Every reply ends its connection, which is also what ends a close-delimited body. The request
    // head has been read whole, so closing sends no reset over the reply.
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}

}  // namespace qm::test
